// The camera's near and far planes through the whole engine: every mode shows
// what lies between them and nothing else, as the raster clips (the distances
// taken along the view axis). Two glowing spheres 4 m ahead, one on the view
// axis and one off it, seen with planes in front of, behind and through them.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "rendering/scene_instance.h"
#include "frame_image_support.h"

namespace {

using namespace scene_parts;

constexpr uint2 kSize(96, 72);
// The spheres (radius 0.5) 4 m ahead along the view axis: the on-axis one in
// the image's middle, the other 25 degrees off to the right. The nearest point
// of the second is 3.93 m from the camera but 3.5 m ahead.
const float3 kOnAxis(0.0f, 0.0f, -4.0f);
const float3 kOffAxis(1.9f, 0.0f, -4.0f);
// Where each sphere shows: x ranges of the image.
constexpr u32 kOnAxisColumns[2] = {30, 66};
constexpr u32 kOffAxisColumns[2] = {68, 96};

// Every mode a scene camera renders in: the three that shade and the debug
// view of the meshlets.
constexpr ModeCase kModes[] = {kFrameModes[0], kFrameModes[1], kFrameModes[2], kFrameModes[3]};

// Pixels of a sphere in a column range: in the shading modes those more red
// than blue by half the sphere's margin over the sky (so that pixels the
// reference tracer's jittered samples cover in part count when more than half
// covered), any colour on the debug view's black.
u32 sphere_pixels(const Image& image, u32 mode, const u32 columns[2]) {
    u32 n = 0;
    for (u32 y = 0; y < image.height; ++y)
        for (u32 x = columns[0]; x < columns[1] && x < image.width; ++x) {
            const u8* p = image.at(x, y);
            n += mode == render_mode::kDebug ? (p[0] > 40 || p[1] > 40 || p[2] > 40) : (int(p[0]) - int(p[2]) > 72);
        }
    return n;
}

InstanceAsset glowing_sphere(u64 uuid, const float3& at, f32 radius = 0.5f,
                             const float3& emission = float3(3.0f, 0.05f, 0.05f)) {
    InstanceAsset s =
        primitive(uuid, "sphere", EPrimitiveType::Sphere, at, float3(radius, radius, radius), float3(0, 0, 0));
    s.matOverride.emission = emission;
    s.matOverride.properties |= EMaterialProperty::Emission;
    return s;
}

// Two green spheres far off, about 6 pixels across, left of the near ones:
// 20 km ahead in the image's upper left and 5000 km ahead in its lower left.
// The far one lies beyond depth 1 - 2^-24 of a near plane of 0.1 and an
// infinite far plane taken without a margin.
constexpr u32 kFarColumns[2] = {0, 28};
constexpr u32 kFarRows[2][2] = {{0, 20}, {52, 72}};
const f32 kFarAhead[2] = {2.0e4f, 5.0e6f};
float3 far_sphere_centre(u32 i) {
    const f32 d = kFarAhead[i];
    return float3(-0.569f * d, (i == 0 ? 0.425f : -0.425f) * d, -d);
}
const float3 kGreen(0.05f, 3.0f, 0.05f);

// Pixels of a far sphere: green ones in the shading modes, any colour on the
// debug view's black, in its corner of the image.
u32 far_sphere_pixels(const Image& image, u32 mode, u32 i) {
    u32 n = 0;
    for (u32 y = kFarRows[i][0]; y < kFarRows[i][1]; ++y)
        for (u32 x = kFarColumns[0]; x < kFarColumns[1]; ++x) {
            const u8* p = image.at(x, y);
            n += mode == render_mode::kDebug ? (p[0] > 40 || p[1] > 40 || p[2] > 40) : (int(p[1]) - int(p[2]) > 72);
        }
    return n;
}

class CameraPlanesFrameTest : public FrameImageTest {};

TEST_F(CameraPlanesFrameTest, EveryModeShowsOnlyWhatLiesBetweenTheNearAndFarPlanes) {
    start(kSize.x, kSize.y);
    struct Case {
        const char* name;
        f32 nearPlane, farPlane;
        // What Forward must show of each sphere: whole, a cap, nothing.
        enum { Whole, Cap, None } onAxis, offAxis;
    };
    const Case cases[] = {
        {"both", 0.1f, 100.0f, Case::Whole, Case::Whole},
        {"far_before", 0.1f, 2.0f, Case::None, Case::None},
        {"near_beyond", 5.0f, 100.0f, Case::None, Case::None},
        // Through both fronts: the caps less than 3.6 m ahead. Measured along
        // the rays instead, the off-axis sphere would be gone.
        {"far_through", 0.1f, 3.6f, Case::Cap, Case::Cap},
    };
    u32 whole[2] = {0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneAsset scene(*memory_globals::default_allocator());
        scene.instanceArray.push_back(glowing_sphere(1, kOnAxis));
        scene.instanceArray.push_back(glowing_sphere(2, kOffAxis));
        CameraAsset cam = camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, 4);
        cam.nearPlane = c.nearPlane;
        cam.farPlane = c.farPlane;
        scene.cameraArray.push_back(cam);
        load(scene, (std::string(c.name) + ".json").c_str());
        u32 forward[2] = {0, 0};
        for (const ModeCase& m : kModes) {
            SCOPED_TRACE(m.name);
            set_mode(m.mode);
            const Image frame = render(0);
            ASSERT_FALSE(frame.empty());
            save_png(frame, std::string("camera_planes_") + c.name + "_" + m.name);
            const u32 seen[2] = {sphere_pixels(frame, m.mode, kOnAxisColumns),
                                 sphere_pixels(frame, m.mode, kOffAxisColumns)};
            const decltype(c.onAxis) expected[2] = {c.onAxis, c.offAxis};
            for (u32 s = 0; s < 2; ++s) {
                SCOPED_TRACE(s == 0 ? "on the axis" : "off the axis");
                if (m.mode == render_mode::kForward) {
                    forward[s] = seen[s];
                    if (expected[s] == Case::Whole) whole[s] = seen[s];
                }
                // The same pixels as Forward, up to the tracers' sampling of
                // the edges.
                EXPECT_NEAR(f64(seen[s]), f64(forward[s]), 3.0 + 0.06 * forward[s]);
                if (expected[s] == Case::None) {
                    EXPECT_EQ(seen[s], 0u);
                } else if (expected[s] == Case::Whole) {
                    EXPECT_GT(seen[s], 150u);
                } else {
                    EXPECT_GT(seen[s], 15u);
                    EXPECT_LT(f64(seen[s]), 0.6 * whole[s]) << "a cap of the sphere, not all of it";
                }
            }
        }
        unload();
    }
    EXPECT_EQ(errors(), 0u);
}

// Planes past what a half float holds, and planes that leave nothing to see,
// through the whole engine: a far plane of 100 km, 1000 km or infinity (from
// memory: a file holds no number beyond the float range) shows the spheres in
// every mode as the ordinary planes do, and the far ones up to that plane; a
// near plane of 1e-8 stays; a near plane of 0 or -1 (no plane at all) is
// raised, and a near plane beyond the far plane taken below it, each with one
// warning at load naming the camera, its file and the planes used, and every
// mode, the debug view and picking follow the same planes. The sky stays
// where the ordinary planes show it.
TEST_F(CameraPlanesFrameTest, PlanesBeyondHalfFloatsAndUnusablePlanesRenderAlikeInEveryMode) {
    start(kSize.x, kSize.y);
    const f32 infinity = std::numeric_limits<f32>::infinity();
    struct Case {
        const char* name;
        f32 nearPlane, farPlane;
        bool inMemory;       // the far plane set on the loaded scene's camera, not read from the file
        bool warned;         // one warning at load
        f32 usedNear, usedFar;
        bool seen;           // the spheres 4 m ahead show (else nothing does)
        u32 farSeen;         // how many of the far spheres show: none, the one 20 km ahead, both
    };
    const Case cases[] = {
        {"ordinary", 0.1f, 100.0f, false, false, 0.1f, 100.0f, true, 0},
        {"far_100km", 0.1f, 1.0e5f, false, false, 0.1f, 1.0e5f, true, 1},
        {"far_1000km", 0.1f, 1.0e6f, false, false, 0.1f, 1.0e6f, true, 1},
        {"far_infinite", 0.1f, infinity, true, false, 0.1f, infinity, true, 2},
        {"near_0", 0.0f, 100.0f, false, true, 100.0f / 1048576.0f, 100.0f, true, 0},
        {"near_1e-8", 1.0e-8f, 100.0f, false, false, 1.0e-8f, 100.0f, true, 0},
        {"near_minus_1", -1.0f, 100.0f, false, true, 100.0f / 1048576.0f, 100.0f, true, 0},
        {"near_beyond_far", 5.0f, 2.0f, false, true, 2.0f / 1048576.0f, 2.0f, false, 0},
    };
    // The ordinary planes' frames, whose sky the others must show as well.
    std::vector<Image> ordinary;
    const uint2 onAxis((kOnAxisColumns[0] + kOnAxisColumns[1]) / 2, kSize.y / 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneAsset scene(*memory_globals::default_allocator());
        scene.instanceArray.push_back(glowing_sphere(1, kOnAxis));
        scene.instanceArray.push_back(glowing_sphere(2, kOffAxis));
        for (u32 i = 0; i < 2; ++i)
            scene.instanceArray.push_back(glowing_sphere(3 + i, far_sphere_centre(i), 0.096f * kFarAhead[i], kGreen));
        CameraAsset cam = camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, 4);
        cam.nearPlane = c.nearPlane;
        cam.farPlane = c.inMemory ? 100.0f : c.farPlane;
        scene.cameraArray.push_back(cam);
        mCapture.logger().clear();
        load(scene, (std::string("planes_") + c.name + ".json").c_str());
        const std::vector<LoggedLine> warnings = mCapture.logger().lines_with(LogLevel::Warning, "Scene Instance");
        EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u);
        if (c.warned && !warnings.empty()) {
            std::printf("  %s: [WARNING][Scene Instance] %s\n", c.name, warnings[0].text.c_str());
            EXPECT_NE(warnings[0].text.find("Camera with uuid 900 of "), std::string::npos);
            EXPECT_NE(warnings[0].text.find(std::string("planes_") + c.name + ".json renders between"),
                      std::string::npos);
        }
        if (c.inMemory) {
            mServer->scene()->mCameras[0]->asset.farPlane = c.farPlane;
            renderer().gpu_scene().cameras().set_scene(*mServer->scene(), renderer().gpu_scene().textures());
        }
        // Full precision, and the main camera (the scene's first) by the same rule.
        for (const u32 index : {0u, kMainCameraIndex}) {
            const GpuCamera& g = renderer().cameras().get_camera(index);
            if (c.inMemory && index == kMainCameraIndex) continue;  // built at load, from the file's planes
            EXPECT_EQ(g.get_near(), c.usedNear) << index;
            EXPECT_EQ(g.get_far(), c.usedFar) << index;
        }
        std::vector<Image> frames;
        for (const ModeCase& m : kModes) {
            SCOPED_TRACE(m.name);
            set_mode(m.mode);
            frames.push_back(render(0));
            const Image& frame = frames.back();
            ASSERT_FALSE(frame.empty());
            save_png(frame, std::string("camera_planes_") + c.name + "_" + m.name);
            const u32 seen[2] = {sphere_pixels(frame, m.mode, kOnAxisColumns),
                                 sphere_pixels(frame, m.mode, kOffAxisColumns)};
            const u32 farSeen[2] = {far_sphere_pixels(frame, m.mode, 0), far_sphere_pixels(frame, m.mode, 1)};
            std::printf("  %-16s %-13s sphere pixels %u and %u, far off %u and %u\n", c.name, m.name, seen[0],
                        seen[1], farSeen[0], farSeen[1]);
            for (u32 s = 0; s < 2; ++s) {
                if (c.seen) {
                    EXPECT_GT(seen[s], 150u);
                } else {
                    EXPECT_EQ(seen[s], 0u);
                }
                if (s < c.farSeen) {
                    EXPECT_GT(farSeen[s], 15u) << "far sphere " << s;
                } else {
                    EXPECT_EQ(farSeen[s], 0u) << "far sphere " << s;
                }
            }
            if (ordinary.size() == std::size(kModes)) {
                const Image& same = ordinary[frames.size() - 1];
                // Where the near spheres show, as with the ordinary planes; the
                // sky above and below them as well, the right way up.
                if (c.seen) {
                    const u32 before[2] = {sphere_pixels(same, m.mode, kOnAxisColumns),
                                           sphere_pixels(same, m.mode, kOffAxisColumns)};
                    for (u32 s = 0; s < 2; ++s) EXPECT_NEAR(f64(seen[s]), f64(before[s]), 3.0 + 0.06 * before[s]);
                }
                for (const u32 y0 : {0u, kSize.y - 16u}) {
                    f64 difference = 0.0;
                    for (u32 y = y0; y < y0 + 16u; ++y)
                        for (u32 x = kFarColumns[1]; x < kSize.x; ++x)
                            for (u32 k = 0; k < 3; ++k)
                                difference += std::abs(int(frame.at(x, y)[k]) - int(same.at(x, y)[k]));
                    EXPECT_LT(difference / (16.0 * (kSize.x - kFarColumns[1]) * 3.0), 1.0)
                        << "rows " << y0 << " on: the sky as the ordinary planes show it";
                }
            }
        }
        if (ordinary.empty()) ordinary = frames;
        // Picking meets what the frames show through the middles of the
        // on-axis sphere and the far ones, and nothing through the sky.
        EXPECT_EQ(pick(onAxis), c.seen ? 0u : ScenePicking::kNoHit);
        for (u32 i = 0; i < 2; ++i) {
            const GpuCamera& g = renderer().cameras().get_camera(0);
            EXPECT_EQ(pick(pixel_of(g, far_sphere_centre(i), kSize)), i < c.farSeen ? 2u + i : ScenePicking::kNoHit)
                << "far sphere " << i;
        }
        EXPECT_EQ(pick(uint2(kSize.x - 4, 4)), ScenePicking::kNoHit);
        unload();
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
