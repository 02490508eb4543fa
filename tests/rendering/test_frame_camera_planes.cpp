// The camera's near and far planes through the whole engine: every mode shows
// what lies between them and nothing else, as the raster clips (the distances
// taken along the view axis). Two glowing spheres 4 m ahead, one on the view
// axis and one off it, seen with planes in front of, behind and through them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory_globals.h"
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

InstanceAsset glowing_sphere(u64 uuid, const float3& at) {
    InstanceAsset s = primitive(uuid, "sphere", EPrimitiveType::Sphere, at, float3(0.5f, 0.5f, 0.5f), float3(0, 0, 0));
    s.matOverride.emission = float3(3.0f, 0.05f, 0.05f);
    s.matOverride.properties |= EMaterialProperty::Emission;
    return s;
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

}  // namespace
