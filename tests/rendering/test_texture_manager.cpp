// The texture manager: dense registration, the upload of textures, samplers
// and environment tables, stand-ins for what does not load, and the pixels
// given back after the upload.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "address_space_limit.h"
#include "assetdb/asset_db.h"
#include "assetdb/ibl_asset.h"
#include "assetdb/sampler_loader.h"
#include "assetdb/texture_asset.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "graphics/device_limits_testing.h"
#include "rendering/texture_manager.h"
#include "rendering_test_support.h"

namespace {

std::vector<u32>* gLoadFlags = nullptr;

// Test textures described by their names: "<2d|3d|cube>_<w>x<h>[x<d>]_<byte>",
// RGBA8 texels all of that byte value; any other name fails to load.
EAssetResult make_texture(const char* uri, AssetRecord* record, u32, u32) {
    char kind[8] = {};
    u32 w = 0, h = 0, d = 1, value = 0;
    if (std::sscanf(uri, "%7[^_]_%ux%ux%u_%u", kind, &w, &h, &d, &value) != 5) {
        d = 1;
        if (std::sscanf(uri, "%7[^_]_%ux%u_%u", kind, &w, &h, &value) != 4) return EAssetResult::InvalidData;
    }
    if (gLoadFlags) gLoadFlags->push_back(record->flags);
    Allocator* allocator = &AssetDB::instance()->allocator();
    TextureAsset* texture = TextureAsset::create(allocator);
    texture->format = ETextureFormat::RGBA8_UNorm;
    texture->dimension = std::string(kind) == "3d"     ? ETextureDimension::Tex3D
                         : std::string(kind) == "cube" ? ETextureDimension::TexCube
                                                       : ETextureDimension::Tex2D;
    if (texture->dimension == ETextureDimension::TexCube) d = 6;
    texture->width = w;
    texture->height = h;
    texture->depth = d;
    texture->mipCount = 1;
    texture->pixels.resize(w * h * d * 4, u8(value));
    record->buffer = AssetBlob{u32(sizeof(TextureAsset) + texture->pixels.size()), reinterpret_cast<u8*>(texture)};
    return EAssetResult::Success;
}

EAssetResult free_texture(const char*, AssetRecord* record) {
    if (record->buffer.data) reinterpret_cast<TextureAsset*>(record->buffer.data)->destroy();
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}

class TextureManagerTest : public RenderingGpuTest {
protected:
    void SetUp() override {
        RenderingGpuTest::SetUp();
        if (HasFatalFailure()) return;
        Singleton<StringCache>::create(memory_globals::default_allocator());
        ASSERT_TRUE(create_asset_db(*memory_globals::default_allocator()));
        db().register_stage(EAssetType::Texture, "make_texture", make_texture);
        db().type_info(EAssetType::Texture).release = free_texture;
        register_sampler_loader();
        mManagerStorage = std::make_unique<TextureManager>(memory_globals::default_allocator());
        mgr().set_device(mDevice);
        gLoadFlags = &mLoadFlags;
    }
    void TearDown() override {
        gLoadFlags = nullptr;
        if (mManagerStorage) mgr().release();
        mManagerStorage.reset();  // its tables go back before the memory check
        if (Singleton<AssetDB>::exists()) destroy_asset_db();
        if (Singleton<StringCache>::exists()) Singleton<StringCache>::destroy();
        RenderingGpuTest::TearDown();
    }

    AssetDB& db() { return *AssetDB::instance(); }
    AssetId texture(const char* name, u32 flags = 0, bool loadNow = true) {
        return db().acquire(name, EAssetType::Texture, -1, AssetBlob{}, flags, loadNow);
    }
    AssetId sampler(const char* name) { return db().acquire(name, EAssetType::Sampler, -1, AssetBlob{}, 0, true); }
    u32 count(const char* text) { return mCapture.logger().count(kAssertTag, text); }

    // The first texel of a texture's level 0.
    std::vector<u8> first_texel(Texture* texture, u64 bytes) {
        GraphicsBuffer* readback = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Readback, 0,
                                                               "texel readback");
        begin();
        gfx::cmdb_copy_texture_to_buffer(mCmd, texture, 0, readback, 0);
        submit_and_wait();
        std::vector<u8> texel = read_buffer(readback, 4);
        gfx::destroy_graphics_buffer(readback);
        return texel;
    }

    TextureManager& mgr() { return *mManagerStorage; }
    std::unique_ptr<TextureManager> mManagerStorage;
    std::vector<u32> mLoadFlags;
};

TEST_F(TextureManagerTest, IndicesAreDenseInFirstRegistrationOrderPerTable) {
    EXPECT_EQ(mgr().add_texture(0), TextureManager::kInvalidIndex);
    EXPECT_EQ(mgr().add_sampler(0), TextureManager::kInvalidIndex);
    EXPECT_EQ(mgr().add_env_map(0), TextureManager::kInvalidIndex);
    EXPECT_EQ(mgr().add_texture(500), 0u);
    EXPECT_EQ(mgr().add_texture(300), 1u);
    EXPECT_EQ(mgr().add_texture(500), 0u);
    EXPECT_EQ(mgr().add_texture_3d(300), 0u);  // tables are independent
    EXPECT_EQ(mgr().add_texture_cube(7), 0u);
    EXPECT_EQ(mgr().add_sampler(300), 0u);
    EXPECT_EQ(mgr().add_sampler(301), 1u);
    EXPECT_EQ(mgr().add_env_map(9), 0u);
    EXPECT_EQ(mgr().add_env_map(8), 1u);
    EXPECT_EQ(mgr().add_env_map(9), 0u);
    EXPECT_EQ(mgr().registered_2d().size(), 2u);
    EXPECT_EQ(mgr().registered_2d()[1], 300u);
    mgr().clear();
    EXPECT_EQ(mgr().registered_2d().size() + mgr().registered_3d().size() + mgr().registered_cube().size() +
                  mgr().registered_samplers().size() + mgr().registered_env_maps().size(),
              0u);
    EXPECT_EQ(mgr().add_texture(300), 0u);  // a new scene numbers from 0
}

// A list holds what one bindless array of the device holds: an id beyond it is
// refused (kInvalidIndex, a sampler the scene's first one), every time it is
// registered, and the upload says so once per list. Indices of 512 and more
// were once handed out past the arrays' 512 descriptors.
TEST_F(TextureManagerTest, RegistrationsBeyondTheDeviceArrayAreRefused) {
    device_limits_testing::lower_bindless_descriptors(2);
    mgr().set_device(mDevice);
    device_limits_testing::use_device_limits();
    const AssetId a = texture("2d_1x1_10"), b = texture("2d_1x1_20"), c = texture("2d_1x1_30");
    EXPECT_EQ(mgr().add_texture(a), 0u);
    EXPECT_EQ(mgr().add_texture(b), 1u);
    EXPECT_EQ(mgr().add_texture(c), TextureManager::kInvalidIndex);
    EXPECT_EQ(mgr().add_texture(c), TextureManager::kInvalidIndex);
    EXPECT_EQ(mgr().add_texture(b), 1u);
    const AssetId s0 = sampler("linear_wrap"), s1 = sampler("nearest_wrap"), s2 = sampler("nearest_clamp");
    EXPECT_EQ(mgr().add_sampler(s0), 0u);
    EXPECT_EQ(mgr().add_sampler(s1), 1u);
    EXPECT_EQ(mgr().add_sampler(s2), 0u);
    EXPECT_EQ(mgr().add_sampler(0), TextureManager::kInvalidIndex);

    EXPECT_EQ(mgr().upload(mQueue, mCmd), EQueueResult::Success);
    EXPECT_EQ(mgr().texture_2d_count(), 2u);
    EXPECT_EQ(mgr().sampler_count(), 2u);
    const std::vector<LoggedLine> lines = mCapture.logger().lines_with(LogLevel::Warning, "TextureManager");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "TextureManager: 1 of the scene's 3 2D textures are left out, as the device binds 2 in "
                             "one array; what uses them draws without them.");
    EXPECT_EQ(lines[1].text, "TextureManager: 1 of the scene's 3 samplers are left out, as the device binds 2 in one "
                             "array; what uses them samples with the scene's first sampler.");
    // A new scene starts with nothing refused.
    mgr().release();
    mgr().clear();
    EXPECT_EQ(mgr().add_texture(c), 0u);
}

TEST_F(TextureManagerTest, NothingToUploadGivesAOneByteTableAndNoSamplers) {
    mgr().add_sampler(sampler("default_sampler"));
    ASSERT_EQ(mgr().upload(mQueue, mCmd), EQueueResult::Success);
    ASSERT_NE(mgr().cdf_buffer(), nullptr);
    EXPECT_EQ(mgr().sampler_count(), 0u);
    EXPECT_EQ(mgr().texture_2d_count() + mgr().texture_3d_count() + mgr().texture_cube_count(), 0u);
    EXPECT_EQ(gfx::device_get_memory_buffers(mDevice), 1u) << "bytes: the one-byte table buffer alone";
}

TEST_F(TextureManagerTest, UploadsEveryTableLoadsWhatIsUnloadedAndGivesThePixelsBack) {
    const AssetId a = texture("2d_8x4_10");
    const AssetId lazy = texture("2d_4x4_20", 4, false);  // still Created, with its own flags
    const AssetId bad = texture("broken");
    const AssetId volume = texture("3d_2x2x2_30");
    const AssetId cube = texture("cube_16x8_40");
    ASSERT_EQ(db().get_record(lazy).status, EAssetStatus::Created);
    ASSERT_EQ(db().get_record(bad).status, EAssetStatus::Failed);

    EXPECT_EQ(mgr().add_texture(a), 0u);
    EXPECT_EQ(mgr().add_texture(lazy), 1u);
    EXPECT_EQ(mgr().add_texture(bad), 2u);
    EXPECT_EQ(mgr().add_texture(a), 0u);
    EXPECT_EQ(mgr().add_texture_3d(volume), 0u);
    EXPECT_EQ(mgr().add_texture_cube(cube), 0u);
    EXPECT_EQ(mgr().add_sampler(sampler("linear_clamp_sampler")), 0u);
    EXPECT_EQ(mgr().add_sampler(sampler("point_wrap")), 1u);
    EXPECT_EQ(mgr().add_sampler(12345), 2u);  // no such asset
    EXPECT_EQ(mgr().add_sampler(sampler("linear_border")), 3u);
    mLoadFlags.clear();

    ASSERT_EQ(mgr().upload(mQueue, mCmd), EQueueResult::Success);
    EXPECT_EQ(mLoadFlags, std::vector<u32>{4u}) << "the Created texture is loaded with its own flags";

    ASSERT_EQ(mgr().texture_2d_count(), 3u);
    ASSERT_EQ(mgr().texture_3d_count(), 1u);
    ASSERT_EQ(mgr().texture_cube_count(), 1u);
    ASSERT_EQ(mgr().sampler_count(), 4u);
    for (u32 i = 0; i < 3; ++i) EXPECT_NE(mgr().textures_2d()[i], nullptr) << i;
    for (u32 i = 0; i < 4; ++i) EXPECT_NE(mgr().samplers()[i], nullptr) << i;
    EXPECT_NE(mgr().textures_3d()[0], nullptr);
    EXPECT_NE(mgr().textures_cube()[0], nullptr);

    // Failures are reported and still leave a texture at their index.
    EXPECT_EQ(count("Failed to load texture: broken"), 2u);
    // Vulkan has no cube of unequal sides: the cube's index holds a stand-in.
    EXPECT_EQ(count("Texture Cube: cube_16x8_40 is not square."), 1u);
    EXPECT_EQ(count("Vulkan API: Failed to create image!"), 1u);
    EXPECT_EQ(count("Rendering Scene: Failed to load sampler."), 1u);
    EXPECT_EQ(first_texel(mgr().textures_2d()[0], 8 * 4 * 4), (std::vector<u8>{10, 10, 10, 10}));
    EXPECT_EQ(first_texel(mgr().textures_2d()[1], 4 * 4 * 4), (std::vector<u8>{20, 20, 20, 20}));
    EXPECT_EQ(first_texel(mgr().textures_2d()[2], 4), (std::vector<u8>{255, 255, 255, 255}));
    // What the transparent draw needs of them: the largest alpha of each 2D
    // texture (the stand-in's 1; 1 past the list) and what a sampler reads
    // beyond the texture (a border: at least 1; unknown: 1).
    EXPECT_FLOAT_EQ(mgr().texture_2d_max_alpha(0), 10.0f / 255.0f);
    EXPECT_FLOAT_EQ(mgr().texture_2d_max_alpha(1), 20.0f / 255.0f);
    EXPECT_FLOAT_EQ(mgr().texture_2d_max_alpha(2), 1.0f);
    EXPECT_FLOAT_EQ(mgr().texture_2d_max_alpha(3), 1.0f);
    for (u32 i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(mgr().sampler_border_alpha(i), 0.0f) << i;
    EXPECT_FLOAT_EQ(mgr().sampler_border_alpha(3), 1.0f);
    EXPECT_FLOAT_EQ(mgr().sampler_border_alpha(4), 1.0f);

    // The CPU pixels went back; the records stay and reload on demand.
    for (AssetId id : {a, lazy, volume, cube}) {
        EXPECT_EQ(db().get_record(id).status, EAssetStatus::Created);
        EXPECT_EQ(db().get_record(id).buffer.data, nullptr);
    }
    const u64 textureBytes = gfx::device_get_memory_textures(mDevice);
    EXPECT_GT(textureBytes, 0u);
    EXPECT_EQ(gfx::device_get_memory_buffers(mDevice), 1u) << "bytes: the upload buffer is gone, the one-byte table buffer stays";

    // A second upload loads them again and replaces the GPU objects.
    ASSERT_EQ(mgr().upload(mQueue, mCmd), EQueueResult::Success);
    EXPECT_EQ(gfx::device_get_memory_textures(mDevice), textureBytes);
    EXPECT_EQ(first_texel(mgr().textures_2d()[1], 4 * 4 * 4), (std::vector<u8>{20, 20, 20, 20}));

    mgr().release();
    EXPECT_EQ(mgr().texture_2d_count() + mgr().sampler_count(), 0u);
    EXPECT_EQ(mgr().cdf_buffer(), nullptr);
}

// The only 3D textures are colour look-up tables: one that does not load must
// pass colours through (a 2 x 2 x 2 identity table), not turn the frame white.
TEST_F(TextureManagerTest, VolumeStandInIsAnIdentityTable) {
    mgr().add_texture_3d(texture("broken"));
    ASSERT_EQ(mgr().upload(mQueue, mCmd), EQueueResult::Success);
    ASSERT_EQ(mgr().texture_3d_count(), 1u);
    ASSERT_NE(mgr().textures_3d()[0], nullptr);
    GraphicsBuffer* readback = gfx::create_graphics_buffer(mDevice, 32, 4, EGraphicsBufferType::Readback, 0,
                                                           "volume readback");
    begin();
    gfx::cmdb_copy_texture_to_buffer(mCmd, mgr().textures_3d()[0], 0, readback, 0);
    submit_and_wait();
    const std::vector<u8> texels = read_buffer(readback, 32);
    gfx::destroy_graphics_buffer(readback);
    ASSERT_EQ(texels.size(), 32u);
    for (u32 i = 0; i < 8; ++i) {
        const std::vector<u8> expected{u8(i & 1 ? 255 : 0), u8(i & 2 ? 255 : 0), u8(i & 4 ? 255 : 0), 255};
        EXPECT_EQ(std::vector<u8>(texels.begin() + 4 * i, texels.begin() + 4 * i + 4), expected) << i;
    }
}

// Fault: where the process had no address space left for a texture's memory,
// lavapipe still made the memory (mapped at MAP_FAILED) and its queue thread
// copied the texels there, ending the process. Such a texture is now left out
// with its line and a stand-in takes its index; without room for the upload
// buffer the upload fails with its lines (where the lists were left empty, and
// the scene's indices named no texture). With the room back the next upload
// makes them all.
TEST_F(TextureManagerTest, TexturesWithoutAddressSpaceAreLeftOutOrFailTheUpload) {
#if KIV_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#else
    const AssetId big = texture("2d_2048x2048_60");  // 16 MiB: the upload buffer's size, and the texture's
    EXPECT_EQ(mgr().add_texture(big), 0u);
    EXPECT_EQ(mgr().add_texture(texture("2d_4x4_20")), 1u);
    EXPECT_EQ(mgr().add_sampler(sampler("linear_clamp_sampler")), 0u);
    const char* leftOut =
        "Texture Manager: The texture 2d_2048x2048_60 did not reach the GPU; a stand-in takes its place.";
    // The validation layer starts a thread of its own at the first submission:
    // it is made before the limit.
    begin();
    submit_and_wait();
    {
        AddressSpaceLimit limit(8ull << 20);  // no room for the upload buffer
        ASSERT_TRUE(limit.set());
        EXPECT_EQ(mgr().upload(mQueue, mCmd), EQueueResult::OutOfDeviceMemory);
    }
    EXPECT_EQ(count("Vulkan API: Failed to map buffer memory."), 1u);
    EXPECT_EQ(count("Texture Manager: The upload buffer could not be created."), 1u);
    EXPECT_EQ(count("Texture Manager: The scene's textures did not reach the GPU: the GPU ran out of memory."), 1u);
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).size(), 3u);
    EXPECT_EQ(db().get_record(big).status, EAssetStatus::Ready) << "the pixels stay for a later upload";
    mgr().release();
    mCapture.logger().clear();
    {
        AddressSpaceLimit limit(24ull << 20);  // room for the upload buffer, none for the texture beside it
        ASSERT_TRUE(limit.set());
        EXPECT_EQ(mgr().upload(mQueue, mCmd), EQueueResult::Success);
    }
    EXPECT_EQ(count("Vulkan API: Failed to map image memory."), 1u);
    EXPECT_EQ(count(leftOut), 1u);
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).size(), 2u);
    ASSERT_EQ(mgr().texture_2d_count(), 2u);
    EXPECT_EQ(first_texel(mgr().textures_2d()[0], 4), (std::vector<u8>{255, 255, 255, 255}));
    EXPECT_EQ(first_texel(mgr().textures_2d()[1], 4 * 4 * 4), (std::vector<u8>{20, 20, 20, 20}));
    EXPECT_FLOAT_EQ(mgr().texture_2d_max_alpha(0), 1.0f);
    EXPECT_EQ(mgr().sampler_count(), 1u);

    ASSERT_EQ(mgr().upload(mQueue, mCmd), EQueueResult::Success);
    EXPECT_EQ(first_texel(mgr().textures_2d()[0], 2048 * 2048 * 4), (std::vector<u8>{60, 60, 60, 60}));
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).size(), 2u);
#endif
}

// Test environment maps: "env_<byte>_<size>" holds a table of size bytes of
// that value.
EAssetResult make_ibl(const char* uri, AssetRecord* record, u32, u32) {
    u32 value = 0, size = 0;
    if (std::sscanf(uri, "env_%u_%u", &value, &size) != 2) return EAssetResult::InvalidData;
    IblAsset* ibl = IblAsset::create(&AssetDB::instance()->allocator());
    ibl->cdf.resize(size, u8(value));
    record->buffer = AssetBlob{u32(sizeof(IblAsset)), reinterpret_cast<u8*>(ibl)};
    return EAssetResult::Success;
}

EAssetResult free_ibl(const char*, AssetRecord* record) {
    if (record->buffer.data) reinterpret_cast<IblAsset*>(record->buffer.data)->destroy();
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}

TEST_F(TextureManagerTest, EnvironmentTablesFollowTheirSlots) {
    db().register_stage(EAssetType::IBL, "make_ibl", make_ibl);
    db().type_info(EAssetType::IBL).release = free_ibl;
    auto ibl = [&](const char* name) { return db().acquire(name, EAssetType::IBL, -1, AssetBlob{}, 0, true); };
    const u32 table = TextureManager::kEnvMapCdfBytes;
    EXPECT_EQ(mgr().add_env_map(ibl("env_1_34960")), 0u);
    EXPECT_EQ(mgr().add_env_map(ibl("env_2_34960")), 1u);
    EXPECT_EQ(mgr().add_env_map(ibl("env_3_100")), 2u);   // too short
    EXPECT_EQ(mgr().add_env_map(ibl("broken")), 3u);      // not loaded
    ASSERT_EQ(mgr().upload(mQueue, mCmd), EQueueResult::Success);

    ASSERT_NE(mgr().cdf_buffer(), nullptr);
    EXPECT_EQ(gfx::device_get_memory_buffers(mDevice), 4u * table) << "bytes: the table buffer alone";
    EXPECT_EQ(count("Texture Manager: The CDF has the wrong size."), 1u);
    EXPECT_EQ(count("Failed to load asset: broken"), 1u);
    const std::vector<u8> bytes = read_device_buffer(mgr().cdf_buffer(), 4u * table);
    ASSERT_EQ(bytes.size(), 4u * table);
    auto all = [&](u32 from, u32 to, u8 value) {
        for (u32 i = from; i < to; ++i)
            if (bytes[i] != value) return false;
        return true;
    };
    EXPECT_TRUE(all(0, table, 1));
    EXPECT_TRUE(all(table, 2 * table, 2));
    EXPECT_TRUE(all(2 * table, 2 * table + 100, 3));
    EXPECT_TRUE(all(2 * table + 100, 4 * table, 0)) << "the rest of a short table and a missing one stay zero";
    EXPECT_EQ(mgr().sampler_count(), 0u);
}

}  // namespace
