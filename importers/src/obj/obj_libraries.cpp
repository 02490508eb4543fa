// The MTL libraries of an OBJ file (see obj_libraries.h).
#include "obj_libraries.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <utility>

#include "assetdb/texture_loader.h"
#include "core/path_walk.h"
#include "core/platform.h"
#include "importers/obj_importer.h"
#include "obj_internal.h"
#include "obj_names.h"
#include "obj_text_filter.h"

ObjMtlLibraries::ObjMtlLibraries(std::string directory) : mDirectory(std::move(directory)) {}

namespace {

bool library_file(const std::string& directory, std::string_view name) {
    return is_regular_file(obj_library_path(directory, std::string(name)).c_str());
}

// Whether an "mtllib" text names libraries: a file of its whole name, or
// files of all its words.
bool names_libraries(const std::string& directory, std::string_view text) {
    if (library_file(directory, text)) return true;
    const std::vector<std::string> words = mtllib_names(text);
    return !words.empty() && std::all_of(words.begin(), words.end(),
                                         [&](const std::string& word) { return library_file(directory, word); });
}

}  // namespace

size_t ObjMtlLibraries::first_naming_libraries(std::span<const std::string_view> readings) const {
    // Which readings may name libraries, the shortest first, in one walk of
    // the text; only those are looked up whole (names_libraries).
    //
    // A reading's library path is a prefix of the text's, walked once. Its
    // words are the text's words up to its end, but where it ends in a
    // backslash that takes the blank after it in the text, which ends its
    // last word instead (a word of the text's up to there, and the
    // backslash). The text's words are looked up in order, as far as they
    // name files.
    const std::string_view text = readings.front();
    const size_t count = readings.size();
    PathWalk whole(obj_library_path(mDirectory, std::string(text)));
    const size_t wholeStart = whole.path().size() - text.size();
    const MtllibWords words = mtllib_words(text);
    const std::vector<MtllibEscape>& escapes = words.escapes;
    size_t files = 0;
    while (files < words.count() && library_file(mDirectory, words.name(files))) ++files;
    std::unique_ptr<PathWalk> word;  // the walk of the word a backslash ends a reading in
    size_t walked = words.count();
    std::vector<u8> mayName(count);
    size_t ended = 0, escape = 0;  // the words that end before the reading's end, and escapes
    for (size_t i = count; i-- > 0;) {
        const size_t end = readings[i].size();
        bool may = whole.regular_file(wholeStart + end);
        while (ended < words.count() && words.ends[ended] <= end) ++ended;
        while (escape < escapes.size() && escapes[escape].at + 1 < end) ++escape;
        if (escape < escapes.size() && escapes[escape].at + 1 == end) {
            const MtllibEscape& e = escapes[escape];
            if (!may && e.word <= files) {
                if (e.before == 0) {
                    may = true;  // the backslash alone: looked up whole
                } else {
                    const std::string_view name = words.name(e.word);
                    if (walked != e.word) {
                        word = std::make_unique<PathWalk>(obj_library_path(mDirectory, std::string(name)));
                        walked = e.word;
                    }
                    may = word->regular_file(word->path().size() - name.size() + e.before, "\\");
                }
            }
        } else {
            may = may || (ended > 0 && ended <= files);
        }
        mayName[i] = may;
    }
    for (size_t i = 0; i < count; ++i)
        if (mayName[i] && names_libraries(mDirectory, readings[i])) return i;
    return count;
}

std::vector<std::string> ObjMtlLibraries::library_names(const std::string& text) const {
    const std::string_view reading =
        first_named(text, [&](std::span<const std::string_view> readings) { return first_naming_libraries(readings); });
    if (reading.find_first_of(" \t\\") != std::string_view::npos && library_file(mDirectory, reading))
        return {std::string(reading)};
    return mtllib_names(reading);
}

i64 ObjMtlLibraries::read(const std::string& name) {
    const std::string path = obj_library_path(mDirectory, name);
    const std::string file = std::filesystem::path(path).lexically_normal().generic_string();
    for (size_t i = 0; i < mLibraries.size(); ++i)
        if (mLibraries[i].file == file) return i64(i);
    // Only regular files: opening a pipe would wait for a writer.
    std::ifstream stream;
    if (is_regular_file(path.c_str())) stream.open(path, std::ios::binary);
    if (!stream.is_open()) return -1;
    std::stringstream text;
    text << stream.rdbuf();
    std::vector<std::string> names;
    const std::string forParser = mtl_text_for_parser(
        text.str(),
        [&](std::span<const std::string_view> readings) {
            return first_relative_texture_named(readings, mDirectory.c_str());
        },
        &names);
    mLibraries.push_back(Library{file, mark_missing_mtl_values(forParser)});
    for (const std::string& material : names) mMaterials.add(material);
    return i64(mLibraries.size() - 1);
}

const std::vector<ObjMtlLibraries::Named>& ObjMtlLibraries::named(const std::string& text) {
    const auto known = mNamed.find(text);
    if (known != mNamed.end()) return known->second;
    std::vector<std::string> names = library_names(text);
    std::vector<Named> libraries;
    for (std::string& name : names) {
        const i64 library = read(name);
        libraries.push_back(Named{std::move(name), library});
    }
    return mNamed.emplace(text, std::move(libraries)).first->second;
}

std::string ObjMtlLibraries::take_text(i64 library) { return std::move(mLibraries[size_t(library)].text); }
