// The depth a camera's planes leave to the raster, through the whole engine:
// planes that are usable stay as they are however far apart they lie, and
// the raster tells surfaces apart at every distance between them as the
// reference tracer does. Each scene is checked in every mode and by picking,
// against the reference tracer and against a twin whose clipped or hidden
// objects are moved out of sight (the same instances in the same order, so
// that the debug view's colours stay). Emissive boxes with a black albedo
// show the same colour in every mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "rendering/scene_instance.h"
#include "frame_image_support.h"

namespace {

using namespace scene_parts;

const f32 kInfinity = std::numeric_limits<f32>::infinity();
const float3 kRed(3.0f, 0.05f, 0.05f), kGreen(0.05f, 3.0f, 0.05f), kBlue(0.05f, 0.05f, 3.0f);

InstanceAsset glowing_box(u64 uuid, const float3& at, const float3& size, const float3& emission) {
    InstanceAsset b = primitive(uuid, "box", EPrimitiveType::Box, at, size, float3(0.0f, 0.0f, 0.0f));
    b.matOverride.emission = emission;
    b.matOverride.properties |= EMaterialProperty::Emission;
    return b;
}

// The same box out of sight: below and behind the camera at the origin,
// which looks down -z.
InstanceAsset out_of_sight(InstanceAsset b) {
    const f32 s = std::max(b.scale.x, std::max(b.scale.y, b.scale.z));
    b.position = float3(0.0f, -20.0f * s - 10.0f, 20.0f * s + 10.0f);
    return b;
}

// Pixels in columns [x0, x1) and rows [y0, y1) showing a box: in the shading
// modes those whose `channel` exceeds both others by 72 levels (the emission
// colour), on the debug view's black any colour.
u32 shown_pixels(const Image& image, u32 mode, u32 channel, u32 x0, u32 y0, u32 x1, u32 y1) {
    u32 n = 0;
    for (u32 y = y0; y < y1 && y < image.height; ++y)
        for (u32 x = x0; x < x1 && x < image.width; ++x) {
            const u8* p = image.at(x, y);
            if (mode == render_mode::kDebug) {
                n += p[0] > 40 || p[1] > 40 || p[2] > 40;
            } else {
                const int other = std::max(int(p[(channel + 1) % 3]), int(p[(channel + 2) % 3]));
                n += int(p[channel]) - other > 72;
            }
        }
    return n;
}

// The share of the pixels of a rectangle in which no channel differs from the
// twin's by more than 24 levels.
f64 share_as_twin(const Image& image, const Image& twin, u32 x0, u32 y0, u32 x1, u32 y1) {
    u32 same = 0, all = 0;
    for (u32 y = y0; y < y1; ++y)
        for (u32 x = x0; x < x1; ++x) {
            const u8* a = image.at(x, y);
            const u8* b = twin.at(x, y);
            bool alike = true;
            for (u32 k = 0; k < 3; ++k) alike &= std::abs(int(a[k]) - int(b[k])) <= 24;
            same += alike;
            ++all;
        }
    return all ? f64(same) / f64(all) : 0.0;
}

// One frame view: a camera of the scene in a mode (camera 1 multisamples).
struct View {
    const char* name;
    u32 mode;
    i32 camera;
};
constexpr View kEveryMode[] = {
    {"forward", render_mode::kForward, 0},
    {"fast_pt", render_mode::kFastPathTracer, 0},
    {"reference_pt", render_mode::kRefPathTracer, 0},
    {"debug", render_mode::kDebug, 0},
};
constexpr View kEveryModeAndMsaa[] = {
    {"forward", render_mode::kForward, 0},
    {"fast_pt", render_mode::kFastPathTracer, 0},
    {"reference_pt", render_mode::kRefPathTracer, 0},
    {"debug", render_mode::kDebug, 0},
    {"forward_msaa4", render_mode::kForward, 1},
    {"fast_pt_msaa4", render_mode::kFastPathTracer, 1},
};

class DepthPrecisionFrameTest : public FrameImageTest {
protected:
    // Loads the scene with its cameras' planes; a far plane of infinity is
    // set on the loaded cameras (a file holds no number beyond the float
    // range; the file's far plane is 100, or 2^100 times the near plane when
    // that is less, which keeps the file's planes usable). The cameras must
    // render with usedNear and usedFar (the planes given when 0), with one
    // warning at load per camera when `warned`, none otherwise.
    void load_with_planes(SceneAsset& scene, f32 nearPlane, f32 farPlane, const std::string& name,
                          f32 usedNear = 0.0f, f32 usedFar = 0.0f, bool warned = false) {
        for (CameraAsset& c : scene.cameraArray) {
            c.nearPlane = nearPlane;
            c.farPlane = std::isinf(farPlane) ? std::min(100.0f, nearPlane * 0x1p100f) : farPlane;
        }
        mCapture.logger().clear();
        load(scene, (name + ".json").c_str());
        EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Warning, "Scene Instance").size(),
                  warned ? scene.cameraArray.mSize : 0u)
            << name;
        if (std::isinf(farPlane)) {
            for (RuntimeCamera* c : mServer->scene()->mCameras) c->asset.farPlane = farPlane;
            renderer().gpu_scene().cameras().set_scene(*mServer->scene(), renderer().gpu_scene().textures());
        }
        for (u32 i = 0; i < scene.cameraArray.mSize; ++i) {
            EXPECT_EQ(renderer().cameras().get_camera(i).get_near(), usedNear > 0.0f ? usedNear : nearPlane) << name;
            EXPECT_EQ(renderer().cameras().get_camera(i).get_far(), usedFar > 0.0f ? usedFar : farPlane) << name;
        }
    }

    template <size_t N>
    std::vector<Image> render_each(const View (&views)[N], const std::string& name) {
        std::vector<Image> out;
        for (const View& v : views) {
            set_mode(v.mode);
            renderer().mDebugView = 0;
            out.push_back(render(v.camera));
            EXPECT_FALSE(out.back().empty()) << name << " " << v.name;
            save_png(out.back(), name + "_" + v.name);
        }
        return out;
    }
};

// Boxes 0.2 m, 0.5 m and 900 m ahead (left, middle, right), each a fifth of
// its distance across, seen with a near plane of 0.1 or below (down to 1e-30)
// and far planes from 100 km to infinity: all three show in every mode and
// are picked, in the pixels the reference tracer shows them in and as the
// twin with planes that clip nothing shows them. Planes that do clip (a near
// plane of 0.3, a far plane of 500) leave out exactly the box they clip.
TEST_F(DepthPrecisionFrameTest, UsablePlanesShowWhatLiesBetweenThemHoweverFarApart) {
    constexpr uint2 kSize(64, 48);
    start(kSize.x, kSize.y);
    struct Box {
        f32 ahead;
        f32 side;  // x over the distance
        float3 emission;
        u32 channel;
        u32 columns[2];
    };
    const Box boxes[3] = {{0.2f, -0.45f, kRed, 0, {0, 22}},
                          {0.5f, 0.0f, kGreen, 1, {22, 42}},
                          {900.0f, 0.45f, kBlue, 2, {42, 64}}};
    auto box = [&](u32 i) {
        const f32 d = boxes[i].ahead;
        return glowing_box(1 + i, float3(boxes[i].side * d, 0.0f, -d), float3(0.2f * d), boxes[i].emission);
    };
    struct Case {
        const char* name;
        f32 nearPlane, farPlane;
        bool seen[3];
    };
    const Case cases[] = {
        {"near_0.1_far_1e6", 0.1f, 1.0e6f, {true, true, true}},
        {"near_0.05_far_1e5", 0.05f, 1.0e5f, {true, true, true}},
        {"near_0.1_far_1e30", 0.1f, 1.0e30f, {true, true, true}},
        {"near_1e-8_far_infinite", 1.0e-8f, kInfinity, {true, true, true}},
        // The near plane's point of a pixel lies 1e-30 from the camera:
        // directions towards it are taken without its distance's square.
        {"near_1e-30_far_infinite", 1.0e-30f, kInfinity, {true, true, true}},
        {"near_0.3", 0.3f, 1.0e6f, {false, true, true}},
        {"far_500", 0.1f, 500.0f, {true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The twin: the boxes the planes clip out of sight, planes that clip
        // none of the others.
        SceneAsset twinScene(*memory_globals::default_allocator());
        for (u32 i = 0; i < 3; ++i) twinScene.instanceArray.push_back(c.seen[i] ? box(i) : out_of_sight(box(i)));
        twinScene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, 4));
        load_with_planes(twinScene, 0.01f, 2000.0f, std::string("depth_boxes_twin_") + c.name);
        const std::vector<Image> twin = render_each(kEveryMode, std::string("depth_boxes_twin_") + c.name);
        unload();

        SceneAsset scene(*memory_globals::default_allocator());
        for (u32 i = 0; i < 3; ++i) scene.instanceArray.push_back(box(i));
        scene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, 4));
        load_with_planes(scene, c.nearPlane, c.farPlane, std::string("depth_boxes_") + c.name);
        const std::vector<Image> frames = render_each(kEveryMode, std::string("depth_boxes_") + c.name);
        const GpuCamera& g = renderer().cameras().get_camera(0);
        for (u32 i = 0; i < 3; ++i) {
            const float3 centre = box(i).position;
            EXPECT_EQ(pick(pixel_of(g, centre, kSize)), c.seen[i] ? i : ScenePicking::kNoHit) << "box " << i;
        }
        unload();

        for (size_t v = 0; v < std::size(kEveryMode); ++v) {
            SCOPED_TRACE(kEveryMode[v].name);
            const u32 mode = kEveryMode[v].mode;
            const Image& reference = frames[2];
            u32 shown[3], twinShown[3], referenceShown[3];
            for (u32 i = 0; i < 3; ++i) {
                const Box& b = boxes[i];
                const u32 channel = b.channel;
                shown[i] = shown_pixels(frames[v], mode, channel, b.columns[0], 0, b.columns[1], kSize.y);
                twinShown[i] = shown_pixels(twin[v], mode, channel, b.columns[0], 0, b.columns[1], kSize.y);
                referenceShown[i] =
                    shown_pixels(reference, render_mode::kRefPathTracer, channel, b.columns[0], 0, b.columns[1], kSize.y);
            }
            std::printf("  %-24s %-13s box pixels %u, %u and %u (twin %u, %u, %u; reference %u, %u, %u)\n", c.name,
                        kEveryMode[v].name, shown[0], shown[1], shown[2], twinShown[0], twinShown[1], twinShown[2],
                        referenceShown[0], referenceShown[1], referenceShown[2]);
            for (u32 i = 0; i < 3; ++i) {
                SCOPED_TRACE("box " + std::to_string(i));
                if (c.seen[i]) {
                    EXPECT_GT(shown[i], 40u);
                } else {
                    EXPECT_EQ(shown[i], 0u);
                }
                EXPECT_NEAR(f64(shown[i]), f64(twinShown[i]), 2.0 + 0.05 * twinShown[i]);
                EXPECT_NEAR(f64(shown[i]), f64(referenceShown[i]), 3.0 + 0.08 * referenceShown[i]);
            }
            const double difference = mean_abs_difference(frames[v], twin[v]);
            std::printf("  %-24s %-13s mean difference from the twin %.3f\n", c.name, kEveryMode[v].name, difference);
            EXPECT_LT(difference, 1.5);
        }
    }
    EXPECT_EQ(errors(), 0u);
}

// Two plates 20 cm apart, 900 m ahead, the far one reaching out to the right
// of the near one: with a near plane of 0.1 and far planes of 100 km and
// 1000 km the nearer plate shows over their whole overlap (at least 95% of
// it, as the twin without the far plate shows it there), whichever order the
// scene lists them in, in every mode, with 4x MSAA too, and picking meets
// it. The far plate shows beside the overlap.
TEST_F(DepthPrecisionFrameTest, PlatesTwentyCentimetresApartNineHundredMetresAheadKeepTheirOrder) {
    constexpr uint2 kSize(64, 64);
    start(kSize.x, kSize.y);
    // The near plate spans x -200 to 200, the far one -100 to 300: the
    // overlap's pixels inside columns 27 to 43 and rows 21 to 43, the far
    // plate's own beside it in columns 46 to 51.
    const InstanceAsset nearPlate =
        glowing_box(1, float3(0.0f, 0.0f, -900.0f), float3(400.0f, 400.0f, 0.05f), kRed);
    const InstanceAsset farPlate =
        glowing_box(2, float3(100.0f, 0.0f, -900.2f), float3(400.0f, 400.0f, 0.05f), kGreen);
    constexpr u32 kOverlap[4] = {27, 21, 44, 44};
    constexpr u32 kFarOnly[4] = {46, 21, 52, 44};
    for (const f32 farPlane : {1.0e5f, 1.0e6f}) {
        for (const bool nearFirst : {true, false}) {
            const std::string name = std::string("depth_plates_far_") + (farPlane == 1.0e5f ? "1e5" : "1e6") +
                                     (nearFirst ? "_near_first" : "_far_first");
            SCOPED_TRACE(name);
            auto plates = [&](SceneAsset& scene, bool withFar) {
                const InstanceAsset far = withFar ? farPlate : out_of_sight(farPlate);
                scene.instanceArray.push_back(nearFirst ? nearPlate : far);
                scene.instanceArray.push_back(nearFirst ? far : nearPlate);
                scene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, 4));
                scene.cameraArray.push_back(
                    camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::MSAA4x, 4));
            };
            SceneAsset twinScene(*memory_globals::default_allocator());
            plates(twinScene, false);
            load_with_planes(twinScene, 0.1f, farPlane, name + "_twin");
            const std::vector<Image> twin = render_each(kEveryModeAndMsaa, name + "_twin");
            unload();

            SceneAsset scene(*memory_globals::default_allocator());
            plates(scene, true);
            load_with_planes(scene, 0.1f, farPlane, name);
            const std::vector<Image> frames = render_each(kEveryModeAndMsaa, name);
            const u32 nearIndex = nearFirst ? 0u : 1u;
            for (const uint2 p : {uint2(28, 22), uint2(35, 32), uint2(42, 43), uint2(28, 43), uint2(42, 22)})
                EXPECT_EQ(pick(p), nearIndex) << p.x << ", " << p.y;
            EXPECT_EQ(pick(uint2(49, 32)), 1u - nearIndex);
            unload();

            for (size_t v = 0; v < std::size(kEveryModeAndMsaa); ++v) {
                SCOPED_TRACE(kEveryModeAndMsaa[v].name);
                const f64 share =
                    share_as_twin(frames[v], twin[v], kOverlap[0], kOverlap[1], kOverlap[2], kOverlap[3]);
                const u32 farShown = shown_pixels(frames[v], kEveryModeAndMsaa[v].mode, 1, kFarOnly[0], kFarOnly[1],
                                                  kFarOnly[2], kFarOnly[3]);
                std::printf("  %-34s %-13s the near plate over %.3f of the overlap; far plate pixels %u\n",
                            name.c_str(), kEveryModeAndMsaa[v].name, share, farShown);
                EXPECT_GE(share, 0.95);
                EXPECT_GE(farShown, 80u);
            }
        }
    }
    EXPECT_EQ(errors(), 0u);
}

// A box 0.3, 0.6, 1.2 and 2.5 m ahead, and one 0.3, 0.6, 1.2 and 2.5 m before
// a wall 10 m ahead (a third of its distance across, at most 0.1 deep), with a
// near plane of 1e-8 and an infinite far plane: the box always shows over the
// wall, as the twin without the wall shows it, whichever the scene lists
// first, in every mode, with 4x MSAA too, and picking meets it.
TEST_F(DepthPrecisionFrameTest, ABoxBeforeAWallShowsWithATinyNearPlaneAndAnInfiniteFarPlane) {
    constexpr uint2 kSize(64, 48);
    start(kSize.x, kSize.y);
    const InstanceAsset wall = glowing_box(1, float3(0.0f, 0.0f, -10.0f), float3(40.0f, 40.0f, 0.2f), kGreen);
    // The box covers about 18 x 18 pixels about the middle: its inner 12 x 12.
    constexpr u32 kInner[4] = {26, 18, 38, 30};
    u32 hidden = 0, frames = 0;
    for (const bool wallFirst : {true, false}) {
        for (const f32 ahead : {0.3f, 0.6f, 1.2f, 2.5f, 7.5f, 8.8f, 9.4f, 9.7f}) {
            const std::string name = "depth_box_before_wall_" + std::to_string(int(ahead * 10.0f + 0.5f)) +
                                     (wallFirst ? "_wall_first" : "_box_first");
            SCOPED_TRACE(name);
            const InstanceAsset box = glowing_box(2, float3(0.0f, 0.0f, -ahead),
                                                  float3(ahead / 3.0f, ahead / 3.0f, std::min(ahead / 3.0f, 0.1f)), kRed);
            auto build = [&](SceneAsset& scene, bool withWall) {
                const InstanceAsset w = withWall ? wall : out_of_sight(wall);
                scene.instanceArray.push_back(wallFirst ? w : box);
                scene.instanceArray.push_back(wallFirst ? box : w);
                scene.cameraArray.push_back(
                    camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, 4));
                scene.cameraArray.push_back(
                    camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::MSAA4x, 4));
            };
            SceneAsset twinScene(*memory_globals::default_allocator());
            build(twinScene, false);
            load_with_planes(twinScene, 1.0e-8f, kInfinity, name + "_twin");
            const std::vector<Image> twin = render_each(kEveryModeAndMsaa, name + "_twin");
            unload();

            SceneAsset scene(*memory_globals::default_allocator());
            build(scene, true);
            load_with_planes(scene, 1.0e-8f, kInfinity, name);
            const std::vector<Image> shown = render_each(kEveryModeAndMsaa, name);
            EXPECT_EQ(pick(uint2(32, 24)), wallFirst ? 1u : 0u);
            EXPECT_EQ(pick(uint2(4, 4)), wallFirst ? 0u : 1u) << "the wall around it";
            unload();

            for (size_t v = 0; v < std::size(kEveryModeAndMsaa); ++v) {
                SCOPED_TRACE(kEveryModeAndMsaa[v].name);
                const f64 share = share_as_twin(shown[v], twin[v], kInner[0], kInner[1], kInner[2], kInner[3]);
                std::printf("  %-37s %-13s the box over %.3f of its middle\n", name.c_str(),
                            kEveryModeAndMsaa[v].name, share);
                EXPECT_GE(share, 0.95);
                hidden += share < 0.95;
                ++frames;
            }
        }
    }
    std::printf("  the box hidden in %u of %u frames\n", hidden, frames);

    // Forward through the whole stretch: the box at 32 distances from 0.3 m
    // to 9.5 m, in either order, always red over its middle.
    u32 hiddenInForward = 0;
    set_mode(render_mode::kForward);
    for (const bool wallFirst : {true, false})
        for (u32 k = 0; k < 32; ++k) {
            const f32 ahead = 0.3f * std::pow(9.5f / 0.3f, f32(k) / 31.0f);
            const InstanceAsset box = glowing_box(
                2, float3(0.0f, 0.0f, -ahead), float3(ahead / 3.0f, ahead / 3.0f, std::min(ahead / 3.0f, 0.1f)), kRed);
            SceneAsset scene(*memory_globals::default_allocator());
            scene.instanceArray.push_back(wallFirst ? wall : box);
            scene.instanceArray.push_back(wallFirst ? box : wall);
            scene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, 1));
            load_with_planes(scene, 1.0e-8f, kInfinity, "depth_box_sweep");
            const Image frame = render(0);
            unload();
            const u32 red = shown_pixels(frame, render_mode::kForward, 0, kInner[0], kInner[1], kInner[2], kInner[3]);
            hiddenInForward += red < 144u;
            EXPECT_EQ(red, 144u) << "the box " << ahead << " m ahead, " << (wallFirst ? "after" : "before")
                                 << " the wall in the scene";
        }
    std::printf("  Forward: the box hidden in %u of 64 frames from 0.3 m to 9.5 m\n", hiddenInForward);
    EXPECT_EQ(errors(), 0u);
}

// Spheres 10 m, 1000 m, 100 km and 10^6 km ahead (left to right, each 0.12 of
// its distance in radius) with tiny near planes and infinite far planes. Near
// / distance falls below the smallest normal float (1.18e-38) for the farther
// ones, and a GPU flushes such depths to 0, "nothing drawn": the depth keeps
// a floor above it, so every sphere shows in every mode, with 4x MSAA too, as
// the reference tracer and a twin with a near plane of 0.1 show it, picking
// meets it, and before a wall 10^8 km ahead the spheres still show over it.
// Near planes above 0 below 2^-100 (7.9e-31) render at 2^-100, with one line
// at load: 1e-35 and 1e-37, the smallest normal float, a denormal, and one
// just below 2^-100 (one just above stays). Finite far planes: one more than
// 2^104 times the near plane counts as infinite, one just within stays, one
// clips the farther spheres.
TEST_F(DepthPrecisionFrameTest, TinyNearPlanesShowEverySurfaceBetweenThePlanesHoweverFar) {
    constexpr uint2 kSize(64, 48);
    start(kSize.x, kSize.y);
    const f32 kMin = std::numeric_limits<f32>::min();
    const f32 kSmallestNear = 0x1p-100f;
    struct Sphere {
        f32 ahead;
        f32 side;  // x over the distance
        float3 emission;
        u32 channel;
        u32 columns[2];
    };
    const float3 kYellow(3.0f, 3.0f, 0.05f);
    const Sphere spheres[4] = {{10.0f, -0.54f, kRed, 0, {0, 17}},
                               {1000.0f, -0.18f, kGreen, 1, {17, 32}},
                               {1.0e5f, 0.18f, kBlue, 2, {32, 47}},
                               {1.0e9f, 0.54f, kYellow, 0, {47, 64}}};
    auto sphere = [&](u32 i) {
        const f32 d = spheres[i].ahead;
        InstanceAsset s = primitive(1 + i, "sphere", EPrimitiveType::Sphere, float3(spheres[i].side * d, 0.0f, -d),
                                    float3(0.12f * d), float3(0.0f, 0.0f, 0.0f));
        s.matOverride.emission = spheres[i].emission;
        s.matOverride.properties |= EMaterialProperty::Emission;
        return s;
    };
    // Yellow counts as red over blue.
    auto shown = [&](const Image& image, u32 mode, u32 i) {
        const Sphere& b = spheres[i];
        if (i < 3) return shown_pixels(image, mode, b.channel, b.columns[0], 0, b.columns[1], image.height);
        u32 n = 0;
        for (u32 y = 0; y < image.height; ++y)
            for (u32 x = b.columns[0]; x < b.columns[1]; ++x) {
                const u8* p = image.at(x, y);
                n += mode == render_mode::kDebug ? (p[0] > 40 || p[1] > 40 || p[2] > 40)
                                                 : (std::min(p[0], p[1]) - int(p[2]) > 72);
            }
        return n;
    };
    // A dim grey wall behind them all, over the whole view.
    const InstanceAsset wall =
        glowing_box(5, float3(0.0f, 0.0f, -1.0e11f), float3(3.0e11f, 3.0e11f, 1.0e9f), float3(0.3f, 0.3f, 0.3f));
    struct Case {
        const char* name;
        f32 nearPlane, farPlane;
        f32 usedNear, usedFar;  // 0: as given
        bool withWall;
        bool seen[4];
    };
    const f32 inf = kInfinity;
    const Case cases[] = {
        {"near_1e-35", 1.0e-35f, inf, kSmallestNear, 0.0f, false, {true, true, true, true}},
        {"near_1e-37", 1.0e-37f, inf, kSmallestNear, 0.0f, false, {true, true, true, true}},
        {"near_smallest_normal", kMin, inf, kSmallestNear, 0.0f, false, {true, true, true, true}},
        {"near_denormal", kMin / 4.0f, inf, kSmallestNear, 0.0f, false, {true, true, true, true}},
        {"near_7.8e-31", 7.8e-31f, inf, kSmallestNear, 0.0f, false, {true, true, true, true}},
        {"near_8e-31", 8.0e-31f, inf, 0.0f, 0.0f, false, {true, true, true, true}},
        {"near_1e-30_wall", 1.0e-30f, inf, 0.0f, 0.0f, true, {true, true, true, true}},
        {"near_1e-35_far_1e6", 1.0e-35f, 1.0e6f, kSmallestNear, inf, true, {true, true, true, true}},
        {"near_1e-25_far_2e6", 1.0e-25f, 2.0e6f, 0.0f, 0.0f, false, {true, true, true, false}},
        {"near_1e-26_far_5e4", 1.0e-26f, 5.0e4f, 0.0f, 0.0f, false, {true, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto build = [&](SceneAsset& scene, bool twin) {
            for (u32 i = 0; i < 4; ++i)
                scene.instanceArray.push_back(!twin || c.seen[i] ? sphere(i) : out_of_sight(sphere(i)));
            if (c.withWall) scene.instanceArray.push_back(wall);
            scene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, 4));
            scene.cameraArray.push_back(
                camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::MSAA4x, 4));
        };
        // The twin: a near plane of 0.1 (and the far plane as used when it
        // clips), the spheres the planes clip out of sight.
        SceneAsset twinScene(*memory_globals::default_allocator());
        build(twinScene, true);
        const f32 usedFar = c.usedFar > 0.0f ? c.usedFar : c.farPlane;
        load_with_planes(twinScene, 0.1f, usedFar, std::string("depth_tiny_near_twin_") + c.name);
        const std::vector<Image> twin = render_each(kEveryModeAndMsaa, std::string("depth_tiny_near_twin_") + c.name);
        unload();

        SceneAsset scene(*memory_globals::default_allocator());
        build(scene, false);
        load_with_planes(scene, c.nearPlane, c.farPlane, std::string("depth_tiny_near_") + c.name, c.usedNear,
                         c.usedFar, c.usedNear > 0.0f || c.usedFar > 0.0f);
        const std::vector<Image> frames = render_each(kEveryModeAndMsaa, std::string("depth_tiny_near_") + c.name);
        const GpuCamera& g = renderer().cameras().get_camera(0);
        for (u32 i = 0; i < 4; ++i) {
            const u32 behind = c.withWall ? 4u : ScenePicking::kNoHit;
            EXPECT_EQ(pick(pixel_of(g, sphere(i).position, kSize)), c.seen[i] ? i : behind) << "sphere " << i;
        }
        EXPECT_EQ(pick(uint2(kSize.x / 2, 2)), c.withWall ? 4u : ScenePicking::kNoHit) << "above the spheres";
        unload();

        const Image& reference = frames[2];
        for (size_t v = 0; v < std::size(kEveryModeAndMsaa); ++v) {
            SCOPED_TRACE(kEveryModeAndMsaa[v].name);
            const u32 mode = kEveryModeAndMsaa[v].mode;
            u32 seen[4], twinSeen[4], referenceSeen[4];
            for (u32 i = 0; i < 4; ++i) {
                seen[i] = shown(frames[v], mode, i);
                twinSeen[i] = shown(twin[v], mode, i);
                referenceSeen[i] = shown(reference, render_mode::kRefPathTracer, i);
            }
            const double difference = mean_abs_difference(frames[v], twin[v]);
            std::printf("  %-20s %-13s sphere pixels %u, %u, %u, %u (twin %u, %u, %u, %u; reference %u, %u, %u, %u); "
                        "mean difference from the twin %.3f\n",
                        c.name, kEveryModeAndMsaa[v].name, seen[0], seen[1], seen[2], seen[3], twinSeen[0],
                        twinSeen[1], twinSeen[2], twinSeen[3], referenceSeen[0], referenceSeen[1], referenceSeen[2],
                        referenceSeen[3], difference);
            for (u32 i = 0; i < 4; ++i) {
                SCOPED_TRACE("sphere " + std::to_string(i));
                if (!c.seen[i]) {
                    EXPECT_EQ(seen[i], 0u);
                } else if (mode != render_mode::kDebug) {
                    EXPECT_GT(seen[i], 60u);
                }
                EXPECT_NEAR(f64(seen[i]), f64(twinSeen[i]), 2.0 + 0.05 * twinSeen[i]);
                if (mode != render_mode::kDebug) {
                    EXPECT_NEAR(f64(seen[i]), f64(referenceSeen[i]), 4.0 + 0.1 * referenceSeen[i]);
                }
            }
            EXPECT_LT(difference, 1.5);
        }
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
