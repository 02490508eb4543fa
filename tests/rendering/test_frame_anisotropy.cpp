// Anisotropy from the scene file through the whole engine: glossy black
// spheres whose material overrides carry "anisotropy" 0, +0.9 and -0.9 (the
// key brings the anisotropy feature), lit by a sun from near the camera, in
// every mode that shades and in the tangent and normal debug views. The
// highlight of +0.9 is drawn out along the tangent, that of -0.9 along the
// bitangent, and anisotropy 0 renders the frames of the standard material.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "frame_image_support.h"

namespace {

using namespace scene_parts;

constexpr u32 kTangentView = 8;  // GeoTangentWS
constexpr u32 kNormalView = 9;   // NormalWS

// Three spheres of radius 1 in a row, 4 m in front of the camera.
const float3 kCentres[3] = {float3(-2.4f, 0.0f, -4.0f), float3(0.0f, 0.0f, -4.0f), float3(2.4f, 0.0f, -4.0f)};
const f32 kAnisotropies[3] = {0.0f, 0.9f, -0.9f};
const char* const kNames[3] = {"0", "plus_0.9", "minus_0.9"};

f32 luma(const u8* p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; }
float3 decode(const u8* p) { return float3(p[0] / 127.5f - 1.0f, p[1] / 127.5f - 1.0f, p[2] / 127.5f - 1.0f); }

class AnisotropyFrameTest : public FrameImageTest {
protected:
    // The spheres (a black plastic, so that the sky's reflection stays far
    // below the sun's), a sun from behind the camera a little up and to the
    // right, and the camera. The first sphere is standard, or with `keyed`
    // has the "anisotropy" key (0) too; `plain` leaves every sphere standard.
    SceneAsset scene(uint2 size, bool keyed, bool plain = false) {
        SceneAsset s(*memory_globals::default_allocator());
        for (u32 i = 0; i < 3; ++i) {
            InstanceAsset ball = primitive(10 + i, ("ball" + std::to_string(i)).c_str(), EPrimitiveType::Sphere,
                                           kCentres[i], float3(1, 1, 1), float3(0.02f, 0.02f, 0.02f));
            ball.matOverride.perceptualRoughness = 0.5f;
            if ((i > 0 || keyed) && !plain) {
                ball.matOverride.anisotropy = kAnisotropies[i];
                ball.matOverride.features = EMaterialFeatures::Anisotropy;
                ball.matOverride.properties |= EMaterialProperty::Anisotropy | EMaterialProperty::Features;
            }
            s.instanceArray.push_back(ball);
        }
        s.cameraArray.push_back(camera(size, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, 16));
        s.lightArray.push_back(sun(float3(-0.1f, -0.15f, -1.0f), 6.0f));
        return s;
    }

    // The image position (pixels, y down) of a world point.
    float2 screen_of(const float3& p, const Image& image) {
        return ::screen_of(renderer().cameras().get_camera(0), p, uint2(image.width, image.height));
    }

    // The square about sphere i's image, and whether a pixel of it shows the
    // sphere (away from its outline).
    void bounds(u32 i, const Image& image, u32& x0, u32& y0, u32& x1, u32& y1) {
        const float2 c = screen_of(kCentres[i], image);
        const float2 e = screen_of(kCentres[i] + float3(1.1f, 0, 0), image);
        const f32 r = e.x - c.x;
        x0 = u32(std::max(0.0f, c.x - r));
        y0 = u32(std::max(0.0f, c.y - r));
        x1 = std::min(image.width, u32(c.x + r));
        y1 = std::min(image.height, u32(c.y + r));
    }
    bool on_sphere(u32 i, const Image& image, u32 x, u32 y) {
        const float2 c = screen_of(kCentres[i], image);
        const float2 e = screen_of(kCentres[i] + float3(0.9f, 0, 0), image);
        const f32 dx = x + 0.5f - c.x, dy = y + 0.5f - c.y;
        return dx * dx + dy * dy < (e.x - c.x) * (e.x - c.x);
    }

    // The spread (pixels) of sphere i's highlight, the pixels above half its
    // brightest weighed by how far above, along the screen directions of the
    // tangent and the bitangent at that brightest pixel as the debug views
    // show them.
    f32 elongation(u32 i, const Image& shaded, const Image& tangents, const Image& normals, f32& alongTangent,
                   f32& alongBitangent) {
        u32 x0, y0, x1, y1;
        bounds(i, shaded, x0, y0, x1, y1);
        f32 peak = 0.0f;
        u32 px = x0, py = y0;
        for (u32 y = y0; y < y1; ++y)
            for (u32 x = x0; x < x1; ++x)
                if (on_sphere(i, shaded, x, y) && luma(shaded.at(x, y)) > peak) {
                    peak = luma(shaded.at(x, y));
                    px = x;
                    py = y;
                }
        const float3 n = float3_normalize(decode(normals.at(px, py)));
        float3 t = decode(tangents.at(px, py));
        t = float3_normalize(t - n * float3_dot(n, t));
        const float3 b = float3_cross(n, t);
        const float3 p = kCentres[i] + n;
        auto direction = [&](const float3& d) {
            const float2 a = screen_of(p - d * 0.01f, shaded), c = screen_of(p + d * 0.01f, shaded);
            const f32 dx = c.x - a.x, dy = c.y - a.y, l = std::sqrt(dx * dx + dy * dy);
            return float2(dx / l, dy / l);
        };
        const float2 u = direction(t), v = direction(b);
        f64 w = 0.0, sx = 0.0, sy = 0.0;
        for (u32 y = y0; y < y1; ++y)
            for (u32 x = x0; x < x1; ++x) {
                const f32 l = luma(shaded.at(x, y)) - 0.5f * peak;
                if (l <= 0.0f || !on_sphere(i, shaded, x, y)) continue;
                w += l;
                sx += l * x;
                sy += l * y;
            }
        const f64 cx = sx / w, cy = sy / w;
        f64 su = 0.0, sv = 0.0;
        for (u32 y = y0; y < y1; ++y)
            for (u32 x = x0; x < x1; ++x) {
                const f32 l = luma(shaded.at(x, y)) - 0.5f * peak;
                if (l <= 0.0f || !on_sphere(i, shaded, x, y)) continue;
                const f64 dx = x - cx, dy = y - cy, a = dx * u.x + dy * u.y, c = dx * v.x + dy * v.y;
                su += l * a * a;
                sv += l * c * c;
            }
        alongTangent = f32(std::sqrt(su / w));
        alongBitangent = f32(std::sqrt(sv / w));
        return alongBitangent > 0.0f ? alongTangent / alongBitangent : 0.0f;
    }
};

TEST_F(AnisotropyFrameTest, HighlightsStretchAlongTheTangentOrTheBitangentInEveryMode) {
    constexpr uint2 size(288, 96);
    start(size.x, size.y);
    // The tangent and normal views (the frame the highlights are measured
    // in), then the modes that shade, in this order for both scenes: the
    // tracers' samples follow the camera's frame count.
    const ModeCase modes[] = {{"debug_tangent", render_mode::kDebug}, {"debug_normal", render_mode::kDebug},
                              kFrameModes[0], kFrameModes[1], kFrameModes[2]};
    auto render_all = [&](const std::string& scene) {
        std::vector<Image> frames;
        for (const ModeCase& m : modes) {
            set_mode(m.mode);
            renderer().mDebugView = &m == &modes[0] ? kTangentView : kNormalView;
            frames.push_back(render(0));
            EXPECT_FALSE(frames.back().empty()) << m.name;
            save_png(frames.back(), "anisotropy_" + scene + "_" + m.name);
        }
        return frames;
    };
    load(scene(size, false), "standard.json");
    const std::vector<Image> frames = render_all("spheres");
    ASSERT_EQ(frames.size(), 5u);
    if (HasFailure()) return;
    const Image& tangents = frames[0];
    const Image& normals = frames[1];
    // The tangent follows the longitude: across the image at the middle of
    // the sphere in front of the camera.
    {
        u32 x0, y0, x1, y1;
        bounds(1, tangents, x0, y0, x1, y1);
        EXPECT_GT(std::fabs(decode(tangents.at((x0 + x1) / 2, (y0 + y1) / 2)).x), 0.9f);
    }
    for (u32 k = 2; k < 5; ++k) {
        SCOPED_TRACE(modes[k].name);
        f32 ratios[3];
        for (u32 i = 0; i < 3; ++i) {
            f32 t, b;
            ratios[i] = elongation(i, frames[k], tangents, normals, t, b);
            std::printf("  %-13s anisotropy %-9s spread along the tangent %.2f px, the bitangent %.2f px\n",
                        modes[k].name, kNames[i], t, b);
        }
        EXPECT_GT(ratios[0], 0.6f);
        EXPECT_LT(ratios[0], 1.6f);
        EXPECT_GT(ratios[1], 2.0f * ratios[0]) << "+0.9: along the tangent";
        EXPECT_LT(ratios[2], 0.5f * ratios[0]) << "-0.9: along the bitangent";
    }
    unload();

    // The first sphere with the key at 0: the same frames, byte for byte.
    load(scene(size, true), "keyed.json");
    const std::vector<Image> keyed = render_all("keyed");
    ASSERT_EQ(keyed.size(), 5u);
    for (u32 k = 0; k < 5; ++k)
        EXPECT_EQ(mean_abs_difference(keyed[k], frames[k]), 0.0) << modes[k].name << ": anisotropy 0 against standard";
    unload();

    // Anisotropy changes nothing the debug views show: every sphere standard
    // gives the same views.
    load(scene(size, false, true), "plain.json");
    for (u32 k = 0; k < 2; ++k) {
        set_mode(modes[k].mode);
        renderer().mDebugView = k == 0 ? kTangentView : kNormalView;
        EXPECT_EQ(mean_abs_difference(render(0), frames[k]), 0.0) << modes[k].name;
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
