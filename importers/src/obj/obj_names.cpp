// Names in OBJ and MTL statements (see obj_names.h).
#include "obj_names.h"

#include <utility>

namespace {

// Only space and tab count as blanks.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string_view> name_readings(std::string_view text) {
    std::vector<std::string_view> readings;
    if (!text.empty()) readings.push_back(text);
    // The text follows a blank: a '#' at its start starts a comment too.
    for (size_t i = text.size(); i-- > 0;) {
        // A '#' counts only at the start of the text or right after a blank.
        if (text[i] != '#' || (i > 0 && !is_blank(text[i - 1]))) continue;
        size_t end = i;
        while (end > 0 && is_blank(text[end - 1])) --end;
        // A '#' at the text's start or after only blanks gives an empty prefix, which is left out.
        // Example: "Mat #1 # note" gives "Mat #1 # note", "Mat #1", "Mat".
        if (end > 0) readings.push_back(text.substr(0, end));
    }
    return readings;
}

std::string encode_material_name(std::string_view name) {
    // The empty name needs a visible word, so it becomes "%", which decodes back to empty.
    if (name.empty()) return "%";
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        if (c == ' ')
            out += "%20";
        else if (c == '\t')
            out += "%09";
        else if (c == '%')
            out += "%25";
        else
            out += c;
    }
    return out;
}

std::string decode_material_name(std::string_view encoded) {
    std::string out;
    out.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            out += encoded[i];
        } else if (i + 2 < encoded.size()) {
            const std::string_view code = encoded.substr(i + 1, 2);
            out += code == "20" ? ' ' : code == "09" ? '\t' : '%';
            i += 2;
        }
    }
    return out;
}

MtllibWords mtllib_words(std::string_view text) {
    MtllibWords words;
    // firsts begins with 0, and each finished word pushes the start of the next, so name(i) can
    // read firsts[i + 1].
    words.firsts.push_back(0);
    bool inName = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (is_blank(c)) {
            if (inName) {
                words.firsts.push_back(words.chars.size());
                words.ends.push_back(i);
            }
            inName = false;
            continue;
        }
        // A backslash as the last character has nothing to escape and is kept as an ordinary
        // character.
        if (c == '\\' && i + 1 < text.size()) {
            words.escapes.push_back(MtllibEscape{i, words.count(), words.chars.size() - words.firsts.back()});
            c = text[++i];
        }
        words.chars += c;
        inName = true;
    }
    // The last word ends at the text's end rather than at a blank.
    if (inName) {
        words.firsts.push_back(words.chars.size());
        words.ends.push_back(text.size());
    }
    return words;
}

std::vector<std::string> mtllib_names(std::string_view text) {
    const MtllibWords words = mtllib_words(text);
    std::vector<std::string> names;
    for (size_t i = 0; i < words.count(); ++i) names.emplace_back(words.name(i));
    return names;
}
