#pragma once
// The shader library: every GPU program of the renderer, compiled ahead of time
// into one file ("kiv_sl.slbin" in the resources directory) and looked up by a
// stable slot number (0 to 102). A slot names a shader uuid; the uuid names one
// record with the SPIR-V code, the entry point and the debug name.
//
// File layout (little-endian, packed):
//   u32 slot count N, N x u64 slot uuids (0: no shader),
//   u32 entry count M, then M entries of
//     u64 uuid, u32 kind, string entry point, u32 code size C, C code bytes, string name
// where a string is a u32 byte count followed by the bytes (no terminator).
#include "core/hash_map.h"
#include "core/string.h"
#include "core/types.h"
#include "core/vector.h"

class Allocator;

// The kind code stored with each record. The library only keeps and writes it;
// the packer fills it from the manifest's stage.
enum class EShaderKind : u32 {
    Vertex = 0,
    Fragment = 1,
    RayGeneration = 2,
    Miss = 3,
    Compute = 4,
    ClosestHit = 5,
};

// One compiled shader. Pipeline creation reads entryPoint, code and name.
struct ShaderRecord {
    explicit ShaderRecord(Allocator* allocator);
    ShaderRecord(const ShaderRecord&) = delete;
    ShaderRecord& operator=(const ShaderRecord&) = delete;

    Allocator* allocator;
    u32 kind = u32(EShaderKind::Compute);
    String entryPoint;
    Vector<u8> code;  // SPIR-V words as bytes, 8-byte aligned
    String name;
};

// A shader's build description: the input of its uuid. Only path, entryPoint,
// keyStrings and keyFlag enter the uuid.
struct ShaderSource {
    explicit ShaderSource(Allocator* allocator);

    u64 sourceTime = 0;
    u32 stage = 0;
    u32 options = 0;
    String path;
    String entryPoint;
    Vector<String> auxStrings;
    Vector<String> keyStrings;  // preprocessor defines of the variant
    u8 keyFlag = 0;
};

// Order-dependent mix of two 64-bit values (also used for material keys).
u64 hash_combine(u64 a, u64 b);
// The same with a signed 32-bit first value, sign-extended.
u64 hash_combine(i32 a, u64 b);
// The uuid of a build description.
u64 shader_uuid(const ShaderSource& source);

class ShaderLibrary {
public:
    static constexpr u32 kSlotCount = 103;
    static constexpr const char* kFileName = "/kiv_sl.slbin";

    explicit ShaderLibrary(Allocator* allocator);
    virtual ~ShaderLibrary();
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;

    // The resources directory the file lives in; null or empty leaves it empty.
    void set_root_path(const char* path);
    // Reads mRootPath + "/kiv_sl.slbin". Failures are logged; a missing,
    // truncated or corrupt file leaves the library as it was (103 empty slots).
    void load();
    // The parser behind load: reads a whole library image. Returns false (with
    // one log line) and changes nothing when the bytes are not a complete,
    // well-formed library.
    bool load_from_bytes(const u8* data, u64 size);

    // The record of a slot, or null for a slot out of range, a slot without a
    // shader and a uuid without an entry (each reported).
    const ShaderRecord* get_shader(u32 slot) const;

    // The file image of the slot table and the entries (entries in the map's
    // table order); false when it would not fit a file of 4 GiB.
    bool serialize(Vector<u8>& out) const;
    // Writes the slot table and the entries to mRootPath + "/kiv_sl.slbin".
    // Returns false (and logs) when the file cannot be written.
    bool export_library() const;

    // The uuid of a source as the library files it: its path relative to
    // mRootPath (a path outside the root is hashed as given).
    u64 source_uuid(const ShaderSource& source) const;

    // Tool side (the packer): fill the tables before export_library.
    // Sets the uuid of a slot below kSlotCount; false for a slot out of range.
    bool set_slot(u32 slot, u64 uuid);
    // The record filed under a uuid, created empty when absent (uuid 0 is refused).
    ShaderRecord* find_or_add_shader(u64 uuid);
    // The record filed under a uuid, or null.
    const ShaderRecord* find_shader(u64 uuid) const;

    u32 slot_count() const { return mSlots.mSize; }
    u64 slot_uuid(u32 slot) const { return slot < mSlots.mSize ? mSlots.mData[slot] : 0; }
    u32 shader_count() const { return mShaders.size(); }

    Allocator* mAllocator;
    String mRootPath;
    Vector<u64> mSlots;
    // Records are allocated one by one so that their addresses stay put while
    // the map grows.
    HashMap<u64, ShaderRecord*> mShaders;

private:
    void file_path(String& out) const;
    void clear_shaders();
};
