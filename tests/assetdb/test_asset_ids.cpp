// Asset ids: key texts built from name, variant and type, and their decoding.
#include "test_support.h"

namespace {

// One row per key: the inputs to the id and the key text the id must hash.
struct KeyCase {
    const char* name;
    EAssetType type;
    i32 variant;
    const char* keyText;
};

}  // namespace

TEST_F(AssetDBTest, IdIsTheStringIdOfTheKeyText) {
    const KeyCase cases[] = {
        {"a.png", EAssetType::Texture, -1, "a.png|ttexture"},
        {"a.png", EAssetType::Texture, 3, "a.png|v3|ttexture"},
        {"a.png", EAssetType::Unknown, 3, "a.png|v3"},
        {"a.png", EAssetType::Unknown, -1, "a.png"},
        {"m.glb", EAssetType::Mesh, -2, "m.glb|v4294967294|tmesh"},
        {nullptr, EAssetType::Scene, -1, "NO_NAME|tscene"},
        {"", EAssetType::Sampler, -1, "|tsampler"},
        {"x", EAssetType(99), -1, "x|tinvalid"},
    };
    // The shared string cache is where make_asset_id stores key texts and where find() reads them
    // back.
    StringCache& cache = *Singleton<StringCache>::get();
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.keyText);
        // Worked out for a lookup, the id is the same and nothing is stored.
        if (c.name) {
            // `asset_id_of` only hashes, so the cache size must not change. `make_asset_id` below
            // stores the text.
            const u32 held = cache.size();
            EXPECT_EQ(asset_id_of(c.name, c.type, c.variant), StringCache::hash(c.keyText));
            EXPECT_EQ(cache.size(), held);
        }
        const AssetId id = make_asset_id(c.name, c.type, c.variant);
        EXPECT_EQ(id, StringCache::hash(c.keyText));
        ASSERT_NE(cache.find(id), nullptr);
        // The stored text is the full key, segments included.
        EXPECT_STREQ(cache.find(id), c.keyText);
        // acquire names the asset with the same id.
        EXPECT_EQ(db().acquire(c.name, c.type, c.variant, AssetBlob{}, 0, false), id);
    }
}

TEST_F(AssetDBTest, EmptyKeyTextNamesNoAssetAndCreatesNothing) {
    // Only an empty key text gives id 0. An empty name with a type ("|tsampler") is still a key.
    // The refused acquire logs one line and adds no record.
    EXPECT_EQ(make_asset_id("", EAssetType::Unknown, -1), 0u);
    EXPECT_EQ(asset_id_of("", EAssetType::Unknown, -1), 0u);
    EXPECT_EQ(db().acquire("", EAssetType::Unknown, -1, AssetBlob{}, 0, true), 0u);
    EXPECT_EQ(db().record_count(), 0u);
    EXPECT_EQ(log_lines().size(), 1u) << log_text();
}

TEST_F(AssetDBTest, DecodeSplitsTheKeyText) {
    // Decoding looks up the stored key text and splits its segments back out.
    const AssetKeyInfo full = decode_asset_id(make_asset_id("a.png", EAssetType::Texture, 3));
    EXPECT_EQ(full.name, "a.png");
    EXPECT_EQ(full.variant, 3);
    EXPECT_EQ(full.type, EAssetType::Texture);
    EXPECT_TRUE(full.has_variant);
    EXPECT_TRUE(full.has_type);

    const AssetKeyInfo plain = decode_asset_id(make_asset_id("dir/a.json", EAssetType::Unknown, -1));
    EXPECT_EQ(plain.name, "dir/a.json");
    EXPECT_EQ(plain.variant, -1);
    EXPECT_EQ(plain.type, EAssetType::Unknown);
    EXPECT_FALSE(plain.has_variant);
    EXPECT_FALSE(plain.has_type);

    const AssetKeyInfo negative = decode_asset_id(make_asset_id("a", EAssetType::Mesh, -2));
    EXPECT_EQ(negative.variant, -2);

    // Both 0 and an id with no stored text decode to the same invalid placeholder.
    for (AssetId unknown : {AssetId(0), AssetId(0x1234)}) {
        const AssetKeyInfo invalid = decode_asset_id(unknown);
        EXPECT_EQ(invalid.name, "INVALID_REF");
        EXPECT_EQ(invalid.variant, -1);
        EXPECT_EQ(invalid.type, EAssetType::Unknown);
        EXPECT_FALSE(invalid.has_variant || invalid.has_type);
    }
}

TEST_F(AssetDBTest, DecodeOfNamesThatHoldBars) {
    // The name ends at its first '|'; segments that are neither a number after
    // 'v' nor a type after 't' are skipped.
    struct Case {
        const char* name;
        const char* decodedName;
        i32 variant;
        bool hasVariant;
    } cases[] = {
        {"a|b.png", "a", -1, false},
        {"a|vxyz", "a", -1, false},
        {"a|v99999999999", "a", -1, false},
        {"a|v", "a", -1, false},
        {"a|v12", "a", 12, true},
        {"a||x|", "a", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AssetKeyInfo info = decode_asset_id(make_asset_id(c.name, EAssetType::Texture, -1));
        EXPECT_EQ(info.name, c.decodedName);
        EXPECT_EQ(info.has_variant, c.hasVariant);
        EXPECT_EQ(info.variant, c.variant);
        EXPECT_TRUE(info.has_type);
        EXPECT_EQ(info.type, EAssetType::Texture);
    }
    // A type segment with an unknown name still counts as a type segment.
    const AssetKeyInfo odd = decode_asset_id(make_asset_id("a|tnothing", EAssetType::Unknown, -1));
    EXPECT_TRUE(odd.has_type);
    EXPECT_EQ(odd.type, EAssetType::Unknown);
}

TEST_F(AssetDBTest, FileFormatComesFromTheNamesExtension) {
    const struct {
        const char* name;
        EFileFormat format;
    } cases[] = {
        {"scene.JSON", EFileFormat::JSON}, {"robot.urdf", EFileFormat::URDF}, {"m.glb", EFileFormat::GLB},
        {"noext", EFileFormat::Unknown},   {nullptr, EFileFormat::Unknown},   {"a.fbx", EFileFormat::Unknown},
    };
    for (const auto& c : cases) {
        const AssetId id = db().acquire(c.name, EAssetType::Binary, -1, AssetBlob{}, 0, false);
        EXPECT_EQ(db().get_record(id).format, c.format) << (c.name ? c.name : "null");
    }
}

TEST_F(AssetDBTest, IdsNeedTheStringCache) {
    // The database is destroyed before the string cache. Without the cache, both calls below fail
    // with one assert line each.
    destroy_asset_db();
    Singleton<StringCache>::destroy();
    clear_log();
    EXPECT_EQ(make_asset_id("a.png", EAssetType::Texture, -1), 0u);
    EXPECT_EQ(decode_asset_id(5).name, "INVALID_REF");
    EXPECT_EQ(log_lines(), std::vector<std::string>(2, "[ERROR][KIV][ASSERT_FAILURE] Singleton not initialized."));
    // Recreated so the singleton exists again when the test ends.
    Singleton<StringCache>::create(memory_globals::default_allocator());
}
