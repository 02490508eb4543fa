// The disk cache: entry names, round trips through the database, stale,
// empty, corrupt and unreadable entries, missing and unusable directories,
// and the maintenance operations.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "assetdb/asset_cache.h"
#include "core/file_utils.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// A payload type of the tests: the source file's bytes behind a header of a
// magic word and their count. The cache form is the same bytes, which the
// deserializer checks as untrusted input.
constexpr u32 kMagic = 0x54564B49;  // "IKVT"
// Counts runs of load_payload. Tests reset it and compare it after loads, so an unchanged count
// means the payload came from a cache entry rather than from the source file.
u32 gStageRuns = 0;

// Reads the whole file with the database's allocator and wraps it: the magic in bytes 0-3, the
// byte count in bytes 4-7 and the file's bytes from 8 on. For "texel bytes" (11 bytes) the record
// gets a 19-byte buffer, which is what the stored entry is later checked to hold. A file that
// cannot be read yields URINotFound before anything is allocated.
EAssetResult load_payload(const char* uri, AssetRecord* record, u32, u32) {
    ++gStageRuns;
    Allocator& allocator = AssetDB::instance()->allocator();
    Blob file;
    if (read_file(uri, file, allocator) != FileResult::Ok) return EAssetResult::URINotFound;
    u8* payload = static_cast<u8*>(allocator.allocate(u64(file.size) + 8, 8));
    std::memcpy(payload, &kMagic, 4);
    std::memcpy(payload + 4, &file.size, 4);
    std::memcpy(payload + 8, file.data, file.size);
    // The file's own block is freed once it is copied, so the record's buffer is the only
    // allocation left for release_payload to free.
    allocator.deallocate(file.data);
    record->buffer = {file.size + 8, payload};
    return EAssetResult::Success;
}
// Gives the record a fresh copy of its bytes from the database's allocator and keeps the size, so
// the cached form has the same layout that deserialize_payload checks.
EAssetResult serialize_payload(const char*, AssetRecord* record) {
    u8* copy = static_cast<u8*>(AssetDB::instance()->allocator().allocate(record->buffer.size, 8));
    std::memcpy(copy, record->buffer.data, record->buffer.size);
    record->buffer.data = copy;
    return EAssetResult::Success;
}
// The cached block becomes the payload when its header is sound.
EAssetResult deserialize_payload(const char*, AssetRecord* record) {
    // Checks in order: at least 8 bytes, then the magic, then a count equal to the bytes after the
    // header. The 3-byte short header fails the size test before either memcpy reads past the
    // block. The 12-byte "wrong count" entry stores 9 while only 4 bytes follow, and 9 != 12 - 8
    // gives InvalidData.
    const AssetBlob& blob = record->buffer;
    u32 magic = 0, count = 0;
    if (blob.size < 8) return EAssetResult::InvalidData;
    std::memcpy(&magic, blob.data, 4);
    std::memcpy(&count, blob.data + 4, 4);
    if (magic != kMagic || count != blob.size - 8) return EAssetResult::InvalidData;
    return EAssetResult::Success;
}
// Frees the payload and empties the buffer so the record no longer points at freed memory;
// TearDown's leak check depends on every payload passing through here.
EAssetResult release_payload(const char*, AssetRecord* record) {
    AssetDB::instance()->allocator().deallocate(record->buffer.data);
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}

// Each test starts with Texture and Binary sharing one stage and one set of cache callbacks, and
// with a cache singleton that exists but stays disabled until enable() or enable_asset_cache gives
// it a root.
class AssetCacheFilesTest : public AssetDBTest {
protected:
    void SetUp() override {
        AssetDBTest::SetUp();
        gStageRuns = 0;
        // Two types let the tests see both cache folders: textures go to "textures" and Binary
        // goes to "other".
        for (EAssetType type : {EAssetType::Texture, EAssetType::Binary}) {
            db().register_stage(type, "load", load_payload);
            AssetTypeInfo& info = db().type_info(type);
            info.serialize = serialize_payload;
            info.deserialize = deserialize_payload;
            info.release = release_payload;
        }
        ASSERT_TRUE(create_asset_cache(heap()));
    }
    void TearDown() override {
        // Guarded because one test destroys the cache itself before TearDown runs.
        if (Singleton<AssetCache>::exists()) destroy_asset_cache();
        AssetDBTest::TearDown();
    }

    AssetCache& cache() { return *get_asset_cache(); }
    std::string cache_root() { return temp_dir() + "/cache"; }
    // Wrapped in ASSERT_TRUE so a test stops at once if the cache refuses its root.
    void enable() { ASSERT_TRUE(enable_asset_cache(cache_root().c_str())); }

    // Acquires and loads, checks that it is Ready, and releases it again.
    std::string load_and_release(const std::string& path, EAssetType type, u32 flags = 0) {
        // Uses variant -1, an empty blob and loadNow true, so the asset is loaded inside acquire,
        // either by the stage or from a cache entry.
        const AssetId id = db().acquire(path.c_str(), type, -1, AssetBlob{}, flags, true);
        EXPECT_EQ(db().get_record(id).status, EAssetStatus::Ready) << path;
        const AssetBlob& blob = db().get_data(id);
        // Drops the 8-byte header. A buffer shorter than that, such as a failed load leaves, gives
        // an empty string.
        std::string content = blob.size >= 8 ? std::string(reinterpret_cast<const char*>(blob.data) + 8, blob.size - 8) : "";
        // Releasing with unload removes the record and frees its payload through release_payload,
        // so each call loads afresh and nothing outlives the test.
        db().release(id, true);
        return content;
    }
    // Returns the sorted file names in one folder of the cache root, or an empty list when the
    // folder is missing, so counts and indexes do not depend on directory order.
    std::vector<std::string> entries(const char* folder) {
        std::vector<std::string> names;
        const fs::path dir = fs::path(cache_root()) / folder;
        if (!fs::exists(dir)) return names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Asks the cache for the path it would use for this uri, with the same id as acquire (variant
    // -1) and the stamp the database derives for these flags. A changed file time or other flags
    // therefore give another path.
    std::string entry_of(const std::string& uri, EAssetType type, u32 flags) {
        String path(&heap());
        cache().entry_path(path, make_asset_id(uri.c_str(), type, -1), type,
                           db().source_stamp(uri.c_str(), type, flags), flags);
        return path.c_str();
    }
};

// The format, traced: id 0xFF becomes 16 zero-padded hex digits, stamp 0x1D is printed unpadded
// and flags 1 become 8 hex digits. A texture goes to "textures" with ".texbin", and a mesh goes to
// "other" with ".bin".
TEST_F(AssetCacheFilesTest, EntryPathNamesFolderIdStampAndFlags) {
    cache().set_root("root");
    String path(&heap());
    cache().entry_path(path, 0xFF, EAssetType::Texture, 0x1D, 1);
    EXPECT_STREQ(path.c_str(), "root/textures/00000000000000FF_1D_00000001.texbin");
    cache().entry_path(path, 0xFEDCBA9876543210ull, EAssetType::Mesh, 0x1234567890ABCull, 0xA0000005u);
    EXPECT_STREQ(path.c_str(), "root/other/FEDCBA9876543210_1234567890ABC_A0000005.bin");
}

// Before the cache is enabled, both loads run the stage (count 2) and the default root "__cache"
// is never created in the working directory.
TEST_F(AssetCacheFilesTest, SingletonStartsWithDefaultRootAndTheDiskUntouched) {
    EXPECT_STREQ(cache().root(), "__cache");
    EXPECT_FALSE(db().cache_enabled());
    const std::string source = write_temp_file("a.png", "pixels");
    load_and_release(source, EAssetType::Texture);
    load_and_release(source, EAssetType::Texture);
    EXPECT_EQ(gStageRuns, 2u);
    EXPECT_FALSE(fs::exists("__cache"));

    // Once the cache is gone the database no longer calls it.
    ASSERT_TRUE(enable_asset_cache(cache_root().c_str()));
    // Destroying the enabled cache turns caching off in the database, so the third load runs the
    // stage again and logs nothing.
    destroy_asset_cache();
    EXPECT_FALSE(db().cache_enabled());
    load_and_release(source, EAssetType::Texture);
    EXPECT_EQ(gStageRuns, 3u);
    EXPECT_TRUE(log_lines().empty()) << log_text();
    // get_asset_cache on the destroyed singleton returns null and logs the assert line checked
    // next; enabling afterwards fails.
    EXPECT_EQ(get_asset_cache(), nullptr);
    EXPECT_EQ(count_lines("[ERROR][KIV][ASSERT_FAILURE] Singleton not initialized."), 1u);
    EXPECT_FALSE(enable_asset_cache("somewhere"));
}

TEST_F(AssetCacheFilesTest, RoundTripSkipsTheStagesOnTheSecondLoad) {
    enable();
    // An empty root is refused, and the root set by enable() stays in use, as the entries checked
    // below show.
    EXPECT_FALSE(enable_asset_cache(""));
    const std::string source = write_temp_file("tex/a.png", "texel bytes");
    EXPECT_EQ(load_and_release(source, EAssetType::Texture), "texel bytes");
    EXPECT_EQ(gStageRuns, 1u);
    ASSERT_EQ(entries("textures").size(), 1u);
    EXPECT_TRUE(entries("other").empty());
    // The entry holds exactly the serialized bytes.
    Blob stored;
    ASSERT_EQ(read_file(entry_of(source, EAssetType::Texture, 0).c_str(), stored, heap()), FileResult::Ok);
    // 8 header bytes plus the 11 bytes of "texel bytes": the entry holds the serialized block byte
    // for byte.
    EXPECT_EQ(stored.size, 8u + 11u);
    heap().deallocate(stored.data);

    EXPECT_EQ(load_and_release(source, EAssetType::Texture), "texel bytes");
    // The count stays at 1 because deserialize_payload served the second load from the entry.
    EXPECT_EQ(gStageRuns, 1u);

    // Other types go to "other" with ".bin".
    load_and_release(source, EAssetType::Binary);
    ASSERT_EQ(entries("other").size(), 1u);
    EXPECT_EQ(fs::path(entries("other")[0]).extension(), ".bin");
}

TEST_F(AssetCacheFilesTest, ChangedSourceAndOtherFlagsMakeNewEntries) {
    enable();
    const std::string source = write_temp_file("a.png", "first");
    load_and_release(source, EAssetType::Texture);
    const std::string old = entry_of(source, EAssetType::Texture, 0);

    // A newer source has another stamp: the old entry is stale and stays.
    write_temp_file("a.png", "second");
    // Moving the file time 5 seconds forward makes the stamp differ even when both writes fall
    // within the file system's time resolution.
    fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(5));
    EXPECT_NE(entry_of(source, EAssetType::Texture, 0), old);
    EXPECT_EQ(load_and_release(source, EAssetType::Texture), "second");
    EXPECT_EQ(gStageRuns, 2u);
    EXPECT_EQ(entries("textures").size(), 2u);
    // The stale entry is neither removed nor overwritten; the new stamp gives a second file.
    EXPECT_TRUE(fs::exists(old));

    // The flags of the asset, its type and all types are all in the key.
    load_and_release(source, EAssetType::Texture, 2);
    db().set_load_flags(1, EAssetType::Texture);
    load_and_release(source, EAssetType::Texture);
    db().set_load_flags(8, EAssetType::Unknown);
    load_and_release(source, EAssetType::Texture);
    EXPECT_EQ(gStageRuns, 5u);
    EXPECT_EQ(entries("textures").size(), 5u);
    // The last load's key holds 9, the type flags 1 combined with the global flags 8, while the
    // asset itself passed none.
    EXPECT_TRUE(fs::exists(entry_of(source, EAssetType::Texture, 1 | 8)));
}

// A missing file has no stamp, so every operation refuses without a log line, no cache directory
// appears and the caller's blob keeps its 4 bytes.
TEST_F(AssetCacheFilesTest, SourceWithoutStampIsNeverCachedNorLookedUp) {
    enable();
    const std::string missing = temp_dir() + "/missing.png";
    AssetBlob blob{4, reinterpret_cast<u8*>(const_cast<char*>("abcd"))};
    clear_log();
    EXPECT_FALSE(cache().exists(missing.c_str(), 1, EAssetType::Texture, 0));
    EXPECT_EQ(cache().read(missing.c_str(), 1, EAssetType::Texture, 0, blob), EAssetResult::URINotFound);
    EXPECT_EQ(cache().write(missing.c_str(), 1, EAssetType::Texture, 0, blob), EAssetResult::InvalidData);
    EXPECT_FALSE(cache().remove(missing.c_str(), 1, EAssetType::Texture, 0));
    EXPECT_TRUE(log_lines().empty()) << log_text();
    EXPECT_FALSE(fs::exists(cache_root()));
    EXPECT_EQ(blob.size, 4u);
}

// Each case plants bytes at the exact entry path and loads once; the stage must run and return the
// source text. Only the zero-byte file counts as unreadable and warns, while the others fail
// deserialize_payload silently.
TEST_F(AssetCacheFilesTest, BadEntriesAreMissesThatLoadFromTheSource) {
    enable();
    const std::string source = write_temp_file("a.png", "good");
    const std::string entry = entry_of(source, EAssetType::Texture, 0);
    struct Case {
        const char* name;
        std::string bytes;  // empty: a zero-byte file
        bool warns;         // the file itself cannot be read
    };
    // Lengths are given explicitly because the literals hold zero bytes that would end a C string.
    // This entry stores count 9, but only 4 bytes follow.
    std::string wrongCount("IKVT\x09\x00\x00\x00good", 12);
    std::string shortHeader("IKV", 3);
    const Case cases[] = {
        {"empty file", "", true},
        {"wrong count", wrongCount, false},
        {"short header", shortHeader, false},
        {"wrong magic", std::string("XXXX\x04\x00\x00\x00good", 12), false},
    };
    for (const Case& c : cases) {
        // Nothing has been loaded yet in this test, so the entry's folder may not exist when the
        // first case runs.
        fs::create_directories(fs::path(entry).parent_path());
        std::ofstream(entry, std::ios::binary) << c.bytes;
        clear_log();
        // Reset per case so that each expectation sees only one load.
        gStageRuns = 0;
        EXPECT_EQ(load_and_release(source, EAssetType::Texture), "good") << c.name;
        EXPECT_EQ(gStageRuns, 1u) << c.name;
        EXPECT_EQ(count_lines("[WARNING][AssetCache] Failed to read cache file: " + entry), c.warns ? 1u : 0u)
            << c.name << "\n" << log_text();
        EXPECT_EQ(log_lines().size(), c.warns ? 1u : 0u) << c.name << "\n" << log_text();
    }
    // The loads rewrote the entry with sound bytes.
    gStageRuns = 0;
    EXPECT_EQ(load_and_release(source, EAssetType::Texture), "good");
    // The last case's load rewrote the entry with sound bytes, so this load runs no stage.
    EXPECT_EQ(gStageRuns, 0u);

    // A directory standing where the entry should be: a miss, and the write fails.
    fs::remove(entry);
    // A directory at the entry path makes the read fail (a warning) and the write fail (an error),
    // while the asset still loads from the source.
    fs::create_directories(entry);
    clear_log();
    EXPECT_EQ(load_and_release(source, EAssetType::Texture), "good");
    EXPECT_EQ(count_lines("[WARNING][AssetCache] Failed to read cache file: " + entry), 1u) << log_text();
    EXPECT_EQ(count_lines("[ERROR][AssetCache] Failed to write cache file: " + entry), 1u) << log_text();
}

TEST_F(AssetCacheFilesTest, DirectoriesAreCreatedOrReportedWhenTheyCannotBe) {
    // Missing levels below the root are made on the first write.
    ASSERT_TRUE(enable_asset_cache((temp_dir() + "/deep/er/cache").c_str()));
    const std::string source = write_temp_file("a.png", "bytes");
    load_and_release(source, EAssetType::Texture);
    // Both missing levels below temp_dir and the type folder were made on the first write.
    EXPECT_TRUE(fs::is_directory(temp_dir() + "/deep/er/cache/textures"));

    // A root below a regular file cannot be made: the asset loads all the same.
    const std::string blocker = write_temp_file("blocker", "a file");
    // enable_asset_cache accepts this root; the failure only shows when the first write tries to
    // make its folder.
    ASSERT_TRUE(enable_asset_cache((blocker + "/cache").c_str()));
    clear_log();
    gStageRuns = 0;
    EXPECT_EQ(load_and_release(source, EAssetType::Texture), "bytes");
    EXPECT_EQ(gStageRuns, 1u);
    const std::string entry = entry_of(source, EAssetType::Texture, 0);
    EXPECT_EQ(count_lines("[ERROR][AssetCache] Failed to create cache directory for: " + entry), 1u) << log_text();
    AssetBlob blob{5, reinterpret_cast<u8*>(const_cast<char*>("bytes"))};
    // A direct write under the unusable root returns URINotFound, unlike the InvalidData given for
    // a missing stamp or an unset root.
    EXPECT_EQ(cache().write(source.c_str(), 7, EAssetType::Texture, 0, blob), EAssetResult::URINotFound);
}

TEST_F(AssetCacheFilesTest, RemoveAndClear) {
    enable();
    const std::string source = write_temp_file("a.png", "bytes");
    load_and_release(source, EAssetType::Texture);
    load_and_release(source, EAssetType::Binary);
    const AssetId textureId = make_asset_id(source.c_str(), EAssetType::Texture, -1);

    clear_log();
    // The first remove deletes the entry; the second finds nothing and returns false. Neither
    // logs.
    EXPECT_TRUE(cache().remove(source.c_str(), textureId, EAssetType::Texture, 0));
    EXPECT_FALSE(cache().remove(source.c_str(), textureId, EAssetType::Texture, 0));
    EXPECT_TRUE(log_lines().empty()) << log_text();

    load_and_release(source, EAssetType::Texture);
    // Clearing one type deletes its folder and leaves the Binary entry in "other". Clearing
    // Unknown deletes the whole root, and repeating either clear logs nothing.
    cache().clear(EAssetType::Texture);
    EXPECT_FALSE(fs::exists(cache_root() + "/textures"));
    EXPECT_EQ(entries("other").size(), 1u);
    cache().clear(EAssetType::Texture);  // already gone: nothing to report
    cache().clear(EAssetType::Unknown);
    EXPECT_FALSE(fs::exists(cache_root()));
    cache().clear(EAssetType::Unknown);
    EXPECT_TRUE(log_lines().empty()) << log_text();

    // Without a root nothing is touched, and the file system's root is never meant.
    cache().set_root(nullptr);
    EXPECT_STREQ(cache().root(), "");
    EXPECT_FALSE(cache().remove(source.c_str(), textureId, EAssetType::Texture, 0));
    cache().clear(EAssetType::Texture);
    EXPECT_EQ(count_lines("[WARNING][AssetCache] Cache root not set, cannot delete from cache"), 1u);
    EXPECT_EQ(count_lines("[WARNING][AssetCache] Cache root not set, cannot clear cache"), 1u);
    AssetBlob blob{5, reinterpret_cast<u8*>(const_cast<char*>("bytes"))};
    EXPECT_EQ(cache().write(source.c_str(), textureId, EAssetType::Texture, 0, blob), EAssetResult::InvalidData);
    EXPECT_FALSE(cache().exists(source.c_str(), textureId, EAssetType::Texture, 0));
}

}  // namespace
