// The scene's light and environment-map records: packing per light kind, the
// environment maps' textures from their ibl assets, and the staged upload with
// its buffer sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "asset_model/scene_json.h"
#include "assetdb/asset_db.h"
#include "assetdb/ibl_asset.h"
#include "assetdb/material_loader.h"
#include "assetdb/sampler_loader.h"
#include "assetdb/scene_loader.h"
#include "core/math/half.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "rendering/scene_instance.h"
#include "rendering/scene_lights.h"
#include "rendering/scene_materials.h"
#include "rendering/texture_manager.h"
#include "rendering_test_support.h"
#include "scene_records_support.h"

namespace {

// Reads the 4 bytes at a byte offset through memcpy, so the tests check each record by its byte
// layout and not by its field names; a changed field order or size shows up here first.
f32 f32_at(const void* record, size_t offset) {
    f32 v;
    std::memcpy(&v, static_cast<const u8*>(record) + offset, 4);
    return v;
}
u32 u32_at(const void* record, size_t offset) {
    u32 v;
    std::memcpy(&v, static_cast<const u8*>(record) + offset, 4);
    return v;
}
u16 u16_at(const void* record, size_t offset) {
    u16 v;
    std::memcpy(&v, static_cast<const u8*>(record) + offset, 2);
    return v;
}

// The fixed colour and intensity give a radiance of colour times intensity, (1, 0.5, 0.25) * 4 =
// (4, 2, 1). The tests below look for these numbers in the packed records.
LightAsset light_of(ELightType type) {
    LightAsset light;
    light.type = type;
    light.color = float3(1.0f, 0.5f, 0.25f);
    light.intensity = 4.0f;
    light.shadow = false;  // on in a new light
    return light;
}

// Lights and environment maps in the CPU-side asset database (ibl assets made
// by scene_records_support's stage).
class SceneLightsTest : public SceneRecordsTest {
protected:
    // mLights is released before the base fixture tears down, so the references it holds in the
    // asset database, such as the sampler checked at the end of the ibl test, are dropped while
    // that database still exists.
    void TearDown() override {
        mLights.release();
        SceneRecordsTest::TearDown();
    }
    // Wraps each asset in a runtime record with id 0 and keeps the records in member vectors, so
    // they outlive the call that packs them.
    void set(const std::vector<LightAsset>& lights, const std::vector<EnvironmentMapAsset>& envMaps) {
        mRuntimeLights.clear();
        mRuntimeEnvMaps.clear();
        for (const LightAsset& l : lights) mRuntimeLights.push_back(RuntimeLight{0, l});
        for (const EnvironmentMapAsset& e : envMaps) mRuntimeEnvMaps.push_back(RuntimeEnvironmentMap{0, e});
        std::vector<const RuntimeLight*> lp;
        std::vector<const RuntimeEnvironmentMap*> ep;
        // The pointers are taken only after every push_back has finished, so no vector growth can
        // leave one dangling.
        for (const RuntimeLight& l : mRuntimeLights) lp.push_back(&l);
        for (const RuntimeEnvironmentMap& e : mRuntimeEnvMaps) ep.push_back(&e);
        mLights.set(lp.data(), u32(lp.size()), ep.data(), u32(ep.size()), textures());
    }

    SceneLights mLights{memory_globals::default_allocator()};
    std::vector<RuntimeLight> mRuntimeLights;
    std::vector<RuntimeEnvironmentMap> mRuntimeEnvMaps;
};

TEST_F(SceneLightsTest, LightRecordsByKindAtTheirByteOffsets) {
    LightAsset directional = light_of(ELightType::Directional);
    directional.data.directional.direction = float3(0.0f, -2.0f, 0.0f);
    directional.shadow = true;
    LightAsset point = light_of(ELightType::Point);
    point.unit = ELightUnit::Lumen;  // not applied: the same radiance as any other unit
    point.data.point.position = float3(1.0f, 2.0f, 3.0f);
    point.data.point.range = 7.5f;
    LightAsset spot = light_of(ELightType::Spot);
    spot.data.spot.position = float3(-1.0f, 0.0f, 4.0f);
    spot.data.spot.range = 12.0f;
    spot.data.spot.direction = float3(0.0f, 0.0f, -3.0f);
    spot.data.spot.innerAngle = 30.0f;
    spot.data.spot.outerAngle = 45.0f;
    set({directional, point, spot}, {});
    ASSERT_EQ(mLights.light_count(), 3u);
    const GpuLight* r = mLights.lights();

    // The flags word at byte 0 holds the kind, 0 for directional, with the shadow bit ORed on top.
    EXPECT_EQ(u32_at(&r[0], 0), 0u | GpuLight::kShadowBit);
    // Radiance from bytes 4 to 12: (1, 0.5, 0.25) * 4 gives 4, 2 and 1.
    EXPECT_EQ(f32_at(&r[0], 4), 4.0f);
    EXPECT_EQ(f32_at(&r[0], 8), 2.0f);
    EXPECT_EQ(f32_at(&r[0], 12), 1.0f);
    EXPECT_EQ(f32_at(&r[0], 16), 0.0f);  // towards the light: -normalize(direction)
    // The direction (0, -2, 0) normalizes to (0, -1, 0), and negating it gives (0, 1, 0) at bytes
    // 16 to 24.
    EXPECT_EQ(f32_at(&r[0], 20), 1.0f);
    EXPECT_EQ(f32_at(&r[0], 24), 0.0f);

    // Kind 1 is point. Its radiance is still 4, whatever the unit.
    EXPECT_EQ(u32_at(&r[1], 0), 1u);
    EXPECT_EQ(f32_at(&r[1], 4), 4.0f);
    // Position sits at bytes 28 to 36 and range at byte 40, after the direction slot.
    EXPECT_EQ(f32_at(&r[1], 28), 1.0f);
    EXPECT_EQ(f32_at(&r[1], 32), 2.0f);
    EXPECT_EQ(f32_at(&r[1], 36), 3.0f);
    EXPECT_EQ(f32_at(&r[1], 40), 7.5f);

    EXPECT_EQ(u32_at(&r[2], 0), 2u);
    // The spot direction (0, 0, -3) normalizes to (0, 0, -1), so its z at byte 24 is -1. Byte 28
    // is position.x, which is also -1.
    EXPECT_EQ(f32_at(&r[2], 24), -1.0f);  // normalize(spot direction), not negated
    EXPECT_EQ(f32_at(&r[2], 28), -1.0f);
    EXPECT_EQ(f32_at(&r[2], 36), 4.0f);
    EXPECT_EQ(f32_at(&r[2], 40), 12.0f);
    // The cone angles are stored in radians: 30 degrees is pi/6, about 0.5235988, and 45 degrees
    // is pi/4, about 0.7853982.
    EXPECT_FLOAT_EQ(f32_at(&r[2], 44), 0.5235988f);
    EXPECT_FLOAT_EQ(f32_at(&r[2], 48), 0.7853982f);
    // The tail of the record, bytes 52 to 64, stays zero.
    for (size_t o = 52; o < 64; o += 4) EXPECT_EQ(u32_at(&r[2], o), 0u) << o;
    EXPECT_TRUE(reported().empty());
}

TEST_F(SceneLightsTest, AreaAndUnknownKindsKeepTheirSlotAndTheRecordsEarlierContents) {
    LightAsset area = light_of(ELightType::Area);
    area.data.area.position = float3(5.0f, 6.0f, 7.0f);
    LightAsset unknown = light_of(ELightType(4));  // no kind chosen
    LightAsset point = light_of(ELightType::Point);
    point.data.point.range = 3.0f;
    // A point light first, so that the second slot's record holds one when the
    // unknown kind is written over it.
    set({area, point}, {});
    set({area, unknown}, {});
    ASSERT_EQ(mLights.light_count(), 2u);
    EXPECT_EQ(count("Rendering Scene: Light type not supported."), 2u);
    // The area record still gets kind 3 and its position.
    EXPECT_EQ(mLights.lights()[0].flags, 3u);
    EXPECT_EQ(mLights.lights()[0].position.z, 7.0f);
    // The unknown kind writes nothing over the slot's kind or range, so the point light's kind 1
    // and range 3 from the first set remain.
    EXPECT_EQ(mLights.lights()[1].flags & GpuLight::kTypeMask, 1u) << "type bits kept";
    EXPECT_EQ(mLights.lights()[1].range, 3.0f);
    EXPECT_EQ(mLights.lights()[1].radiance.x, 4.0f);

    // The shadow bit follows the light and leaves the type bits alone.
    LightAsset spot = light_of(ELightType::Spot);
    spot.shadow = true;
    set({spot}, {});
    EXPECT_EQ(mLights.lights()[0].flags, 2u | GpuLight::kShadowBit);
    spot.shadow = false;
    set({spot}, {});
    // Clearing the shadow flag and setting again removes the bit. The flags word is rewritten, not
    // ORed into the old value.
    EXPECT_EQ(mLights.lights()[0].flags, 2u);
    // A zero direction gives a zero vector, not NaNs.
    LightAsset still = light_of(ELightType::Directional);
    still.data.directional.direction = float3(0.0f, 0.0f, 0.0f);
    set({still}, {});
    // A zero direction has no length to divide by. The record holds a zero vector instead.
    EXPECT_EQ(float3_length(mLights.lights()[0].direction), 0.0f);
}

TEST_F(SceneLightsTest, EnvironmentMapWithoutTextureKeepsItsValues) {
    EnvironmentMapAsset e;
    e.rotation = 3.1415927f;  // radians, as the scene format stores it
    e.multiplier = 2.5f;
    e.tint = float3(1.0f, 0.5f, 0.0f);
    e.texture = 0;
    set({}, {e});
    ASSERT_EQ(mLights.env_map_count(), 1u);
    const GpuEnvMap* r = mLights.env_maps();
    // The multiplier is stored as a half at byte 0 and the rotation as a half at byte 2.
    EXPECT_EQ(u16_at(r, 0), float_to_half(2.5f));
    EXPECT_EQ(u16_at(r, 2), 0x4248u) << "the half nearest to pi";
    const u8* bytes = reinterpret_cast<const u8*>(r);
    // The tint is packed to unorm8 at bytes 4 to 6: 1 gives 255, 0.5 gives 127 (0.5 * 255 = 127.5,
    // truncated) and 0 gives 0. Byte 7 is the parallax mode, 0 here.
    EXPECT_EQ(bytes[4], 255);
    EXPECT_EQ(bytes[5], 127);
    EXPECT_EQ(bytes[6], 0);
    EXPECT_EQ(bytes[7], 0);
    // Bytes 8 to 24 are four 32-bit index fields, all 0xFF bytes when there is no texture. The
    // broken-asset case below compares these same fields with kNoIndex.
    for (size_t o = 8; o < 24; ++o) EXPECT_EQ(bytes[o], 0xFF) << o;
    // Without a box or an ibl asset, the parallax halves and the coefficient bytes stay zero up to
    // the record's 100 bytes.
    for (size_t o = 24; o < 100; ++o) EXPECT_EQ(bytes[o], 0) << o;
    // With no texture, no sampler is registered.
    EXPECT_EQ(textures().registered_samplers().size(), 0u);
}

TEST_F(SceneLightsTest, TintSaturatesAndBoxParallaxWritesItsVectorsAsHalves) {
    struct Case {
        f32 in;
        u8 out;
    };
    const Case cases[] = {{0.0f, 0}, {0.5f, 127}, {1.0f, 255}, {1.5f, 255}, {2.0f, 255}, {-0.25f, 0}};
    // Values are clamped to [0, 1] before scaling, so 1.5 and 2 give 255 and -0.25 gives 0. 0.5
    // gives 127, not 128.
    for (const Case& c : cases) EXPECT_EQ(pack_unorm8(c.in), c.out) << c.in;
    f32 nan;
    const u32 nanBits = 0x7FC00000u;
    std::memcpy(&nan, &nanBits, 4);
    // A quiet NaN packs to 0.
    EXPECT_EQ(pack_unorm8(nan), 0);

    EnvironmentMapAsset e;
    e.texture = 0;
    e.parallax = EEnvMapParallax::Box;
    e.parallaxBoxExtent = float3(2.0f, 3.0f, 4.0f);
    e.parallaxBoxCaptureOrigin = float3(0.5f, -1.0f, 0.25f);
    e.parallaxBoxWorldPosition = float3(10.0f, 0.0f, -8.0f);
    set({}, {e});
    const GpuEnvMap* r = mLights.env_maps();
    // Byte 7 holds the parallax mode, and 1 stands for Box.
    EXPECT_EQ(reinterpret_cast<const u8*>(r)[7], 1);
    const f32 expected[9] = {2.0f, 3.0f, 4.0f, 0.5f, -1.0f, 0.25f, 10.0f, 0.0f, -8.0f};
    // Nine halves from byte 24: the extent, then the capture origin, then the world position. Each
    // test value is exact in half precision, so the equality holds.
    for (u32 i = 0; i < 9; ++i) EXPECT_EQ(half_to_float(u16_at(r, 24 + 2 * i)), expected[i]) << i;
}

// The box the shaders correct by, judged on the record's halves: an extent
// above 0 on every axis, everything finite and the capture point strictly
// inside the box.
TEST_F(SceneLightsTest, AParallaxBoxCorrectsOnlyWithAFiniteExtentAroundItsCapturePoint) {
    const f32 inf = std::numeric_limits<f32>::infinity(), nan = std::numeric_limits<f32>::quiet_NaN();
    struct Case {
        const char* what;
        float3 extent, capture, centre;
        bool usable;
    };
    // These cases show how the check works. The capture point is measured from the box centre:
    // (0.5, -1, 0.25) is usable around a centre at (10, 0, -8). The extent is a half size per
    // axis: x = 2 with extent 2 lies on the wall. 70000 is above the largest half, 65504.
    const Case cases[] = {
        {"a room", float3(2, 3, 4), float3(0.5f, -1, 0.25f), float3(10, 0, -8), true},
        {"a small box", float3(0.01f, 0.01f, 0.01f), float3(0, 0, 0), float3(0, 0, 0), true},
        {"no height", float3(2, 0, 4), float3(0, 0, 0), float3(0, 0, 0), false},
        {"a negative extent", float3(-2, 3, 4), float3(0, 0, 0), float3(0, 0, 0), false},
        {"an extent past the halves", float3(2, 70000, 4), float3(0, 0, 0), float3(0, 0, 0), false},
        {"an infinite extent", float3(inf, 3, 4), float3(0, 0, 0), float3(0, 0, 0), false},
        {"a NaN extent", float3(2, 3, nan), float3(0, 0, 0), float3(0, 0, 0), false},
        {"the capture point on a wall", float3(2, 3, 4), float3(2, 0, 0), float3(0, 0, 0), false},
        {"the capture point outside", float3(2, 3, 4), float3(0, -5, 0), float3(0, 0, 0), false},
        {"a NaN capture position", float3(2, 3, 4), float3(nan, 0, 0), float3(0, 0, 0), false},
        {"an infinite centre", float3(2, 3, 4), float3(0, 0, 0), float3(0, -inf, 0), false},
    };
    for (const Case& c : cases) {
        EnvironmentMapAsset e;
        e.parallax = EEnvMapParallax::Box;
        e.parallaxBoxExtent = c.extent;
        e.parallaxBoxCaptureOrigin = c.capture;
        e.parallaxBoxWorldPosition = c.centre;
        // box_usable is called on the asset alone, with no record or textures.
        EXPECT_EQ(GpuEnvMap::box_usable(e), c.usable) << c.what;
    }
}

TEST_F(SceneLightsTest, EnvironmentMapTakesItsTexturesTableAndCoefficientsFromTheIblAsset) {
    // init runs here without a device. The linear clamp sampler it uses is still a real asset id,
    // checked below.
    mLights.init(nullptr);
    // That texture takes index 0, so the map's radiance and prefiltered textures get 1 and 2.
    textures().add_texture(0x999);  // an earlier registration: the map's textures come after it
    const AssetId ibl = ibl_asset("ibl_sky");
    EnvironmentMapAsset e;
    e.texture = ibl;
    set({}, {e, e});
    ASSERT_EQ(mLights.env_map_count(), 2u);
    for (u32 i = 0; i < 2; ++i) {
        const GpuEnvMap& r = mLights.env_maps()[i];
        EXPECT_EQ(r.radianceTexture, 1u);
        EXPECT_EQ(r.prefilteredTexture, 2u);
        EXPECT_EQ(r.cdfSlot, 0u);
        EXPECT_EQ(r.sampler, 0u);
        // All 54 coefficient bytes are copied from the ibl asset, which the support stage fills
        // with 1 to 54.
        for (u32 b = 0; b < 54; ++b) ASSERT_EQ(r.sh[b], u8(b + 1)) << b;
    }
    EXPECT_EQ(textures().registered_2d()[1], kIblRadiance);
    EXPECT_EQ(textures().registered_2d()[2], kIblPrefiltered);
    EXPECT_EQ(textures().registered_env_maps()[0], ibl);
    ASSERT_EQ(textures().registered_samplers().size(), 1u);
    // The sampler the records point at is SceneLights' own linear clamp sampler.
    EXPECT_EQ(textures().registered_samplers()[0], mLights.mLinearClampSampler);
    EXPECT_NE(mLights.mLinearClampSampler, 0u);

    // An ibl asset that failed to load reads like a map without textures.
    const AssetId broken = ibl_asset("ibl_broken");
    e.texture = broken;
    set({}, {e});
    // The broken asset leaves the no-index values and zero coefficients, and the load failure is
    // reported once.
    EXPECT_EQ(mLights.env_maps()[0].radianceTexture, SceneLights::kNoIndex);
    EXPECT_EQ(mLights.env_maps()[0].cdfSlot, SceneLights::kNoIndex);
    EXPECT_EQ(mLights.env_maps()[0].sampler, SceneLights::kNoIndex);
    EXPECT_EQ(mLights.env_maps()[0].sh[0], 0);
    EXPECT_EQ(count("Failed to load asset: ibl_broken"), 1u);
    const AssetId sampler = mLights.mLinearClampSampler;
    mLights.release();
    // Release returns the sampler's reference, which brings it to 0.
    EXPECT_EQ(db().get_refcount(sampler), 0);
    EXPECT_EQ(db().get_refcount(ibl), 1);  // the scene's reference, untouched
}

TEST_F(SceneLightsTest, ARuntimeSceneFromAFileBecomesRecords) {
    // Both loaders are needed so that SceneInstance::create can read the scene file and the mesh's
    // override material.
    register_scene_loader();
    register_material_loader();
    mLights.init(nullptr);
    SceneAsset asset(*memory_globals::default_allocator());
    LightAsset spot = light_of(ELightType::Spot);
    // The direction (0, 0, 2) is expected below as z = 1 after normalizing.
    spot.data.spot.direction = float3(0.0f, 0.0f, 2.0f);
    spot.data.spot.innerAngle = 30.0f;
    spot.data.spot.outerAngle = 45.0f;
    asset.lightArray.push_back(spot);
    asset.lightArray.push_back(light_of(ELightType::Point));
    EnvironmentMapAsset sky;
    // The texture is given as a file name. After loading, the registered environment map is an IBL
    // asset.
    sky.texture = string_cache_add("sky.hdr", 0, 0, false);
    sky.multiplier = 2.0f;
    asset.envMapArray.push_back(sky);
    InstanceAsset mesh;  // the mesh has no stages here: Ready without a payload
    mesh.type = EInstanceType::Mesh;
    mesh.data.mesh.uri = string_cache_add("m.glb", 0, 0, false);
    mesh.matOverride.properties = u32(EMaterialProperty::AlbedoColor);
    mesh.matOverride.albedoColor = float4(0.0f, 1.0f, 0.0f, 1.0f);
    asset.instanceArray.push_back(mesh);
    String text(memory_globals::default_allocator());
    ASSERT_TRUE(write_scene_json(asset, text, false));
    TempDir dir;
    dir.write("/scene.json", text.c_str(), text.length());
    SceneInstance* scene =
        SceneInstance::create((dir.path() + "/scene.json").c_str(), memory_globals::default_allocator());
    ASSERT_NE(scene, nullptr);
    struct Release {
        SceneInstance* scene;
        // The destructor destroys the scene on every exit, including a failed ASSERT further down.
        ~Release() { scene->destroy(); }
    } release{scene};

    // This overload reads the lights and maps from the runtime scene itself.
    mLights.set(*scene, textures());
    ASSERT_EQ(mLights.light_count(), 2u);
    EXPECT_EQ(mLights.lights()[0].flags, 2u);
    EXPECT_EQ(mLights.lights()[0].direction.z, 1.0f);
    EXPECT_FLOAT_EQ(mLights.lights()[0].outerAngle, 0.7853982f);
    EXPECT_EQ(mLights.lights()[1].flags, 1u);
    ASSERT_EQ(mLights.env_map_count(), 1u);
    const GpuEnvMap& e = mLights.env_maps()[0];
    EXPECT_EQ(e.multiplier, float_to_half(2.0f));
    // No earlier 2D texture is registered here, so the radiance texture takes index 0 and the
    // prefiltered one index 1.
    EXPECT_EQ(e.radianceTexture, 0u);
    EXPECT_EQ(e.prefilteredTexture, 1u);
    EXPECT_EQ(e.cdfSlot, 0u);
    EXPECT_EQ(e.sampler, 0u);
    // sh[53] is the last of the 54 bytes, 54 by the support's fill.
    EXPECT_EQ(e.sh[53], 54);
    ASSERT_EQ(textures().registered_env_maps().size(), 1u);
    EXPECT_EQ(decode_asset_id(textures().registered_env_maps()[0]).type, EAssetType::IBL);

    // The override material the runtime scene made for the instance, standing
    // as a material of its own (as a dynamic mesh's does).
    ASSERT_EQ(scene->instance_count(), 1u);
    SceneMaterials materials(memory_globals::default_allocator());
    EXPECT_EQ(materials.add(scene->instances()[0]->materialOverride, 0, textures()), 0u);
    // The albedo (0, 1, 0, 1) packs to 0xFF00FF00: red sits in the low byte, then green, blue and
    // alpha.
    EXPECT_EQ(materials.data()[0].albedoColor, 0xFF00FF00u);
    EXPECT_EQ(count("Rendering Scene: Failed to fetch material."), 0u);
}

class SceneLightsGpuTest : public SceneRecordsGpuTest {
protected:
    void TearDown() override {
        mLights.release();
        SceneRecordsGpuTest::TearDown();
    }
    // Light i gets range i + 1 and map i gets multiplier i + 1, so that every record differs and a
    // copy taken from the wrong offset fails the comparison.
    void set_counts(u32 lightCount, u32 envMapCount) {
        mRuntimeLights.clear();
        mRuntimeEnvMaps.clear();
        for (u32 i = 0; i < lightCount; ++i) {
            RuntimeLight l{0, light_of(ELightType::Point)};
            l.asset.data.point.range = f32(i + 1);
            mRuntimeLights.push_back(l);
        }
        for (u32 i = 0; i < envMapCount; ++i) {
            RuntimeEnvironmentMap e{0, EnvironmentMapAsset()};
            e.asset.texture = 0;
            e.asset.multiplier = f32(i + 1);
            mRuntimeEnvMaps.push_back(e);
        }
        std::vector<const RuntimeLight*> lp;
        std::vector<const RuntimeEnvironmentMap*> ep;
        for (const RuntimeLight& l : mRuntimeLights) lp.push_back(&l);
        for (const RuntimeEnvironmentMap& e : mRuntimeEnvMaps) ep.push_back(&e);
        mLights.set(lp.data(), u32(lp.size()), ep.data(), u32(ep.size()), textures());
    }
    // Records the upload, then submits and waits, so that the buffers can be read back straight
    // away.
    void upload() {
        begin();
        mLights.upload(mCmd);
        submit_and_wait();
    }
    // The device buffers hold the records.
    void expect_records_on_gpu() {
        // With a count of 0 there is nothing to compare, even though the buffer itself still
        // exists.
        if (mLights.light_count() > 0) {
            const std::vector<u8> got =
                read_device_buffer(mLights.lights_buffer(), mLights.light_count() * sizeof(GpuLight));
            EXPECT_EQ(std::memcmp(got.data(), mLights.lights(), got.size()), 0);
        }
        if (mLights.env_map_count() > 0) {
            const std::vector<u8> got =
                read_device_buffer(mLights.env_maps_buffer(), mLights.env_map_count() * sizeof(GpuEnvMap));
            EXPECT_EQ(std::memcmp(got.data(), mLights.env_maps(), got.size()), 0);
        }
    }

    SceneLights mLights{memory_globals::default_allocator()};
    std::vector<RuntimeLight> mRuntimeLights;
    std::vector<RuntimeEnvironmentMap> mRuntimeEnvMaps;
};

TEST_F(SceneLightsGpuTest, BufferSizesFollowTheCounts) {
    mLights.init(mDevice);
    struct Case {
        u32 lights, envMaps;
        u32 update, lightsBytes, envMapsBytes;
    };
    // In both staged cases the staging size is the sum of the two capacities: 704 + 300 = 1004 and
    // 512 + 400 = 912. With no records, the buffers keep one record each, 64 and 100 bytes.
    const Case cases[] = {
        {0, 0, 0, 64, 100},        // minimal buffers, no staging
        {3, 1, 1004, 704, 300},    // environment records staged at 192
        {0, 2, 912, 512, 400},     // ... and at 64 without lights
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lights << " lights, " << c.envMaps << " maps");
        // The buffers are dropped before each case, so the sizes depend on that case alone.
        mLights.release_buffers();
        set_counts(c.lights, c.envMaps);
        upload();
        EXPECT_EQ(mLights.mUpdateBufferSize, c.update);
        EXPECT_EQ(mLights.mUpdateBuffer != nullptr, c.update != 0);
        EXPECT_EQ(mLights.mLightsCapacity, c.lightsBytes);
        EXPECT_EQ(mLights.mEnvMapsCapacity, c.envMapsBytes);
        ASSERT_NE(mLights.lights_buffer(), nullptr);
        ASSERT_NE(mLights.env_maps_buffer(), nullptr);
        expect_records_on_gpu();
        if (c.update != 0) {
            // The environment block is staged right after the light records actually written, with
            // at least one light record. With 3 lights it starts at 3 * 64 = 192, not at the
            // 704-byte capacity.
            const u32 envOffset = (c.lights > 0 ? c.lights : 1) * 64;
            const std::vector<u8> staged = read_buffer(mLights.mUpdateBuffer, envOffset + 100);
            EXPECT_EQ(std::memcmp(staged.data() + envOffset, mLights.env_maps(), 100), 0);
        }
    }
    // Same counts again: nothing is recreated.
    GraphicsBuffer* lightsBuffer = mLights.lights_buffer();
    GraphicsBuffer* staging = mLights.mUpdateBuffer;
    // These are the last case's counts again, so both the lights buffer and the staging buffer are
    // reused.
    set_counts(0, 2);
    upload();
    EXPECT_EQ(mLights.lights_buffer(), lightsBuffer);
    EXPECT_EQ(mLights.mUpdateBuffer, staging);
    EXPECT_TRUE(validation_errors().empty());
}

TEST_F(SceneLightsGpuTest, BuffersThatGrewAtDifferentTimesAreNeverCopiedFromPastTheStagingBuffer) {
    mLights.init(mDevice);
    // Many maps first: a large staging buffer and a small "Lights".
    set_counts(0, 20);
    upload();
    // 512 bytes for the minimal lights buffer plus 2200 for 20 maps give 2712.
    EXPECT_EQ(mLights.mUpdateBufferSize, 2712u);
    // Then many lights: the staging buffer is still large enough for both
    // lists, "Lights" grows, and the environment block starts late in it.
    set_counts(30, 1);
    upload();
    // 30 lights and 1 map need 30 * 64 + 100 = 2020 bytes, which fit in 2712, so the staging
    // buffer is kept. The capacities together, 2432 + 2200 = 4632, would not fit, so the copies
    // must be sized by the records and not by the capacities.
    EXPECT_EQ(mLights.mUpdateBufferSize, 2712u);
    EXPECT_EQ(mLights.mLightsCapacity, 2432u);
    EXPECT_EQ(mLights.mEnvMapsCapacity, 2200u);
    expect_records_on_gpu();
    EXPECT_TRUE(validation_errors().empty());
}

}  // namespace
