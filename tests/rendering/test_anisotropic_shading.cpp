// Anisotropic materials in the forward pass and both tracers: anisotropy 0
// shades as the standard material, a glossy sphere's highlight stretches
// along the tangent for positive anisotropy and along the bitangent for
// negative (under a light and under a small bright patch of the sky, which
// the forward pass reflects from its prefiltered map), and a white furnace
// with an anisotropic white metal returns the sky as the isotropic one does.
// The images are written for a person to look at (test_images.h).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/math.h"
#include "path_tracer_test_support.h"

namespace {

constexpr f32 kPi = 3.14159265358979f;

// A direction near the camera's, up and to the right, from which the light
// comes: the highlight lies near the middle of the sphere.
const float3 kTowardsLight = float3_normalize(float3(0.15f, 0.2f, 1.0f));

// The shape of a highlight: the luminance-weighted spread of its pixels (those
// above a quarter of the brightest) along two screen directions, in pixels.
struct Highlight {
    f32 alongTangent = 0.0f, alongBitangent = 0.0f;
    u32 pixels = 0;
    f32 ratio() const { return alongBitangent > 0.0f ? alongTangent / alongBitangent : 0.0f; }
};

class AnisotropicShadingTest : public PathTracerTest {
protected:
    // The unit sphere, tessellated finer.
    PtMesh unit_sphere(const PtMaterial& m) { return PathTracerTest::unit_sphere(m, 48, 96); }

    // Where the camera ray through a pixel centre meets the unit sphere: its
    // normal and tangent (along the longitude, as pt_sphere makes it); false
    // for a miss.
    bool sphere_frame(u32 x, u32 y, float3& n, float3& t) {
        const float3 ray = pixel_ray(x, y);
        const f32 b = float3_dot(mEye, ray), c = float3_dot(mEye, mEye) - 1.0f, disc = b * b - c;
        if (disc < 0.0f) return false;
        n = float3_normalize(mEye + ray * (-b - std::sqrt(disc)));
        t = float3_normalize(float3(-n.z, 0.0f, n.x));
        return true;
    }

    // The image position (pixels, y down) of a world point.
    float2 screen_of(const float3& p) {
        pixel_ray(0, 0);  // the main camera as the test looks
        const GpuCamera& c = mScene->cameras().main_camera();
        const float3 r = p - c.get_position();
        const float4 clip = mul_float4_float4x4(float4(r.x, r.y, r.z, 1.0f), c.viewProjection);
        return float2((clip.x / clip.w * 0.5f + 0.5f) * f32(mWidth), (0.5f - clip.y / clip.w * 0.5f) * f32(mHeight));
    }

    // The highlight's spread along the screen directions of the sphere's
    // tangent and bitangent at its brightest pixel.
    Highlight highlight(const PtImage& image) {
        f32 peak = 0.0f;
        u32 px = 0, py = 0;
        for (u32 y = 0; y < mHeight; ++y)
            for (u32 x = 0; x < mWidth; ++x)
                if (luminance(image.at(x, y)) > peak) {
                    peak = luminance(image.at(x, y));
                    px = x;
                    py = y;
                }
        Highlight h;
        float3 n, t;
        if (!(peak > 0.0f) || !sphere_frame(px, py, n, t)) return h;
        const float3 b = float3_cross(n, t);
        const float3 p = n;  // the point on the unit sphere
        auto direction = [&](const float3& d) {
            const float2 a = screen_of(p - d * 0.01f), c = screen_of(p + d * 0.01f);
            const f32 dx = c.x - a.x, dy = c.y - a.y, l = std::sqrt(dx * dx + dy * dy);
            return float2(dx / l, dy / l);
        };
        const float2 u = direction(t), v = direction(b);
        f64 w = 0.0, sx = 0.0, sy = 0.0;
        for (u32 y = 0; y < mHeight; ++y)
            for (u32 x = 0; x < mWidth; ++x) {
                const f32 l = luminance(image.at(x, y));
                if (l < 0.25f * peak) continue;
                w += l;
                sx += l * x;
                sy += l * y;
                ++h.pixels;
            }
        const f64 cx = sx / w, cy = sy / w;
        f64 su = 0.0, sv = 0.0;
        for (u32 y = 0; y < mHeight; ++y)
            for (u32 x = 0; x < mWidth; ++x) {
                const f32 l = luminance(image.at(x, y));
                if (l < 0.25f * peak) continue;
                const f64 dx = x - cx, dy = y - cy;
                const f64 a = dx * u.x + dy * u.y, c = dx * v.x + dy * v.y;
                su += l * a * a;
                sv += l * c * c;
            }
        h.alongTangent = f32(std::sqrt(su / w));
        h.alongBitangent = f32(std::sqrt(sv / w));
        return h;
    }

    // The three modes' images of the built scene: forward, reference, fast.
    std::vector<PtImage> every_mode(u32 samples, u32 frames) {
        return {forward(), accumulate(PtTracer::Reference, samples, frames), accumulate(PtTracer::Fast, samples, frames)};
    }
};

constexpr const char* kModes[3] = {"forward", "reference", "fast"};

// Anisotropy 0 with the anisotropy feature is the standard material, and an
// anisotropy without the feature counts for nothing: a gold sphere under a
// light and a coloured sky gives the same floats in every mode. (The value 0
// packs to the byte 127, which must read as 0 exactly, not as -1/255.)
TEST_F(AnisotropicShadingTest, AnisotropyZeroShadesAsTheStandardMaterialInEveryMode) {
    set_size(48, 48);
    look_at_sphere();
    struct Case {
        const char* name;
        bool anisotropic;
        f32 anisotropy;
    };
    const Case cases[] = {{"standard", false, 0.0f}, {"anisotropy_0", true, 0.0f}, {"no_feature_0.9", false, 0.9f}};
    std::vector<PtImage> images[3];
    for (u32 i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].name);
        reset_scene();
        ASSERT_TRUE(scene().set_hdr_sky(64, [](const float3& d) { return float3(0.4f + 0.3f * d.x, 0.5f + 0.3f * d.y, 0.6f); },
                                        assets_dir().c_str()));
        scene().add_directional_light(kTowardsLight, float3(3.0f, 3.0f, 3.0f));
        PtMaterial gold;
        gold.albedo = float4(1.0f, 0.78f, 0.34f, 1.0f);
        gold.metalness = 1.0f;
        gold.roughness = 0.45f;
        gold.anisotropic = cases[i].anisotropic;
        gold.anisotropy = cases[i].anisotropy;
        ASSERT_TRUE(build({unit_sphere(gold)}));
        images[i] = every_mode(4, 2);
        for (u32 m = 0; m < 3; ++m) images[i][m].save(std::string("aniso_") + cases[i].name + "_" + kModes[m]);
    }
    for (u32 i = 1; i < 3; ++i)
        for (u32 m = 0; m < 3; ++m) {
            f32 largest = 0.0f;
            for (size_t k = 0; k < images[0][m].color.size(); ++k)
                for (u32 c = 0; c < 3; ++c)
                    largest = std::max(largest, std::fabs(images[i][m].color[k].e[c] - images[0][m].color[k].e[c]));
            EXPECT_EQ(largest, 0.0f) << cases[i].name << " against the standard material, " << kModes[m];
        }
    EXPECT_GT(luminance(images[0][0].at(24, 24)), 0.05f);
}

// A glossy metal sphere lit from near the camera shows its highlight near the
// middle, where the tangent (along the longitude) runs across the image and
// the bitangent up it. Anisotropy +0.9 stretches the highlight along the
// tangent, -0.9 along the bitangent, in every mode: under a directional light
// (black sky), and under a small bright patch of the sky (no lights), which
// the forward pass reflects from its prefiltered map in taps along the rougher axis.
TEST_F(AnisotropicShadingTest, AGlossyHighlightStretchesAlongTheTangentOrTheBitangent) {
    set_size(96, 96);
    look_at_sphere();
    const f32 patch = std::cos(4.0f * kPi / 180.0f);
    for (const bool sky : {false, true}) {
        const std::string light = sky ? "sky" : "light";
        f32 ratios[3][3];  // [anisotropy][mode]
        const f32 anisotropies[3] = {0.0f, 0.9f, -0.9f};
        for (u32 a = 0; a < 3; ++a) {
            SCOPED_TRACE(light + ", anisotropy " + std::to_string(anisotropies[a]));
            reset_scene();
            if (sky) {
                ASSERT_TRUE(scene().set_hdr_sky(
                    256, [&](const float3& d) { return float3_dot(d, kTowardsLight) > patch ? float3(60, 60, 60) : float3(0, 0, 0); },
                    assets_dir().c_str()));
            } else {
                scene().set_constant_sky(float3(0, 0, 0));
                scene().add_directional_light(kTowardsLight, float3(3.0f, 3.0f, 3.0f));
            }
            PtMaterial metal;
            metal.albedo = float4(0.9f, 0.9f, 0.9f, 1.0f);
            metal.metalness = 1.0f;
            metal.roughness = 0.5f;
            metal.anisotropic = true;
            metal.anisotropy = anisotropies[a];
            ASSERT_TRUE(build({unit_sphere(metal)}));
            const std::vector<PtImage> images = every_mode(16, sky ? 8 : 2);
            for (u32 m = 0; m < 3; ++m) {
                const std::string name = "aniso_highlight_" + light + "_" +
                                         (a == 0 ? std::string("0") : a == 1 ? std::string("plus_0.9") : std::string("minus_0.9")) +
                                         "_" + kModes[m];
                images[m].save(name, sky ? 0.5f : 1.0f);
                const Highlight h = highlight(images[m]);
                ratios[a][m] = h.ratio();
                std::printf("  %-40s spread along the tangent %.2f px, the bitangent %.2f px (%u pixels)\n", name.c_str(),
                            h.alongTangent, h.alongBitangent, h.pixels);
                EXPECT_GT(h.pixels, 6u) << kModes[m];
            }
        }
        for (u32 m = 0; m < 3; ++m) {
            SCOPED_TRACE(light + ", " + kModes[m]);
            // The isotropic highlight is about round; the anisotropic ones are
            // drawn out along their rougher axis.
            EXPECT_GT(ratios[0][m], 0.6f);
            EXPECT_LT(ratios[0][m], 1.6f);
            EXPECT_GT(ratios[1][m], 2.0f * ratios[0][m]) << "+0.9: along the tangent";
            EXPECT_LT(ratios[2][m], 0.5f * ratios[0][m]) << "-0.9: along the bitangent";
        }
    }
}

// A white metal sphere under a uniform sky returns the sky at every view
// (a white furnace), anisotropic or not, at the same mean roughness: in each
// band of view cosines and, within it, where the view leans along the tangent
// and where along the bitangent (the anisotropic lobe's albedo depends on
// that azimuth, so a compensation blind to it would gain on one side what it
// loses on the other). The anisotropic spheres may miss the sky by little
// more than the isotropic one does, and the tracers' pixels scatter about it
// as little (their draws follow the anisotropic lobe).
TEST_F(AnisotropicShadingTest, AnAnisotropicWhiteMetalFurnaceKeepsTheEnergyOfTheIsotropicOne) {
    look_at_sphere();
    constexpr f32 kSky = 0.5f;
    // [band][side]: view cosines 0.2 to 0.5, 0.5 to 0.8, 0.8 to 1; the view's
    // part in the tangent plane nearer the tangent (0) or the bitangent (1).
    struct Cells {
        f64 sum[3][2] = {};
        u32 count[3][2] = {};
        f64 squares = 0.0;  // of every pixel's difference from the sky
        u32 pixels = 0;
        f64 mean(u32 b, u32 s) const { return count[b][s] ? sum[b][s] / count[b][s] : -1.0; }
        f64 noise() const { return pixels ? std::sqrt(squares / pixels) : -1.0; }
    };
    auto cells = [&](const PtImage& image) {
        Cells c;
        const f32 lows[3] = {0.2f, 0.5f, 0.8f}, highs[3] = {0.5f, 0.8f, 1.01f};
        for (u32 y = 0; y < mHeight; ++y)
            for (u32 x = 0; x < mWidth; ++x) {
                float3 n, t;
                if (!image.covered(x, y) || !sphere_frame(x, y, n, t)) continue;
                const float3 V = pixel_ray(x, y) * -1.0f;
                const f32 mu = float3_dot(n, V);
                const float3 side = V - n * mu;
                const f32 along = float3_dot(side, t);
                const u32 s = along * along >= 0.5f * float3_dot(side, side) ? 0 : 1;
                if (mu >= 0.2f) {
                    const f64 d = luminance(image.at(x, y)) - kSky;
                    c.squares += d * d;
                    ++c.pixels;
                }
                for (u32 b = 0; b < 3; ++b)
                    if (mu >= lows[b] && mu < highs[b]) {
                        c.sum[b][s] += luminance(image.at(x, y));
                        ++c.count[b][s];
                    }
            }
        return c;
    };
    const f32 anisotropies[3] = {0.0f, 0.9f, -0.9f};
    for (const f32 roughness : {0.5f, 0.9f}) {
        // [anisotropy][mode]
        Cells found[3][3];
        for (u32 a = 0; a < 3; ++a) {
            PtMaterial white;
            white.metalness = 1.0f;
            white.roughness = roughness;
            white.anisotropic = true;
            white.anisotropy = anisotropies[a];
            const std::string name = "aniso_furnace_r" + std::to_string(int(roughness * 10.0f + 0.5f)) + "_" +
                                     (a == 0 ? std::string("0") : a == 1 ? std::string("plus_0.9") : std::string("minus_0.9"));
            // The forward pass lights with the environment map (a constant
            // one), the tracers with the constant sky.
            reset_scene();
            ASSERT_TRUE(scene().set_hdr_sky(64, [](const float3&) { return float3(kSky, kSky, kSky); }, assets_dir().c_str()));
            ASSERT_TRUE(build({unit_sphere(white)}));
            const PtImage raster = forward();
            reset_scene();
            scene().set_constant_sky(float3(kSky, kSky, kSky));
            ASSERT_TRUE(build({unit_sphere(white)}));
            const PtImage images[3] = {raster, accumulate(PtTracer::Reference, 16, 4), accumulate(PtTracer::Fast, 16, 4)};
            for (u32 m = 0; m < 3; ++m) {
                images[m].save(name + "_" + kModes[m]);
                found[a][m] = cells(images[m]);
            }
        }
        // The tracers find this sky by the BRDF's draws alone (a constant sky
        // has no table): drawn from the anisotropic lobe's visible normals,
        // every draw weighs about the same, and the pixels scatter about the
        // sky no more than the isotropic sphere's do.
        for (u32 m = 1; m < 3; ++m)
            for (u32 a = 1; a < 3; ++a) {
                std::printf("  roughness %.1f, %-9s per-pixel deviation from the sky: isotropic %.4f, anisotropy %+.1f %.4f\n",
                            roughness, kModes[m], found[0][m].noise(), anisotropies[a], found[a][m].noise());
                EXPECT_LE(found[a][m].noise(), 3.0 * found[0][m].noise() + 0.002)
                    << "roughness " << roughness << ", " << kModes[m] << ", anisotropy " << anisotropies[a];
            }
        for (u32 m = 0; m < 3; ++m)
            for (u32 b = 0; b < 3; ++b)
                for (u32 s = 0; s < 2; ++s) {
                    const f64 iso = found[0][m].mean(b, s);
                    ASSERT_GT(found[0][m].count[b][s], 8u);
                    for (u32 a = 1; a < 3; ++a) {
                        const f64 aniso = found[a][m].mean(b, s);
                        std::printf("  roughness %.1f, %-9s band %u, side %u: isotropic %.4f, anisotropy %+.1f %.4f\n",
                                    roughness, kModes[m], b, s, iso, anisotropies[a], aniso);
                        EXPECT_LE(std::fabs(aniso - kSky), std::fabs(iso - kSky) + 0.005)
                            << "roughness " << roughness << ", " << kModes[m] << ", band " << b << ", side " << s
                            << ", anisotropy " << anisotropies[a] << ": " << aniso << " where the isotropic sphere gives "
                            << iso;
                    }
                }
    }
}

// A sky over a ground: blue growing towards the zenith above the horizon,
// brown below, about an "up" axis.
float3 sky_over_ground(const float3& d, const float3& up) {
    const f32 h = float3_dot(d, up);
    if (h >= 0.0f) return float3(0.25f + 0.15f * (1.0f - h), 0.45f + 0.1f * (1.0f - h), 0.75f + 0.2f * h);
    return float3(0.35f, 0.22f, 0.08f - 0.05f * h);
}

// A white metal sphere under a sky over a ground reflects the sky on its upper
// half and the ground on its lower one in every mode, at any anisotropy: the
// forward pass's reading of the prefiltered environment may stretch the
// reflection along the rougher axis but must not turn it over. Along the
// sky's up axis (the bitangent of the sphere's upper and lower parts) and
// across it (the sky turned a quarter about the view, so that "up" runs along
// the tangent there), at the full strength of either sign: the forward frame
// shows the sky above the ground by at least half the reference tracer's
// margin, and at roughness 0.4 stays within twice its isotropic distance of
// the reference tracer's frame. (At 0.8 the forward pass's map, blurred alike
// in every direction, blurs a reflection across the smoother axis that the
// tracers keep sharp: only the sky's side is checked there.)
TEST_F(AnisotropicShadingTest, ForwardEnvironmentReflectionsKeepTheSkyWhereTheReferenceTracerHasIt) {
    set_size(64, 64);
    look_at_sphere();
    struct Case {
        f32 roughness;
        f32 anisotropy;
        bool turned;  // the sky's up along +x
    };
    const Case cases[] = {
        {0.4f, 0.0f, false}, {0.4f, -1.0f, false}, {0.4f, 1.0f, false},
        {0.4f, 0.0f, true},  {0.4f, 1.0f, true},   {0.4f, -1.0f, true},
        {0.8f, -1.0f, false}, {0.8f, 1.0f, true},
    };
    f64 isotropic[2] = {0.0, 0.0};  // the mean difference at anisotropy 0, upright and turned
    for (const Case& c : cases) {
        const float3 up = c.turned ? float3(1, 0, 0) : float3(0, 1, 0);
        const std::string name = std::string("aniso_env_r") + (c.roughness < 0.5f ? "4" : "8") +
                                 (c.turned ? "_turned" : "") +
                                 (c.anisotropy == 0.0f ? "_0" : c.anisotropy > 0.0f ? "_plus_1" : "_minus_1");
        SCOPED_TRACE(name);
        reset_scene();
        ASSERT_TRUE(scene().set_hdr_sky(128, [&](const float3& d) { return sky_over_ground(d, up); },
                                        assets_dir().c_str()));
        PtMaterial white;
        white.metalness = 1.0f;
        white.roughness = c.roughness;
        white.anisotropic = true;
        white.anisotropy = c.anisotropy;
        ASSERT_TRUE(build({unit_sphere(white)}));
        const PtImage raster = forward();
        const PtImage traced = accumulate(PtTracer::Reference, 16, 4);
        raster.save(name + "_forward");
        traced.save(name + "_reference");
        // The mean difference over the covered pixels, and the blue of the
        // sphere's parts towards the sky and towards the ground (where the
        // normal leans along "up" by more than 0.6).
        f64 difference = 0.0;
        u32 pixels = 0;
        f64 blue[2][2] = {};  // [forward, reference][towards the sky, towards the ground]
        u32 counted[2] = {};
        for (u32 y = 0; y < mHeight; ++y)
            for (u32 x = 0; x < mWidth; ++x) {
                float3 n, t;
                if (!traced.covered(x, y) || !sphere_frame(x, y, n, t)) continue;
                const float3 a = raster.at(x, y), b = traced.at(x, y);
                difference += (std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z)) / 3.0;
                ++pixels;
                const f32 h = float3_dot(n, up);
                if (std::fabs(h) < 0.6f) continue;
                const u32 side = h > 0.0f ? 0 : 1;
                blue[0][side] += a.z;
                blue[1][side] += b.z;
                ++counted[side];
            }
        ASSERT_GT(pixels, 1000u);
        ASSERT_GT(counted[0], 50u);
        ASSERT_GT(counted[1], 50u);
        difference /= pixels;
        for (u32 m = 0; m < 2; ++m)
            for (u32 side = 0; side < 2; ++side) blue[m][side] /= counted[side];
        std::printf("  %-26s blue towards the sky / the ground: forward %.3f / %.3f, reference %.3f / %.3f; "
                    "mean |forward - reference| %.4f\n",
                    name.c_str(), blue[0][0], blue[0][1], blue[1][0], blue[1][1], difference);
        const f64 margin = blue[1][0] - blue[1][1];
        EXPECT_GT(margin, 0.2) << "the reference tracer's sky above its ground";
        EXPECT_GT(blue[0][0] - blue[0][1], 0.5 * margin) << "the forward pass turns the sky over";
        if (c.roughness > 0.5f) continue;
        if (c.anisotropy == 0.0f) isotropic[c.turned] = difference;
        EXPECT_LE(difference, 2.0 * isotropic[c.turned]) << "against " << isotropic[c.turned] << " at anisotropy 0";
    }
}

}  // namespace
