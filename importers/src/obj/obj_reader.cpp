// Reading OBJ files and their MTL libraries.
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

#include "assetdb/asset_db.h"
#include "core/log.h"
#include "core/platform.h"
#include "importers/obj_importer.h"
#include "obj_internal.h"
#include "obj_text_filter.h"

namespace {

constexpr const char* kTag = "ASSETDB";

// MTL libraries from the OBJ's directory, with missing "Pr" and "Pm" marked
// as -1 (the parser's own default of 0 cannot be told from a given 0).
// Notes the file that defines each material.
class MtlFileReader final : public tinyobj::MaterialReader {
public:
    MtlFileReader(std::string directory, std::vector<std::string>& files)
        : mDirectory(std::move(directory)), mFiles(files) {}
    bool operator()(const std::string& library, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* materialMap, std::string* warning, std::string* error) override {
        const std::string path = obj_library_path(mDirectory, library);
        // Only regular files: opening a pipe would wait for a writer.
        std::ifstream file;
        if (is_regular_file(path.c_str())) file.open(path, std::ios::binary);
        if (!file.is_open()) {
            if (warning) *warning += "Material file [ " + library + " ] not found in a path : " + mDirectory + "\n";
            return false;
        }
        std::stringstream text;
        text << file.rdbuf();
        std::istringstream marked(mark_missing_mtl_values(text.str()));
        tinyobj::LoadMtl(materialMap, materials, &marked, warning, error);
        mFiles.resize(materials->size(), std::filesystem::path(path).lexically_normal().generic_string());
        return true;
    }

private:
    std::string mDirectory;
    std::vector<std::string>& mFiles;
};

bool starts_statement(const std::string& mtl, size_t at, const char* keyword, size_t length) {
    return mtl.compare(at, length, keyword) == 0 && at + length < mtl.size() &&
           (mtl[at + length] == ' ' || mtl[at + length] == '\t');
}

enum class ObjParse { Read, Refused, Failed };  // Failed: not opened, or the parser threw

// Parses the file into the reader (emptied first), the text through the filter
// (see obj_text_filter.h); the reader's error text says why when it is not read.
ObjParse parse_obj_file(ObjFileReader& reader, const char* path, const char* directory,
                        bool rewriteRelativeIndices) {
    reader.attrib = tinyobj::attrib_t();
    reader.shapes.clear();
    reader.materials.clear();
    reader.materialFiles.clear();
    reader.warning.clear();
    reader.error.clear();
    std::ifstream file;
    if (is_regular_file(path)) file.open(path, std::ios::binary);
    if (!file.is_open()) {
        reader.error = std::string("Cannot open file [") + path + "]\n";
        return ObjParse::Failed;
    }
    MtlFileReader materials(directory ? directory : "", reader.materialFiles);
    ObjTextFilter filter(file.rdbuf(), directory ? directory : "", rewriteRelativeIndices);
    std::istream text(&filter);
    // The parser's containers throw when it cannot allocate: the file is
    // refused like one it cannot read.
    try {
        return tinyobj::LoadObj(&reader.attrib, &reader.shapes, &reader.materials, &reader.warning, &reader.error,
                                &text, &materials, true, true)
                   ? ObjParse::Read
                   : ObjParse::Refused;
    } catch (const std::exception& thrown) {
        reader.error = std::string("Malformed file (") + thrown.what() + "): " + path;
    } catch (...) {
        reader.error = std::string("Malformed file: ") + path;
    }
    return ObjParse::Failed;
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

    ObjParse parsed = parse_obj_file(*reader, path, directory, false);
    if (parsed == ObjParse::Refused) {
        // Some parser versions refuse a file for a relative index that reaches
        // before the first element of its array, where the others read it: a
        // refused file is read again with such indices written as the others
        // read them. When it is refused again, the first reason stands.
        std::string firstError = std::move(reader->error);
        parsed = parse_obj_file(*reader, path, directory, true);
        if (parsed != ObjParse::Read) reader->error = std::move(firstError);
    }
    const bool ok = parsed == ObjParse::Read;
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
