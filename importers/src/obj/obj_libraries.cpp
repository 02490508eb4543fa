// The MTL libraries of an OBJ file (see obj_libraries.h).
#include "obj_libraries.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <utility>

#include "assetdb/texture_loader.h"
#include "core/platform.h"
#include "importers/obj_importer.h"
#include "obj_internal.h"
#include "obj_names.h"
#include "obj_text_filter.h"

ObjMtlLibraries::ObjMtlLibraries(std::string directory) : mDirectory(std::move(directory)) {}

std::vector<std::string> ObjMtlLibraries::library_names(const std::string& text) const {
    auto is_file = [&](std::string_view name) {
        return is_regular_file(obj_library_path(mDirectory, std::string(name)).c_str());
    };
    const std::string_view reading = first_named(text, [&](std::string_view candidate) {
        if (is_file(candidate)) return true;
        const std::vector<std::string> words = mtllib_names(candidate);
        return !words.empty() && std::all_of(words.begin(), words.end(), is_file);
    });
    if (reading.find_first_of(" \t\\") != std::string_view::npos && is_file(reading)) return {std::string(reading)};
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
        [&](std::string_view texture) { return relative_texture_named(std::string(texture).c_str(), mDirectory.c_str()); },
        &names);
    mLibraries.push_back(Library{file, mark_missing_mtl_values(forParser)});
    for (const std::string& material : names) {
        mNames.insert(material);
        const std::vector<std::string_view> readings = name_readings(material);
        for (size_t i = 1; i < readings.size(); ++i) {
            const auto [at, added] = mReadings.emplace(std::string(readings[i]), Reading{material, false});
            if (!added && at->second.name != material) at->second.several = true;
        }
    }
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

std::string_view ObjMtlLibraries::material_for(std::string_view text) const {
    // Most names hold no '#' and are their only reading.
    std::vector<std::string_view> several;
    if (text.find('#') != std::string_view::npos) several = name_readings(text);
    const std::span<const std::string_view> readings =
        several.empty() ? std::span<const std::string_view>(&text, 1) : std::span<const std::string_view>(several);
    for (const std::string_view reading : readings) {
        const auto found = mNames.find(reading);
        if (found != mNames.end()) return *found;
    }
    for (const std::string_view reading : readings) {
        const auto found = mReadings.find(reading);
        if (found != mReadings.end() && !found->second.several) return found->second.name;
    }
    return readings.back();
}
