// The scene's material records: packing, pairs of material and override with
// their dense indices, the override rules, the per-frame refresh, and (with
// the light records) what the shaders' accessors decode from the GPU copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "assetdb/asset_db.h"
#include "core/math/half.h"
#include "core/memory_globals.h"
#include "graphics/shader_library.h"
#include "rendering/scene_instance.h"
#include "rendering/scene_lights.h"
#include "rendering/scene_materials.h"
#include "scene_records_support.h"

namespace {

// FNV-1a over the eight bytes of v, lowest byte first; it restates the pair-key formula
// independently of the code under test.
u64 fnv1a(u64 v) {
    u64 h = 0xCBF29CE484222325ull;
    for (int i = 0; i < 8; ++i) {
        h ^= (v >> (8 * i)) & 0xFF;
        h *= 0x100000001B3ull;
    }
    return h;
}

// Each test gets the asset database and texture registry from SceneRecordsTest and a fresh
// SceneMaterials whose default sampler is registered before any material, so it holds sampler
// index 0.
class SceneMaterialsTest : public SceneRecordsTest {
protected:
    void SetUp() override {
        SceneRecordsTest::SetUp();
        if (HasFatalFailure()) return;
        mDefaultSampler = db().acquire("default_sampler", EAssetType::Sampler, -1, AssetBlob{}, 0, true);
        // The rendering scene registers its default sampler first.
        ASSERT_EQ(textures().add_sampler(mDefaultSampler), 0u);
        // Records whose material names no sampler, and the default records given for missing
        // materials, read sampler index 0.
        mMaterials.set_default_sampler(mDefaultSampler);
    }

    // A Ready material asset whose payload is data (kept by the fixture).
    AssetId material(const char* name, const MaterialData& data) {
        // A deque keeps earlier entries in place when one is appended, so each blob pointer handed
        // to the database stays valid; the refresh test edits the last entry in place and expects
        // update to see the change.
        mData.push_back(data);
        return db().acquire(name, EAssetType::Material, -1,
                            AssetBlob{u32(sizeof(MaterialData)), reinterpret_cast<u8*>(&mData.back())}, 0, true);
    }
    // data() is indexed by the dense index that add returns.
    const GpuMaterial& record(u32 index) { return mMaterials.data()[index]; }

    SceneMaterials mMaterials{memory_globals::default_allocator()};
    std::deque<MaterialData> mData;
    AssetId mDefaultSampler = 0;
};

TEST_F(SceneMaterialsTest, PacksValuesAtTheirByteOffsets) {
    MaterialData m;
    m.opacity = EMaterialOpacity::Transparent;
    m.sidedness = EMaterialSidedness::Double;
    m.normalMode = ENormalMode::Off;
    m.features = EMaterialFeatures::Anisotropy;
    m.albedoColor = float4(1.0f, 0.5f, 0.0f, 1.0f);
    m.emission = float3(3.0f, 2.0f, 1.0f);
    m.perceptualRoughness = 0.5f;
    m.metalness = 1.0f;
    m.cutOff = 0.25f;
    m.anisotropy = 0.0f;
    m.uvScale = float2(2.0f, 4.0f);
    const u32 index = mMaterials.add(material("plastic", m), 0, textures());
    ASSERT_EQ(index, 0u);
    // The record is read as raw little-endian bytes: flags word at 0, albedo RGBA8 at 4, emission
    // floats at 8 to 19, four factor bytes at 20 to 23, four texture indices at 28 to 43, sampler
    // index at 44, uv scale floats at 48 and 52.
    const u8* b = reinterpret_cast<const u8*>(&record(0));
    u32 word;
    std::memcpy(&word, b, 4);
    // The four chosen enum values combine into this one flags word, one of them as the value 2
    // shifted left by 3.
    EXPECT_EQ(word, 0x1u | 0x4u | (2u << 3) | 0x20u);
    EXPECT_EQ(b[4], 255);  // albedo, red first
    // 0.5 × 255 = 127.5 is stored as 127, so the conversion truncates.
    EXPECT_EQ(b[5], 127);
    EXPECT_EQ(b[6], 0);
    EXPECT_EQ(b[7], 255);
    f32 f;
    std::memcpy(&f, b + 8, 4);
    EXPECT_EQ(f, 3.0f);
    std::memcpy(&f, b + 16, 4);
    EXPECT_EQ(f, 1.0f);
    // Factor bytes in order roughness, metalness, cut-off, anisotropy: 0.5 → 127, 1 → 255, 0.25 ×
    // 255 = 63.75 → 63.
    EXPECT_EQ(b[20], 127);
    EXPECT_EQ(b[21], 255);
    EXPECT_EQ(b[22], 63);
    // Anisotropy maps [-1, 1] onto [0, 255]: (0 + 1) / 2 × 255 = 127.5 → 127.
    EXPECT_EQ(b[23], 127);  // anisotropy 0
    for (size_t o = 24; o < 28; ++o) EXPECT_EQ(b[o], 0);
    // 0xFFFFFFFF in each of the four texture indices means no texture.
    for (size_t o = 28; o < 44; ++o) EXPECT_EQ(b[o], 0xFF) << "no textures: " << o;
    std::memcpy(&word, b + 44, 4);
    EXPECT_EQ(word, 0u) << "the default sampler's index";
    // The uv scale's y lies at 52; x (2.0) at 48 is not checked here.
    std::memcpy(&f, b + 52, 4);
    EXPECT_EQ(f, 4.0f);
    for (size_t o = 56; o < 64; ++o) EXPECT_EQ(b[o], 0);

    struct Case {
        f32 anisotropy;
        u8 byte;
    };
    // NaN (which a glTF strength may bring with the feature) is anisotropy 0.
    const Case cases[] = {{-1.0f, 0},  {0.0f, 127}, {1.0f, 255}, {-3.0f, 0},
                          {2.0f, 255}, {0.5f, 191}, {std::nanf(""), 127}};
    for (const Case& c : cases) {
        MaterialData a;
        a.anisotropy = c.anisotropy;
        GpuMaterial g = {};
        GpuMaterial::pack_values(a, g);
        // The anisotropy byte is the top byte of the factors word.
        EXPECT_EQ(g.factors >> 24, c.byte) << c.anisotropy;
    }
    // Factors and colours outside [0, 1] saturate rather than wrap.
    MaterialData bright;
    bright.albedoColor = float4(1.5f, -0.5f, 2.0f, 1.0f);
    bright.perceptualRoughness = 1.2f;
    GpuMaterial g = {};
    GpuMaterial::pack_values(bright, g);
    // Red sits in the word's lowest byte: red 1.5 → FF, green -0.5 → 00, blue 2 → FF, alpha 1 → FF
    // gives 0xFFFF00FF.
    EXPECT_EQ(g.albedoColor, 0xFFFF00FFu);
    // Roughness 1.2 clamps to 255 in the lowest byte of factors.
    EXPECT_EQ(g.factors & 0xFF, 255u);
}

TEST_F(SceneMaterialsTest, PairsShareRecordsAndOverridesLayTheirSelectedFieldsOver) {
    MaterialData base;
    base.albedoTexture = 0x500;
    base.normalTexture = 0x600;
    base.metalness = 0.25f;
    const AssetId a = material("a", base);
    const AssetId b = material("b", MaterialData());
    MaterialData colourOnly;
    colourOnly.properties = u32(EMaterialProperty::AlbedoColor);
    colourOnly.albedoColor = float4(0.0f, 1.0f, 0.0f, 1.0f);
    colourOnly.perceptualRoughness = 0.0f;  // not selected: ignored
    const AssetId red = material("override_colour", colourOnly);
    MaterialData textured;
    textured.properties = u32(EMaterialProperty::ArmTexture) | u32(EMaterialProperty::EmissionTexture) |
                          u32(EMaterialProperty::Sampler);
    textured.armTexture = 0x700;
    textured.emissionTexture = 0x800;
    textured.sampler = 0x900;
    const AssetId tex = material("override_textures", textured);

    // Two instances of one mesh without override share the records; an
    // override makes new ones.
    EXPECT_EQ(mMaterials.add(a, 0, textures()), 0u);
    EXPECT_EQ(mMaterials.add(b, 0, textures()), 1u);
    EXPECT_EQ(mMaterials.add(a, 0, textures()), 0u);
    EXPECT_EQ(mMaterials.add(b, 0, textures()), 1u);
    EXPECT_EQ(mMaterials.add(a, red, textures()), 2u);
    EXPECT_EQ(mMaterials.add(b, red, textures()), 3u);
    EXPECT_EQ(mMaterials.add(a, tex, textures()), 4u);
    EXPECT_EQ(mMaterials.count(), 5u);
    // mIndices holds one entry per distinct pair: five for seven calls to add.
    EXPECT_EQ(mMaterials.mIndices.size(), 5u);
    EXPECT_EQ(material_pair_key(a, red), hash_combine(u64(a), u64(red)));
    // The key as the formula states it.
    const u64 K = 0x9E3779B97F4A7C15ull;
    // With h = fnv1a(a) + K, the key is h XOR (fnv1a(red) + K + (h << 6) + (h >> 2)).
    const u64 h = fnv1a(a) + K;
    EXPECT_EQ(material_pair_key(a, red), h ^ (fnv1a(red) + K + (h << 6) + (h >> 2)));

    // The colour override differs from its base only in bytes 4-7.
    GpuMaterial expected = record(0);
    expected.albedoColor = 0xFF00FF00u;
    EXPECT_EQ(std::memcmp(&record(2), &expected, sizeof(GpuMaterial)), 0);

    // Textures: dense in first registration, shared between records.
    EXPECT_EQ(record(0).albedoTexture, 0u);
    EXPECT_EQ(record(0).normalTexture, 1u);
    EXPECT_EQ(record(0).armTexture, 0xFFFFFFFFu);
    EXPECT_EQ(record(4).albedoTexture, 0u);
    EXPECT_EQ(record(4).armTexture, 2u);
    EXPECT_EQ(record(4).emissionTexture, 3u);
    // The override's sampler 0x900 is registered after the default sampler, so it gets index 1.
    EXPECT_EQ(record(4).sampler, 1u);
    // An ARM texture without metalness means full metalness; an emission
    // texture without emission means white.
    EXPECT_EQ((record(4).factors >> 8) & 0xFF, 255u);
    EXPECT_EQ(record(4).emission.x, 1.0f);
    EXPECT_EQ(record(4).emission.z, 1.0f);
    // Record 0 has no ARM texture, so its metalness 0.25 stays as 0.25 × 255 = 63.75 → 63.
    EXPECT_EQ((record(0).factors >> 8) & 0xFF, 63u);
    EXPECT_TRUE(reported().empty());
}

TEST_F(SceneMaterialsTest, RefreshRewritesValuesInPlaceAndKeepsTheTextures) {
    MaterialData m;
    m.albedoTexture = 0x500;
    const AssetId id = material("live", m);
    ASSERT_EQ(mMaterials.add(id, 0, textures()), 0u);
    // A reference into the fixture's deque: the edits below change the asset's payload after add
    // has run.
    MaterialData& live = mData.back();
    live.albedoColor = float4(0.0f, 0.0f, 1.0f, 1.0f);
    live.albedoTexture = 0x501;  // textures cannot change while a scene is loaded
    live.sampler = 0x42;
    live.clipping = EMaterialClipping::On;
    // update rewrites the record at the index the pair already has.
    mMaterials.update(id, 0, textures());
    EXPECT_EQ(record(0).albedoColor, 0xFFFF0000u);
    EXPECT_EQ(record(0).flags, GpuMaterial::kClippingBit);
    // Although the payload now names 0x501, the record keeps albedo index 0 and no second 2D
    // texture is registered.
    EXPECT_EQ(record(0).albedoTexture, 0u);
    EXPECT_EQ(textures().registered_2d().size(), 1u);
    // The sampler, unlike the textures, is resolved again: 0x42 is registered after the default
    // and gets index 1.
    EXPECT_EQ(record(0).sampler, 1u);
    // A pair never added is ignored.
    mMaterials.update(id, id, textures());
    EXPECT_EQ(mMaterials.count(), 1u);
    // clear drops every pair, so find returns kNoIndex and the next add starts again at index 0.
    mMaterials.clear();
    EXPECT_EQ(mMaterials.find(id, 0), SceneMaterials::kNoIndex);
    EXPECT_EQ(mMaterials.add(id, 0, textures()), 0u);
}

TEST_F(SceneMaterialsTest, MissingMaterialsAreReportedAndGiveTheDefaults) {
    const AssetId base = material("base", MaterialData());
    const AssetId absent = 0x12345;  // no record
    // An unknown id still gets a record, index 0, and one error line.
    EXPECT_EQ(mMaterials.add(absent, 0, textures()), 0u);
    EXPECT_EQ(count("Rendering Scene: Failed to fetch material."), 1u);
    // With the base found and the override missing, the pair gets record 1 and a different error
    // line.
    EXPECT_EQ(mMaterials.add(base, absent, textures()), 1u);
    EXPECT_EQ(count("Rendering Scene: Failed to query material override"), 1u);
    // Both read like the default material: white, rough, the default sampler.
    GpuMaterial defaults = {};
    GpuMaterial::pack_values(MaterialData(), defaults);
    for (u32 i : {0u, 1u}) {
        EXPECT_EQ(record(i).albedoColor, 0xFFFFFFFFu);
        EXPECT_EQ(record(i).factors, defaults.factors);
        EXPECT_EQ(record(i).sampler, 0u);
        EXPECT_EQ(record(i).albedoTexture, 0xFFFFFFFFu);
    }
    // Id 0 names no material (a dynamic mesh without override): the defaults, silently.
    EXPECT_EQ(mMaterials.add(0, 0, textures()), 2u);
    EXPECT_EQ(record(2).albedoColor, 0xFFFFFFFFu);
    EXPECT_EQ(count("Rendering Scene: Failed to fetch material."), 1u);
}

// Upload buffers bound as storage for the probe.
GraphicsBuffer* records_buffer(Device* device, const void* data, u64 bytes, const char* name) {
    // Returns null without uploading when creation fails; the caller binds the result as it is.
    GraphicsBuffer* buffer = gfx::create_graphics_buffer(device, bytes, 4, EGraphicsBufferType::Upload, 0, name);
    if (buffer) gfx::graphics_buffer_upload(buffer, data, bytes, 0);
    return buffer;
}

f32 as_f32(const u8* at) {
    f32 v;
    std::memcpy(&v, at, 4);
    return v;
}
u32 as_u32(const u8* at) {
    u32 v;
    std::memcpy(&v, at, 4);
    return v;
}

TEST_F(SceneRecordsGpuTest, TheShadersAccessorsReadTheRecordsAsTheCpuWroteThem) {
    SceneLights lights(memory_globals::default_allocator());
    lights.init(mDevice);
    SceneMaterials materials(memory_globals::default_allocator());

    // Each field gets a distinct value so that the probe's output words can be told apart.
    RuntimeLight spot{0, LightAsset()};
    spot.asset.type = ELightType::Spot;
    spot.asset.color = float3(1.0f, 0.5f, 0.25f);
    spot.asset.intensity = 2.0f;
    spot.asset.shadow = true;
    spot.asset.data.spot.position = float3(1.0f, 2.0f, 3.0f);
    spot.asset.data.spot.direction = float3(0.0f, -1.0f, 0.0f);
    spot.asset.data.spot.range = 9.0f;
    spot.asset.data.spot.innerAngle = 30.0f;
    spot.asset.data.spot.outerAngle = 45.0f;
    RuntimeEnvironmentMap env{0, EnvironmentMapAsset()};
    env.asset.rotation = 1.5f;
    env.asset.multiplier = 0.75f;
    env.asset.tint = float3(1.0f, 0.0f, 0.5f);
    env.asset.parallax = EEnvMapParallax::Box;
    env.asset.parallaxBoxExtent = float3(1.0f, 2.0f, 3.0f);
    env.asset.parallaxBoxCaptureOrigin = float3(4.0f, 5.0f, 6.0f);
    env.asset.parallaxBoxWorldPosition = float3(7.0f, 8.0f, 9.0f);
    env.asset.texture = ibl_asset("ibl_probe");
    const RuntimeLight* lp[] = {&spot};
    const RuntimeEnvironmentMap* ep[] = {&env};
    lights.set(lp, 1, ep, 1, textures());
    // Coefficients that are normal halves (the test ibl's bytes are not).
    u16 sh[27];
    for (u32 k = 0; k < 27; ++k) sh[k] = float_to_half(0.5f * f32(k) + 0.25f);
    // Written after set, over the env map record's 27 coefficients.
    std::memcpy(lights.mEnvMaps[0].sh, sh, sizeof(sh));

    MaterialData m;
    m.clipping = EMaterialClipping::On;
    m.normalMode = ENormalMode::Mirror;
    m.albedoColor = float4(1.0f, 0.5f, 0.0f, 1.0f);
    m.emission = float3(0.5f, 0.25f, 2.0f);
    m.anisotropy = -1.0f;
    m.uvScale = float2(3.0f, 0.5f);
    m.armTexture = 0x77;
    MaterialData data = m;
    const AssetId id = db().acquire("probe_material", EAssetType::Material, -1,
                                    AssetBlob{u32(sizeof(MaterialData)), reinterpret_cast<u8*>(&data)}, 0, true);
    ASSERT_EQ(materials.add(id, 0, textures()), 0u);

    // The lights are uploaded and waited on before the probe reads their buffers.
    begin();
    lights.upload(mCmd);
    submit_and_wait();
    // Holds one record, copied from the CPU record as add left it.
    GraphicsBuffer* materialBuffer = records_buffer(mDevice, materials.data(), sizeof(GpuMaterial), "Materials");
    // Result words: 16 for the light, 32 for the env map, 24 for the material, starting at bytes
    // 0, 64 and 192.
    constexpr u32 kWords = 16 + 32 + 24;
    GraphicsBuffer* results =
        gfx::create_graphics_buffer(mDevice, kWords * 4, 4, EGraphicsBufferType::Default, 0, "results");

    ShaderLibrary library(memory_globals::default_allocator());
    library.set_root_path(KIV_RENDERING_TEST_SHADERS_DIR);
    library.load();
    // Slot 10 of the test shader library holds the probe, which reads the three record buffers and
    // writes what their accessors decode into the result buffer.
    ComputeShader* probe = gfx::create_compute_shader(mDevice, library.get_shader(10));
    ASSERT_NE(probe, nullptr);
    u32 push[16] = {1, 1, 1};
    begin();
    gfx::cmdb_set_compute_shader_push_constants(mCmd, probe, push);
    gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_LightBuffer", lights.lights_buffer());
    gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_EnvMapDataBuffer", lights.env_maps_buffer());
    gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_MaterialBuffer", materialBuffer);
    gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_ResultBufferRW", results);
    gfx::cmdb_dispatch(mCmd, probe, 1, 1, 1, true);
    // The barrier comes before the results are read back to the CPU.
    gfx::cmdb_barrier_graphics_buffer(mCmd, results);
    submit_and_wait();
    const std::vector<u8> out = read_device_buffer(results, kWords * 4);
    ASSERT_EQ(out.size(), kWords * 4u);
    const u8* L = out.data();
    EXPECT_EQ(as_u32(L + 0), 2u);
    EXPECT_EQ(as_u32(L + 4), 1u);
    // Words 2 to 4 are colour times intensity: (1, 0.5, 0.25) × 2 = (2, 1, 0.5); then come
    // direction, position and range.
    const f32 light[] = {2.0f, 1.0f, 0.5f, 0.0f, -1.0f, 0.0f, 1.0f, 2.0f, 3.0f, 9.0f};
    for (u32 i = 0; i < 10; ++i) EXPECT_EQ(as_f32(L + 8 + 4 * i), light[i]) << "light word " << i + 2;
    // The angles come back in radians: 30° → 0.5235988, 45° → 0.7853982.
    EXPECT_FLOAT_EQ(as_f32(L + 48), 0.5235988f);
    EXPECT_FLOAT_EQ(as_f32(L + 52), 0.7853982f);

    const u8* E = L + 16 * 4;
    EXPECT_EQ(as_f32(E + 0), 0.75f);
    // The rotation passes through half precision, so 1.5 is expected after a round trip through
    // half.
    EXPECT_EQ(as_f32(E + 4), half_to_float(float_to_half(1.5f)));
    EXPECT_EQ(as_f32(E + 8), 1.0f);
    EXPECT_EQ(as_f32(E + 12), 0.0f);
    // The tint's z of 0.5 is held in 8 bits and decodes to 127/255.
    EXPECT_FLOAT_EQ(as_f32(E + 16), 127.0f / 255.0f);
    EXPECT_EQ(as_u32(E + 20), 1u);
    const GpuEnvMap& e = lights.env_maps()[0];
    EXPECT_EQ(as_u32(E + 24), e.radianceTexture);
    EXPECT_EQ(as_u32(E + 28), e.prefilteredTexture);
    EXPECT_EQ(as_u32(E + 32), e.cdfSlot);
    EXPECT_EQ(as_u32(E + 36), e.sampler);
    EXPECT_NE(e.sampler, SceneLights::kNoIndex);
    // Words 10 to 18: box extent, capture origin and world position, which hold 1 to 9 in turn.
    for (u32 i = 0; i < 9; ++i) EXPECT_EQ(as_f32(E + 40 + 4 * i), f32(i + 1)) << "box word " << i;
    // The first three coefficients and the three at indices 24 to 26 read back as written.
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(as_f32(E + 76 + 4 * i), 0.5f * f32(i) + 0.25f) << i;
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(as_f32(E + 88 + 4 * i), 0.5f * f32(24 + i) + 0.25f) << i;

    const u8* M = E + 32 * 4;
    EXPECT_EQ(as_u32(M + 0), GpuMaterial::kClippingBit);
    EXPECT_EQ(as_u32(M + 4), 1u);  // mirror
    EXPECT_EQ(as_f32(M + 8), 1.0f);
    // Albedo green 0.5 was packed to 127 and decodes to 127/255; red is 1, blue 0, alpha 1.
    EXPECT_FLOAT_EQ(as_f32(M + 12), 127.0f / 255.0f);
    EXPECT_EQ(as_f32(M + 16), 0.0f);
    EXPECT_EQ(as_f32(M + 20), 1.0f);
    EXPECT_EQ(as_f32(M + 24), 0.5f);
    EXPECT_EQ(as_f32(M + 28), 0.25f);
    EXPECT_EQ(as_f32(M + 32), 2.0f);
    EXPECT_EQ(as_f32(M + 36), 1.0f);  // roughness
    EXPECT_EQ(as_f32(M + 40), 0.0f);  // metalness
    EXPECT_FLOAT_EQ(as_f32(M + 44), 127.0f / 255.0f);
    // The anisotropy byte 0 decodes back to exactly -1.
    EXPECT_EQ(as_f32(M + 48), -1.0f);  // anisotropy
    EXPECT_EQ(as_u32(M + 52), 0xFFFFFFFFu);
    // The registered ARM index reaches the shader; the other three texture words read no texture.
    EXPECT_EQ(as_u32(M + 56), materials.data()[0].armTexture);
    EXPECT_NE(materials.data()[0].armTexture, 0xFFFFFFFFu);
    EXPECT_EQ(as_u32(M + 60), 0xFFFFFFFFu);
    EXPECT_EQ(as_u32(M + 64), 0xFFFFFFFFu);
    EXPECT_EQ(as_u32(M + 68), materials.data()[0].sampler);
    // The uv scale (3, 0.5) decodes from its two floats unchanged.
    EXPECT_EQ(as_f32(M + 72), 3.0f);
    EXPECT_EQ(as_f32(M + 76), 0.5f);

    gfx::destroy_compute_shader(probe);
    gfx::destroy_graphics_buffer(results);
    gfx::destroy_graphics_buffer(materialBuffer);
    lights.release();
    EXPECT_TRUE(validation_errors().empty());
}

}  // namespace
