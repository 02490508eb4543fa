// Single-sided materials in every mode: a single-sided panel seen from behind
// is not there for the camera (the wall behind it shows, as if it were gone)
// in the forward pass, both tracers and the debug view, and picking by pixel
// meets the wall; seen from the front it shows and is picked. Its shadow is
// cast by both faces, the same in every mode that shades.
#include <gtest/gtest.h>

#include <string>

#include "core/memory_globals.h"
#include "frame_image_support.h"

namespace {

using namespace scene_parts;

constexpr uint2 kSize(96, 72);

// A plane primitive (front +y) turned to face +z, or -z when `away`.
InstanceAsset plane(u64 uuid, const char* name, float3 position, float3 scale, float3 albedo, bool away) {
    InstanceAsset p = primitive(uuid, name, EPrimitiveType::Plane, position, scale, albedo);
    p.rotation = quaternion(away ? -0.70710678f : 0.70710678f, 0.0f, 0.0f, 0.70710678f);
    return p;
}

class SidednessFrameTest : public FrameImageTest {};

// A grey wall 8 before the camera and a red single-sided panel at 4, to the
// left, facing the camera, turned away, or left out; a sun from the camera's
// side leaning to +x throws the panel's shadow onto the wall to the right.
TEST_F(SidednessFrameTest, APanelSeenFromBehindIsNotThereAndItsShadowFallsInEveryMode) {
    start(kSize.x, kSize.y);
    const ModeCase modes[] = {kFrameModes[0], kFrameModes[1], kFrameModes[2], kFrameModes[3]};
    const u32 spp[4] = {1, 64, 64, 1};
    enum { kNone, kFacing, kAway, kCases };
    const char* names[kCases] = {"none", "facing", "away"};
    Image frames[kCases][4];
    uint2 panel, shadow, lit;
    for (u32 c = 0; c < kCases; ++c) {
        SceneAsset scene(*memory_globals::default_allocator());
        scene.instanceArray.push_back(plane(1, "wall", float3(0, 0, -8), float3(16, 1, 16), float3(0.5f, 0.5f, 0.5f), false));
        if (c != kNone)
            scene.instanceArray.push_back(
                plane(2, "panel", float3(-1, 0, -4), float3(1.6f, 1, 1.6f), float3(0.8f, 0.1f, 0.1f), c == kAway));
        for (u32 m = 0; m < 4; ++m)
            scene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, spp[m]));
        scene.lightArray.push_back(sun(float3(0.6f, 0.0f, -1.0f), 2.0f));
        load(scene, (std::string(names[c]) + ".json").c_str());
        const GpuCamera& view = renderer().cameras().get_camera(0);
        panel = pixel_of(view, float3(-1, 0, -4), kSize);
        shadow = pixel_of(view, float3(1.4f, 0, -8), kSize);
        lit = pixel_of(view, float3(4.0f, 0, -8), kSize);
        renderer().mDebugView = 3;  // Albedo
        for (u32 m = 0; m < 4; ++m) {
            set_mode(modes[m].mode);
            frames[c][m] = render(i32(m));
            ASSERT_FALSE(frames[c][m].empty());
            save_png(frames[c][m], std::string("single_sided_panel_") + names[c] + "_" + modes[m].name);
        }
        renderer().mDebugView = kDebugViewCount;
        if (c != kNone) {
            EXPECT_EQ(pick(panel), c == kFacing ? 1u : 0u) << names[c] << ": picking meets what the frame shows";
            EXPECT_EQ(trace(float3(0, 0, 0), float3_normalize(float3(-1, 0, -4))), 1u)
                << names[c] << ": a ray query meets both faces";
        }
        unload();
    }
    f32 forwardShare[kCases] = {};
    for (u32 m = 0; m < 4; ++m) {
        SCOPED_TRACE(modes[m].name);
        const f32 tolerance = (m == 1 || m == 2) ? 0.03f : 0.01f;
        const float3 none = linear_mean(frames[kNone][m], panel.x, panel.y, 3);
        const float3 facing = linear_mean(frames[kFacing][m], panel.x, panel.y, 3);
        const float3 away = linear_mean(frames[kAway][m], panel.x, panel.y, 3);
        EXPECT_GT(facing.x, 2.0f * facing.z) << "the panel's front shows";
        EXPECT_LE(largest_difference(away, none), tolerance)
            << "behind the panel the wall: " << away.x << " " << away.y << " " << away.z << " against " << none.x
            << " " << none.y << " " << none.z;
        if (m == 3) continue;  // the debug view shows no light
        // Both faces cast the shadow, alike in every mode: the share of the
        // wall's light (red: the sun's more than the sky's) it leaves.
        const float3 bare = linear_mean(frames[kNone][m], shadow.x, shadow.y, 2);
        f32 share[kCases] = {};
        for (const u32 c : {u32(kFacing), u32(kAway)}) {
            share[c] = linear_mean(frames[c][m], shadow.x, shadow.y, 2).x / bare.x;
            EXPECT_LT(share[c], 0.6f) << names[c] << ": the shadow";
            EXPECT_LE(largest_difference(linear_mean(frames[c][m], lit.x, lit.y, 2),
                                         linear_mean(frames[kNone][m], lit.x, lit.y, 2)),
                      tolerance)
                << names[c] << ": beside it";
            if (m == 0)
                forwardShare[c] = share[c];
            else
                EXPECT_NEAR(share[c], forwardShare[c], 0.1f) << names[c] << ": the shadow as forward draws it";
        }
        EXPECT_NEAR(share[kFacing], share[kAway], 0.03f) << "either face";
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
