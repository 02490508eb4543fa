// Texture assets by name through the database: the read, load and mip stages
// with their flags, ARM references, empty and in-memory textures, the cache
// conversion and source stamps, failures, and acquire_relative_texture.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "asset_model/asset_strings.h"
#include "assetdb/asset_cache.h"
#include "core/file_utils.h"
#include "core/string_cache.h"
#include "texture_test_support.h"

namespace {

TEST_F(TextureAssetTest, PngFileLoadsThroughTheStages) {
    const std::string path = write_ramp_png("ramp.png", 5, 3);
    const AssetId id = acquire_texture(path);
    const AssetRecord& r = record(id);
    ASSERT_EQ(r.status, EAssetStatus::Ready) << log_text();
    EXPECT_EQ(r.format, EFileFormat::PNG);
    EXPECT_EQ(r.stage, string_cache_add("mip_generation"));
    const TextureAsset* t = texture(id);
    EXPECT_EQ(t->format, ETextureFormat::RGBA8_UNorm);
    EXPECT_EQ(t->dimension, ETextureDimension::Tex2D);
    EXPECT_EQ(t->width, 5u);
    EXPECT_EQ(t->height, 3u);
    EXPECT_EQ(t->depth, 1u);
    EXPECT_EQ(t->mipCount, 1u);  // no GenerateMips anywhere
    ASSERT_EQ(t->pixels.size(), 5u * 3 * 4);
    EXPECT_EQ(texel(*t, 2 * 5 + 4), rgba(4, 2, 6, 255));
    EXPECT_EQ(r.buffer.size, t->pixels.size() + sizeof(TextureAsset));
    EXPECT_EQ(t->owner, &db().allocator());
    EXPECT_TRUE(log_lines().empty()) << log_text();

    // Unloaded (as the texture manager does) and loaded again.
    EXPECT_EQ(db().unload(id, true).status, EAssetStatus::Created);
    EXPECT_EQ(record(id).buffer.data, nullptr);
    EXPECT_EQ(db().load(id, 0).status, EAssetStatus::Ready);
    EXPECT_EQ(db().release(id, true).status, EAssetStatus::Empty);
}

TEST_F(TextureAssetTest, SrgbFlagFromTheRecordOrTheTypeWord) {
    const std::string path = write_ramp_png("albedo.png", 2, 2);
    const AssetId id = acquire_texture(path, TextureFlags::Srgb);
    EXPECT_EQ(texture(id)->format, ETextureFormat::RGBA8_SRGB);
    // The same file without the flag: a reload with other flags.
    db().unload(id, true);
    db().load(id, 0);
    EXPECT_EQ(texture(id)->format, ETextureFormat::RGBA8_SRGB);  // the record keeps its flag
    const AssetId linear = acquire_texture(write_ramp_png("linear.png", 2, 2));
    EXPECT_EQ(texture(linear)->format, ETextureFormat::RGBA8_UNorm);

    db().set_load_flags(TextureFlags::Srgb, EAssetType::Texture);
    const AssetId byType = acquire_texture(write_ramp_png("typed.png", 2, 2));
    EXPECT_EQ(texture(byType)->format, ETextureFormat::RGBA8_SRGB);
}

TEST_F(TextureAssetTest, MipChainAppendsEveryLevel) {
    db().set_load_flags(TextureFlags::GenerateMips, EAssetType::Texture);
    // 3 x 3: levels 3 x 3 and 1 x 1; the last texel averages (0,0), (1,0),
    // (0,1), (1,1), truncated (red 1, 1, 1, 0 gives 0).
    std::vector<u32> texels(9, rgba(0, 0, 0, 0));
    texels[0] = rgba(1, 100, 8, 255);
    texels[1] = rgba(1, 50, 8, 255);
    texels[3] = rgba(1, 0, 8, 255);
    texels[4] = rgba(0, 1, 9, 255);
    texels[8] = rgba(255, 255, 255, 255);  // outside the box
    const AssetId small = acquire_texture(write_png("three.png", 3, 3, texels));
    const TextureAsset* t = texture(small);
    ASSERT_EQ(t->mipCount, 2u) << log_text();
    ASSERT_EQ(t->pixels.size(), (9u + 1u) * 4u);
    EXPECT_EQ(texel(*t, 9), rgba(0, 37, 8, 255));
    EXPECT_EQ(record(small).buffer.size, t->pixels.size() + sizeof(TextureAsset));

    // 256 x 64: nine levels down to 1 x 1 through 2 x 1, each packed after the last.
    const AssetId wide = acquire_texture(write_ramp_png("wide.png", 256, 64));
    t = texture(wide);
    ASSERT_EQ(t->mipCount, 9u);
    u64 texelsInChain = 0;
    for (u32 w = 256, h = 64;; w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1) {
        texelsInChain += u64(w) * h;
        if (w == 1 && h == 1) break;
    }
    EXPECT_EQ(t->pixels.size(), texelsInChain * 4);
    // Level 1 texel (i, y) is the mean of the level-0 box at (2i, 2y).
    const u64 level1 = 256 * 64;
    for (u32 y : {0u, 17u, 31u})
        for (u32 i : {0u, 63u, 127u}) {
            const u32 expected = average_rgba8(texel(*t, 2 * y * 256 + 2 * i), texel(*t, 2 * y * 256 + 2 * i + 1),
                                               texel(*t, (2 * y + 1) * 256 + 2 * i),
                                               texel(*t, (2 * y + 1) * 256 + 2 * i + 1));
            EXPECT_EQ(texel(*t, level1 + y * 128 + i), expected);
        }
    // A constant image keeps its colour down to the last level.
    const AssetId flat = acquire_texture(write_png("flat.png", 4, 4, std::vector<u32>(16, rgba(9, 99, 199, 77))));
    t = texture(flat);
    ASSERT_EQ(t->mipCount, 3u);
    for (u64 i = 16; i < 21; ++i) EXPECT_EQ(texel(*t, i), rgba(9, 99, 199, 77));
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(TextureAssetTest, SrgbMipsAverageInLinearLight) {
    // Black and white columns: the 1 x 1 level is 188, not 128.
    std::vector<u32> texels = {rgba(0, 0, 0, 255), rgba(255, 255, 255, 255), rgba(0, 0, 0, 255),
                               rgba(255, 255, 255, 255)};
    const AssetId id = acquire_texture(write_png("checker.png", 2, 2, texels),
                                       TextureFlags::Srgb | TextureFlags::GenerateMips);
    const TextureAsset* t = texture(id);
    ASSERT_EQ(t->mipCount, 2u);
    EXPECT_EQ(texel(*t, 4), rgba(188, 188, 188, 255));
    const AssetId linear = acquire_texture(write_png("checker_linear.png", 2, 2, texels), TextureFlags::GenerateMips);
    EXPECT_EQ(texel(*texture(linear), 4), rgba(127, 127, 127, 255));
}

TEST_F(TextureAssetTest, MipFlagsAndTexturesWithoutAChain) {
    db().set_load_flags(TextureFlags::GenerateMips, EAssetType::Texture);
    // NoMips in the record wins over the type word.
    const AssetId noMips = acquire_texture(write_ramp_png("nomips.png", 8, 8), TextureFlags::NoMips);
    EXPECT_EQ(texture(noMips)->mipCount, 1u);
    // NoMips in the type word alone has no effect.
    db().set_load_flags(TextureFlags::GenerateMips | TextureFlags::NoMips, EAssetType::Texture);
    const AssetId typeNoMips = acquire_texture(write_ramp_png("typenomips.png", 8, 8));
    EXPECT_EQ(texture(typeNoMips)->mipCount, 4u);
    EXPECT_TRUE(log_lines().empty()) << log_text();

    // A side of one texel: one level and a warning; the texture is Ready.
    for (auto [w, h] : {std::pair<u32, u32>{1, 8}, {8, 1}}) {
        clear_log();
        const std::string path = write_ramp_png("line" + std::to_string(w) + ".png", w, h);
        const AssetId id = acquire_texture(path);
        EXPECT_EQ(record(id).status, EAssetStatus::Ready);
        EXPECT_EQ(texture(id)->mipCount, 1u);
        EXPECT_EQ(texture(id)->pixels.size(), w * h * 4);
        EXPECT_EQ(log_lines(), std::vector<std::string>{"[WARNING][ASSETDB] Mip generation failed for TextureAsset: " +
                                                        path});
    }

    // A float image is refused by the generator in the same way.
    clear_log();
    const float hdr[4 * 4] = {1, 2, 3, 1, 4, 5, 6, 1, 7, 8, 9, 1, 1, 1, 1, 1};
    const AssetId hdrId = acquire_texture(write_temp_file("sky.hdr", hdr_bytes(2, 2, hdr)));
    EXPECT_EQ(texture(hdrId)->format, ETextureFormat::RGBA32_Float);
    EXPECT_EQ(texture(hdrId)->mipCount, 1u);
    EXPECT_EQ(log_lines().size(), 1u) << log_text();

    // A DDS file with its own levels keeps them, silently.
    clear_log();
    const AssetId dds = acquire_texture(write_temp_file("mips.dds", dds_rgba8_bytes(4, 2, 3, 1)));
    ASSERT_EQ(record(dds).status, EAssetStatus::Ready) << log_text();
    EXPECT_EQ(texture(dds)->mipCount, 3u);
    EXPECT_EQ(texture(dds)->pixels.size(), (8u + 2u + 1u) * 4u);
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(TextureAssetTest, Bc6hDdsTexturesLoadAsHalfFloats) {
    // The engine has no BC6H format: an 8 x 4 file of two constant blocks
    // (the second signed-negative in the signed file) loads as RGBA16_Float.
    const std::string blocks = bc6h_constant_block(0x200, 0x100, 0x3FF) + bc6h_constant_block(0x300, 0, 0x3FF);
    const struct {
        const char* name;
        u32 dxgi;
        u16 left[3], right[3];
    } cases[] = {
        // Unsigned: 0x200 -> 0x3E0F (1.51), 0x100 -> 0x1F0F, 0x3FF -> 0x7BFF
        // (65504), 0x300 -> 0x5D0F.
        {"bc6h_uf16.dds", 95, {0x3E0F, 0x1F0F, 0x7BFF}, {0x5D0F, 0, 0x7BFF}},
        // Signed: 0x200 is -512 -> -65504, 0x100 -> 0x3E1F, 0x3FF is -1 ->
        // -0x005D, 0x300 is -256 -> 0xBE1F (-1.53).
        {"bc6h_sf16.dds", 96, {0xFBFF, 0x3E1F, 0x805D}, {0xBE1F, 0, 0x805D}},
    };
    for (const auto& c : cases) {
        const AssetId id = acquire_texture(write_temp_file(c.name, dds_dx10_bytes(8, 4, c.dxgi, blocks)));
        ASSERT_EQ(record(id).status, EAssetStatus::Ready) << c.name << log_text();
        const TextureAsset& t = *texture(id);
        EXPECT_EQ(t.format, ETextureFormat::RGBA16_Float);
        EXPECT_EQ(t.width, 8u);
        EXPECT_EQ(t.height, 4u);
        EXPECT_EQ(t.mipCount, 1u);
        ASSERT_EQ(t.pixels.size(), 8u * 4u * 8u);
        for (u32 y = 0; y < 4; ++y)
            for (u32 x = 0; x < 8; ++x) {
                u16 h[4];
                std::memcpy(h, t.pixels.data() + (y * 8 + x) * 8, 8);
                const u16* expected = x < 4 ? c.left : c.right;
                for (u32 ch = 0; ch < 3; ++ch) EXPECT_EQ(h[ch], expected[ch]) << c.name << " " << x << "," << y;
                EXPECT_EQ(h[3], 0x3C00);
            }
    }
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(TextureAssetTest, MipStageAsksForTheTextureProcessor) {
    // The chain belongs to the texture processor: without one the stage says
    // so, and the chain (which needs none of its GPU objects) is still built.
    destroy_texture_processor();
    clear_log();
    const AssetId id = acquire_texture(write_ramp_png("lonely.png", 4, 4), TextureFlags::GenerateMips);
    ASSERT_EQ(record(id).status, EAssetStatus::Ready);
    EXPECT_EQ(texture(id)->mipCount, 3u);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[ERROR][KIV][ASSERT_FAILURE] Singleton not initialized."});
}

TEST_F(TextureAssetTest, MipChainNeverOverwritesTheLayersOfAnArray) {
    // A 2D array of two 4 x 4 layers in one level: the chain would be written
    // where layer 1 lies, so it is refused and both layers stay as decoded.
    db().set_load_flags(TextureFlags::GenerateMips, EAssetType::Texture);
    const std::string path = write_temp_file("array.dds", dds_rgba8_bytes(4, 4, 1, 2));
    const AssetId id = acquire_texture(path);
    ASSERT_EQ(record(id).status, EAssetStatus::Ready) << log_text();
    const TextureAsset* t = texture(id);
    EXPECT_EQ(t->depth, 2u);
    EXPECT_EQ(t->mipCount, 1u);
    ASSERT_EQ(t->pixels.size(), 32u * 4u);
    for (u32 i = 0; i < 32; ++i) EXPECT_EQ(texel(*t, i), i);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[WARNING][ASSETDB] Mip generation failed for TextureAsset: " + path});
}

TEST_F(TextureAssetTest, EmptyAndInMemoryTextures) {
    db().set_load_flags(TextureFlags::GenerateMips, EAssetType::Texture);
    const AssetId empty = acquire_texture("camera_disto_lut:00000000000000AB", TextureFlags::Empty);
    ASSERT_EQ(record(empty).status, EAssetStatus::Ready);
    const TextureAsset* t = texture(empty);
    EXPECT_EQ(t->format, ETextureFormat::None);
    EXPECT_EQ(t->dimension, ETextureDimension::Undefined);
    EXPECT_EQ(t->width, 0u);
    EXPECT_EQ(t->mipCount, 0u);
    EXPECT_EQ(record(empty).buffer.size, sizeof(TextureAsset));

    // Bytes given from memory are decoded in place and stay the giver's.
    const std::string bytes = png_bytes(2, 2, {rgba(1, 2, 3, 4), rgba(5, 6, 7, 8), rgba(9, 10, 11, 12),
                                               rgba(13, 14, 15, 16)});
    std::string held = bytes;
    const AssetBlob source{u32(held.size()), reinterpret_cast<u8*>(held.data())};
    const AssetId embedded = acquire_texture("dir/scene.glb_embed_0.png", TextureFlags::FromMemory, source);
    ASSERT_EQ(record(embedded).status, EAssetStatus::Ready) << log_text();
    EXPECT_EQ(texture(embedded)->width, 2u);
    EXPECT_EQ(texture(embedded)->mipCount, 2u);
    EXPECT_EQ(texel(*texture(embedded), 3), rgba(13, 14, 15, 16));
    EXPECT_EQ(held, bytes);  // neither freed nor written
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(TextureAssetTest, MissingAndCorruptFilesFailWithOneLine) {
    const std::string dir = temp_dir();
    const std::string png = png_bytes(4, 4, std::vector<u32>(16, rgba(1, 2, 3, 4)));
    struct Case {
        std::string name;
        std::string content;  // no file when "-"
        EAssetResult result;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"missing.png", "-", EAssetResult::URINotFound, "[ERROR][ASSETDB] Failed to read texture file: %s (URI Not Found)"},
        {"empty.png", "", EAssetResult::InvalidData, "[ERROR][ASSETDB] Failed to read texture file: %s (Invalid Data)"},
        {"garbage.png", "not an image at all", EAssetResult::AssetNotFound,
         "[ERROR][ASSETDB] Failed to load texture: %s - unknown image type"},
        {"cut.png", png.substr(0, png.size() / 2), EAssetResult::AssetNotFound, ""},
        {"notes.txt", png, EAssetResult::InvalidData, "[ERROR][ASSETDB] Failed to load texture: %s - Invalid Data"},
        {"bad.dds", "DDS " + std::string(200, 'x'), EAssetResult::InvalidData,
         "[ERROR][ASSETDB] Failed to load texture: %s - Invalid Data"},
        // A BC6H file one byte short of its last block.
        {"cut_bc6h.dds", dds_dx10_bytes(8, 4, 95, std::string(31, '\x03')), EAssetResult::InvalidData,
         "[ERROR][ASSETDB] Failed to load texture: %s - Invalid Data"},
    };
    for (const Case& c : cases) {
        clear_log();
        const std::string path = c.content == "-" ? dir + "/" + c.name : write_temp_file(c.name, c.content);
        const AssetId id = acquire_texture(path, TextureFlags::GenerateMips);
        EXPECT_EQ(record(id).status, EAssetStatus::Failed) << c.name;
        EXPECT_EQ(record(id).result, c.result) << c.name;
        EXPECT_EQ(record(id).buffer.data, nullptr) << c.name;
        ASSERT_EQ(log_lines().size(), 1u) << c.name << "\n" << log_text();
        if (!c.line.empty()) {
            char expected[1024];
            std::snprintf(expected, sizeof(expected), c.line.c_str(), path.c_str());
            EXPECT_EQ(log_lines()[0], expected);
        } else {
            EXPECT_EQ(log_lines()[0].rfind("[ERROR][ASSETDB] Failed to load texture: " + path + " - ", 0), 0u)
                << log_lines()[0];
        }
        EXPECT_EQ(db().release(id, true).status, EAssetStatus::Empty);
    }

    // An in-memory texture without bytes, and one without an image loader.
    clear_log();
    const AssetId noBytes = acquire_texture("scene.glb_embed_1.png", TextureFlags::FromMemory);
    EXPECT_EQ(record(noBytes).status, EAssetStatus::Failed);
    EXPECT_EQ(log_lines().size(), 1u);
    set_importer_entry_points(ImporterEntryPoints{});
    clear_log();
    const std::string path = write_ramp_png("fine.png", 2, 2);
    const AssetId noLoader = acquire_texture(path);
    EXPECT_EQ(record(noLoader).status, EAssetStatus::Failed);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[ERROR][ASSETDB] No image loader is available for texture: " + path});
}

class ArmTextureTest : public TextureAssetTest {
protected:
    // AO 4 x 4 with red = 10 * (x + y), roughness 8 x 2 with green = 20 * x + y,
    // metalness 2 x 2 with blue = 100 + x + 2 y; the other channels 7.
    void SetUp() override {
        TextureAssetTest::SetUp();
        std::vector<u32> ao, roughness, metal;
        for (u32 y = 0; y < 4; ++y)
            for (u32 x = 0; x < 4; ++x) ao.push_back(rgba(10 * (x + y), 7, 7, 7));
        for (u32 y = 0; y < 2; ++y)
            for (u32 x = 0; x < 8; ++x) roughness.push_back(rgba(7, 20 * x + y, 7, 7));
        for (u32 y = 0; y < 2; ++y)
            for (u32 x = 0; x < 2; ++x) metal.push_back(rgba(7, 7, 100 + x + 2 * y, 7));
        mAoPath = write_png("ao.png", 4, 4, ao);
        mAo = acquire_texture(mAoPath);
        mRoughness = acquire_texture(write_png("roughness.png", 8, 2, roughness));
        mMetal = acquire_texture(write_png("metal.png", 2, 2, metal));
        ASSERT_EQ(record(mMetal).status, EAssetStatus::Ready);
    }
    AssetId mAo = 0, mRoughness = 0, mMetal = 0;
    std::string mAoPath;
};

TEST_F(ArmTextureTest, CombinesThreeSourcesAtTheirNearestTexels) {
    const std::string name = arm_name("arm_m", mAo, mRoughness, mMetal);
    const AssetId id = acquire_texture(name, TextureFlags::ArmReference);
    ASSERT_EQ(record(id).status, EAssetStatus::Ready) << log_text();
    EXPECT_EQ(record(id).format, EFileFormat::Unknown);
    const TextureAsset* t = texture(id);
    // The largest width (8, roughness) and height (4, AO).
    EXPECT_EQ(t->format, ETextureFormat::RGBA8_UNorm);
    EXPECT_EQ(t->dimension, ETextureDimension::Tex2D);
    ASSERT_EQ(t->width, 8u);
    ASSERT_EQ(t->height, 4u);
    EXPECT_EQ(t->depth, 1u);
    EXPECT_EQ(t->mipCount, 1u);
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 8; ++x) {
            const u32 aoX = x * 4 / 8, aoY = y * 4 / 4;
            const u32 rX = x, rY = y * 2 / 4;
            const u32 mX = x * 2 / 8, mY = y * 2 / 4;
            EXPECT_EQ(texel(*t, y * 8 + x), rgba(10 * (aoX + aoY), 20 * rX + rY, 100 + mX + 2 * mY, 255))
                << x << "," << y;
        }
    EXPECT_TRUE(log_lines().empty()) << log_text();
    // The sources were acquired outside the load: they stay, and are no
    // dependencies of the reference.
    EXPECT_EQ(db().find_dependencies(id), nullptr);
    db().release(id, true);
    EXPECT_EQ(record(mAo).status, EAssetStatus::Ready);
}

TEST_F(ArmTextureTest, MissingChannelsTakeTheirDefaults) {
    // Without metalness: blue 255 after "arm_m", 0 after "arm__"; without AO
    // and roughness: red and green 255. Size from the sources present.
    const AssetId metalDefault = acquire_texture(arm_name("arm_m", mAo, 0, 0), TextureFlags::ArmReference);
    const AssetId noMetal = acquire_texture(arm_name("arm__", mAo, 0, 0), TextureFlags::ArmReference);
    const AssetId metalOnly = acquire_texture(arm_name("arm__", 0, 0, mMetal), TextureFlags::ArmReference);
    ASSERT_EQ(record(noMetal).status, EAssetStatus::Ready) << log_text();
    EXPECT_EQ(texture(metalDefault)->width, 4u);
    EXPECT_EQ(texel(*texture(metalDefault), 5), rgba(20, 255, 255, 255));
    EXPECT_EQ(texel(*texture(noMetal), 5), rgba(20, 255, 0, 255));
    EXPECT_EQ(texture(metalOnly)->width, 2u);
    EXPECT_EQ(texel(*texture(metalOnly), 3), rgba(255, 255, 103, 255));
}

TEST_F(ArmTextureTest, InvalidReferencesAndSourcesFail) {
    const std::string zeros = arm_name("arm_m", 0, 0, 0);
    const std::string notHex = "arm_m:ZZZZZZZZZZZZZZZZ:" + hex_id(0) + ":GGGGGGGGGGGGGGGG";
    const std::string tooShort = "arm_m:" + hex_id(mAo) + ":" + hex_id(mRoughness);  // 39 characters
    for (const std::string& name : {zeros, notHex, tooShort}) {
        clear_log();
        const AssetId id = acquire_texture(name, TextureFlags::ArmReference);
        EXPECT_EQ(record(id).status, EAssetStatus::Failed) << name;
        EXPECT_EQ(record(id).result, EAssetResult::InvalidData);
        EXPECT_EQ(log_lines(), std::vector<std::string>{"[WARNING][ASSETDB] Invalid ARM texture reference: " + name});
    }
    // From 40 characters on, an id cut short reads as 0: AO alone.
    const AssetId cut = acquire_texture(tooShort + ":12", TextureFlags::ArmReference);
    EXPECT_EQ(record(cut).status, EAssetStatus::Ready);
    EXPECT_EQ(texture(cut)->width, 8u);

    // A source that is not loaded, one in sRGB, and an id of another type.
    const AssetId notLoaded = db().acquire((temp_dir() + "/later.png").c_str(), EAssetType::Texture, kNoVariant,
                                           AssetBlob{}, 0, false);
    const AssetId srgb = acquire_texture(write_ramp_png("srgb.png", 2, 2), TextureFlags::Srgb);
    const AssetId sampler = db().acquire("linear_clamp", EAssetType::Sampler, kNoVariant, AssetBlob{}, 0, true);
    const struct {
        std::string name;
        std::string line;
    } sources[] = {
        {arm_name("arm_m", notLoaded, mRoughness, 0), "AO source texture not ready: " + temp_dir() + "/later.png"},
        {arm_name("arm_m", mAo, srgb, 0),
         "Roughness source texture is not in the expected format: " + temp_dir() + "/srgb.png"},
        {arm_name("arm__", 0, 0, sampler), "Metalness source texture not ready: linear_clamp"},
    };
    for (const auto& c : sources) {
        clear_log();
        const AssetId id = acquire_texture(c.name, TextureFlags::ArmReference);
        EXPECT_EQ(record(id).status, EAssetStatus::Failed);
        EXPECT_EQ(record(id).result, EAssetResult::InvalidData);
        EXPECT_EQ(log_lines(), std::vector<std::string>{"[WARNING][ASSETDB] " + c.line});
    }
    // The sources that were loaded stay loaded.
    EXPECT_EQ(record(mAo).status, EAssetStatus::Ready);
    EXPECT_EQ(record(srgb).status, EAssetStatus::Ready);
}

TEST_F(ArmTextureTest, CombinationReportsBadSourcesAndReadsNothingOutside) {
    TextureAsset* out = TextureAsset::create(&heap());
    clear_log();
    EXPECT_EQ(combine_arm_textures(nullptr, out), EAssetResult::InvalidData);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[ERROR][KIV][ASSERT_FAILURE] NULL ArmCombinData pointer"});

    // A float AO source is reported and the combination goes on; a source whose
    // pixels are shorter than its sizes gives its channel the default.
    TextureAsset* floats = TextureAsset::create(&heap());
    floats->format = ETextureFormat::RGBA32_Float;
    floats->width = floats->height = 2;
    ASSERT_TRUE(floats->pixels.resize(64));
    TextureAsset* shortened = TextureAsset::create(&heap());
    shortened->format = ETextureFormat::RGBA8_UNorm;
    shortened->width = 64;
    shortened->height = 64;
    ASSERT_TRUE(shortened->pixels.resize(16));
    const ArmCombinData data{floats, shortened, nullptr, false};
    clear_log();
    EXPECT_EQ(combine_arm_textures(&data, out), EAssetResult::Success);
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"[ERROR][KIV][ASSERT_FAILURE] AO texture is not in RGBA8 format"});
    EXPECT_EQ(out->width, 64u);
    EXPECT_EQ(texel(*out, 64 * 64 - 1), rgba(0, 255, 0, 255));
    out->destroy();
    floats->destroy();
    shortened->destroy();
}

// A disk cache kept in memory, keyed like the real one by id and flags.
struct MemoryCache {
    std::map<std::pair<AssetId, u32>, std::string> entries;
    std::vector<std::string> writes;
};
MemoryCache* gCache = nullptr;

bool cache_exists(const char*, AssetId id, EAssetType, u32 flags) { return gCache->entries.count({id, flags}) > 0; }
EAssetResult cache_read(const char*, AssetId id, EAssetType, u32 flags, AssetBlob& out) {
    const std::string& bytes = gCache->entries[{id, flags}];
    out.data = static_cast<u8*>(AssetDB::instance()->allocator().allocate(bytes.size() ? bytes.size() : 1, 8));
    out.size = u32(bytes.size());
    std::memcpy(out.data, bytes.data(), bytes.size());
    return EAssetResult::Success;
}
EAssetResult cache_write(const char* uri, AssetId id, EAssetType, u32 flags, const AssetBlob& blob) {
    gCache->writes.push_back(std::string(uri) + " " + std::to_string(flags));
    gCache->entries[{id, flags}].assign(reinterpret_cast<const char*>(blob.data), blob.size);
    return EAssetResult::Success;
}
const AssetCacheHooks kMemoryCacheHooks = {cache_exists, cache_read, cache_write};

class TextureCacheTest : public TextureAssetTest {
protected:
    void SetUp() override {
        TextureAssetTest::SetUp();
        gCache = &mCache;
        db().set_cache_hooks(&kMemoryCacheHooks);
        db().set_cache_enabled(true);
        db().set_load_flags(TextureFlags::GenerateMips, EAssetType::Texture);
    }
    void TearDown() override {
        TextureAssetTest::TearDown();
        gCache = nullptr;
    }
    MemoryCache mCache;
};

TEST_F(TextureCacheTest, LoadedTextureIsWrittenAndReadBackWithoutItsStages) {
    const std::string path = write_ramp_png("cached.png", 4, 4, 16);
    AssetId id = acquire_texture(path);
    ASSERT_EQ(record(id).status, EAssetStatus::Ready);
    ASSERT_EQ(mCache.writes, std::vector<std::string>{path + " 1"});
    std::vector<u8> expected;
    {
        const TextureAsset* t = texture(id);
        expected.resize(t->serialized_size());
        BinarySerializer writer(Blob{u32(expected.size()), expected.data()});
        u32 offset = 0;
        ASSERT_TRUE(t->serialize(writer, offset));
        EXPECT_EQ(t->mipCount, 3u);
    }
    const std::string& entry = mCache.entries.begin()->second;
    ASSERT_EQ(entry.size(), 26u + (16 + 4 + 1) * 4u);
    EXPECT_EQ(std::memcmp(entry.data(), expected.data(), entry.size()), 0);
    db().release(id, true);

    // The source is gone: only the cache can make it Ready, and no stage ran.
    std::filesystem::remove(path);
    id = acquire_texture(path);
    ASSERT_EQ(record(id).status, EAssetStatus::Ready) << log_text();
    EXPECT_EQ(record(id).stage, 0u);
    const TextureAsset* t = texture(id);
    EXPECT_EQ(t->mipCount, 3u);
    EXPECT_EQ(t->owner, &db().allocator());
    EXPECT_EQ(record(id).buffer.size, t->pixels.size() + sizeof(TextureAsset));
    ASSERT_EQ(t->pixels.size(), expected.size() - 26);
    EXPECT_EQ(std::memcmp(t->pixels.data(), expected.data() + 26, t->pixels.size()), 0);
    EXPECT_EQ(mCache.writes.size(), 1u);
    EXPECT_TRUE(log_lines().empty()) << log_text();

    // Other flags make another entry.
    const AssetId srgb = acquire_texture(write_ramp_png("cached_srgb.png", 4, 4), TextureFlags::Srgb);
    EXPECT_EQ(record(srgb).status, EAssetStatus::Ready);
    EXPECT_EQ(mCache.writes.back(), temp_dir() + "/cached_srgb.png 5");
}

TEST_F(TextureCacheTest, BrokenEntriesFallBackToTheStages) {
    const std::string path = write_ramp_png("entry.png", 4, 4);
    const AssetId id = acquire_texture(path);
    ASSERT_EQ(record(id).status, EAssetStatus::Ready);
    std::string& entry = mCache.entries.begin()->second;
    const std::string good = entry;
    db().release(id, true);

    struct Case {
        const char* what;
        std::string bytes;
        std::string line;
    };
    std::string claimsMore = good;
    claimsMore[0] = char(100);  // width 100 with the texels of 4 x 4
    const std::vector<Case> cases = {
        {"cut in the header", good.substr(0, 13), "[ERROR][KIV][ASSERT_FAILURE] Assertion failed: offset < mBuff.size && sizeof(T) <= (mBuff.size - offset)"},
        {"cut in the texels", good.substr(0, good.size() - 1),
         "[ERROR][KIV][ASSERT_FAILURE] Assertion failed: offset < mBuff.size && (sizeof(T) * vecSize) <= (mBuff.size - offset)"},
        {"more texels claimed than held", claimsMore,
         "[WARNING][ASSETDB] Cached texture holds fewer texels than it describes: " + path},
    };
    for (const Case& c : cases) {
        entry = c.bytes;
        clear_log();
        const AssetId again = acquire_texture(path);
        ASSERT_EQ(record(again).status, EAssetStatus::Ready) << c.what;
        EXPECT_EQ(record(again).stage, string_cache_add("mip_generation")) << c.what;
        EXPECT_EQ(texture(again)->width, 4u) << c.what;
        EXPECT_EQ(log_lines(), std::vector<std::string>{c.line}) << c.what;
        db().release(again, true);
    }
}

class TextureDiskCacheTest : public TextureAssetTest {
protected:
    void SetUp() override {
        TextureAssetTest::SetUp();
        ASSERT_TRUE(create_asset_cache(heap()));
        mRoot = temp_dir() + "/cache";
        ASSERT_TRUE(enable_asset_cache(mRoot.c_str()));
        db().set_load_flags(TextureFlags::GenerateMips, EAssetType::Texture);
    }
    void TearDown() override {
        destroy_asset_cache();
        TextureAssetTest::TearDown();
    }
    std::vector<std::string> entries() {
        std::vector<std::string> names;
        if (std::filesystem::exists(mRoot + "/textures"))
            for (const auto& e : std::filesystem::directory_iterator(mRoot + "/textures"))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string mRoot;
};

TEST_F(TextureDiskCacheTest, EntriesOnDiskFollowTheSourceAndTheFlags) {
    const std::string path = write_ramp_png("disk.png", 8, 4);
    AssetId id = acquire_texture(path);
    ASSERT_EQ(record(id).status, EAssetStatus::Ready);
    const u64 stamp = file_last_write_time(path.c_str());
    char name[64];
    std::snprintf(name, sizeof(name), "%016llX_%llX_%08X.texbin", static_cast<unsigned long long>(id),
                  static_cast<unsigned long long>(stamp), 1u);
    ASSERT_EQ(entries(), std::vector<std::string>{name});
    EXPECT_EQ(std::filesystem::file_size(mRoot + "/textures/" + name), texture(id)->serialized_size());
    db().release(id, true);

    // Read back without a stage.
    id = acquire_texture(path);
    ASSERT_EQ(record(id).status, EAssetStatus::Ready);
    EXPECT_EQ(record(id).stage, 0u);
    EXPECT_EQ(texture(id)->mipCount, 4u);
    db().release(id, true);

    // A touched source misses the old entry and writes one beside it; other
    // flags write a third.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    id = acquire_texture(path);
    EXPECT_EQ(record(id).stage, string_cache_add("mip_generation"));
    db().release(id, true);
    id = acquire_texture(path, TextureFlags::NoMips);
    EXPECT_EQ(texture(id)->mipCount, 1u);
    EXPECT_EQ(entries().size(), 3u);
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(TextureAssetTest, SerializeAndDeserializeCallbacks) {
    const AssetId id = acquire_texture(write_ramp_png("s.png", 2, 2));
    AssetRecord copy = record(id);
    ASSERT_EQ(serialize_texture_asset("s.png", &copy), EAssetResult::Success);
    ASSERT_EQ(copy.buffer.size, 42u);
    EXPECT_NE(copy.buffer.data, record(id).buffer.data);
    // The cached bytes become a texture; the bytes are freed on every path.
    ASSERT_EQ(deserialize_texture_asset("s.png", &copy), EAssetResult::Success);
    const TextureAsset* back = reinterpret_cast<const TextureAsset*>(copy.buffer.data);
    EXPECT_EQ(back->width, 2u);
    EXPECT_EQ(copy.buffer.size, 16 + sizeof(TextureAsset));
    copy.status = EAssetStatus::Ready;
    EXPECT_EQ(release_texture_asset("s.png", &copy), EAssetResult::Success);
    EXPECT_EQ(copy.buffer.data, nullptr);

    AssetRecord none{};
    EXPECT_EQ(serialize_texture_asset("x", &none), EAssetResult::InvalidData);
    // A release of a record that is not Ready leaves it alone.
    AssetRecord created = record(id);
    created.status = EAssetStatus::Created;
    EXPECT_EQ(release_texture_asset("s.png", &created), EAssetResult::Success);
    EXPECT_EQ(created.buffer.data, record(id).buffer.data);
}

TEST_F(TextureAssetTest, SourceStamps) {
    const std::string file = write_ramp_png("stamp.png", 2, 2);
    const u64 fileStamp = file_last_write_time(file.c_str());
    ASSERT_NE(fileStamp, 0u);
    EXPECT_EQ(texture_source_stamp(file.c_str(), EAssetType::Texture, 0), fileStamp);
    EXPECT_EQ(db().source_stamp(file.c_str(), EAssetType::Texture, 1), fileStamp);
    EXPECT_EQ(texture_source_stamp((file + ".missing").c_str(), EAssetType::Texture, 0), 0u);

    // Embedded: the containing file before "_embed_"; without it, 0.
    const std::string scene = write_temp_file("scene.glb", "glTF");
    EXPECT_EQ(texture_source_stamp((scene + "_embed_3.png").c_str(), EAssetType::Texture, TextureFlags::FromMemory),
              file_last_write_time(scene.c_str()));
    EXPECT_EQ(texture_source_stamp(file.c_str(), EAssetType::Texture, TextureFlags::FromMemory), 0u);

    // ARM: the newest of the sources; a name too short to hold its ids gives 0.
    const std::string older = write_ramp_png("older.png", 2, 2);
    std::filesystem::last_write_time(older, std::filesystem::last_write_time(file) - std::chrono::hours(1));
    const AssetId a = acquire_texture(file), b = acquire_texture(older);
    const std::string arm = arm_name("arm_m", b, 0, a);
    EXPECT_EQ(texture_source_stamp(arm.c_str(), EAssetType::Texture, TextureFlags::ArmReference), fileStamp);
    EXPECT_EQ(texture_source_stamp(arm_name("arm_m", b, 0, 0).c_str(), EAssetType::Texture, TextureFlags::ArmReference),
              file_last_write_time(older.c_str()));
    EXPECT_EQ(texture_source_stamp("arm_m:0000", EAssetType::Texture, TextureFlags::ArmReference), 0u);
}

TEST_F(TextureAssetTest, RelativeTexturesForTheImporters) {
    const std::string dir = temp_dir();
    write_ramp_png("textures/wood.png", 2, 2);
    // Joined to the directory; the sRGB flag reaches the record.
    const AssetId wood = acquire_relative_texture("textures/wood.png", dir.c_str(), true);
    ASSERT_NE(wood, 0u) << log_text();
    EXPECT_EQ(decode_asset_id(wood).name, dir + "/textures/wood.png");
    EXPECT_EQ(texture(wood)->format, ETextureFormat::RGBA8_SRGB);
    // A directory ending in a separator, and '\' separators, give the same asset.
    EXPECT_EQ(acquire_relative_texture("textures\\wood.png", (dir + "/").c_str(), true), wood);
    EXPECT_EQ(db().get_refcount(wood), 2);
    // An absolute path ignores the directory.
    EXPECT_EQ(acquire_relative_texture((dir + "/textures/wood.png").c_str(), "/nowhere", true), wood);
    // The same file as linear data is another texture, whichever is asked first.
    const AssetId linear = acquire_relative_texture("textures/wood.png", dir.c_str(), false);
    ASSERT_NE(linear, 0u);
    EXPECT_NE(linear, wood);
    EXPECT_EQ(linear, make_asset_id((dir + "/textures/wood.png").c_str(), EAssetType::Texture, kNoVariant));
    EXPECT_EQ(texture(linear)->format, ETextureFormat::RGBA8_UNorm);
    EXPECT_EQ(texture(wood)->format, ETextureFormat::RGBA8_SRGB);

    // Null and empty paths, and missing files: 0 (the failed record stays).
    EXPECT_EQ(acquire_relative_texture(nullptr, dir.c_str(), false), 0u);
    EXPECT_EQ(acquire_relative_texture("", dir.c_str(), false), 0u);
    clear_log();
    EXPECT_EQ(acquire_relative_texture("missing.png", dir.c_str(), false), 0u);
    EXPECT_EQ(record(make_asset_id((dir + "/missing.png").c_str(), EAssetType::Texture, kNoVariant)).status,
              EAssetStatus::Failed);
    EXPECT_EQ(log_lines().size(), 1u);

    // A texture registered from memory under the plain name, once per colour
    // space, is taken as it is: the record of the asked colour space, loaded
    // from Created, and returned when Ready; no reference is taken for it.
    std::string bytes = png_bytes(1, 1, {rgba(1, 2, 3, 4)});
    const AssetBlob source{u32(bytes.size()), reinterpret_cast<u8*>(bytes.data())};
    AssetId ids[2];
    ASSERT_EQ(register_memory_texture("model.glb_embed_0.png", source, ids), 2u);
    EXPECT_EQ(record(ids[0]).status, EAssetStatus::Created);
    EXPECT_EQ(acquire_relative_texture("model.glb_embed_0.png", dir.c_str(), false), ids[0]);
    EXPECT_EQ(acquire_relative_texture("model.glb_embed_0.png", dir.c_str(), true), ids[1]);
    EXPECT_EQ(texture(ids[0])->format, ETextureFormat::RGBA8_UNorm);
    EXPECT_EQ(texture(ids[1])->format, ETextureFormat::RGBA8_SRGB);
    EXPECT_EQ(acquire_relative_texture("model.glb_embed_0.png", dir.c_str(), true), ids[1]);
    EXPECT_EQ(db().get_refcount(ids[1]), 1);

    // Registered under the plain name only: the sRGB record is made over its
    // bytes while it is not loaded; once it is, it serves as it is.
    const AssetId plain = db().acquire("model.glb_embed_1.png", EAssetType::Texture, kNoVariant, source,
                                       TextureFlags::FromMemory, false);
    const AssetId made = acquire_relative_texture("model.glb_embed_1.png", dir.c_str(), true);
    ASSERT_NE(made, 0u);
    EXPECT_NE(made, plain);
    EXPECT_EQ(texture(made)->format, ETextureFormat::RGBA8_SRGB);
    EXPECT_EQ(acquire_relative_texture("model.glb_embed_1.png", dir.c_str(), false), plain);
    EXPECT_EQ(texture(plain)->format, ETextureFormat::RGBA8_UNorm);
    const AssetId late = db().acquire("model.glb_embed_2.png", EAssetType::Texture, kNoVariant, source,
                                      TextureFlags::FromMemory, false);
    EXPECT_EQ(acquire_relative_texture("model.glb_embed_2.png", dir.c_str(), false), late);
    EXPECT_EQ(acquire_relative_texture("model.glb_embed_2.png", dir.c_str(), true), late);
}

// The decoding choices name a texture's variant; none leaves the plain name.
// Whether an importer's texture name names a texture to load, as
// acquire_relative_texture would find it, without acquiring anything.
// Looking up a name that names nothing leaves nothing behind in the string
// cache.
TEST_F(TextureAssetTest, RelativeTextureNamesAreLookedForAsTheyWouldBeAcquired) {
    const std::string dir = temp_dir();
    write_ramp_png("textures/wood #1.png", 2, 2);
    const u32 held = Singleton<StringCache>::get()->size();
    EXPECT_TRUE(relative_texture_named("textures/wood #1.png", dir.c_str()));
    EXPECT_TRUE(relative_texture_named("textures\\wood #1.png", (dir + "/").c_str()));
    EXPECT_TRUE(relative_texture_named((dir + "/textures/wood #1.png").c_str(), "/nowhere"));
    EXPECT_FALSE(relative_texture_named("textures/wood", dir.c_str()));
    EXPECT_FALSE(relative_texture_named("textures", dir.c_str()));  // a folder
    EXPECT_FALSE(relative_texture_named("", dir.c_str()));
    EXPECT_FALSE(relative_texture_named(nullptr, dir.c_str()));
    EXPECT_EQ(Singleton<StringCache>::get()->size(), held);
    EXPECT_EQ(record(make_asset_id((dir + "/textures/wood #1.png").c_str(), EAssetType::Texture, kNoVariant)).type,
              EAssetType::Unknown);
    // Registered from memory under the name, in either colour space.
    std::string bytes = png_bytes(1, 1, {rgba(1, 2, 3, 4)});
    const AssetBlob source{u32(bytes.size()), reinterpret_cast<u8*>(bytes.data())};
    EXPECT_FALSE(relative_texture_named("model.glb_embed_0.png", dir.c_str()));
    const AssetId srgb = db().acquire("model.glb_embed_0.png", EAssetType::Texture, texture_variant(TextureFlags::Srgb),
                                      source, TextureFlags::FromMemory | TextureFlags::Srgb, false);
    EXPECT_TRUE(relative_texture_named("model.glb_embed_0.png", dir.c_str()));
    EXPECT_EQ(record(srgb).status, EAssetStatus::Created);
    db().release(srgb, true);
    clear_log();
}

// Of the readings of a texture name (prefixes of it, the longest first), the
// first that relative_texture_named finds, looked for together.
TEST_F(TextureAssetTest, TheFirstReadingThatNamesATextureIsFound) {
    const std::string dir = temp_dir();
    write_ramp_png("wood #1.png", 1, 1);
    write_ramp_png("wood.png", 1, 1);
    write_ramp_png("textures/wood #1.png", 1, 1);
    std::string bytes = png_bytes(1, 1, {rgba(1, 2, 3, 4)});
    const AssetId memory = db().acquire("model.glb_embed_0.png", EAssetType::Texture, kNoVariant,
                                        AssetBlob{u32(bytes.size()), reinterpret_cast<u8*>(bytes.data())},
                                        TextureFlags::FromMemory, false);
    const struct Case {
        std::vector<std::string> readings;
        size_t first;
    } cases[] = {
        {{"wood #1.png # note", "wood #1.png", "wood"}, 1},
        {{"wood.png #1 #2", "wood.png #1", "wood.png"}, 2},
        {{"textures/wood #1.png #x", "textures/wood #1.png", "textures/wood"}, 1},
        {{"textures\\wood #1.png #x", "textures\\wood #1.png"}, 1},
        {{"./textures//wood #1.png #x", "./textures//wood #1.png"}, 1},
        {{"textures/../wood.png #x", "textures/../wood.png"}, 1},
        // A "." at the end is left out of the joined name, a '/' is not.
        {{"wood.png/. #x", "wood.png/."}, 1},
        {{"wood.png/ #x", "wood.png/"}, 2},
        {{". #x", "."}, 2},
        {{"wood.png/x #/x #", "wood.png/x #/x", "wood.png/x"}, 3},
        {{dir + "/wood.png # x", dir + "/wood.png"}, 1},
        {{"model.glb_embed_0.png # x", "model.glb_embed_0.png"}, 1},
        {{"nothing # a # b", "nothing # a", "nothing"}, 3},
    };
    const u32 held = Singleton<StringCache>::get()->size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readings[0]);
        const std::vector<std::string_view> readings(c.readings.begin(), c.readings.end());
        size_t one = 0;
        while (one < readings.size() && !relative_texture_named(c.readings[one].c_str(), dir.c_str())) ++one;
        EXPECT_EQ(one, c.first);
        EXPECT_EQ(first_relative_texture_named(readings, dir.c_str()), c.first);
    }
    EXPECT_EQ(Singleton<StringCache>::get()->size(), held);
    db().release(memory, true);
}

TEST_F(TextureAssetTest, DecodingChoicesAreTheVariantOfATexture) {
    const struct {
        u32 flags;
        i32 variant;
    } cases[] = {
        {0, kNoVariant},
        {TextureFlags::GenerateMips, kNoVariant},
        {TextureFlags::FromMemory, kNoVariant},
        {TextureFlags::Srgb, 4},
        {TextureFlags::NoMips, 2},
        {TextureFlags::Srgb | TextureFlags::NoMips | TextureFlags::FromMemory, 6},
    };
    for (const auto& c : cases) EXPECT_EQ(texture_variant(c.flags), c.variant) << c.flags;
}

}  // namespace
