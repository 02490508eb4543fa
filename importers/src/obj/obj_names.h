#pragma once
// Names in OBJ and MTL statements: a material's ("newmtl", "usemtl"), a
// library's ("mtllib") and a texture's file name, and the comments that may
// follow them.
//
// A '#' after a blank may start a comment ("usemtl Material.001 # note") or
// belong to the name ("newmtl Material #1", "usemtl #ff0000", "map_Kd wood
// #1.png"): a name that holds one is read as written first, and only where
// that names nothing (no material of the libraries read, no file) is the text
// from a " #" on taken for a comment and the shorter name tried, the longest
// first. A file's name that starts with '#' ("mtllib # note", "map_Kd #
// note") is a comment whole where no reading names a file; a material's name
// is said as written instead (see ObjMtlLibraries::material_for).
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The names that a text (a name without its outer blanks, which follows a
// blank) may stand for, longest first: the text as written, then the text
// before each '#' that follows a blank, from the last to the first, each
// without the blanks before its end. Empty ones are left out, so a text
// without such a '#' stands for itself alone.
std::vector<std::string_view> name_readings(std::string_view text);

// Finds the first of a text's readings that names something: it is given the
// readings to look for, longest first (each a prefix of the first, which is
// the text), and returns the index of the first that names something, or
// their number where none does. A long text has many readings, which are to
// be looked for at about the cost of the text, not at that of each.
using FirstNamed = std::function<size_t(std::span<const std::string_view>)>;

// The reading of `text` that `first` finds; where none is found, the text
// before its first comment, which is not looked for: the shortest reading,
// or nothing where the text starts with '#'. Empty for an empty text.
inline std::string_view first_named(std::string_view text, const FirstNamed& first) {
    const std::vector<std::string_view> readings = name_readings(text);
    if (readings.empty()) return {};
    // The text follows a blank, so a '#' at its start may start a comment.
    const bool wholeComment = text.front() == '#';
    const size_t looked = readings.size() - (wholeComment ? 0 : 1);
    const size_t found = looked > 0 ? first(std::span<const std::string_view>(readings.data(), looked)) : looked;
    if (found < looked) return readings[found];
    return wholeComment ? std::string_view() : readings.back();
}

// A material name as one word of the parser's: blanks and '%' as "%20",
// "%09" and "%25", the empty name as "%". decode_material_name undoes it.
std::string encode_material_name(std::string_view name);
std::string decode_material_name(std::string_view encoded);

// The library names of an "mtllib" statement (the rest of its line): the
// words between blanks, a backslash taking the next character as it is.
std::vector<std::string> mtllib_names(std::string_view text);

// A backslash of an "mtllib" text that takes the next character: where it
// is, the word it is in, and how many of that word's characters come before.
struct MtllibEscape {
    size_t at;
    size_t word;
    size_t before;
};
// The library names of an "mtllib" text (mtllib_names), one after another in
// one buffer, with where each ends in the text (at the blank after it, or at
// the text's end), and the text's escapes.
struct MtllibWords {
    std::string chars;
    std::vector<size_t> firsts;  // each name's first character in chars, then chars' size
    std::vector<size_t> ends;
    std::vector<MtllibEscape> escapes;

    size_t count() const { return ends.size(); }
    std::string_view name(size_t i) const {
        return std::string_view(chars).substr(firsts[i], firsts[i + 1] - firsts[i]);
    }
};
MtllibWords mtllib_words(std::string_view text);
