// The shader library: uuids, the file format, loading by slot, export, and
// files that are stale, repeated, empty in places, truncated or corrupt.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "core/singleton.h"
#include "graphics/shader_library.h"
#include "shader_library_support.h"
#include "test_support.h"

namespace {

// The default allocator, which the libraries here use and CappedAllocator forwards to.
Allocator* allocator() { return memory_globals::default_allocator(); }

// Builds library files byte by byte.
struct LibraryImage {
    // The file's bytes in the order they were written. The u32 and u64 helpers copy the host's
    // byte order, as a file written on this machine has it.
    std::vector<u8> bytes;

    void u32_(u32 v) { bytes.insert(bytes.end(), reinterpret_cast<u8*>(&v), reinterpret_cast<u8*>(&v) + 4); }
    void u64_(u64 v) { bytes.insert(bytes.end(), reinterpret_cast<u8*>(&v), reinterpret_cast<u8*>(&v) + 8); }
    // A text is a u32 length followed by that many bytes with no terminator, so an empty string is
    // only a zero length.
    void text(const std::string& s) {
        u32_(u32(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    // Writes the slot count and then one u64 uuid per slot, with 0 for the slots not listed. Every
    // listed slot must be below count.
    void slots(u32 count, const std::vector<std::pair<u32, u64>>& used) {
        u32_(count);
        std::vector<u64> table(count, 0);
        for (auto& [slot, uuid] : used) table[slot] = uuid;
        for (u64 uuid : table) u64_(uuid);
    }
    // Writes an entry as u64 uuid, u32 kind, entry-point text, u32 code size with the code, then
    // the name text. Kind 4, "main", 8 code bytes and "First" take 8 + 4 + 8 + 12 + 9 = 41 bytes.
    void entry(u64 uuid, u32 kind, const std::string& entry, const std::vector<u8>& code, const std::string& name) {
        u64_(uuid);
        u32_(kind);
        text(entry);
        u32_(u32(code.size()));
        bytes.insert(bytes.end(), code.begin(), code.end());
        text(name);
    }
};

// A temporary resources directory, removed with everything in it.
class TempDir {
public:
    // mkdtemp fills in the XXXXXX in place; if it fails, mPath stays empty.
    TempDir() {
        char dir[] = "/tmp/kiv-shader-library-XXXXXX";
        if (mkdtemp(dir)) mPath = dir;
    }
    // Removes only the library file and then the directory. rmdir fails if a test left anything
    // else in it.
    ~TempDir() {
        std::remove(file().c_str());
        rmdir(mPath.c_str());
    }
    const std::string& path() const { return mPath; }
    std::string file() const { return mPath + ShaderLibrary::kFileName; }
    // Creates or truncates the library file. An empty image leaves a zero-length file.
    void write(const std::vector<u8>& bytes) const {
        FILE* f = std::fopen(file().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

private:
    std::string mPath;
};

// Copies out of the library's own string and vector types so that gtest can compare and print
// them.
std::string text_of(const String& s) { return s.c_str(); }
std::vector<u8> bytes_of(const Vector<u8>& v) { return std::vector<u8>(v.mData, v.mData + v.mSize); }

// Fills only the fields that shader_uuid covers: path, entry point, ordered key strings and key
// flag. The other fields keep their defaults.
ShaderSource source(const char* path, const char* entry, std::vector<const char*> keys, u8 flag) {
    ShaderSource s(allocator());
    s.path.assign(path);
    s.entryPoint.assign(entry);
    for (const char* k : keys) s.keyStrings.append_default(1)->assign(k);
    s.keyFlag = flag;
    return s;
}

TEST(ShaderUuid, PublishedVectors) {
    EXPECT_EQ(hash_combine(u64(0), u64(0)), 0x5e64b8bbcd0fec0aull);
    // After the first step s = F8(0) + G; the second step adds the constant
    // 0x6fd3d11e4251200b to F8(b) before the XOR with s.
    const u64 s = 0x46ff71eba764b5daull;
    EXPECT_EQ(hash_combine(u64(0), u64(0)), s ^ (0xa8c7f832281a39c5ull + 0x6fd3d11e4251200bull));  // F8(0)
    // A negative i32 hashes like the u64 with all bits set, so the argument is widened with its
    // sign before mixing.
    EXPECT_EQ(hash_combine(i32(-1), u64(7)), hash_combine(u64(0xFFFFFFFFFFFFFFFFull), u64(7)));

    // Fixed values pin the uuid function. A change to its mixing would change the uuid that every
    // library file stores for each slot.
    EXPECT_EQ(shader_uuid(source("x.glsl", "main", {}, 0)), 0x92f5ec33779b29daull);
    EXPECT_EQ(shader_uuid(source("", "", {}, 0)), 0x0871a5c87788e20bull);
}

TEST(ShaderUuid, CoversPathEntryKeysInOrderAndFlagOnly) {
    const ShaderSource base = source("pass/lit.comp", "main", {"MSAA=4", "BATCH"}, 0);
    const u64 uuid = shader_uuid(base);

    ShaderSource other = source("pass/lit.comp", "main", {"MSAA=4", "BATCH"}, 0);
    other.sourceTime = 1234;
    other.stage = 7;
    other.options = 9;
    other.auxStrings.append_default(1)->assign("include/dir");
    EXPECT_EQ(shader_uuid(other), uuid) << "the numeric fields and auxStrings are not covered";

    // Key order counts: the same two keys swapped give another uuid, as do a changed flag, a
    // dropped key, another entry point and another path.
    EXPECT_NE(shader_uuid(source("pass/lit.comp", "main", {"BATCH", "MSAA=4"}, 0)), uuid);
    EXPECT_NE(shader_uuid(source("pass/lit.comp", "main", {"MSAA=4", "BATCH"}, 1)), uuid);
    EXPECT_NE(shader_uuid(source("pass/lit.comp", "main", {"MSAA=4"}, 0)), uuid);
    EXPECT_NE(shader_uuid(source("pass/lit.comp", "other", {"MSAA=4", "BATCH"}, 0)), uuid);
    EXPECT_NE(shader_uuid(source("pass/lit2.comp", "main", {"MSAA=4", "BATCH"}, 0)), uuid);
}

TEST(ShaderUuid, SourceUuidIsRelativeToTheRoot) {
    ShaderLibrary library(allocator());
    library.set_root_path("/opt/kiv/shaders");
    const u64 relative = shader_uuid(source("pass/lit.comp", "main", {}, 0));
    EXPECT_EQ(library.source_uuid(source("/opt/kiv/shaders/pass/lit.comp", "main", {}, 0)), relative);
    // The path is normalised before the root is stripped: "." and "x/.." drop out, so
    // /opt/kiv/shaders/./pass/x/../lit.comp hashes as pass/lit.comp.
    EXPECT_EQ(library.source_uuid(source("/opt/kiv/shaders/./pass/x/../lit.comp", "main", {}, 0)), relative);
    // Outside the root the path is hashed as given.
    EXPECT_EQ(library.source_uuid(source("/elsewhere/lit.comp", "main", {}, 0)),
              shader_uuid(source("/elsewhere/lit.comp", "main", {}, 0)));
}

TEST(ShaderLibrary, CreatedWithEmptySlotsAndReportsMisuseOfItsSingleton) {
    ScopedLogCapture capture;
    ASSERT_TRUE(Singleton<ShaderLibrary>::create(allocator()));
    ShaderLibrary* library = Singleton<ShaderLibrary>::get();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->slot_count(), ShaderLibrary::kSlotCount);
    EXPECT_EQ(library->shader_count(), 0u);
    EXPECT_EQ(library->mAllocator, allocator());
    Singleton<ShaderLibrary>::destroy();
    EXPECT_EQ(capture.logger().lines().size(), 0u);

    // The second destroy and the get after it each log the not-initialised assert, hence the count
    // of 2. The first create and destroy logged nothing.
    Singleton<ShaderLibrary>::destroy();
    EXPECT_EQ(Singleton<ShaderLibrary>::get(), nullptr);
    EXPECT_EQ(capture.logger().count(kAssertTag, "Singleton not initialized."), 2u);
}

TEST(ShaderLibrary, MissingFileLeavesEmptySlots) {
    ScopedLogCapture capture;
    TempDir dir;
    ShaderLibrary library(allocator());
    library.set_root_path(dir.path().c_str());
    // With no file the library keeps its kSlotCount empty slots and logs two asserts.
    library.load();
    EXPECT_EQ(capture.logger().count(kAssertTag, "Shader Library: Shader library is missing"), 1u);
    EXPECT_EQ(capture.logger().count(kAssertTag, "Shader library was missing."), 1u);
    EXPECT_EQ(library.slot_count(), ShaderLibrary::kSlotCount);

    capture.logger().clear();
    // An empty slot gives null and logs both the invalid-uuid and the unexisting-source asserts.
    EXPECT_EQ(library.get_shader(5), nullptr);
    EXPECT_EQ(capture.logger().count(kAssertTag, "Shader Library: Invalid shader uuid."), 1u);
    EXPECT_EQ(capture.logger().count(kAssertTag,
                                     "Shader code requested on an unexisting shader source, invalid operation."),
              1u);
    capture.logger().clear();
    // One past the last slot trips the slot table's bounds assert instead, and still returns null.
    EXPECT_EQ(library.get_shader(ShaderLibrary::kSlotCount), nullptr);
    EXPECT_EQ(capture.logger().count(kAssertTag, "Assertion failed: i < mSize"), 1u);
}

TEST(ShaderLibrary, EntriesWithoutSlotsAndSlotsWithoutEntries) {
    ScopedLogCapture capture;
    TempDir dir;
    LibraryImage image;
    // Slot 3 names uuid 0x1111 and the entry count is 0, so the file is well formed but the slot
    // has no record.
    image.slots(ShaderLibrary::kSlotCount, {{3, 0x1111}});
    image.u32_(0);
    dir.write(image.bytes);

    ShaderLibrary library(allocator());
    library.set_root_path(dir.path().c_str());
    library.load();
    EXPECT_EQ(library.slot_uuid(3), 0x1111u);
    EXPECT_EQ(library.shader_count(), 0u);
    EXPECT_EQ(capture.logger().lines().size(), 0u);
    EXPECT_EQ(library.get_shader(3), nullptr);
    EXPECT_EQ(capture.logger().count(kAssertTag,
                                     "Shader code requested on an unexisting shader source, invalid operation."),
              1u);
    // A nonzero uuid with no record logs only the unexisting-source assert. The invalid-uuid
    // assert came from the empty slot in the previous test.
    EXPECT_EQ(capture.logger().count(kAssertTag, "Shader Library: Invalid shader uuid."), 0u);
}

TEST(ShaderLibrary, StaleSlotCountStillLoadsItsEntries) {
    ScopedLogCapture capture;
    TempDir dir;
    LibraryImage image;
    // A table of 102 slots, one fewer than kSlotCount (103 in the size arithmetic further down).
    image.slots(102, {{0, 0xAA}});
    image.u32_(1);
    image.entry(0xAA, 2, "main", {1, 2, 3, 4}, "A");
    dir.write(image.bytes);

    ShaderLibrary library(allocator());
    library.set_root_path(dir.path().c_str());
    library.load();
    // A count other than kSlotCount is logged as stale, yet the table keeps the file's 102 slots
    // and the entry still loads.
    EXPECT_EQ(capture.logger().count(kAssertTag, "Shader Library: Library is stale."), 1u);
    EXPECT_EQ(library.slot_count(), 102u);
    EXPECT_EQ(library.shader_count(), 1u);

    capture.logger().clear();
    const ShaderRecord* record = library.get_shader(0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(text_of(record->name), "A");
    // The lookup on the stale library logs "not initialized" and still returns the record.
    EXPECT_EQ(capture.logger().count(kAssertTag, "Shader Library: Library not initialized."), 1u);
}

TEST(ShaderLibrary, RepeatedUuidKeepsTheLaterEntryAndEmptyTextsReadBackEmpty) {
    TempDir dir;
    LibraryImage image;
    image.slots(ShaderLibrary::kSlotCount, {{0, 0x42}, {1, 0x43}});
    // Three entries, two of which share uuid 0x42.
    image.u32_(3);
    image.entry(0x42, 4, "first", {9, 9, 9, 9, 9, 9, 9, 9}, "First");
    image.entry(0x43, 1, "", {}, "");
    image.entry(0x42, 0, "second", {7, 7, 7, 7}, "Second");
    dir.write(image.bytes);

    ScopedLogCapture capture;
    ShaderLibrary library(allocator());
    library.set_root_path(dir.path().c_str());
    library.load();
    EXPECT_EQ(capture.logger().lines().size(), 0u);
    // Two records: the third entry replaces the record of the first instead of adding one, so slot
    // 0 sees kind 0, "second" and the 4-byte code.
    EXPECT_EQ(library.shader_count(), 2u);

    const ShaderRecord* repeated = library.get_shader(0);
    ASSERT_NE(repeated, nullptr);
    EXPECT_EQ(repeated->kind, 0u);
    EXPECT_EQ(text_of(repeated->entryPoint), "second");
    EXPECT_EQ(bytes_of(repeated->code), (std::vector<u8>{7, 7, 7, 7}));
    EXPECT_EQ(text_of(repeated->name), "Second");

    const ShaderRecord* empty = library.get_shader(1);
    ASSERT_NE(empty, nullptr);
    // Zero-length texts read back as empty strings whose c_str is still a valid empty C string,
    // and a zero code size gives an empty code vector.
    EXPECT_EQ(empty->entryPoint.length(), 0u);
    EXPECT_STREQ(empty->entryPoint.c_str(), "");
    EXPECT_EQ(empty->code.mSize, 0u);
    EXPECT_EQ(empty->name.length(), 0u);
}

TEST(ShaderLibrary, ExportThenLoadReproducesSlotsAndEntries) {
    TempDir dir;
    ShaderLibrary written(allocator());
    written.set_root_path(dir.path().c_str());
    ShaderRecord* a = written.find_or_add_shader(0x1234);
    a->kind = u32(EShaderKind::Vertex);
    a->entryPoint.assign("main");
    a->code.resize(8);
    for (u32 i = 0; i < 8; ++i) a->code.mData[i] = u8(i * 3);
    a->name.assign("Vertex");
    ShaderRecord* b = written.find_or_add_shader(0x5678);  // empty texts, no code
    b->kind = 4;
    // Uuid 0, which the slot table uses for an empty slot, gets no record.
    EXPECT_EQ(written.find_or_add_shader(0), nullptr);
    // Slots 0 and 7 share one record. Slot 102 is the last valid one, and 103 is refused.
    EXPECT_TRUE(written.set_slot(0, 0x1234));
    EXPECT_TRUE(written.set_slot(7, 0x1234));
    EXPECT_TRUE(written.set_slot(102, 0x5678));
    EXPECT_FALSE(written.set_slot(103, 0x5678));
    ASSERT_TRUE(written.export_library());

    // 8 + 8N + per entry 16 + 4 + |entry| + C + 4 + |name|.
    const u64 expected = 8 + 8 * 103 + (16 + 4 + 4 + 8 + 4 + 6) + (16 + 4 + 0 + 0 + 4 + 0);
    FILE* f = std::fopen(dir.file().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(u64(std::ftell(f)), expected);
    std::fclose(f);

    ScopedLogCapture capture;
    ShaderLibrary read(allocator());
    read.set_root_path(dir.path().c_str());
    read.load();
    EXPECT_EQ(capture.logger().lines().size(), 0u);
    // All 103 slots are compared, the empty ones included.
    for (u32 slot = 0; slot < ShaderLibrary::kSlotCount; ++slot) EXPECT_EQ(read.slot_uuid(slot), written.slot_uuid(slot));
    ASSERT_EQ(read.shader_count(), 2u);
    const ShaderRecord* ra = read.get_shader(7);
    ASSERT_NE(ra, nullptr);
    // Slots 0 and 7 return the same record pointer, so a shared uuid is loaded once.
    EXPECT_EQ(ra, read.get_shader(0));
    EXPECT_EQ(ra->kind, u32(EShaderKind::Vertex));
    EXPECT_EQ(text_of(ra->entryPoint), "main");
    // Compared with the written library's record, which is still alive.
    EXPECT_EQ(bytes_of(ra->code), bytes_of(a->code));
    EXPECT_EQ(text_of(ra->name), "Vertex");
    const ShaderRecord* rb = read.get_shader(102);
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(rb->kind, 4u);
    EXPECT_EQ(rb->code.mSize, 0u);
}

TEST(ShaderLibrary, ExportToAMissingDirectoryIsReported) {
    ScopedLogCapture capture;
    ShaderLibrary library(allocator());
    library.set_root_path("/nonexistent/kiv/assets");
    // The directory does not exist, so writing the file fails, export returns false and the
    // failure is logged once.
    EXPECT_FALSE(library.export_library());
    EXPECT_EQ(capture.logger().count(kAssertTag, "Failed to export shader library."), 1u);
}

// Every prefix of a valid file, and files whose counts claim more than they
// hold, are refused whole: the library keeps its 103 empty slots.
TEST(ShaderLibrary, TruncatedAndCorruptFilesLeaveTheLibraryEmpty) {
    LibraryImage valid;
    valid.slots(ShaderLibrary::kSlotCount, {{0, 0x42}, {1, 0x43}});
    valid.u32_(2);
    valid.entry(0x42, 4, "main", {1, 2, 3, 4, 5, 6, 7, 8}, "First");
    valid.entry(0x43, 1, "main", {1, 2, 3, 4}, "Second");

    // Each refused file must leave the default state (kSlotCount slots, all uuid 0, no records)
    // and log exactly one line, so a loader that half fills the library before finding the fault
    // fails here.
    auto expect_refused = [](const std::vector<u8>& bytes, const char* what) {
        ScopedLogCapture capture;
        ShaderLibrary library(allocator());
        EXPECT_FALSE(library.load_from_bytes(bytes.data(), bytes.size())) << what;
        EXPECT_EQ(library.slot_count(), ShaderLibrary::kSlotCount) << what;
        EXPECT_EQ(library.shader_count(), 0u) << what;
        for (u32 s = 0; s < ShaderLibrary::kSlotCount; ++s) EXPECT_EQ(library.slot_uuid(s), 0u) << what;
        EXPECT_EQ(capture.logger().lines().size(), 1u) << what;
    };

    // Every length from 1 byte up to one byte short of the whole file. The empty file (n = 0) is
    // not among them.
    for (size_t n = 1; n < valid.bytes.size(); ++n) {
        std::vector<u8> prefix(valid.bytes.begin(), valid.bytes.begin() + n);
        expect_refused(prefix, ("prefix of " + std::to_string(n) + " bytes").c_str());
    }

    struct Corruption {
        const char* what;
        size_t offset;  // of a u32 to overwrite
        u32 value;
    };
    // The offset of the entry count: the u32 slot count plus 103 u64 uuids, 4 + 824 = 828. The
    // first entry starts 4 bytes later, at 832.
    const size_t entries = 4 + 8 * 103;
    const size_t firstEntry = entries + 4;
    // The offsets step through the first entry: +12 skips uuid and kind to the entry-point length,
    // +4 +4 skips it and "main" to the code size, and +4 +8 skips that and the 8 code bytes to the
    // name length. The all-ones counts are values at which a 32-bit sum or product of the count
    // would wrap.
    const Corruption corruptions[] = {
        {"slot count beyond the file", 0, 0x7FFFFFFF},
        {"slot count of 2^32 - 1", 0, 0xFFFFFFFF},
        {"entry count beyond the file", entries, 3},
        {"entry count of 2^32 - 1", entries, 0xFFFFFFFF},
        {"entry point length beyond the file", firstEntry + 12, 0xFFFFFFF0},
        {"code size beyond the file", firstEntry + 12 + 4 + 4, 0x10000},
        {"code size of 2^32 - 1", firstEntry + 12 + 4 + 4, 0xFFFFFFFF},
        {"name length beyond the file", firstEntry + 12 + 4 + 4 + 4 + 8, 1000},
    };
    for (const Corruption& c : corruptions) {
        std::vector<u8> bytes = valid.bytes;
        // The new value is written in host byte order, as LibraryImage wrote the original.
        std::memcpy(bytes.data() + c.offset, &c.value, 4);
        expect_refused(bytes, c.what);
    }

    // The intact file loads.
    ShaderLibrary library(allocator());
    // The intact file loads both entries, which shows that each refusal above comes from its one
    // changed u32.
    EXPECT_TRUE(library.load_from_bytes(valid.bytes.data(), valid.bytes.size()));
    EXPECT_EQ(library.shader_count(), 2u);
}

// Refuses every block above a size; everything else comes from the default allocator.
class CappedAllocator final : public Allocator {
public:
    explicit CappedAllocator(u64 cap) : mCap(cap) {}
    // A size above the cap gets null, as from an allocator that has run out. Everything else,
    // frees and size queries included, goes to the default allocator.
    void* allocate(u64 size, u32 alignment) override {
        return size > mCap ? nullptr : allocator()->allocate(size, alignment);
    }
    void* reallocate(void* p, u64 size, u32 alignment) override {
        return size > mCap ? nullptr : allocator()->reallocate(p, size, alignment);
    }
    void deallocate(void* p) override { allocator()->deallocate(p); }
    u64 allocation_size(void* p) override { return allocator()->allocation_size(p); }

private:
    u64 mCap;
};

// A well-formed file whose code or slot table the library's allocator cannot
// hold is refused like a corrupt one, never copied into a block too small.
TEST(ShaderLibrary, FileTheAllocatorCannotHoldLeavesTheLibraryEmpty) {
    // With a 4096-byte cap the 64-byte code fits and the 8192-byte code does not. A 1024-slot
    // table needs 8192 bytes of uuids and does not fit, while 103 slots (824 bytes) do.
    CappedAllocator capped(4096);
    LibraryImage bigCode;
    bigCode.slots(ShaderLibrary::kSlotCount, {{0, 0x42}, {1, 0x43}});
    bigCode.u32_(2);
    bigCode.entry(0x42, 4, "main", std::vector<u8>(64, 7), "Small");
    bigCode.entry(0x43, 4, "main", std::vector<u8>(8192, 9), "Large");
    LibraryImage bigTable;
    bigTable.slots(1024, {{0, 0x42}});
    // No entries, so only the size of the table decides.
    bigTable.u32_(0);

    for (const LibraryImage* image : {&bigCode, &bigTable}) {
        ScopedLogCapture capture;
        ShaderLibrary library(&capped);
        EXPECT_FALSE(library.load_from_bytes(image->bytes.data(), image->bytes.size()));
        EXPECT_EQ(library.slot_count(), ShaderLibrary::kSlotCount);
        EXPECT_EQ(library.shader_count(), 0u);
        for (u32 s = 0; s < ShaderLibrary::kSlotCount; ++s) EXPECT_EQ(library.slot_uuid(s), 0u);
        EXPECT_EQ(capture.logger().lines().size(), 1u);
    }
}

TEST(ShaderLibrary, BuiltTestLibraryYieldsRecordsBySlot) {
    ScopedLogCapture capture;
    ShaderLibrary library(allocator());
    library.set_root_path(test_shader_directory().c_str());
    library.load();
    EXPECT_EQ(capture.logger().lines().size(), 0u);
    EXPECT_EQ(library.slot_count(), ShaderLibrary::kSlotCount);
    // Slot 10 is the same build as slot 0 and shares its entry.
    EXPECT_EQ(library.shader_count(), 11u);

    // Every built slot must hold code that is a whole number of 4-byte words, at least 20 bytes
    // long, whose first word, read in host order, is the expected magic value.
    for (u32 slot = 0; slot <= kTestSlotLast; ++slot) {
        const ShaderRecord* record = library.get_shader(slot);
        ASSERT_NE(record, nullptr) << slot;
        EXPECT_EQ(text_of(record->entryPoint), "main");
        EXPECT_GE(record->code.mSize, 20u);
        EXPECT_EQ(record->code.mSize % 4, 0u);
        u32 magic = 0;
        std::memcpy(&magic, record->code.mData, 4);
        EXPECT_EQ(magic, 0x07230203u);
    }
    // The binding probe and its repeat are one record (the same pointer). The push-only variant,
    // differing only in its key string, is a record of its own.
    EXPECT_EQ(library.get_shader(kTestSlotBindingProbe), library.get_shader(kTestSlotBindingProbeAgain));
    EXPECT_NE(library.get_shader(kTestSlotPushOnly), library.get_shader(kTestSlotPushOnlyVariant));
    EXPECT_EQ(text_of(library.get_shader(kTestSlotBindingProbe)->name), "Binding Probe");
    EXPECT_EQ(library.get_shader(kTestSlotRayGen)->kind, u32(EShaderKind::RayGeneration));
    EXPECT_EQ(library.get_shader(kTestSlotTexturedVS)->kind, u32(EShaderKind::Vertex));
    EXPECT_EQ(library.get_shader(kTestSlotBindingProbe)->kind, u32(EShaderKind::Compute));

    // The uuid of a slot is the uuid of its build description.
    EXPECT_EQ(library.slot_uuid(kTestSlotPushOnlyVariant),
              shader_uuid(source("push_only.comp", "main", {"VARIANT=1"}, 0)));
    EXPECT_EQ(library.slot_uuid(kTestSlotBindingProbe), shader_uuid(source("binding_probe.comp", "main", {}, 0)));

    capture.logger().clear();
    // One past the last test slot is an empty slot inside the table, so it logs the invalid-uuid
    // assert rather than the bounds assert.
    EXPECT_EQ(library.get_shader(kTestSlotLast + 1), nullptr);
    EXPECT_EQ(capture.logger().count(kAssertTag, "Shader Library: Invalid shader uuid."), 1u);
}

}  // namespace
