// Picking by pixel through a camera with radial lens distortion meets what the
// frame shows: the frame is rendered wider and remapped through the
// distortion, and the pick ray goes through the same point of the render, in
// every mode (the debug view, which is not remapped, included).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "asset_model/camera_profile_json.h"
#include "core/memory_globals.h"
#include "core/string.h"
#include "core/string_cache.h"
#include "frame_image_support.h"

namespace {

using namespace scene_parts;

constexpr uint2 kSize(96, 72);

class LensPickingFrameTest : public FrameImageTest {};

// What a pixel of the frame shows: the box (glowing red in the shaded modes,
// its normals in the debug view), the sky (blue-grey; black in the debug
// view), or a blend of both at an edge, which either answer matches.
enum class Shows { Box, Sky, Edge };

Shows shows(const Image& frame, u32 x, u32 y, bool debug) {
    const u8* p = frame.at(x, y);
    const int r = p[0], g = p[1], b = p[2];
    if (debug) {
        const int peak = std::max({r, g, b});
        return peak >= 96 ? Shows::Box : peak <= 8 ? Shows::Sky : Shows::Edge;
    }
    // The box glows red only: its blue is what it reflects of the sky, the
    // sky's is some 200 and up about it.
    if (r >= 230 && g <= 70 && b <= 70) return Shows::Box;
    return b >= 200 && b >= r ? Shows::Sky : Shows::Edge;
}

// A box glowing red up and to the right of the axis, where barrel distortion
// moves it most, seen by three cameras whose profiles have k1 = 0 and -0.1
// (60 degrees) and -0.3 (40 degrees: the corner of a wider frame lies beyond
// what -0.3 can map). Picks that missed the lens would be off by a pixel or
// two about the box's rim. In every mode each pixel the frame shows clearly as
// box or sky picks the box exactly when it shows it.
TEST_F(LensPickingFrameTest, PickPixelMeetsWhatTheDistortedFrameShowsInEveryMode) {
    start(kSize.x, kSize.y);
    const f32 k1s[] = {0.0f, -0.1f, -0.3f};
    const f32 fovs[] = {60.0f, 60.0f, 40.0f};
    SceneAsset scene(*memory_globals::default_allocator());
    InstanceAsset box = primitive(1, "box", EPrimitiveType::Box, float3(1.05f, 0.8f, -4.0f), float3(1.1f, 0.8f, 0.2f),
                                  float3(0.0f, 0.0f, 0.0f));
    box.matOverride.properties |= EMaterialProperty::Emission;
    box.matOverride.emission = float3(4.0f, 0.0f, 0.0f);
    scene.instanceArray.push_back(box);
    for (u32 i = 0; i < 3; ++i) {
        CameraProfileAsset profile;
        profile.lens.optical.fovY = fovs[i] * 3.1415927f / 180.0f;
        profile.lens.distortion.k1 = k1s[i];
        String text(memory_globals::default_allocator());
        ASSERT_TRUE(write_camera_profile_json(profile, text, true));
        const std::string file = "lens_" + std::to_string(i) + ".json";
        write(file, std::string(text.c_str(), text.length()));
        CameraAsset view = camera(kSize);
        view.cameraProfileURI = string_cache_add(file.c_str(), 0, 0, false);
        scene.cameraArray.push_back(view);
    }
    load(scene);

    // The reference tracer jitters its samples over the pixel: at one sample
    // its edge pixels show what lies off their centres.
    const ModeCase modes[] = {kFrameModes[0], kFrameModes[1], kFrameModes[3]};
    for (const ModeCase& mode : modes) {
        SCOPED_TRACE(mode.name);
        const bool debug = mode.mode == render_mode::kDebug;
        set_mode(mode.mode);
        renderer().mDebugView = kGeoNormalView;
        std::vector<Image> frames;
        for (u32 c = 0; c < 3; ++c) {
            SCOPED_TRACE("k1 = " + std::to_string(k1s[c]));
            frames.push_back(render(i32(c)));
            const Image& frame = frames.back();
            ASSERT_FALSE(frame.empty());
            save_png(frame, std::string("lens_pick_") + mode.name + "_k1_" + std::to_string(c));
            // The pixels that show box or sky clearly and lie by a pixel that
            // does not: where a pick that missed the lens would disagree first
            // (each query waits for the GPU, so not every pixel is asked).
            u32 box = 0, asked[2] = {}, disagree = 0;
            for (u32 y = 0; y < kSize.y; ++y)
                for (u32 x = 0; x < kSize.x; ++x) {
                    const Shows s = shows(frame, x, y, debug);
                    box += s == Shows::Box;
                    bool rim = false;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const u32 nx = u32(int(x) + dx), ny = u32(int(y) + dy);
                            rim |= nx < kSize.x && ny < kSize.y && shows(frame, nx, ny, debug) != s;
                        }
                    if (s == Shows::Edge || !rim) continue;
                    ++asked[s == Shows::Box];
                    float3 position;
                    SceneReference reference;
                    const bool hit = mServer->pick_pixel(i32(c), uint2(x, y), position, reference);
                    if (hit != (s == Shows::Box) && disagree++ < 4)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") shows the "
                                      << (s == Shows::Box ? "box" : "sky") << ", picking says otherwise";
                }
            EXPECT_GT(box, 100u) << "the box shows";
            EXPECT_GT(asked[0], 20u) << "sky pixels about the box asked";
            EXPECT_GT(asked[1], 20u) << "box pixels along its rim asked";
            EXPECT_EQ(disagree, 0u) << "of " << asked[0] + asked[1] << " pixels about the box's rim";
        }
        // The lens is there to be followed: the barrel frame shows the box
        // elsewhere (except in the debug view, which shows the render).
        u32 moved = 0;
        for (u32 y = 0; y < kSize.y; ++y)
            for (u32 x = 0; x < kSize.x; ++x)
                moved += (shows(frames[0], x, y, debug) == Shows::Box) != (shows(frames[2], x, y, debug) == Shows::Box);
        if (!debug) {
            EXPECT_GT(moved, 40u);
        }
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
