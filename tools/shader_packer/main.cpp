// kiv_shader_packer <manifest> <spv dir> <output dir>
//
// Packs the SPIR-V modules that the build compiled from a shader manifest
// (<spv dir>/slot_<slot>.spv, one per manifest line) into <output dir>/kiv_sl.slbin.
// Each module is checked (SPIR-V header, an entry point of the manifest's name
// and stage) and filed under the uuid of its build description (source path
// relative to the manifest's directory, entry point, defines), so that slots
// built from the same source and defines share one entry. The written file is
// read back and compared before the tool reports success.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "graphics/shader_library.h"
#include "manifest.h"

namespace {

// The header's first word, read in host byte order. kOpEntryPoint is the SPIR-V opcode of
// OpEntryPoint.
constexpr u32 kSpirvMagic = 0x07230203u;
constexpr u32 kOpEntryPoint = 15;

// Binary mode keeps the bytes unchanged. An empty file still returns true with an empty string,
// which check_spirv then rejects by size.
bool read_whole_file(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    out = ss.str();
    return bool(f) || f.eof();
}

// The SPIR-V execution model of a manifest stage.
u32 execution_model_of_stage(const std::string& stage) {
    // The standard SPIR-V execution model numbers: Vertex, Fragment, GLCompute, RayGeneration,
    // ClosestHit and Miss.
    if (stage == "vert") return 0;
    if (stage == "frag") return 4;
    if (stage == "comp") return 5;
    if (stage == "rgen") return 5313;
    if (stage == "rchit") return 5316;
    if (stage == "rmiss") return 5317;
    // No entry point carries this model, so check_spirv fails for an unknown stage.
    return 0xFFFFFFFFu;
}

// Checks the module header and looks for an entry point with this name and
// execution model.
bool check_spirv(const std::string& code, const std::string& entryPoint, u32 model, std::string& error) {
    // The header takes five 32-bit words (20 bytes), and every instruction is a whole number of
    // words.
    if (code.size() < 20 || code.size() % 4 != 0) {
        error = "is not a SPIR-V module (size " + std::to_string(code.size()) + ")";
        return false;
    }
    const size_t wordCount = code.size() / 4;
    std::vector<u32> words(wordCount);
    // Copying into a u32 vector gives aligned word access to the string's bytes.
    std::memcpy(words.data(), code.data(), code.size());
    if (words[0] != kSpirvMagic) {
        error = "has no SPIR-V magic number";
        return false;
    }
    // Instructions start after the five header words. Each first word holds the word count in its
    // high 16 bits and the opcode in its low 16.
    size_t i = 5;
    while (i < wordCount) {
        const u32 count = words[i] >> 16;
        const u32 op = words[i] & 0xFFFFu;
        // A zero count would never advance i, and a count running past the end stops the scan.
        // Either case ends in the missing-entry-point error.
        if (count == 0 || i + count > wordCount) break;
        // OpEntryPoint holds the model, the function id, then the name as a nul-terminated string.
        // count >= 4 ensures at least one name word exists.
        if (op == kOpEntryPoint && count >= 4 && words[i + 1] == model) {
            const char* name = reinterpret_cast<const char*>(&words[i + 3]);
            // The name must end within its own instruction. For example, count 6 allows 12 bytes,
            // and a name without a nul in them is not matched.
            const size_t maxLen = (count - 3) * 4;
            if (strnlen(name, maxLen) < maxLen && entryPoint == name) return true;
        }
        i += count;
    }
    error = "has no entry point '" + entryPoint + "' for its stage";
    return false;
}

std::string directory_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Strings are compared up to their first nul and code byte by byte. memcmp is skipped for empty
// code.
bool same_record(const ShaderRecord& a, const ShaderRecord& b) {
    return a.kind == b.kind && std::strcmp(a.entryPoint.c_str(), b.entryPoint.c_str()) == 0 &&
           std::strcmp(a.name.c_str(), b.name.c_str()) == 0 && a.code.mSize == b.code.mSize &&
           (a.code.mSize == 0 || std::memcmp(a.code.mData, b.code.mData, a.code.mSize) == 0);
}

// Reads the written file back and compares it with the library that wrote it.
bool verify(const ShaderLibrary& written, Allocator* allocator, const char* outputDir) {
    // A fresh library is loaded from the same root path, so it reads the file that export_library
    // wrote.
    ShaderLibrary check(allocator);
    check.set_root_path(outputDir);
    check.load();
    if (check.slot_count() != written.slot_count() || check.shader_count() != written.shader_count()) return false;
    for (u32 s = 0; s < written.slot_count(); ++s) {
        if (check.slot_uuid(s) != written.slot_uuid(s)) return false;
        const u64 uuid = written.slot_uuid(s);
        // Slots with uuid 0 hold no shader and have no record to compare.
        if (uuid == 0) continue;
        const ShaderRecord* a = written.find_shader(uuid);
        const ShaderRecord* b = check.find_shader(uuid);
        if (!a || !b || !same_record(*a, *b)) return false;
    }
    return true;
}

int pack(const char* manifestPath, const std::string& spvDir, const char* outputDir) {
    std::string manifestText;
    if (!read_whole_file(manifestPath, manifestText)) {
        std::fprintf(stderr, "kiv_shader_packer: cannot read %s\n", manifestPath);
        return 1;
    }
    std::vector<ManifestEntry> entries;
    std::string error;
    if (!parse_manifest(manifestText, ShaderLibrary::kSlotCount, entries, error)) {
        std::fprintf(stderr, "%s: %s\n", manifestPath, error.c_str());
        return 1;
    }

    Allocator* allocator = memory_globals::default_allocator();
    ShaderLibrary library(allocator);
    library.set_root_path(outputDir);
    const std::string sourceDir = directory_of(manifestPath);

    for (const ManifestEntry& e : entries) {
        const std::string spvPath = spvDir + "/slot_" + std::to_string(e.slot) + ".spv";
        std::string code;
        if (!read_whole_file(spvPath, code)) {
            std::fprintf(stderr, "kiv_shader_packer: cannot read %s (slot %u, %s)\n", spvPath.c_str(), e.slot,
                         e.source.c_str());
            return 1;
        }
        if (!check_spirv(code, e.entryPoint, execution_model_of_stage(e.stage), error)) {
            std::fprintf(stderr, "%s:%u: %s (%s) %s\n", manifestPath, e.line, e.source.c_str(), spvPath.c_str(),
                         error.c_str());
            return 1;
        }

        // The return value is ignored because parse_manifest has already rejected unknown stages.
        u32 kind = 0;
        shader_kind_of_stage(e.stage, kind);
        ShaderSource source(allocator);
        source.stage = kind;
        source.path.assign(e.source.c_str());
        source.entryPoint.assign(e.entryPoint.c_str());
        for (const std::string& d : e.defines) {
            String* key = source.keyStrings.append_default(1);
            key->assign(d.c_str());
        }
        const u64 uuid = shader_uuid(source);
        // verify treats uuid 0 as an empty slot, so a shader filed under 0 would go unchecked.
        if (uuid == 0) {
            std::fprintf(stderr, "%s:%u: the build description hashes to 0\n", manifestPath, e.line);
            return 1;
        }

        // Slots with the same build description get the same uuid and reach the same record. A
        // later slot overwrites that record's fields with its own module. A null result exits with
        // code 1 and no message.
        ShaderRecord* record = library.find_or_add_shader(uuid);
        if (!record) return 1;
        record->kind = kind;
        record->entryPoint.assign(e.entryPoint.c_str());
        record->name.assign(e.name.c_str());
        record->code.resize(u32(code.size()));
        std::memcpy(record->code.mData, code.data(), code.size());
        library.set_slot(e.slot, uuid);
    }

    if (!library.export_library()) {
        std::fprintf(stderr, "kiv_shader_packer: cannot write %s%s\n", outputDir, ShaderLibrary::kFileName);
        return 1;
    }
    if (!verify(library, allocator, outputDir)) {
        std::fprintf(stderr, "kiv_shader_packer: %s%s does not read back as written\n", outputDir,
                     ShaderLibrary::kFileName);
        return 1;
    }
    // The shader count is below the slot count when slots share a build description.
    std::printf("kiv_shader_packer: %zu slots, %u shaders -> %s%s\n", entries.size(), library.shader_count(),
                outputDir, ShaderLibrary::kFileName);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kiv_shader_packer <manifest> <spv dir> <output dir>\n");
        return 2;
    }
    // The tracking allocator makes the leak check possible. pack's library and strings are
    // destroyed when pack returns, before that check.
    memory_globals::init(SystemAllocatorType::Track);
    memory_globals::register_thread();
    int result = pack(argv[1], argv[2], argv[3]);
    memory_globals::unregister_thread();
    if (!memory_globals::has_no_leaks()) {
        std::fprintf(stderr, "kiv_shader_packer: memory leak detected\n");
        result = 1;
    }
    memory_globals::shutdown();
    return result;
}
