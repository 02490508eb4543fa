// MSAA sample counts the device does not offer for a frame's targets: the
// frame renders with the nearest offered count below the one asked for (one
// sample when there is none), said once in one line, in the forward and the
// fast path tracer's multisampled passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "frame_image_support.h"
#include "rendering/frame_renderer.h"

namespace {

using namespace scene_parts;

TEST(MsaaSampleCountTest, TheNearestOfferedCountNotAboveTheOneAskedFor) {
    // Sample counts one bit each, as Vulkan has them.
    constexpr u32 k1 = 1, k2 = 2, k4 = 4, k8 = 8;
    struct Case {
        u8 asked;  // sample code: 0 one sample, 1 two, 2 four, 3 eight
        u32 offered;
        u8 used;
    };
    const Case cases[] = {
        {1, k1 | k4, 0},           {2, k1 | k4, 2},           {3, k1 | k4, 2},  // lavapipe
        {0, k1 | k4, 0},           {3, k1 | k2 | k4 | k8, 3}, {1, k1 | k2 | k4 | k8, 1},
        {3, k1 | k8, 3},           {2, k1 | k8, 0},           {3, k1 | k2, 1},
        {3, k1, 0},                {3, 0, 0},  // a format the device does not draw into
        {2, k2 | k8, 1},           // one sample missing too: still the nearest below
    };
    for (const Case& c : cases)
        EXPECT_EQ(offered_msaa_sample_code(c.asked, c.offered), c.used)
            << "code " << u32(c.asked) << " with counts " << c.offered;
}

class MsaaFrameTest : public FrameImageTest {};

// The demonstration scene through cameras at every MSAA count and without
// anti-aliasing, in both modes that multisample: every camera gives a frame;
// one whose count the device lacks gives the frame of the count it renders
// with; one line for each count asked for and missing, the first time only.
TEST_F(MsaaFrameTest, CountsTheDeviceLacksRenderWithTheNearestOfferedCount) {
    constexpr uint2 kSize(96, 64);
    start(kSize.x, kSize.y);
    const EAntiAliasing modes[] = {EAntiAliasing::Off, EAntiAliasing::MSAA2x, EAntiAliasing::MSAA4x,
                                   EAntiAliasing::MSAA8x};
    const char* const names[] = {"off", "msaa2", "msaa4", "msaa8"};
    SceneAsset scene(*memory_globals::default_allocator());
    std::vector<CameraAsset> cameras;
    for (const EAntiAliasing aa : modes) cameras.push_back(demo_camera(kSize, aa, 1));
    demo(scene, cameras);
    load(scene, "msaa.json");

    // What the device offers for each pass's multisampled targets, as the
    // frame renderer asked it at start (lavapipe: 1 and 4 samples).
    const u32* offered = renderer().frame_renderer().mMsaaOffered;
    std::printf("  sample counts offered: forward targets 0x%x, fast path tracer targets 0x%x\n", offered[0],
                offered[1]);
    ASSERT_TRUE(offered[0] & 1u);
    const ModeCase shaded[] = {kFrameModes[0], kFrameModes[1]};
    for (u32 p = 0; p < 2; ++p) {
        const ModeCase& m = shaded[p];
        SCOPED_TRACE(m.name);
        set_mode(m.mode);
        std::vector<Image> frames;
        for (u32 pass = 0; pass < 2; ++pass) {  // the second time, no line
            mCapture.logger().clear();
            for (u32 a = 0; a < 4; ++a) {
                const Image frame = render(i32(a));
                ASSERT_FALSE(frame.empty()) << names[a];
                if (pass == 0) {
                    frames.push_back(frame);
                    save_png(frame, std::string("msaa_counts_") + m.name + "_" + names[a]);
                }
            }
            std::vector<std::string> said;
            for (const LoggedLine& l : mCapture.logger().lines_with(LogLevel::Warning, "FrameRenderer")) {
                said.push_back(l.text);
                std::printf("  [WARNING][FrameRenderer] %s\n", l.text.c_str());
            }
            std::vector<std::string> expected;
            for (u32 a = 1; pass == 0 && a < 4; ++a) {
                const u8 asked = msaa_sample_code(u32(modes[a]));
                const u8 used = offered_msaa_sample_code(asked, offered[p]);
                if (used == asked) continue;
                expected.push_back("render: the device offers no MSAA " + std::to_string(msaa_sample_count(asked)) +
                                   "x for the " + (p == 0 ? "forward" : "fast path tracer") +
                                   " targets; the camera renders with " + std::to_string(msaa_sample_count(used)) +
                                   (used == 0 ? " sample a pixel." : " samples a pixel."));
            }
            EXPECT_EQ(said, expected);
        }
        // Each camera shows the frame of the count it renders with: the
        // camera asking for that count, or the one without anti-aliasing.
        for (u32 a = 1; a < 4; ++a) {
            // Camera c asks for sample code c (0: none).
            const u8 used = offered_msaa_sample_code(msaa_sample_code(u32(modes[a])), offered[p]);
            const f64 difference = mean_abs_difference(frames[a], frames[used]);
            std::printf("  %-8s %s against %s: mean difference %.4f\n", m.name, names[a], names[used], difference);
            EXPECT_LT(difference, 0.01) << names[a];
        }
        // Multisampling shows: the edges of the four-sample frame differ from
        // the single-sampled one's.
        if (offered[p] & 4u) {
            EXPECT_GT(pixels_differing(frames[2], frames[0], 8), 20u);
        }
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
