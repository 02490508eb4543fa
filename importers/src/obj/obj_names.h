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
#include <string>
#include <string_view>
#include <vector>

// The names that a text (a name without its outer blanks, which follows a
// blank) may stand for, longest first: the text as written, then the text
// before each '#' that follows a blank, from the last to the first, each
// without the blanks before its end. Empty ones are left out, so a text
// without such a '#' stands for itself alone.
std::vector<std::string_view> name_readings(std::string_view text);

// The reading of `text` that `names(reading)` finds first, the longest
// first; where none does, the text before its first comment, which is not
// looked for: the shortest reading, or nothing where the text starts with
// '#'. Empty for an empty text.
template <class Names>
std::string_view first_named(std::string_view text, const Names& names) {
    const std::vector<std::string_view> readings = name_readings(text);
    if (readings.empty()) return {};
    // The text follows a blank, so a '#' at its start may start a comment.
    const bool wholeComment = text.front() == '#';
    for (size_t i = 0; i + (wholeComment ? 0 : 1) < readings.size(); ++i)
        if (names(readings[i])) return readings[i];
    return wholeComment ? std::string_view() : readings.back();
}

// A material name as one word of the parser's: blanks and '%' as "%20",
// "%09" and "%25", the empty name as "%". decode_material_name undoes it.
std::string encode_material_name(std::string_view name);
std::string decode_material_name(std::string_view encoded);

// The library names of an "mtllib" statement (the rest of its line): the
// words between blanks, a backslash taking the next character as it is.
std::vector<std::string> mtllib_names(std::string_view text);
