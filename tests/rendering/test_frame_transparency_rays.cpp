// Camera rays past transparent surfaces, in every mode. Every layer of a deep
// stack counts: alpha-0 plates before a glowing wall show the wall as if they
// were not there (and picking by pixel meets the wall), and N black plates of
// alpha 0.05 before a glowing square let 0.95^N of its light through, however
// deep the stack. A camera ray that passes a transparent surface keeps the
// camera's far plane.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "frame_image_support.h"

namespace {

using namespace scene_parts;

constexpr uint2 kSize(96, 72);
// The modes that shade; the tracers take kSamples samples a pixel, and their
// transmittance is the share of them that pass the whole stack.
constexpr FrameView kShadingViews[] = {kShadedAndNormalViews[0], kShadedAndNormalViews[1], kShadedAndNormalViews[2]};
constexpr u32 kSamples = 32;

// A plane primitive turned to face +z (towards a camera at the origin).
InstanceAsset facing_plane(u64 uuid, const char* name, float3 position, float3 scale) {
    InstanceAsset p = primitive(uuid, name, EPrimitiveType::Plane, position, scale, float3(0, 0, 0));
    p.rotation = quaternion(0.70710678f, 0.0f, 0.0f, 0.70710678f);
    // Black metal reflects nothing: a surface shows its emission alone.
    p.matOverride.metalness = 1.0f;
    p.matOverride.properties |= EMaterialProperty::Metalness;
    return p;
}

void make_glow(InstanceAsset& i, float3 emission) {
    i.matOverride.emission = emission;
    i.matOverride.properties |= EMaterialProperty::Emission;
}

void make_transparent(InstanceAsset& i, f32 alpha) {
    i.matOverride.albedoColor.w = alpha;
    i.matOverride.opacity = EMaterialOpacity::Transparent;
    i.matOverride.properties |= EMaterialProperty::Opacity;
}

// A black environment (an 8 x 4 map of zeros): nothing lights the scene but
// its glowing surfaces.
void black_environment(SceneAsset& scene, TempDir& dir) {
    std::vector<float> texels(8 * 4 * 3, 0.0f);
    std::string hdr;
    stbi_write_hdr_to_func([](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
    }, &hdr, 8, 4, 3, texels.data());
    dir.write("/black.hdr", hdr.data(), hdr.size());
    EnvironmentMapAsset black;
    black.uuid = 30;
    black.texture = string_cache_add("black.hdr", 0, 0, false);
    scene.envMapArray.push_back(black);
}

// Where the camera looks through each stack, 8 m ahead: the alpha-0 plates
// before the grey wall, and 17, 24 and 40 plates of alpha 0.05 before a red
// glowing square each.
const float3 kClearTarget(-1.6f, 1.2f, -8.0f);
const float3 kGlassTargets[3] = {float3(1.6f, 1.2f, -8.0f), float3(-1.6f, -1.2f, -8.0f), float3(1.6f, -1.2f, -8.0f)};
constexpr u32 kGlassCounts[3] = {17, 24, 40};

// A stack of `count` plates spread from 2 m to 6 m ahead, each centred on the
// line from the camera to `target` and a fifth of its distance wide: they
// cover one cone of view, and the stacks' cones do not meet.
void add_stack(SceneAsset& scene, u64 firstUuid, u32 count, const float3& target, f32 alpha, float3 emission) {
    for (u32 k = 0; k < count; ++k) {
        const f32 depth = 2.0f + 4.0f * f32(k) / f32(count - 1);
        const f32 width = 0.2f * depth;
        InstanceAsset plate = facing_plane(firstUuid + k, "plate", target * (depth / -target.z), float3(width, 1, width));
        make_transparent(plate, alpha);
        make_glow(plate, emission);
        scene.instanceArray.push_back(plate);
    }
}

// The glowing grey wall (instance 0) and the red squares before it
// (instances 1 to 3); with `plates`, 24 alpha-0 plates that glow green
// before the wall and the three black stacks before the squares.
void stacks_scene(SceneAsset& scene, TempDir& dir, bool plates) {
    InstanceAsset wall = facing_plane(1, "wall", float3(0, 0, -8.5f), float3(16, 1, 16));
    make_glow(wall, float3(0.3f, 0.3f, 0.3f));
    scene.instanceArray.push_back(wall);
    for (u32 s = 0; s < 3; ++s) {
        InstanceAsset square = facing_plane(2 + s, "square", kGlassTargets[s], float3(1.6f, 1, 1.6f));
        make_glow(square, float3(0.8f, 0.1f, 0.1f));
        scene.instanceArray.push_back(square);
    }
    if (plates) {
        add_stack(scene, 100, 24, kClearTarget, 0.0f, float3(0.1f, 0.8f, 0.1f));
        for (u32 s = 0; s < 3; ++s) add_stack(scene, 200 + 100 * s, kGlassCounts[s], kGlassTargets[s], 0.05f, float3(0, 0, 0));
    }
    scene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, kSamples));
    black_environment(scene, dir);
}

class TransparentRaysFrameTest : public FrameImageTest {};

// Past the sixteenth layer as before it: alpha-0 plates are never met, and N
// plates of alpha 0.05 let 0.95^N through at N = 17, 24 and 40, in every
// mode (the tracers within their noise).
TEST_F(TransparentRaysFrameTest, EveryLayerOfADeepStackCountsInEveryMode) {
    start(kSize.x, kSize.y);
    std::vector<Image> frames[2];  // without and with the plates, per mode
    uint2 clearPixel, glassPixels[3];
    for (const bool plates : {false, true}) {
        const std::string name = plates ? "stacks" : "bare";
        SceneAsset scene(*memory_globals::default_allocator());
        stacks_scene(scene, mDir, plates);
        load(scene, (name + ".json").c_str());
        const GpuCamera& view = renderer().cameras().get_camera(0);
        clearPixel = pixel_of(view, kClearTarget, kSize);
        for (u32 s = 0; s < 3; ++s) glassPixels[s] = pixel_of(view, kGlassTargets[s], kSize);
        EXPECT_EQ(pick(clearPixel), 0u) << name << ": the wall behind the alpha-0 plates";
        frames[plates] = render_views(kShadingViews, "transparent_stacks_" + name);
        for (const Image& frame : frames[plates]) ASSERT_FALSE(frame.empty());
        unload();
    }
    // The material holds its alpha in 8 bits (0.05 -> 12 / 255).
    const f32 alpha = std::floor(0.05f * 255.0f) / 255.0f;
    for (u32 m = 0; m < 3; ++m) {
        SCOPED_TRACE(kShadingViews[m].name);
        const Image& bare = frames[0][m];
        const Image& stacked = frames[1][m];
        const float3 wall = linear_mean(stacked, clearPixel.x, clearPixel.y, 4);
        const float3 wallBare = linear_mean(bare, clearPixel.x, clearPixel.y, 4);
        EXPECT_LE(largest_difference(wall, wallBare), 0.005f)
            << "the wall through 24 alpha-0 plates: " << wall.x << " " << wall.y << " " << wall.z << ", bare "
            << wallBare.x << " " << wallBare.y << " " << wallBare.z;
        for (u32 s = 0; s < 3; ++s) {
            const uint2 p = glassPixels[s];
            const u32 n = kGlassCounts[s];
            const f32 through = linear_mean(stacked, p.x, p.y, 4).x / linear_mean(bare, p.x, p.y, 4).x;
            const f32 expected = std::pow(1.0f - alpha, f32(n));
            std::printf("  %s, %u plates: %.4f of the light through, %.4f expected\n", kShadingViews[m].name, n, through,
                        expected);
            if (m == 0) {
                // Forward blends each layer in its 11-bit float target, whose
                // 6-bit mantissa may lose up to 1/64 of the light a layer.
                EXPECT_LE(through, 1.03f * expected) << n << " plates of alpha 0.05";
                EXPECT_GE(through, std::pow(1.0f - 1.0f / 64.0f, f32(n)) * expected) << n << " plates of alpha 0.05";
            } else {
                // The share of 81 x 32 samples, within 3.5 standard deviations.
                EXPECT_NEAR(through, expected, 3.5f * std::sqrt(expected * (1.0f - expected) / (81.0f * kSamples)))
                    << n << " plates of alpha 0.05";
            }
        }
    }
    EXPECT_EQ(errors(), 0u);
}

// A box beyond the far plane, seen through a transparent plane before it,
// is clipped in every mode: each frame is its twin's without the box.
TEST_F(TransparentRaysFrameTest, ARayThatPassesATransparentSurfaceStopsAtTheFarPlane) {
    start(kSize.x, kSize.y);
    std::vector<Image> frames[2];  // without and with the box, per mode
    for (const bool box : {false, true}) {
        const std::string name = box ? "box" : "no_box";
        SceneAsset scene(*memory_globals::default_allocator());
        InstanceAsset glass = primitive(1, "glass", EPrimitiveType::Plane, float3(0, 0, -4), float3(6, 1, 6),
                                        float3(0.8f, 0.8f, 0.8f));
        glass.rotation = quaternion(0.70710678f, 0.0f, 0.0f, 0.70710678f);
        make_transparent(glass, 0.3f);
        scene.instanceArray.push_back(glass);
        if (box)
            scene.instanceArray.push_back(primitive(2, "box", EPrimitiveType::Box, float3(0, 0, -8), float3(2, 2, 2),
                                                    float3(0.9f, 0.05f, 0.05f)));
        CameraAsset c = camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, kSamples);
        c.farPlane = 6.0f;
        scene.cameraArray.push_back(c);
        frames[box] = render_scene_views(scene, kShadingViews, "transparent_far_plane_" + name);
        for (const Image& frame : frames[box]) ASSERT_FALSE(frame.empty());
    }
    const uint2 centre(kSize.x / 2, kSize.y / 2);
    for (u32 m = 0; m < 3; ++m) {
        SCOPED_TRACE(kShadingViews[m].name);
        const float3 shown = linear_mean(frames[1][m], centre.x, centre.y, 6);
        const float3 twin = linear_mean(frames[0][m], centre.x, centre.y, 6);
        EXPECT_LE(largest_difference(shown, twin), 0.005f)
            << "the sky through the glass: " << shown.x << " " << shown.y << " " << shown.z << ", without the box "
            << twin.x << " " << twin.y << " " << twin.z;
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
