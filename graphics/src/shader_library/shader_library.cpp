/*
 * Reads, queries and writes a binary shader library: a table of slot uuids, then entries keyed by
 * uuid holding kind, entry point, code and name. load reads the file and passes its bytes to
 * load_from_bytes. That function first walks the whole image with a bounds-checked ByteReader and
 * only then fills the slot table and the uuid-to-record map, so a truncated image leaves the
 * library untouched. get_shader turns a slot into a uuid and then into its record. serialize
 * writes the same layout back, and export_library stores it under the root path. source_uuid
 * hashes a build description whose path is taken relative to the root.
 */
#include "graphics/shader_library.h"

#include <cstring>

#include "core/allocator.h"
#include "core/file_utils.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/platform.h"

namespace {

// The value the shader map's find returns when a key is not present; find_shader turns it into
// null.
constexpr u32 kAbsent = 0x7FFFFFFFu;
// Smallest entry: uuid, kind, empty entry point, code size 0, empty name.
constexpr u64 kMinEntryBytes = 8 + 4 + 4 + 4 + 4;

// A cursor over the library image that refuses to move past its end.
struct ByteReader {
    const u8* p;
    u64 left;

    // memcpy lets the image sit at any alignment; values are read in host byte order. With fewer
    // than 4 bytes left it fails and the cursor does not move.
    bool u32_(u32& v) {
        if (left < 4) return false;
        std::memcpy(&v, p, 4);
        p += 4;
        left -= 4;
        return true;
    }
    bool u64_(u64& v) {
        if (left < 8) return false;
        std::memcpy(&v, p, 8);
        p += 8;
        left -= 8;
        return true;
    }
    // n bytes in place; null (and the cursor unmoved) when fewer are left.
    const u8* bytes(u64 n) {
        if (left < n) return nullptr;
        const u8* at = p;
        p += n;
        left -= n;
        return at;
    }
    // A counted string: its bytes and length.
    bool string(const u8*& text, u32& length) {
        if (!u32_(length)) return false;
        text = bytes(length);
        return text != nullptr;
    }
};

// Appends n bytes (the vector has been reserved for the whole image).
void append_bytes(Vector<u8>& out, const void* data, u32 n) {
    // If append_default cannot grow the vector, the bytes are dropped. serialize then catches this
    // through its final size check.
    if (n == 0) return;
    u8* at = out.append_default(n);
    if (at) std::memcpy(at, data, n);
}

void append_u32(Vector<u8>& out, u32 v) { append_bytes(out, &v, 4); }
void append_u64(Vector<u8>& out, u64 v) { append_bytes(out, &v, 8); }

}  // namespace

ShaderRecord::ShaderRecord(Allocator* a) : allocator(a), entryPoint(a), code(a), name(a) {}

ShaderSource::ShaderSource(Allocator* a)
    : path(a), entryPoint(a), auxStrings(a), keyStrings(a) {}

ShaderLibrary::ShaderLibrary(Allocator* allocator)
    : mAllocator(allocator), mRootPath(allocator), mSlots(allocator), mShaders(allocator, 0, 0) {
    // Every slot starts at uuid 0, the value get_shader reports as naming no shader.
    mSlots.set_capacity(kSlotCount);
    mSlots.resize(kSlotCount);
    for (u32 i = 0; i < kSlotCount; ++i) mSlots.mData[i] = 0;
}

ShaderLibrary::~ShaderLibrary() { clear_shaders(); }

void ShaderLibrary::clear_shaders() {
    // Records are owned by the library and freed with its allocator. The map is emptied so that
    // later lookups find nothing.
    for (auto it = mShaders.begin(); it != mShaders.end(); ++it) allocator_delete(mAllocator, it->value);
    mShaders.clear();
}

void ShaderLibrary::set_root_path(const char* path) { mRootPath.assign(path); }

void ShaderLibrary::file_path(String& out) const {
    out.assign(mRootPath);
    out.append(kFileName);
}

void ShaderLibrary::load() {
    String path(mAllocator);
    file_path(path);
    if (!is_regular_file(path.c_str())) report_assertion("Shader Library: Shader library is missing");

    Blob blob;
    const FileResult result = read_file(path.c_str(), blob, *mAllocator);
    if (result == FileResult::EmptyFile) return;  // an empty library: 103 empty slots
    if (result != FileResult::Ok) {
        report_assertion("Shader library was missing.");
        return;
    }
    load_from_bytes(blob.data, blob.size);
    mAllocator->deallocate(blob.data);
}

bool ShaderLibrary::load_from_bytes(const u8* data, u64 size) {
    if (size == 0) return true;

    // First pass: walk the whole image and check every count against the bytes
    // left, so that a truncated or corrupt file changes nothing.
    ByteReader check{data, size};
    u32 slotCount = 0;
    u32 entryCount = 0;
    // The entry count is checked before the loop: each entry needs at least 24 bytes. For example,
    // 1000 entries with 100 bytes left need 24000 bytes and are refused at once. The u64 products
    // cannot overflow for any u32 count.
    bool ok = check.u32_(slotCount) && check.bytes(u64(slotCount) * 8) != nullptr && check.u32_(entryCount) &&
              u64(entryCount) * kMinEntryBytes <= check.left;
    for (u32 e = 0; ok && e < entryCount; ++e) {
        u64 uuid = 0;
        u32 kind = 0, length = 0, codeSize = 0;
        const u8* text = nullptr;
        ok = check.u64_(uuid) && check.u32_(kind) && check.string(text, length) && check.u32_(codeSize) &&
             check.bytes(codeSize) != nullptr && check.string(text, length);
    }
    if (!ok) {
        report_assertion("Shader Library: The library file is truncated or corrupt; no shader was loaded.");
        return false;
    }

    // Second pass: the image is known to be complete. Only the allocator can
    // fail now; a table or a record it cannot hold empties the library again.
    ByteReader in{data, size};
    bool stored = true;
    in.u32_(slotCount);
    const u8* uuids = in.bytes(u64(slotCount) * 8);
    // The table takes the file's slot count, even when it differs from kSlotCount. A stale file is
    // reported here, and again by get_shader on each query.
    if (mSlots.resize(slotCount)) {
        if (slotCount > 0) std::memcpy(mSlots.mData, uuids, u64(slotCount) * 8);
    } else {
        stored = false;
    }
    if (stored && slotCount != kSlotCount) report_assertion("Shader Library: Library is stale.");

    in.u32_(entryCount);
    for (u32 e = 0; stored && e < entryCount; ++e) {
        u64 uuid = 0;
        u32 kind = 0, length = 0, codeSize = 0;
        const u8* text = nullptr;
        in.u64_(uuid);
        in.u32_(kind);
        in.string(text, length);
        // uuid 0 names no shader: its entry is read past and not kept.
        ShaderRecord* record = uuid != 0 ? find_or_add_shader(uuid) : nullptr;
        // A repeated uuid returns the same record, so a later entry overwrites an earlier one. The
        // loop stops after the first record that cannot be allocated or filled.
        if (uuid != 0 && !record) stored = false;
        if (record) {
            record->kind = kind;
            stored = stored && record->entryPoint.assign(reinterpret_cast<const char*>(text), length);
        }
        in.u32_(codeSize);
        const u8* code = in.bytes(codeSize);
        if (record && stored) {
            // The code is copied into storage the record owns, because the file blob is freed once
            // load returns.
            if (record->code.resize(codeSize)) {
                if (codeSize > 0) std::memcpy(record->code.mData, code, codeSize);
            } else {
                stored = false;
            }
        }
        in.string(text, length);
        if (record && stored) stored = record->name.assign(reinterpret_cast<const char*>(text), length);
    }
    // On failure, the records are freed and the table is restored to kSlotCount zeros, the state
    // of a new library. Lookups then find nothing instead of a partial set.
    if (!stored) {
        clear_shaders();
        mSlots.resize(kSlotCount);
        for (u32 i = 0; i < mSlots.mSize; ++i) mSlots.mData[i] = 0;
        report_assertion("Shader Library: Out of memory while loading the library; no shader was loaded.");
        return false;
    }
    return true;
}

const ShaderRecord* ShaderLibrary::get_shader(u32 slot) const {
    // Each failed check is reported, and the function goes on unless the slot is out of range. So
    // it can return null for an empty slot or an unknown uuid.
    if (mSlots.mSize != kSlotCount) report_assertion("Shader Library: Library not initialized.");
    if (slot >= mSlots.mSize) {
        report_assertion_failed("i < mSize");
        return nullptr;
    }
    const u64 uuid = mSlots.mData[slot];
    if (uuid == 0) report_assertion("Shader Library: Invalid shader uuid.");
    const ShaderRecord* record = find_shader(uuid);
    if (!record) report_assertion("Shader code requested on an unexisting shader source, invalid operation.");
    return record;
}

const ShaderRecord* ShaderLibrary::find_shader(u64 uuid) const {
    if (mShaders.size() == 0) return nullptr;
    const u32 slot = mShaders.find(uuid);
    return slot == kAbsent ? nullptr : mShaders.entry(slot).value;
}

ShaderRecord* ShaderLibrary::find_or_add_shader(u64 uuid) {
    if (uuid == 0) return nullptr;
    // A new key is inserted holding null, and the record is allocated in place. A known uuid
    // returns its existing record unchanged.
    ShaderRecord*& record = mShaders[uuid];
    if (!record) record = allocator_new<ShaderRecord>(mAllocator, mAllocator);
    return record;
}

bool ShaderLibrary::set_slot(u32 slot, u64 uuid) {
    // Only slots inside the current table can be set. The uuid is not checked against the stored
    // shaders.
    if (slot >= mSlots.mSize) return false;
    mSlots.mData[slot] = uuid;
    return true;
}

bool ShaderLibrary::serialize(Vector<u8>& out) const {
    // The 8 covers the slot count and the entry count. Per entry, 16 is uuid, kind and code size,
    // and each string adds a 4-byte length. The closing size check returns false if the written
    // bytes differ from this.
    u64 total = 8 + u64(mSlots.mSize) * 8;
    for (auto it = mShaders.begin(); it != mShaders.end(); ++it) {
        const ShaderRecord* r = it->value;
        total += 16 + 4 + r->entryPoint.length() + r->code.mSize + 4 + r->name.length();
    }
    if (total > 0xFFFFFFFFull) return false;

    out.clear();
    // The whole image is reserved up front so each append writes in place. A total above 4 GiB was
    // refused above, because the counts are u32.
    if (!out.reserve(total < 10 ? 10 : u32(total))) return false;
    append_u32(out, mSlots.mSize);
    append_bytes(out, mSlots.mData, mSlots.mSize * 8);
    append_u32(out, mShaders.size());
    for (auto it = mShaders.begin(); it != mShaders.end(); ++it) {
        const ShaderRecord* r = it->value;
        append_u64(out, it->key);
        append_u32(out, r->kind);
        write_string(out, r->entryPoint);
        append_u32(out, r->code.mSize);
        append_bytes(out, r->code.mData, r->code.mSize);
        write_string(out, r->name);
    }
    return out.mSize == total;
}

bool ShaderLibrary::export_library() const {
    Vector<u8> bytes(mAllocator);
    String path(mAllocator);
    file_path(path);
    if (!serialize(bytes) || write_file_from_vector(path.c_str(), bytes) != FileResult::Ok) {
        report_assertion("Failed to export shader library.");
        return false;
    }
    return true;
}

u64 ShaderLibrary::source_uuid(const ShaderSource& source) const {
    // The copy lets the path be rewritten without changing the caller's source. The fields
    // shader_uuid reads are carried over.
    ShaderSource copy(mAllocator);
    copy.sourceTime = source.sourceTime;
    copy.stage = source.stage;
    copy.options = source.options;
    copy.entryPoint.assign(source.entryPoint);
    copy.keyFlag = source.keyFlag;
    for (u32 i = 0; i < source.keyStrings.mSize; ++i) copy.keyStrings.append_default(1)->assign(source.keyStrings.mData[i]);

    // The offset counts into the normal form of the path; a path outside the
    // root (or a library without a root) is hashed as given.
    copy.path.assign(source.path);
    if (mRootPath.length() > 0) {
        // When the path lies inside the root, only its normalized text from the offset on is
        // hashed, not the root part.
        const i32 offset = relative_path_offset(mRootPath.c_str(), source.path.c_str());
        if (offset >= 0) {
            String normal(mAllocator);
            normal.assign(source.path);
            normal.normalize_path();
            copy.path.assign(normal.c_str() + offset);
        }
    }
    return shader_uuid(copy);
}
