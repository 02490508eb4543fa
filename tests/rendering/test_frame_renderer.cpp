// What the frames show, through the whole engine (rendering server, frame
// renderer, interop read-back): the same camera gives the same frame whatever
// the maximum viewport and whatever earlier frames or scenes left in the pooled
// targets, path-tracer frames converge, gradients are dithered and a lens
// profile bows straight lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "asset_model/camera_profile_json.h"
#include "core/memory_globals.h"
#include "core/string.h"
#include "core/string_cache.h"
#include "graphics/graphics_api.h"
#include "frame_image_support.h"

namespace {

using namespace scene_parts;

constexpr EAntiAliasing kAntiAliasing[] = {EAntiAliasing::Off, EAntiAliasing::FXAA, EAntiAliasing::SMAA,
                                           EAntiAliasing::MSAA4x};
const char* const kAntiAliasingNames[] = {"off", "fxaa", "smaa", "msaa4"};

constexpr uint2 kCamera(160, 90);

// The demonstration scene seen by one camera per anti-aliasing setting, all of
// the same size.
void demo_with_every_anti_aliasing(SceneAsset& scene, uint2 size) {
    std::vector<CameraAsset> cameras;
    for (EAntiAliasing aa : kAntiAliasing) cameras.push_back(demo_camera(size, aa, 1));
    demo(scene, cameras);
}

// Something else in every pooled target: a close, bright view that fills the
// whole maximum viewport.
void loud_scene(SceneAsset& scene, uint2 size) {
    scene.instanceArray.push_back(primitive(50, "wall", EPrimitiveType::Box, float3(0, 0, -2), float3(8, 8, 1),
                                            float3(0.0f, 1.0f, 0.0f)));
    scene.instanceArray.push_back(primitive(51, "post", EPrimitiveType::Sphere, float3(0.5f, 0.3f, -1.2f),
                                            float3(0.5f, 0.5f, 0.5f), float3(1.0f, 0.0f, 1.0f)));
    for (EAntiAliasing aa : kAntiAliasing) scene.cameraArray.push_back(camera(size, float3(0, 0, 0), quaternion(0, 0, 0, 1), aa, 1));
    scene.lightArray.push_back(sun(float3(0.2f, -0.3f, -1.0f), 20.0f));
}

class FrameRendererImageTest : public FrameImageTest {
protected:
    // Every (mode, anti-aliasing) frame of the demonstration scene's cameras,
    // rendered once each in table order.
    std::vector<Image> render_table(const char* prefix) {
        std::vector<Image> frames;
        for (const ModeCase& m : kFrameModes) {
            set_mode(m.mode);
            for (u32 a = 0; a < 4; ++a) {
                frames.push_back(render(i32(a)));
                save_png(frames.back(), std::string(prefix) + "_" + m.name + "_" + kAntiAliasingNames[a]);
            }
        }
        return frames;
    }
};

// The pooled targets have the maximum viewport's size; a smaller camera draws
// into their top-left corner. The frame must be the camera's whole image, with
// nothing of the rest of the targets, of earlier frames or of an earlier scene.
TEST_F(FrameRendererImageTest, CameraGivesTheSameFrameAtAnyMaximumViewport) {
    start(kCamera.x, kCamera.y);
    SceneAsset scene(*memory_globals::default_allocator());
    demo_with_every_anti_aliasing(scene, kCamera);
    load(scene);
    const std::vector<Image> alone = render_table("viewport_equal");
    stop();

    start(kCamera.x * 2, kCamera.y * 2);
    {
        SceneAsset loud(*memory_globals::default_allocator());
        loud_scene(loud, uint2(kCamera.x * 2, kCamera.y * 2));
        load(loud, "loud.json");
        render_table("viewport_loud");
        unload();
    }
    load(scene);
    const std::vector<Image> larger = render_table("viewport_double");

    ASSERT_EQ(alone.size(), larger.size());
    for (u32 i = 0; i < alone.size(); ++i) {
        const ModeCase& m = kFrameModes[i / 4];
        const std::string what = std::string(m.name) + " " + kAntiAliasingNames[i % 4];
        ASSERT_FALSE(alone[i].empty()) << what;
        ASSERT_FALSE(larger[i].empty()) << what;
        // Within one 8-bit step on average; the path tracers too, since they
        // draw the same samples for the same pixel and frame index.
        EXPECT_LE(mean_abs_difference(alone[i], larger[i]), 1.0) << what;
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace

namespace {

// Mean absolute difference, in 8-bit steps, between a mean of frames and a frame.
double mean_error(const std::vector<double>& mean, const Image& reference) {
    if (mean.size() != reference.rgb.size() || mean.empty()) return 1e9;
    double sum = 0.0;
    for (size_t i = 0; i < mean.size(); ++i) sum += std::abs(mean[i] - double(reference.rgb[i]));
    return sum / double(mean.size());
}

// Each frame of a scene camera draws new samples (its frame index reaches the
// GPU), so the mean of N one-sample frames converges to a many-sample frame,
// its error falling about as 1 / sqrt(N).
TEST_F(FrameRendererImageTest, PathTracerFramesConvergeToTheManySampleFrame) {
    constexpr uint2 size(64, 36);
    start(size.x, size.y);
    SceneAsset scene(*memory_globals::default_allocator());
    demo(scene, {demo_camera(size, EAntiAliasing::Off, 1), demo_camera(size, EAntiAliasing::Off, 256)});
    load(scene);
    for (const ModeCase& m : {kFrameModes[1], kFrameModes[2]}) {
        set_mode(m.mode);
        const Image reference = render(1);
        ASSERT_FALSE(reference.empty()) << m.name;
        save_png(reference, std::string("converge_") + m.name + "_reference");
        std::vector<Image> frames;
        for (u32 i = 0; i < 16; ++i) frames.push_back(render(0));
        ASSERT_FALSE(frames.back().empty()) << m.name;
        save_png(frames[0], std::string("converge_") + m.name + "_frame0");
        EXPECT_GT(mean_abs_difference(frames[0], frames[1]), 0.5) << m.name << ": consecutive frames drew the same samples";
        double errors[3] = {};
        const u32 counts[3] = {1, 4, 16};
        for (u32 k = 0; k < 3; ++k) {
            std::vector<double> mean(frames[0].rgb.size(), 0.0);
            for (u32 f = 0; f < counts[k]; ++f)
                for (size_t i = 0; i < mean.size(); ++i) mean[i] += frames[f].rgb[i] / double(counts[k]);
            errors[k] = mean_error(mean, reference);
        }
        // 1 / sqrt(N) halves the error from 1 to 4 and again to 16 frames; the
        // reference's own noise and the 8-bit steps leave a little more.
        EXPECT_LT(errors[1], errors[0] * 0.7) << m.name;
        EXPECT_LT(errors[2], errors[1] * 0.75) << m.name;
        EXPECT_LT(errors[2], errors[0] * 0.4) << m.name;
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace

namespace {

// The demonstration scene with its ball at full size, sunk into the floor:
// where the two meet, rays that leave the floor start under the sphere's
// overhang. No shaded pixel may come out black (or not finite, which the
// 8-bit frame shows as black) there or anywhere else the sky lights, at any
// sample count, whether the scene sits at the origin or far from it (where
// floating-point positions are coarser and anything scaled by them larger).
TEST_F(FrameRendererImageTest, PathTracersLeaveNoBlackPixelsWhereTheSphereMeetsTheFloor) {
    constexpr uint2 size(160, 90);
    const u32 samples[] = {1, 4, 16};
    const float3 places[] = {float3(0.0f, 0.0f, 0.0f), float3(1000.0f, 0.0f, -500.0f)};
    start(size.x, size.y);
    for (const float3& place : places) {
        SceneAsset scene(*memory_globals::default_allocator());
        std::vector<CameraAsset> cameras;
        for (u32 spp : samples) cameras.push_back(demo_camera(size, EAntiAliasing::Off, spp, place));
        demo(scene, cameras, place);
        scene.instanceArray[1].scale = float3(1.0f, 1.0f, 1.0f);  // the ball, radius 1 about y = 0.5
        load(scene);
        const std::string where = place.x == 0.0f ? "origin" : "far";
        for (const ModeCase& m : {kFrameModes[0], kFrameModes[1], kFrameModes[2]}) {
            set_mode(m.mode);
            std::vector<u32> blackAtEveryCount(size_t(size.x) * size.y, 1);
            for (u32 k = 0; k < 3; ++k) {
                const Image frame = render(i32(k));
                ASSERT_FALSE(frame.empty()) << m.name;
                save_png(frame, "contact_" + where + "_" + m.name + "_spp" + std::to_string(samples[k]));
                for (u32 i = 0; i < blackAtEveryCount.size(); ++i) {
                    const u8* p = &frame.rgb[i * 3];
                    if ((p[0] | p[1] | p[2]) != 0) blackAtEveryCount[i] = 0;
                }
                if (samples[k] >= 16) {
                    EXPECT_EQ(black_pixels(frame), 0u) << m.name << " at the " << where;
                }
            }
            u32 always = 0;
            for (u32 b : blackAtEveryCount) always += b;
            EXPECT_EQ(always, 0u) << m.name << " at the " << where << ": pixels black at every sample count";
        }
        unload();
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace

namespace {

// Least-squares fit of a polynomial of degree 5 to the values (over [-1, 1]);
// the largest distance of a value from it.
double largest_residual_of_smooth_fit(const std::vector<double>& v) {
    constexpr u32 kTerms = 6;
    const size_t n = v.size();
    double ata[kTerms][kTerms] = {}, atb[kTerms] = {};
    auto powers = [&](size_t i, double* p) {
        const double x = (double(i) / double(n - 1)) * 2.0 - 1.0;
        p[0] = 1.0;
        for (u32 k = 1; k < kTerms; ++k) p[k] = p[k - 1] * x;
    };
    for (size_t i = 0; i < n; ++i) {
        double p[kTerms];
        powers(i, p);
        for (u32 r = 0; r < kTerms; ++r) {
            atb[r] += p[r] * v[i];
            for (u32 c = 0; c < kTerms; ++c) ata[r][c] += p[r] * p[c];
        }
    }
    // Gaussian elimination; the system is small.
    for (u32 k = 0; k < kTerms; ++k)
        for (u32 r = k + 1; r < kTerms; ++r) {
            const double f = ata[r][k] / ata[k][k];
            for (u32 c = k; c < kTerms; ++c) ata[r][c] -= f * ata[k][c];
            atb[r] -= f * atb[k];
        }
    double coefficients[kTerms];
    for (int k = kTerms - 1; k >= 0; --k) {
        double s = atb[k];
        for (u32 c = u32(k) + 1; c < kTerms; ++c) s -= ata[k][c] * coefficients[c];
        coefficients[k] = s / ata[k][k];
    }
    double largest = 0.0;
    for (size_t i = 0; i < n; ++i) {
        double p[kTerms], fit = 0.0;
        powers(i, p);
        for (u32 k = 0; k < kTerms; ++k) fit += coefficients[k] * p[k];
        largest = std::max(largest, std::abs(v[i] - fit));
    }
    return largest;
}

// The sky is a smooth gradient; through the R11G11B10 colour target and the
// 8-bit frame it must stay one: the mean of each row follows a smooth curve
// without steps, each pixel stays within about one step of its row, and two
// renders of the same frame are the same.
TEST_F(FrameRendererImageTest, SkyGradientHasNoBands) {
    // A narrow, tall camera looking 40 degrees up: each row looks at one
    // elevation, from near the horizon to high up.
    constexpr uint2 size(24, 180);
    start(size.x, size.y);
    SceneAsset scene(*memory_globals::default_allocator());
    scene.cameraArray.push_back(camera(size, float3(0, 1, 0), quaternion(-0.3420f, 0.0f, 0.0f, 0.9397f)));
    load(scene);
    const Image first = render(0);
    const Image second = render(0);
    ASSERT_FALSE(first.empty());
    save_png(first, "sky_gradient");
    EXPECT_EQ(first.rgb, second.rgb) << "the same frame twice";
    const u32 x0 = 1, x1 = size.x - 1;
    for (u32 c = 0; c < 3; ++c) {
        std::vector<double> rows;
        for (u32 y = 0; y < size.y; ++y) rows.push_back(mean_channel(first, x0, y, x1, y + 1, c));
        const double residual = largest_residual_of_smooth_fit(rows);
        // Undithered, the R11G11B10 target's steps leave the rows' means up to
        // 0.8 (red, green) and 1.9 (blue) from the curve; dithered, 0.5 at most.
        EXPECT_LT(residual, 0.7) << "channel " << c << ": the rows' means step";
        // The dithers (half a step of the float target either way, half a step
        // of the frame) keep every pixel close to its row.
        u32 loud = 0;
        for (u32 y = 0; y < size.y; ++y)
            for (u32 x = x0; x < x1; ++x) loud += std::abs(first.at(x, y)[c] - rows[y]) > 3.0;
        EXPECT_EQ(loud, 0u) << "channel " << c;
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace

namespace {

// Where the dark stripe lies in a row: the centroid of its darkness between
// two columns (how far a pixel lies below the brightest of the row, the wall,
// ignoring the wall's own gentle shading), in pixel-centre coordinates.
double stripe_centre(const Image& image, u32 y, u32 x0, u32 x1) {
    double wall = 0.0;
    for (u32 x = x0; x < x1; ++x) wall = std::max(wall, mean_channel(image, x, y, x + 1, y + 1, 3));
    double sum = 0.0, weight = 0.0;
    for (u32 x = x0; x < x1; ++x) {
        const double d = (wall - mean_channel(image, x, y, x + 1, y + 1, 3)) / wall;
        if (d < 0.1) continue;
        sum += d * x;
        weight += d;
    }
    return weight > 0.0 ? sum / weight : -1.0;
}

// How many pixels of a row between two columns the dark square covers: each
// pixel counts by where it lies between the wall's level and the square's.
double dark_width(const Image& image, u32 y, u32 x0, u32 x1, double wall, double dark) {
    double n = 0.0;
    for (u32 x = x0; x < x1; ++x) n += std::clamp((wall - mean_channel(image, x, y, x + 1, y + 1, 3)) / (wall - dark), 0.0, 1.0);
    return n;
}

// A camera profile with radial distortion (k1 < 0, barrel) bows a straight
// vertical line outwards by what the model says and keeps the scale of the
// image's centre; the main camera, which has no distortion table, takes the
// profile's own field of view.
TEST_F(FrameRendererImageTest, LensDistortionBowsStraightLinesAndKeepsTheCentre) {
    constexpr uint2 size(320, 180);
    constexpr f32 kFovY = 0.9f;
    constexpr f32 kK1 = -0.1f;
    constexpr f32 kLine = 0.7f;  // the line's tangent-space x, right of the axis
    start(size.x, size.y);
    CameraProfileAsset profile;
    profile.lens.optical.fovY = kFovY;
    profile.lens.distortion.k1 = kK1;
    String text(memory_globals::default_allocator());
    ASSERT_TRUE(write_camera_profile_json(profile, text, true));
    mDir.write("/barrel.json", text.c_str(), text.length());

    // A white wall 10 ahead, a dark square in the middle (0.15 either way in
    // tangent units) and a dark vertical stripe at tangent x 0.7, both 9 ahead
    // and thin; camera 0 with the profile, camera 1 a plain one of the same
    // field of view.
    SceneAsset scene(*memory_globals::default_allocator());
    scene.instanceArray.push_back(primitive(1, "wall", EPrimitiveType::Box, float3(0, 0, -10), float3(40, 30, 0.1f),
                                            float3(1, 1, 1)));
    scene.instanceArray.push_back(primitive(2, "square", EPrimitiveType::Box, float3(0, 0, -9), float3(2.7f, 2.7f, 0.01f),
                                            float3(0.01f, 0.01f, 0.01f)));
    scene.instanceArray.push_back(primitive(3, "stripe", EPrimitiveType::Box, float3(kLine * 9.0f, 0, -9),
                                            float3(0.2f, 20, 0.01f), float3(0.01f, 0.01f, 0.01f)));
    for (InstanceAsset& i : scene.instanceArray) i.matOverride.perceptualRoughness = 1.0f;
    CameraAsset lens = camera(size);
    lens.cameraProfileURI = string_cache_add("barrel.json", 0, 0, false);
    scene.cameraArray.push_back(lens);
    scene.cameraArray.push_back(camera(size));
    scene.cameraArray[1].cameraProfileURI = string_cache_add("plain.json", 0, 0, false);
    profile.lens.distortion.k1 = 0.0f;
    ASSERT_TRUE(write_camera_profile_json(profile, text, true));
    mDir.write("/plain.json", text.c_str(), text.length());
    load(scene);
    EXPECT_NEAR(renderer().main_camera().get_fov(), kFovY, 1e-3f) << "the profile's own field of view";

    const Image distorted = render(0);
    const Image plain = render(1);
    ASSERT_FALSE(distorted.empty());
    ASSERT_FALSE(plain.empty());
    save_png(distorted, "distortion_barrel");
    save_png(plain, "distortion_none");
    const double wall = mean_channel(plain, 10, 80, 30, 100, 3);

    // Where the model puts the line in a row: the row's distorted tangent y
    // is v; the scene point (X, Y) on the line with Y s(X, Y) = v shows at
    // u = X s(X, Y), s = 1 + k1 (X^2 + Y^2).
    const double t = std::tan(kFovY / 2.0), aspect = double(size.x) / size.y;
    auto predicted = [&](u32 y) {
        const double v = (1.0 - 2.0 * (y + 0.5) / size.y) * t;
        double Y = v;
        for (int i = 0; i < 50; ++i) Y = v / (1.0 + kK1 * (kLine * kLine + Y * Y));
        const double u = kLine * (1.0 + kK1 * (kLine * kLine + Y * Y));
        return (u / (t * aspect) * 0.5 + 0.5) * size.x - 0.5;
    };
    const u32 rows[] = {12, size.y / 2, size.y - 13};
    const u32 x0 = size.x / 2 + 60, x1 = size.x;
    double measured[3];
    for (u32 i = 0; i < 3; ++i) {
        measured[i] = stripe_centre(distorted, rows[i], x0, x1);
        EXPECT_NEAR(measured[i], predicted(rows[i]), 0.75) << "row " << rows[i];
        // Without distortion the line stays straight where it belongs.
        const double straight = (kLine / (t * aspect) * 0.5 + 0.5) * size.x - 0.5;
        EXPECT_NEAR(stripe_centre(plain, rows[i], x0, x1), straight, 0.5) << "row " << rows[i];
    }
    // Barrel: the middle of the line lies further out than its ends.
    const double bow = measured[1] - 0.5 * (measured[0] + measured[2]);
    const double expectedBow = predicted(rows[1]) - 0.5 * (predicted(rows[0]) + predicted(rows[2]));
    EXPECT_GT(expectedBow, 2.0);
    EXPECT_NEAR(bow, expectedBow, 0.25 * expectedBow);
    // The centre keeps its scale: the square is as wide as without the lens
    // (rendered with the wider field of view and not undistorted, it would
    // be 13% narrower). Its edges fall on whole pixels in each render.
    const u32 middle = size.y / 2;
    const double dark = mean_channel(plain, size.x / 2 - 2, middle - 2, size.x / 2 + 2, middle + 2, 3);
    const double plainWidth = dark_width(plain, middle, size.x / 2 - 50, size.x / 2 + 50, wall, dark);
    EXPECT_NEAR(dark_width(distorted, middle, size.x / 2 - 50, size.x / 2 + 50, wall, dark), plainWidth, 1.5);
    EXPECT_NEAR(plainWidth, 0.15 / (t * aspect) * size.x, 1.0);
    EXPECT_EQ(errors(), 0u);
}

}  // namespace

namespace {

// Where a world point shows in a camera's frame, in pixel-centre coordinates,
// by the camera record's own matrices (points are relative to its position).
float2 project(const GpuCamera& camera, float3 world) {
    const float3 p = world - camera.get_position();
    const float4 clip = mul_float4_float4x4(float4(p.x, p.y, p.z, 1.0f), camera.viewProjection);
    const uint2 size = camera.get_resolution();
    return float2((clip.x / clip.w * 0.5f + 0.5f) * f32(size.x) - 0.5f,
                  (0.5f - clip.y / clip.w * 0.5f) * f32(size.y) - 0.5f);
}

// The centroid of the ball's red pixels.
float2 red_centroid(const Image& image) {
    double sx = 0.0, sy = 0.0, n = 0.0;
    for (u32 y = 0; y < image.height; ++y)
        for (u32 x = 0; x < image.width; ++x) {
            const u8* p = image.at(x, y);
            if (p[0] > 120 && p[0] > 2 * p[1] && p[0] > 2 * p[2]) {
                sx += x;
                sy += y;
                n += 1.0;
            }
        }
    return n > 0.0 ? float2(f32(sx / n), f32(sy / n)) : float2(-1.0f, -1.0f);
}

// Poses through the shared buffers, as a simulation drives them: the ball
// moved by its slot shows where its new position projects, and a camera moved
// by its slot sees it from there.
TEST_F(FrameRendererImageTest, SharedPosesMoveTheObjectAndTheCamera) {
    constexpr uint2 size(160, 90);
    start(size.x, size.y);
    SceneAsset scene(*memory_globals::default_allocator());
    demo(scene, {demo_camera(size)});
    load(scene);
    Device* device = mServer->device();
    auto buffer = [&](const f32* values, u32 count) {
        GraphicsBuffer* b = gfx::create_graphics_buffer(device, count * 4, 4, EGraphicsBufferType::Upload, 0, "test pose");
        gfx::graphics_buffer_upload(b, values, count * 4, 0);
        return b;
    };
    const float3 lifted(-1.5f, 2.5f, 0.0f);  // the ball 2 up, in the air
    const CameraAsset& sceneCamera = scene.cameraArray[0];
    const f32 ball[3] = {lifted.x, lifted.y, lifted.z}, identity[4] = {0, 0, 0, 1};
    f32 cameraPosition[3] = {sceneCamera.position.x, sceneCamera.position.y, sceneCamera.position.z};
    const f32 cameraRotation[4] = {sceneCamera.rotation.x, sceneCamera.rotation.y, sceneCamera.rotation.z,
                                   sceneCamera.rotation.w};
    ServerInteropBuffers shared;
    shared.rigidPositions = buffer(ball, 3);
    shared.rigidRotations = buffer(identity, 4);
    shared.rigidCount = 1;
    shared.cameraPositions = buffer(cameraPosition, 3);
    shared.cameraRotations = buffer(cameraRotation, 4);
    share(shared, {SceneReference{2, string_cache_add("ball", 0, 0, false)}});

    GpuCamera seen = renderer().cameras().get_camera(0);
    const Image moved = render(0);
    save_png(moved, "pose_ball_lifted");
    const float2 expected = project(seen, lifted);
    const float2 found = red_centroid(moved);
    EXPECT_NEAR(found.x, expected.x, 1.5f);
    EXPECT_NEAR(found.y, expected.y, 1.5f);

    // The camera 1 to the right: the ball shows further left, where the moved
    // camera projects it.
    cameraPosition[0] += 1.0f;
    gfx::graphics_buffer_upload(shared.cameraPositions, cameraPosition, 12, 0);
    const Image panned = render(0);
    save_png(panned, "pose_camera_moved");
    seen.set_position(float3(cameraPosition[0], cameraPosition[1], cameraPosition[2]));
    const float2 expectedPanned = project(seen, lifted);
    const float2 foundPanned = red_centroid(panned);
    EXPECT_NEAR(foundPanned.x, expectedPanned.x, 1.5f);
    EXPECT_NEAR(foundPanned.y, expectedPanned.y, 1.5f);
    EXPECT_LT(expectedPanned.x, expected.x - 5.0f);

    unload();
    for (GraphicsBuffer* b : {shared.rigidPositions, shared.rigidRotations, shared.cameraPositions, shared.cameraRotations})
        gfx::destroy_graphics_buffer(b);
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
