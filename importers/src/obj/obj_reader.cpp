// Reading OBJ files and their MTL libraries.
#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string_view>

#include "assetdb/asset_db.h"
#include "core/log.h"
#include "core/platform.h"
#include "importers/obj_importer.h"
#include "obj_internal.h"

namespace {

constexpr const char* kTag = "ASSETDB";

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Where an MTL library named in the OBJ file lies: relative names start from
// the OBJ's directory.
std::string library_path(const std::string& directory, const std::string& library) {
    std::string path = library;
    if (!directory.empty() && !library.empty() && !is_separator(library[0])) {
        path = directory;
        if (!is_separator(path.back())) path += '/';
        path += library;
    }
    return path;
}

// MTL libraries from the OBJ's directory, with missing "Pr" and "Pm" marked
// as -1 (the parser's own default of 0 cannot be told from a given 0).
class MtlFileReader final : public tinyobj::MaterialReader {
public:
    explicit MtlFileReader(std::string directory) : mDirectory(std::move(directory)) {}
    bool operator()(const std::string& library, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* materialMap, std::string* warning, std::string* error) override {
        const std::string path = library_path(mDirectory, library);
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
        return true;
    }

private:
    std::string mDirectory;
};

// The OBJ text as the parser reads it, but for one change: the parser splits
// the names of an "mtllib" statement at every space, so a statement whose
// whole name (spaces included) names an existing file has its spaces escaped
// and the name is taken whole. The text passes in blocks of whole lines ('\n'
// or '\r' end them; a line that runs past a read waits for its end), as read
// unless a block holds "mtllib".
class MtllibNameFilter final : public std::streambuf {
public:
    MtllibNameFilter(std::streambuf* source, std::string directory)
        : mSource(source), mDirectory(std::move(directory)) {}

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        // What follows the lines served (the start of a line) moves to the front.
        if (mServed > 0) std::memmove(mBlock.get(), mBlock.get() + mServed, mSize - mServed);
        mSize -= mServed;
        mServed = 0;
        size_t complete = 0;
        for (;;) {
            if (mCapacity - mSize < kRead) {
                // A line longer than a read: room for it and more reads.
                const size_t capacity = std::max(2 * mCapacity, mSize + 2 * kRead);
                std::unique_ptr<char[]> larger(new char[capacity]);
                if (mSize > 0) std::memcpy(larger.get(), mBlock.get(), mSize);
                mBlock = std::move(larger);
                mCapacity = capacity;
            }
            const size_t had = mSize;
            const std::streamsize got = mSource->sgetn(mBlock.get() + had, std::streamsize(kRead));
            if (got <= 0) {
                complete = mSize;  // the end of the file ends the last line
                break;
            }
            mSize += size_t(got);
            // Up to the last line end among the new bytes (the bytes before
            // them hold none).
            size_t end = mSize;
            while (end > had && mBlock[end - 1] != '\n' && mBlock[end - 1] != '\r') --end;
            if (end > had) {
                complete = end;
                break;
            }
        }
        if (complete == 0) return traits_type::eof();
        mServed = complete;
        char* block = mBlock.get();
        if (std::string_view(block, complete).find("mtllib") == std::string_view::npos) {
            setg(block, block, block + complete);
        } else {
            mOut.clear();
            for (size_t line = 0; line < complete;) {
                size_t end = line;
                while (end < complete && block[end] != '\n' && block[end] != '\r') ++end;
                if (end < complete) ++end;
                pass_line(block + line, end - line);
                line = end;
            }
            setg(mOut.data(), mOut.data(), mOut.data() + mOut.size());
        }
        return traits_type::to_int_type(*gptr());
    }

private:
    static constexpr size_t kRead = size_t(1) << 16;

    // Appends a line (with its end, when it has one) to mOut.
    void pass_line(const char* line, size_t size) {
        size_t at = 0;
        while (at < size && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (size - at > 7 && std::memcmp(line + at, "mtllib", 6) == 0 && (line[at + 6] == ' ' || line[at + 6] == '\t')) {
            size_t first = at + 7;
            size_t last = size;
            while (last > first && (line[last - 1] == '\n' || line[last - 1] == '\r')) --last;
            const size_t lineEnd = last;
            while (first < last && (line[first] == ' ' || line[first] == '\t')) ++first;
            while (last > first && (line[last - 1] == ' ' || line[last - 1] == '\t')) --last;
            const std::string name(line + first, last - first);
            if (name.find(' ') != std::string::npos && name.find('\\') == std::string::npos &&
                is_regular_file(library_path(mDirectory, name).c_str())) {
                mOut += "mtllib ";
                for (char c : name) {
                    if (c == ' ') mOut += '\\';
                    mOut += c;
                }
                mOut.append(line + lineEnd, size - lineEnd);
                return;
            }
        }
        mOut.append(line, size);
    }

    std::streambuf* mSource;
    std::string mDirectory;
    // The lines served (mServed bytes), then the start of the next line: mSize
    // bytes of mCapacity.
    std::unique_ptr<char[]> mBlock;
    size_t mCapacity = 0;
    size_t mSize = 0;
    size_t mServed = 0;
    std::string mOut;  // the lines served when a block holds "mtllib"
};

bool starts_statement(const std::string& mtl, size_t at, const char* keyword, size_t length) {
    return mtl.compare(at, length, keyword) == 0 && at + length < mtl.size() &&
           (mtl[at + length] == ' ' || mtl[at + length] == '\t');
}

// A face of at least three corners in any shape.
bool holds_faces(const ObjFileReader& reader) {
    for (const tinyobj::shape_t& shape : reader.shapes)
        for (const unsigned int corners : shape.mesh.num_face_vertices)
            if (corners >= 3) return true;
    return false;
}

}  // namespace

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

    bool ok = false;
    std::ifstream file;
    if (is_regular_file(path)) file.open(path, std::ios::binary);
    if (!file.is_open()) {
        reader->error = std::string("Cannot open file [") + path + "]\n";
    } else {
        MtlFileReader materials(directory ? directory : "");
        MtllibNameFilter filter(file.rdbuf(), directory ? directory : "");
        std::istream text(&filter);
        // The parser's containers throw when it cannot allocate: the file is
        // refused like one it cannot read.
        try {
            ok = tinyobj::LoadObj(&reader->attrib, &reader->shapes, &reader->materials, &reader->warning,
                                  &reader->error, &text, &materials, true, true);
        } catch (const std::exception& thrown) {
            reader->error = std::string("Malformed file (") + thrown.what() + "): " + path;
        } catch (...) {
            reader->error = std::string("Malformed file: ") + path;
        }
    }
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
