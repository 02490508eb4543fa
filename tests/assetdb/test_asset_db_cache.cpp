// The disk-cache steps of a load, through a cache that keeps its entries in memory.
#include <cstring>
#include <map>

#include "test_support.h"

namespace {

struct FakeCache {
    std::map<AssetId, std::string> entries;
    std::vector<std::string> calls;
    bool readFails = false;
};
// The hooks are plain functions with no context argument, so they reach the current test's cache
// and stage log through these pointers. SetUp sets them and TearDown clears them, and the hooks
// dereference them unchecked.
FakeCache* gCache = nullptr;
std::vector<std::string>* gStages = nullptr;

bool cache_exists(const char* uri, AssetId id, EAssetType, u32 flags) {
    gCache->calls.push_back(std::string("exists ") + uri + " " + std::to_string(flags));
    // A hit depends only on the id; the uri and flags are only logged.
    return gCache->entries.count(id) > 0;
}
EAssetResult cache_read(const char* uri, AssetId id, EAssetType, u32, AssetBlob& out) {
    gCache->calls.push_back(std::string("read ") + uri);
    // Fails before allocating anything, so `out` is left untouched on this path.
    if (gCache->readFails) return EAssetResult::InvalidData;
    // `operator[]` inserts an empty entry for an id that is not stored, which would hand back a
    // zero-size block.
    const std::string& bytes = gCache->entries[id];
    // The block comes from the database's allocator so that `release_pixels` can free a cached
    // payload the same way as a staged one.
    out.data = static_cast<u8*>(AssetDB::instance()->allocator().allocate(bytes.size(), 8));
    out.size = u32(bytes.size());
    std::memcpy(out.data, bytes.data(), bytes.size());
    return EAssetResult::Success;
}
EAssetResult cache_write(const char* uri, AssetId id, EAssetType, u32 flags, const AssetBlob& blob) {
    gCache->calls.push_back(std::string("write ") + uri + " " + std::to_string(flags));
    // Overwrites any existing entry, which is how a broken entry is replaced once the stages have
    // run.
    gCache->entries[id].assign(reinterpret_cast<const char*>(blob.data), blob.size);
    return EAssetResult::Success;
}
// Aggregate initialisation fills the hook table in declaration order: exists, read, write.
const AssetCacheHooks kHooks = {cache_exists, cache_read, cache_write};

// Payload: a block of the database's allocator holding the text "pixels".
EAssetResult load_pixels(const char* uri, AssetRecord* record, u32, u32) {
    // Each uri pushed here counts one run of the load stage.
    gStages->push_back(uri);
    // Six bytes with no terminator; `size` carries the length.
    record->buffer.data = static_cast<u8*>(AssetDB::instance()->allocator().allocate(6, 8));
    std::memcpy(record->buffer.data, "pixels", 6);
    record->buffer.size = 6;
    return EAssetResult::Success;
}
// Takes the cached block as the payload unless it starts with '!'.
EAssetResult deserialize(const char*, AssetRecord* record) {
    // On a cache hit the record's buffer holds the block the read hook returned. Returning
    // InvalidData here is what sends the load back to the stages.
    return record->buffer.data[0] == '!' ? EAssetResult::InvalidData : EAssetResult::Success;
}
EAssetResult serialize(const char*, AssetRecord* record) {
    // Points the record at a fresh copy of its payload; the write hook then stores the bytes of
    // that copy.
    u8* copy = static_cast<u8*>(AssetDB::instance()->allocator().allocate(record->buffer.size, 8));
    std::memcpy(copy, record->buffer.data, record->buffer.size);
    record->buffer.data = copy;
    return EAssetResult::Success;
}
EAssetResult release_pixels(const char*, AssetRecord* record) {
    // Frees whichever block the record holds and resets the blob, so staged payloads and cached
    // ones release alike.
    AssetDB::instance()->allocator().deallocate(record->buffer.data);
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}

class AssetCacheStepsTest : public AssetDBTest {
protected:
    void SetUp() override {
        AssetDBTest::SetUp();
        // The globals must point at this fixture's members before any load can call a hook or a
        // stage.
        gCache = &mCache;
        gStages = &mStages;
        db().register_stage(EAssetType::Texture, "load_texture", load_pixels);
        AssetTypeInfo& info = db().type_info(EAssetType::Texture);
        info.deserialize = deserialize;
        info.serialize = serialize;
        info.release = release_pixels;
        // The Texture flags (1) and the flags stored for Unknown (8) combine with the 4 passed by
        // `load()`: 4 | 1 | 8 = 13, the value the hooks log.
        db().set_load_flags(1, EAssetType::Texture);
        db().set_load_flags(8, EAssetType::Unknown);
        // The hooks are installed, but the cache stays switched off until a test calls
        // `set_cache_enabled(true)`.
        db().set_cache_hooks(&kHooks);
    }
    void TearDown() override {
        AssetDBTest::TearDown();
        gCache = nullptr;
        gStages = nullptr;
    }
    // Variant -1, no initial bytes, per-asset flags 4. The trailing true requests a load now, so
    // the record is Ready on return.
    AssetId load(const char* name) { return db().acquire(name, EAssetType::Texture, -1, AssetBlob{}, 4, true); }
    std::string payload(AssetId id) {
        const AssetBlob& blob = db().get_data(id);
        // Built from pointer and size, because payloads carry no terminator.
        return std::string(reinterpret_cast<const char*>(blob.data), blob.size);
    }

    FakeCache mCache;
    std::vector<std::string> mStages;
};

}  // namespace

TEST_F(AssetCacheStepsTest, WithoutTheSwitchTheCacheIsNeverConsulted) {
    const AssetId id = load("a.png");
    EXPECT_EQ(payload(id), "pixels");
    // Hooks are installed, but with the switch off not one hook is called.
    EXPECT_TRUE(mCache.calls.empty());
    // The switch without hooks loads as usual too.
    db().set_cache_hooks(nullptr);
    db().set_cache_enabled(true);
    EXPECT_EQ(payload(load("b.png")), "pixels");
    // Both a.png and b.png went through the load stage.
    EXPECT_EQ(mStages.size(), 2u);
}

TEST_F(AssetCacheStepsTest, AMissRunsTheStagesAndWritesTheSerializedCopy) {
    db().set_cache_enabled(true);
    const AssetId id = load("a.png");
    EXPECT_EQ(payload(id), "pixels");
    // The key's flags: the asset's own, the type's and the global word.
    EXPECT_EQ(mCache.calls, (std::vector<std::string>{"exists a.png 13", "write a.png 13"}));
    EXPECT_EQ(mCache.entries[id], "pixels");
    EXPECT_EQ(mStages.size(), 1u);
}

TEST_F(AssetCacheStepsTest, AHitIsReadyWithoutAnyStage) {
    db().set_cache_enabled(true);
    // Computing the id up front lets the test seed an entry that the existence check will then
    // find.
    const AssetId id = make_asset_id("a.png", EAssetType::Texture, -1);
    mCache.entries[id] = "cached";
    load("a.png");
    EXPECT_EQ(db().get_record(id).status, EAssetStatus::Ready);
    EXPECT_EQ(payload(id), "cached");
    EXPECT_TRUE(mStages.empty());
    // A hit issues no write, because nothing new was produced.
    EXPECT_EQ(mCache.calls, (std::vector<std::string>{"exists a.png 13", "read a.png"}));
}

TEST_F(AssetCacheStepsTest, AnEntryThatDoesNotDeserializeFallsBackToTheStages) {
    db().set_cache_enabled(true);
    const AssetId id = make_asset_id("a.png", EAssetType::Texture, -1);
    mCache.entries[id] = "!broken";
    // The read succeeds, but `deserialize` rejects the leading '!'. The stages then run and their
    // result is written back.
    load("a.png");
    EXPECT_EQ(payload(id), "pixels");
    EXPECT_EQ(mStages.size(), 1u);
    EXPECT_EQ(mCache.entries[id], "pixels");  // rewritten after the stages

    // Now the read itself fails. That gives the same fallback, exists, read, then stages and
    // write, and brings the stage count to two.
    mCache.readFails = true;
    mCache.calls.clear();
    mCache.entries[make_asset_id("b.png", EAssetType::Texture, -1)] = "cached";
    load("b.png");
    EXPECT_EQ(mCache.calls, (std::vector<std::string>{"exists b.png 13", "read b.png", "write b.png 13"}));
    EXPECT_EQ(mStages.size(), 2u);
}
