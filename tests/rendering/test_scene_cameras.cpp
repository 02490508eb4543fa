// The GPU camera record and the scene's camera set: packing, profiles and lens
// distortion, matrices from the packed values, and the two camera buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "asset_model/scene_json.h"
#include "asset_model/camera_profile_json.h"
#include "assetdb/asset_db.h"
#include "assetdb/camera_profile_loader.h"
#include "assetdb/texture_asset.h"
#include "assetdb/texture_loader.h"
#include "assetdb/lens_distortion.h"
#include "assetdb/sampler_loader.h"
#include "assetdb/scene_loader.h"
#include "core/math/half.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "rendering/scene_cameras.h"
#include "rendering/scene_instance.h"
#include "rendering/texture_manager.h"
#include "rendering_test_support.h"

namespace {

// Each packed word holds two half-precision floats, the first value in the low 16 bits and the
// second in the high 16 bits; for nearFar, for example, the near plane sits in the low half and
// the far plane in the high half. The comparisons below round the expected value through
// float_to_half wherever it is not exact in half precision.
f32 lo(u32 word) { return half_to_float(u16(word & 0xFFFF)); }
f32 hi(u32 word) { return half_to_float(u16(word >> 16)); }

// A default-constructed record is checked byte by byte, and the failing byte's offset is printed.
// The build's own defaults therefore come only from build_from_profile.
TEST(GpuCameraTest, UnbuiltRecordIsAllZero) {
    const GpuCamera camera;
    const u8* bytes = reinterpret_cast<const u8*>(&camera);
    for (size_t i = 0; i < sizeof(GpuCamera); ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(GpuCameraTest, PacksTheCameraAndTheProfile) {
    CameraAsset camera;
    camera.resolution = uint2(1920, 1080);
    camera.position = float3(1.25f, -2.0f, 3.0e5f);
    camera.rotation = quaternion(0.0f, 0.38268343f, 0.0f, 0.9238795f);
    camera.spp = 70000;
    camera.denoise = true;
    camera.antiAliasing = EAntiAliasing::SMAA;
    CameraProfileAsset profile;
    profile.lens.chromaticAberration.lateralRScale = 1.5f;
    profile.lens.chromaticAberration.lateralBScale = 0.5f;
    profile.lens.vignette.strength = 0.25f;
    profile.lens.vignette.k1 = 0.125f;
    profile.lens.vignette.k2 = -2.0f;
    profile.lens.vignette.tint = float3(0.75f, 1.0f, 0.5f);
    profile.colorManagement.toneMapper = EToneMapper::ACES_1_3;

    GpuCamera g;
    g.lutTexture = 7;  // not touched by the build
    GpuCamera::build_from_profile(camera, profile, g);
    // Width goes in the low 16 bits and height in the high: 1920 | (1080 << 16) = 70780800. The
    // inverse sizes keep full float precision alongside.
    EXPECT_EQ(g.resolution, 1920u | (1080u << 16));
    EXPECT_EQ(g.get_resolution().x, 1920u);
    EXPECT_EQ(g.invWidth, 1.0f / 1920.0f);
    EXPECT_EQ(g.invHeight, 1.0f / 1080.0f);
    // The low 16 bits of samplesFrame hold the samples. 70000 is clamped rather than wrapped:
    // masking would give 70000 & 0xFFFF = 4464.
    EXPECT_EQ(g.samplesFrame, 65535u) << "samples beyond the record's 16 bits: the most it holds";
    EXPECT_EQ(g.get_samples_per_pixel(), 65535u);
    EXPECT_EQ(g.flags, 1u);
    // The tone mapper takes the bits below bit 3 of modes, and the anti-aliasing mode is shifted
    // above it.
    EXPECT_EQ(g.modes, u32(EToneMapper::ACES_1_3) | (u32(EAntiAliasing::SMAA) << 3));
    EXPECT_EQ(g.get_anti_aliasing(), EAntiAliasing::SMAA);
    // 3.0e5 is beyond the largest half (65504). Only a full float keeps it, so the position is not
    // packed.
    EXPECT_EQ(g.position.z, 3.0e5f) << "the position keeps full precision";
    // 0.1 is not exact in half precision, so the near plane is compared after rounding. 100 is
    // exact and needs no rounding.
    EXPECT_EQ(lo(g.nearFar), half_to_float(float_to_half(0.1f)));
    EXPECT_EQ(hi(g.nearFar), 100.0f);
    // Rotation x and y share one word, and z and w share another. The half rounding is why these
    // four use a 1e-3 tolerance.
    EXPECT_NEAR(hi(g.rotationXY), 0.38268343f, 1e-3f);
    EXPECT_NEAR(hi(g.rotationZW), 0.9238795f, 1e-3f);
    // 1.0471976 is π/3, the default profile's vertical fov. The high half holds the per-pixel
    // spread derived from that fov, the 1920/1080 aspect and the 1080-row height.
    EXPECT_EQ(lo(g.fovSpread), half_to_float(float_to_half(1.0471976f))) << "no distortion: the profile's fov";
    EXPECT_EQ(hi(g.fovSpread),
              half_to_float(float_to_half(pixel_spread_angle(1.0471976f, 1920.0f / 1080.0f, 1080))));
    // 1.5, 0.5, 0.25, 0.75, 1.0 and 0.125 are all exact in half precision, so these checks use
    // plain equality.
    EXPECT_EQ(lo(g.chromaticAberration), 1.5f);
    EXPECT_EQ(hi(g.chromaticAberration), 0.5f);
    EXPECT_EQ(lo(g.sensorVignette), 24.0f);
    EXPECT_EQ(hi(g.sensorVignette), 0.25f);
    EXPECT_EQ(lo(g.vignetteTintRG), 0.75f);
    EXPECT_EQ(hi(g.vignetteTintRG), 1.0f);
    // Tint blue shares a word with vignette k1. k2 has a word to itself, holding its half's bits
    // with the high half zero.
    EXPECT_EQ(lo(g.vignetteTintBK1), 0.5f);
    EXPECT_EQ(hi(g.vignetteTintBK1), 0.125f);
    EXPECT_EQ(g.vignetteK2, u32(float_to_half(-2.0f)));
    // No distortion table and no registered sampler: the table index is -1 and the sampler index
    // is 0.
    EXPECT_EQ(g.distortionLut, -1);
    EXPECT_EQ(g.lutTexture, 7);
    EXPECT_EQ(g.samplerIndex, 0);
    // For the default planes 0.1 and 100, the four values equal 1 - far/near, far/near, (1 -
    // far/near)/far and 1/near, which gives -999, 1000, -9.99 and 10.
    EXPECT_NEAR(g.depthParams.x, -999.0f, 1e-2f);
    EXPECT_NEAR(g.depthParams.y, 1000.0f, 1e-2f);
    EXPECT_NEAR(g.depthParams.z, -9.99f, 1e-4f);
    EXPECT_NEAR(g.depthParams.w, 10.0f, 1e-5f);
    for (u32 word : g.reserved) EXPECT_EQ(word, 0u);

    // The matrices come from the packed (rounded) values.
    const quaternion packed = g.get_rotation();
    // The view is rebuilt with a zero translation, so only the packed rotation enters it. Because
    // memcmp demands identical bits, the build must make its matrices from the rounded fov, near,
    // far and rotation rather than from the camera asset's values.
    const float4x4 view = float4x4_from_trs(float3(0, 0, 0), packed, float3(1, 1, 1));
    const float4x4 projection =
        perspective_projection(g.get_fov(), g.get_near(), g.get_far(), 1920.0f / 1080.0f);
    EXPECT_EQ(std::memcmp(&g.view, &view, sizeof(view)), 0);
    EXPECT_EQ(std::memcmp(&g.projection, &projection, sizeof(projection)), 0);
    // viewProjection is view times projection in that order. Its stored inverse is checked by a
    // product that stays within 1e-3 of the identity.
    const float4x4 vp = float4x4_mul(view, projection);
    EXPECT_EQ(std::memcmp(&g.viewProjection, &vp, sizeof(vp)), 0);
    const float4x4 identity = float4x4_mul(g.viewProjection, g.inverseViewProjection);
    for (u32 r = 0; r < 4; ++r)
        for (u32 c = 0; c < 4; ++c) EXPECT_NEAR(identity.rows[r][c], r == c ? 1.0f : 0.0f, 1e-3f);
}

// The planes keep full precision in the record, usable planes stay as they
// are at any ratio up to 2^104 (at any ratio with an infinite far plane), and
// only unusable ones follow one rule: an infinite far plane for one that is
// not above 0 (nor above 2^-80) or more than 2^104 times the near plane;
// 2^-100 for a near plane above 0 but below it, however small (the smallest
// normal float, a denormal); and the smaller of 0.1 and far / 2^20 for a near
// plane that is not finite, not above 0 or not below the far plane. Every
// record's view-projection can be inverted and puts the near plane at depth 1.
TEST(GpuCameraTest, UsablePlanesStayAndUnusablePlanesFollowOneRule) {
    // Near planes are kept down to 2^-100 (about 7.89e-31). The cases 8.0e-31 and 7.8e-31 fall
    // just on either side of that line.
    const f32 inf = std::numeric_limits<f32>::infinity(), nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 min = std::numeric_limits<f32>::min();
    const f32 smallest = 0x1p-100f;  // the smallest near plane kept
    // An unusable near plane is replaced by far / kNearFraction, capped at 0.1. With the fraction
    // the header names, 2^20, a far plane of 100 gives 9.53674e-05. A far plane of 1.0e6 would
    // give about 0.95, so 0.1 is used instead.
    const f32 fraction = GpuCamera::kNearFraction;
    struct Case {
        f32 nearPlane, farPlane, usedNear, usedFar;
        bool adjusted;
    };
    // The ratio limit 2^104 is about 2.03e31. Times 1e-8 it is about 2.03e23, so a far plane of
    // 2.0e23 stays and 2.1e23 becomes infinite. A near of 0 replaced by 0.1 allows a far plane up
    // to about 2.03e30, so 1.0e31 also becomes infinite. A near raised to 2^-100 allows only about
    // 16, so 1.0e6 becomes infinite.
    const Case cases[] = {
        {0.1f, 100.0f, 0.1f, 100.0f, false},
        {0.1f, 1.0e5f, 0.1f, 1.0e5f, false},       // past the half range
        {1.0e-3f, 1000.0f, 1.0e-3f, 1000.0f, false},  // below the half range's precision
        {0.1f, 1.0e6f, 0.1f, 1.0e6f, false},
        {0.05f, 1.0e5f, 0.05f, 1.0e5f, false},
        {0.1f, 1.0e30f, 0.1f, 1.0e30f, false},
        {1.0e-8f, 2.0e23f, 1.0e-8f, 2.0e23f, false},  // just below 2^104 times the near plane
        {1.0e-8f, 100.0f, 1.0e-8f, 100.0f, false},
        {0.1f, inf, 0.1f, inf, false},
        {1.0e-8f, inf, 1.0e-8f, inf, false},
        {1.0e-30f, inf, 1.0e-30f, inf, false},
        {8.0e-31f, inf, 8.0e-31f, inf, false},  // just above 2^-100
        {smallest, inf, smallest, inf, false},
        {smallest, 0x1p-80f, smallest, 0x1p-80f, false},
        {1.0e-30f, 1.0e-20f, 1.0e-30f, 1.0e-20f, false},
        {1.0e5f, 2.0e36f, 1.0e5f, 2.0e36f, false},
        {1.0f, 1.001f, 1.0f, 1.001f, false},
        // Far planes more than 2^104 times the near plane count as infinite.
        {1.0e-8f, 2.1e23f, 1.0e-8f, inf, true},
        {1.0e-8f, 1.0e30f, 1.0e-8f, inf, true},
        {1.0e5f, 3.0e38f, 1.0e5f, inf, true},
        {0.0f, 1.0e31f, 0.1f, inf, true},  // so does one beyond the near plane that replaces 0
        // Near planes above 0 below 2^-100 render at 2^-100.
        {7.8e-31f, inf, smallest, inf, true},
        {1.0e-35f, inf, smallest, inf, true},
        {1.0e-37f, inf, smallest, inf, true},
        {min, inf, smallest, inf, true},  // the smallest normal float
        {1.0e-40f, inf, smallest, inf, true},  // a denormal
        {min / 2.0f, 1.0e-20f, smallest, 1.0e-20f, true},
        {min, 1.0f, smallest, 1.0f, true},
        {1.0e-35f, 1.0e6f, smallest, inf, true},  // and a far plane too far beyond it
        {1.0e-33f, 1.0e-30f, smallest, inf, true},  // no room below the far plane
        {0.0f, 100.0f, 100.0f / fraction, 100.0f, true},
        {-0.0f, 100.0f, 100.0f / fraction, 100.0f, true},
        {-1.0f, 100.0f, 100.0f / fraction, 100.0f, true},
        {nan, 100.0f, 100.0f / fraction, 100.0f, true},
        {inf, 100.0f, 100.0f / fraction, 100.0f, true},
        {-inf, 100.0f, 100.0f / fraction, 100.0f, true},
        {0.0f, 1.0e6f, 0.1f, 1.0e6f, true},  // never beyond a new camera's near plane
        {5.0f, 2.0f, 2.0f / fraction, 2.0f, true},
        {2.0f, 2.0f, 2.0f / fraction, 2.0f, true},
        {0.0f, inf, 0.1f, inf, true},
        {0.1f, 0.0f, 0.1f, inf, true},
        {0.1f, -5.0f, 0.1f, inf, true},
        {0.1f, nan, 0.1f, inf, true},
        {0.1f, -inf, 0.1f, inf, true},
        {1.0e-37f, 1.0e-36f, smallest, inf, true},
        {0.0f, 0.0f, 0.1f, inf, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nearPlane) + " and " + std::to_string(c.farPlane));
        // The rule is checked twice: directly through usable_planes, then through a full build.
        // That confirms the build uses exactly the planes the rule returns.
        const GpuCamera::Planes p = GpuCamera::usable_planes(c.nearPlane, c.farPlane);
        EXPECT_EQ(p.nearPlane, c.usedNear);
        EXPECT_EQ(p.farPlane, c.usedFar);
        EXPECT_EQ(p.adjusted, c.adjusted);
        CameraAsset camera;
        camera.resolution = uint2(64, 48);
        camera.nearPlane = c.nearPlane;
        camera.farPlane = c.farPlane;
        GpuCamera g;
        GpuCamera::build_from_profile(camera, CameraProfileAsset(), g);
        EXPECT_EQ(g.nearPlane, c.usedNear);
        EXPECT_EQ(g.farPlane, c.usedFar);
        EXPECT_EQ(g.get_near(), c.usedNear);
        EXPECT_EQ(g.get_far(), c.usedFar);
        EXPECT_EQ(lo(g.nearFar), half_to_float(float_to_half(c.usedNear)));
        EXPECT_EQ(hi(g.nearFar), half_to_float(float_to_half(c.usedFar)));
        // depthParams.w is exactly 1/near for every case, including the 2^-100 and replaced near
        // planes.
        EXPECT_EQ(g.depthParams.w, 1.0f / c.usedNear);
        const float4x4 projection = perspective_projection(g.get_fov(), c.usedNear, c.usedFar, 64.0f / 48.0f);
        EXPECT_EQ(std::memcmp(&g.projection, &projection, sizeof(projection)), 0);
        // This only asks that some entry of the inverse be nonzero, as a sign that the inversion
        // produced a matrix.
        bool invertible = false;
        for (u32 r = 0; r < 4; ++r)
            for (u32 k = 0; k < 4; ++k) invertible |= g.inverseViewProjection.rows[r][k] != 0.0f;
        EXPECT_TRUE(invertible);
        // A point at -near on the z axis must land at depth 1 after the divide by w. The tolerance
        // of 1e-6 holds even at the extreme ratios above.
        const float4 onNear = mul_float4_float4x4(float4(0.0f, 0.0f, -c.usedNear, 1.0f), g.viewProjection);
        EXPECT_NEAR(onNear.z / onNear.w, 1.0f, 1e-6f);
        for (u32 word : g.reserved) EXPECT_EQ(word, 0u);
    }
}

// A negative k1 makes the record's fov wider than the profile's 0.9. It is recomputed here from
// the same k1, the 1600/900 aspect and 0.9, and compared after half rounding.
TEST(GpuCameraTest, DistortionWidensTheFov) {
    CameraAsset camera;
    camera.resolution = uint2(1600, 900);
    CameraProfileAsset profile;
    profile.lens.optical.fovY = 0.9f;
    profile.lens.distortion.k1 = -0.2f;  // barrel
    GpuCamera g;
    GpuCamera::build_from_profile(camera, profile, g);
    LensDistortion lens;
    lens.k1 = -0.2f;
    const f32 widened = lens.distorted_fov(1600.0f / 900.0f, 0.9f);
    EXPECT_GT(widened, 0.9f);
    EXPECT_EQ(lo(g.fovSpread), half_to_float(float_to_half(widened)));
}

TEST(GpuCameraTest, SettersWriteOnlyTheirFieldAndTheFrameIndexWraps) {
    GpuCamera g;
    GpuCamera::build_from_profile(CameraAsset(), CameraProfileAsset(), g);
    // The spread in the high half is kept, so the test can show that set_fov rewrites only the low
    // half.
    const u32 spread = g.fovSpread >> 16;
    g.set_fov(0.5f);
    EXPECT_EQ(g.fovSpread >> 16, spread);
    EXPECT_EQ(g.get_fov(), half_to_float(float_to_half(0.5f)));
    // Unlike samples, the packed width wraps instead of clamping: 70000 - 65536 = 4464. invWidth
    // still comes from the full 70000, and get_viewport reads the wrapped width together with 1/20
    // for the height.
    g.set_resolution(uint2(70000, 20));
    EXPECT_EQ(g.get_resolution().x, 70000u - 65536u);
    EXPECT_EQ(g.invWidth, 1.0f / 70000.0f);
    const float4 viewport = g.get_viewport();
    EXPECT_EQ(viewport.x, 4464.0f);
    EXPECT_EQ(viewport.w, 1.0f / 20.0f);
    // The quaternion (0, 0, 1, 0) is a half turn about z. The view matrix reflects it only after
    // update_matrices, where its [0][0] becomes -1.
    g.set_rotation(quaternion(0, 0, 1, 0));
    EXPECT_EQ(g.get_rotation().z, 1.0f);
    g.update_matrices();
    EXPECT_NEAR(g.view.rows[0][0], -1.0f, 1e-6f);

    // The frame index lives in the high 16 bits beside the samples. After 65535 advances it
    // reaches 65535, and the next advance wraps it to 0 without carrying into the sample count.
    EXPECT_EQ(g.get_samples_per_pixel(), 1u);
    for (u32 frame = 0; frame < 65535; ++frame) g.advance_frame_index();
    EXPECT_EQ(g.get_frame_index(), 65535u);
    g.advance_frame_index();
    EXPECT_EQ(g.get_frame_index(), 0u);
    EXPECT_EQ(g.get_samples_per_pixel(), 1u);
}

// Test camera profiles: fov 0.8, k1 0.1, a LUT and a distortion table of ids
// 0x3D and 0xD15 (never loaded: the texture manager only numbers them).
EAssetResult make_profile(const char*, AssetRecord* record, u32, u32) {
    // The profile is allocated with the asset database's allocator because free_profile deletes it
    // through the same one. The record's blob owns it until release.
    Allocator& allocator = AssetDB::instance()->allocator();
    CameraProfileAsset* profile = allocator_new<CameraProfileAsset>(&allocator);
    profile->lens.optical.fovY = 0.8f;
    profile->lens.distortion.k1 = 0.1f;
    profile->lens.distortion.lutAssetId = 0xD15;
    profile->colorManagement.lutURI = 0x3D;
    profile->colorManagement.toneMapper = EToneMapper::Neutral;
    // The blob's size is the struct's size and its data is the object itself, which get_payload
    // later hands back as a CameraProfileAsset.
    record->buffer = AssetBlob{u32(sizeof(CameraProfileAsset)), reinterpret_cast<u8*>(profile)};
    return EAssetResult::Success;
}

EAssetResult free_profile(const char*, AssetRecord* record) {
    // A record whose stage never filled the blob has null data and is only reset. Resetting leaves
    // no pointer behind for a second release.
    if (record->buffer.data)
        allocator_delete(&AssetDB::instance()->allocator(), reinterpret_cast<CameraProfileAsset*>(record->buffer.data));
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}

class SceneCamerasTest : public RenderingGpuTest {
protected:
    void SetUp() override {
        RenderingGpuTest::SetUp();
        // If the base fixture could not set up its device, the test stops here before any asset
        // database exists; TearDown checks each singleton before destroying it.
        if (HasFatalFailure()) return;
        Singleton<StringCache>::create(memory_globals::default_allocator());
        ASSERT_TRUE(create_asset_db(*memory_globals::default_allocator()));
        register_scene_loader();
        register_sampler_loader();
        // This stage answers every CameraProfile request with the same fixed profile, whatever the
        // file, so these tests need no profile on disk.
        db().register_stage(EAssetType::CameraProfile, "make_profile", make_profile);
        db().type_info(EAssetType::CameraProfile).release = free_profile;
        mCameras = std::make_unique<SceneCameras>(memory_globals::default_allocator());
        mTextures = std::make_unique<TextureManager>(memory_globals::default_allocator());
    }
    void TearDown() override {
        // The scene is destroyed first because it holds assets in the database that is destroyed
        // after it. The cameras release their GPU buffers before the base fixture tears down the
        // device.
        if (mScene) mScene->destroy();
        if (mCameras) mCameras->release();
        mCameras.reset();
        mTextures.reset();
        if (Singleton<AssetDB>::exists()) destroy_asset_db();
        if (Singleton<StringCache>::exists()) Singleton<StringCache>::destroy();
        RenderingGpuTest::TearDown();
    }
    AssetDB& db() { return *AssetDB::instance(); }

    // A scene of the given cameras; the odd ones name a profile.
    void load_scene(u32 cameras) {
        // Each camera gets a distinct width (640 + i) and x position, so its record can be told
        // apart in the slots. The scene goes through JSON and SceneInstance::create, so the real
        // scene loader resolves the profile name.
        SceneAsset scene(*memory_globals::default_allocator());
        for (u32 i = 0; i < cameras; ++i) {
            CameraAsset camera;
            camera.resolution = uint2(640 + i, 480);
            camera.position = float3(f32(i), 0, 0);
            if (i % 2) camera.cameraProfileURI = string_cache_add("profile.json", 0, 0, false);
            scene.cameraArray.push_back(camera);
        }
        String text(memory_globals::default_allocator());
        ASSERT_TRUE(write_scene_json(scene, text, false));
        mDir.write("/scene.json", text.c_str(), text.length());
        mScene = SceneInstance::create((mDir.path() + "/scene.json").c_str(), memory_globals::default_allocator());
        ASSERT_NE(mScene, nullptr);
    }

    TempDir mDir;
    SceneInstance* mScene = nullptr;
    std::unique_ptr<SceneCameras> mCameras;
    std::unique_ptr<TextureManager> mTextures;
};

// Before any scene, init alone gives a main camera 256 pixels wide with lutTexture 0 and the
// linear clamp sampler.
TEST_F(SceneCamerasTest, SceneRecordsTakeTheirProfilesAndRegisterTheirTextures) {
    mCameras->init(mDevice);
    EXPECT_EQ(mCameras->sampler(), make_asset_id("linear_clamp_sampler", EAssetType::Sampler, -1));
    EXPECT_EQ(mCameras->get_camera(kMainCameraIndex).get_resolution().x, 256u);
    EXPECT_EQ(mCameras->main_camera().lutTexture, 0);

    load_scene(3);
    // Adding sampler 12 before the scene takes index 0, so the cameras' sampler lands at index 1
    // and two samplers end up registered.
    mTextures->add_sampler(12);  // a material's sampler came first
    mCameras->set_scene(*mScene, *mTextures);
    ASSERT_EQ(mCameras->camera_count(), 3u);
    const GpuCamera& plain = mCameras->get_camera(0);
    const GpuCamera& profiled = mCameras->get_camera(1);
    EXPECT_EQ(plain.position.x, 0.0f);
    EXPECT_EQ(lo(plain.fovSpread), half_to_float(float_to_half(1.0471976f)));
    EXPECT_EQ(plain.lutTexture, -1);
    EXPECT_EQ(plain.distortionLut, -1);
    EXPECT_EQ(plain.samplerIndex, 1);
    EXPECT_EQ(profiled.get_tone_mapper(), EToneMapper::Neutral);
    LensDistortion lens;
    lens.k1 = 0.1f;
    // Camera 1 is 641 wide, so its fov is distorted with the 641/480 aspect and the test profile's
    // 0.8 and 0.1.
    EXPECT_EQ(lo(profiled.fovSpread), half_to_float(float_to_half(lens.distorted_fov(641.0f / 480.0f, 0.8f))));
    EXPECT_EQ(profiled.lutTexture, 0);
    EXPECT_EQ(profiled.distortionLut, 0);
    EXPECT_EQ(profiled.samplerIndex, 1);
    // The colour LUT 0x3D goes to the 3D list and the distortion table 0xD15 to the 2D list. Each
    // is the first entry of its list, which is why both indices above are 0.
    EXPECT_EQ(mTextures->registered_3d()[0], 0x3Du);
    EXPECT_EQ(mTextures->registered_2d()[0], 0xD15u);
    EXPECT_EQ(mTextures->registered_samplers().size(), 2u);

    // An index beyond the cameras is reported.
    mCameras->get_camera(3);
    // The out-of-range read is logged as an assertion and does not abort, so the test can count
    // exactly one such line.
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Assertion failed: i < mSize"), 1u);
}

// The main camera's build reads the profile itself; one that does not load
// leaves the default profile.
TEST_F(SceneCamerasTest, BuildReadsTheProfileThroughTheAssetDatabase) {
    CameraAsset camera;
    camera.resolution = uint2(800, 600);
    // The profile is acquired so that build, with no texture manager, finds it already in the
    // database; it is released again at the end of the test.
    camera.cameraProfileURI = db().acquire("profile.json", EAssetType::CameraProfile, -1, AssetBlob{}, 0, true);
    GpuCamera g;
    GpuCamera::build(camera, g);
    EXPECT_EQ(g.get_tone_mapper(), EToneMapper::Neutral);
    LensDistortion lens;
    lens.k1 = 0.1f;
    EXPECT_EQ(lo(g.fovSpread), half_to_float(float_to_half(lens.distorted_fov(800.0f / 600.0f, 0.8f))));
    EXPECT_EQ(g.distortionLut, -1) << "only the scene's cameras register textures";

    // An id that names no loaded record makes build fall back to the default profile: the tone
    // mapper is off and the fov is π/3.
    camera.cameraProfileURI = 0xBAD;
    GpuCamera::build(camera, g);
    EXPECT_EQ(g.get_tone_mapper(), EToneMapper::Off);
    EXPECT_EQ(lo(g.fovSpread), half_to_float(float_to_half(1.0471976f)));
    db().release(make_asset_id("profile.json", EAssetType::CameraProfile, -1), true);
}

TEST_F(SceneCamerasTest, BuffersHoldTheSceneCamerasThenTheMainCamera) {
    mCameras->init(mDevice);
    load_scene(0);
    mCameras->set_scene(*mScene, *mTextures);
    begin();
    mCameras->upload(mCmd);
    submit_and_wait();
    // With no scene cameras, one slot holds only the main camera. Each record is 384 bytes and
    // there are two buffers, which makes 768 bytes of device memory.
    EXPECT_EQ(mCameras->slots(), 1u);
    ASSERT_NE(mCameras->cam_buffer(), nullptr);
    EXPECT_EQ(gfx::device_get_memory_buffers(mDevice), 2u * 384u) << "one slot in each buffer";

    mCameras->main_camera().set_position(float3(9, 8, 7));
    begin();
    mCameras->upload_main(mCmd);
    submit_and_wait();
    // upload_main copied the moved main camera, so the buffer's first slot matches the CPU record
    // byte for byte.
    std::vector<u8> bytes = read_device_buffer(mCameras->cam_buffer(), 384);
    ASSERT_EQ(bytes.size(), 384u);
    EXPECT_EQ(std::memcmp(bytes.data(), &mCameras->main_camera(), 384), 0);

    // Two scene cameras: the buffers grow to three slots.
    mScene->destroy();
    // Clearing the pointer stops load_scene's new scene and TearDown from destroying the old one a
    // second time.
    mScene = nullptr;
    load_scene(2);
    mCameras->set_scene(*mScene, *mTextures);
    begin();
    mCameras->upload(mCmd);
    submit_and_wait();
    EXPECT_EQ(mCameras->slots(), 3u);
    bytes = read_device_buffer(mCameras->cam_buffer(), 3 * 384);
    ASSERT_EQ(bytes.size(), 3u * 384u);
    EXPECT_EQ(std::memcmp(bytes.data(), &mCameras->get_camera(0), 384), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 384, &mCameras->get_camera(1), 384), 0);
    // The main camera always takes the last slot, here at 2 × 384 = 768, after the scene cameras
    // in their order.
    EXPECT_EQ(std::memcmp(bytes.data() + 768, &mCameras->main_camera(), 384), 0);

    mCameras->main_camera().set_frame_index(5);
    begin();
    mCameras->upload_main(mCmd);
    submit_and_wait();
    bytes = read_device_buffer(mCameras->cam_buffer(), 3 * 384);
    EXPECT_EQ(std::memcmp(bytes.data() + 768, &mCameras->main_camera(), 384), 0);
    // upload_main rewrote only the last slot, so camera 0's slot still matches because it has not
    // changed since the full upload.
    EXPECT_EQ(std::memcmp(bytes.data(), &mCameras->get_camera(0), 384), 0);

    // A scene camera's record reaches its own slot alone (a frame rendered
    // with it sees its frame index); an index the set does not have copies nothing.
    mCameras->get_camera(1).set_frame_index(7);
    mCameras->get_camera(0).set_frame_index(3);
    begin();
    // Camera 0 changed but is not uploaded, so its slot must now differ. Index 2 equals the camera
    // count, so it copies nothing, and the main slot keeps the unchanged main camera.
    mCameras->upload_camera(mCmd, 1);
    mCameras->upload_camera(mCmd, 2);
    submit_and_wait();
    bytes = read_device_buffer(mCameras->cam_buffer(), 3 * 384);
    ASSERT_EQ(bytes.size(), 3u * 384u);
    EXPECT_EQ(std::memcmp(bytes.data() + 384, &mCameras->get_camera(1), 384), 0);
    EXPECT_NE(std::memcmp(bytes.data(), &mCameras->get_camera(0), 384), 0) << "camera 0 was not uploaded";
    EXPECT_EQ(std::memcmp(bytes.data() + 768, &mCameras->main_camera(), 384), 0);

    // Release returns both buffers and the sampler, bringing the device's buffer memory back to 0.
    mCameras->release();
    EXPECT_EQ(mCameras->cam_buffer(), nullptr);
    EXPECT_EQ(mCameras->sampler(), 0u);
    EXPECT_EQ(gfx::device_get_memory_buffers(mDevice), 0u);
}


// The whole path with the real loaders: a profile with distortion gets its
// look-up table, the camera record names it, and the texture manager puts the
// table on the GPU (and gives its CPU copy back).
TEST_F(SceneCamerasTest, DistortionTableOfARealProfileReachesTheGpu) {
    // The database is rebuilt so the real camera profile loader replaces the test stage, and
    // profile.json is then read from disk.
    destroy_asset_db();
    ASSERT_TRUE(create_asset_db(*memory_globals::default_allocator()));
    register_scene_loader();
    register_sampler_loader();
    register_texture_loader();
    register_lut_loader();
    register_camera_profile_loader();

    CameraProfileAsset profile;
    profile.lens.optical.fovY = 1.0f;
    profile.lens.distortion.k1 = -0.15f;
    String text(memory_globals::default_allocator());
    // The profile is written before load_scene, so camera 1, the odd one, loads this file with
    // barrel distortion and no colour LUT.
    ASSERT_TRUE(write_camera_profile_json(profile, text, false));
    mDir.write("/profile.json", text.c_str(), text.length());
    load_scene(2);

    mCameras->init(mDevice);
    mTextures->set_device(mDevice);
    mCameras->set_scene(*mScene, *mTextures);
    const GpuCamera& camera = mCameras->get_camera(1);
    ASSERT_EQ(camera.distortionLut, 0);
    EXPECT_EQ(camera.lutTexture, -1);
    const AssetId table = mTextures->registered_2d()[0];
    // The table's asset name begins with camera_disto_lut:, and rfind at position 0 checks for
    // that prefix.
    EXPECT_EQ(decode_asset_id(table).name.rfind("camera_disto_lut:", 0), 0u);
    const TextureAsset* cpu = static_cast<const TextureAsset*>(db().get_payload(table));
    ASSERT_NE(cpu, nullptr);
    ASSERT_EQ(cpu->pixels.size(), 1024u);
    // The CPU bytes are copied before upload because the upload gives the CPU copy back. This
    // vector is what the GPU readback is compared against.
    std::vector<u8> expected(cpu->pixels.data(), cpu->pixels.data() + 1024);
    f32 first;
    std::memcpy(&first, expected.data(), 4);
    EXPECT_LT(first, 1.0f) << "barrel distortion widens the render";

    // After upload the table exists on the GPU, its record is Created, and the manager holds
    // exactly one 2D texture.
    ASSERT_EQ(mTextures->upload(mQueue, mCmd), EQueueResult::Success);
    ASSERT_EQ(mTextures->texture_2d_count(), 1u);
    EXPECT_EQ(db().get_record(table).status, EAssetStatus::Created);
    GraphicsBuffer* readback =
        gfx::create_graphics_buffer(mDevice, 1024, 4, EGraphicsBufferType::Readback, 0, "lut readback");
    begin();
    gfx::cmdb_copy_texture_to_buffer(mCmd, mTextures->textures_2d()[0], 0, readback, 0);
    submit_and_wait();
    EXPECT_EQ(read_buffer(readback, 1024), expected);
    gfx::destroy_graphics_buffer(readback);
    mTextures->release();
}

}  // namespace
