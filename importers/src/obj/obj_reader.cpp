// Reading OBJ files and their MTL libraries.
#include <algorithm>
#include <exception>
#include <fstream>
#include <new>
#include <sstream>
#include <utility>

#include "assetdb/asset_db.h"
#include "core/log.h"
#include "core/platform.h"
#include "importers/obj_importer.h"
#include "obj_internal.h"
#include "obj_libraries.h"
#include "obj_names.h"
#include "obj_text_filter.h"

namespace {

constexpr const char* kTag = "ASSETDB";

// The parser's material reader: the libraries that the rest of an "mtllib"
// line names, which the parser hands over whole (see obj_text_filter.h), in
// order, from the file's libraries (ObjMtlLibraries); a library already read
// is not read again. Their texts mark missing "Pr" and "Pm" as -1 (the
// parser's own default of 0 cannot be told from a given 0). Notes the file
// that defines each material.
class MtlFileReader final : public tinyobj::MaterialReader {
public:
    MtlFileReader(ObjMtlLibraries& libraries, std::vector<std::string>& files) : mLibraries(libraries), mFiles(files) {}
    bool operator()(const std::string& text, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* materialMap, std::string* warning, std::string* error) override {
        bool found = false;
        for (const ObjMtlLibraries::Named& named : mLibraries.named(text)) {
            if (named.library < 0) {
                if (warning)
                    *warning += "Material file [ " + named.name + " ] not found in a path : " + mLibraries.directory() + "\n";
                continue;
            }
            found = true;
            if (std::find(mRead.begin(), mRead.end(), named.library) != mRead.end()) continue;
            mRead.push_back(named.library);
            std::istringstream library(mLibraries.take_text(named.library));
            std::string libraryWarning;
            tinyobj::LoadMtl(materialMap, materials, &library, &libraryWarning, error);
            if (warning) *warning += libraryWarning;
            mFiles.resize(materials->size(), mLibraries.file(named.library));
        }
        return found;
    }

private:
    ObjMtlLibraries& mLibraries;
    std::vector<std::string>& mFiles;
    std::vector<i64> mRead;  // the libraries read
};

// The parser's warnings with the names of materials in them ("material [
// '<name>' ] not found in .mtl", "Both `d` and `Tr` parameters defined for
// "<name>". ...") with each name as the file gives it.
std::string with_material_names_decoded(const std::string& warning) {
    static const std::pair<std::string, std::string> kAbout[] = {
        {"material [ '", "' ] not found in .mtl"},
        {"parameters defined for \"", "\". Use the value of"},
    };
    std::string text = warning;
    for (const auto& [before, after] : kAbout) {
        std::string out;
        size_t at = 0;
        for (;;) {
            const size_t name = text.find(before, at);
            const size_t end = name == std::string::npos ? name : text.find(after, name + before.size());
            if (end == std::string::npos) break;
            out.append(text, at, name + before.size() - at);
            out += decode_material_name(std::string_view(text).substr(name + before.size(), end - name - before.size()));
            at = end;
        }
        out.append(text, at, std::string::npos);
        text = std::move(out);
    }
    return text;
}

bool starts_statement(const std::string& mtl, size_t at, const char* keyword, size_t length) {
    return mtl.compare(at, length, keyword) == 0 && at + length < mtl.size() &&
           (mtl[at + length] == ' ' || mtl[at + length] == '\t');
}

// Parses the file into the reader, the text through the filter (see
// obj_text_filter.h), faces as the file gives them (the import cuts them into
// triangles); the reader's error text says why when it is not read.
bool parse_obj_file(ObjFileReader& reader, const char* path, const char* directory) {
    std::ifstream file;
    if (is_regular_file(path)) file.open(path, std::ios::binary);
    if (!file.is_open()) {
        reader.error = std::string("Cannot open file [") + path + "]\n";
        return false;
    }
    ObjMtlLibraries libraries(directory ? directory : "");
    MtlFileReader materials(libraries, reader.materialFiles);
    ObjTextFilter filter(file.rdbuf(), libraries);
    std::istream text(&filter);
    // The parser's containers throw when it cannot allocate: the file is
    // refused like one it cannot read.
    try {
        if (!tinyobj::LoadObj(&reader.attrib, &reader.shapes, &reader.materials, &reader.warning, &reader.error, &text,
                              &materials, false, true))
            return false;
    } catch (const std::exception& thrown) {
        reader.error = std::string("Malformed file (") + thrown.what() + "): " + path;
        return false;
    } catch (...) {
        reader.error = std::string("Malformed file: ") + path;
        return false;
    }
    reader.longFaces = std::move(filter.long_faces());
    for (tinyobj::material_t& material : reader.materials) material.name = decode_material_name(material.name);
    reader.warning = with_material_names_decoded(reader.warning);
    return true;
}

// A face of at least three corners in any shape.
bool holds_faces(const ObjFileReader& reader) {
    for (const tinyobj::shape_t& shape : reader.shapes)
        for (const unsigned int corners : shape.mesh.num_face_vertices)
            if (corners >= 3) return true;
    return false;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string obj_library_path(const std::string& directory, const std::string& library) {
    std::string path = library;
    if (!directory.empty() && !library.empty() && !is_separator(library[0])) {
        path = directory;
        if (!is_separator(path.back())) path += '/';
        path += library;
    }
    return path;
}

std::string mark_missing_mtl_values(const std::string& mtl) {
    std::string out;
    out.reserve(mtl.size() + 64);
    size_t line = 0;
    while (line < mtl.size()) {
        size_t end = mtl.find('\n', line);
        const bool last = end == std::string::npos;
        if (last) end = mtl.size();
        size_t first = line;
        while (first < end && (mtl[first] == ' ' || mtl[first] == '\t')) ++first;
        out.append(mtl, line, end - line);
        out += '\n';
        if (starts_statement(mtl, first, "newmtl", 6)) out += "Pr -1\nPm -1\n";
        line = end + 1;
    }
    return out;
}

bool read_obj_file(const char* path, const char* directory, AssetBlob& buffer) {
    AssetDB* db = AssetDB::instance();
    if (!db || !path) return false;
    Allocator& allocator = db->allocator();
    void* block = allocator.allocate(sizeof(ObjFileReader), alignof(ObjFileReader));
    if (!block) {
        KIV_LOG_ERROR(kTag, "Failed to allocate the OBJ reader for: %s", path);
        return false;
    }
    ObjFileReader* reader = new (block) ObjFileReader();
    reader->owner = &allocator;

    const bool ok = parse_obj_file(*reader, path, directory);
    if (ok && !holds_faces(*reader)) {
        // Binary garbage and an empty file both parse as an OBJ file without
        // geometry: the file is refused instead of becoming an empty mesh.
        KIV_LOG_WARNING(kTag, "OBJ file holds no faces: %s", path);
        reader->~ObjFileReader();
        allocator.deallocate(reader);
        return false;
    }
    if (!ok) {
        if (!reader->error.empty()) KIV_LOG_WARNING(kTag, "TinyObjReader: %s", reader->error.c_str());
        reader->~ObjFileReader();
        allocator.deallocate(reader);
        return false;
    }
    if (!reader->warning.empty()) KIV_LOG_WARNING(kTag, "TinyObjReader: %s", reader->warning.c_str());
    buffer = AssetBlob{u32(sizeof(ObjFileReader)), reinterpret_cast<u8*>(reader)};
    return true;
}

u32 obj_material_record_size() { return u32(sizeof(tinyobj::material_t)); }
