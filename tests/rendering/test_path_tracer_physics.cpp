// The path tracers against physical answers of the material model, each for
// both tracers: a white furnace (a white sphere under a uniform sky returns
// the sky, metal or not, at every roughness), a rough dielectric returns its
// albedo times the sky, a mirror reflects the environment texel it faces, the
// environment's importance sampling beats the BRDF's draws on a small sun at
// equal samples, the forward pass and the converged tracers agree on direct
// light, texels that alpha clipping removes let camera and light rays
// through, and the fast tracer converges to the reference tracer's image.
// The images are written for a person to look at (test_images.h).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/math.h"
#include "path_tracer_test_support.h"

namespace {

constexpr f32 kPi = 3.14159265358979f;

// Where the camera ray through a pixel centre meets a sphere: the cosine
// between its normal and the view, or -1 for a miss.
f32 sphere_view_cosine(const float3& eye, const float3& ray, const float3& centre, f32 radius, float3* normal = nullptr) {
    const float3 oc = eye - centre;
    const f32 b = float3_dot(oc, ray);
    const f32 c = float3_dot(oc, oc) - radius * radius;
    const f32 disc = b * b - c;
    if (disc < 0.0f) return -1.0f;
    const f32 t = -b - std::sqrt(disc);
    const float3 n = float3_normalize(eye + ray * t - centre);
    if (normal) *normal = n;
    return -float3_dot(n, ray);
}

class PathTracerPhysicsTest : public PathTracerTest {
protected:
    // The mean luminance of the unit sphere's covered pixels is the sky's within
    // `tolerance` in each band of view cosines, so that no angle's gain hides
    // another's loss.
    void expect_sky_in_every_band(const PtImage& image, f32 sky, f32 tolerance) {
        struct Band {
            f32 low, high;
            f64 sum = 0.0;
            u32 count = 0;
        };
        Band bands[3] = {{0.2f, 0.5f}, {0.5f, 0.8f}, {0.8f, 1.01f}};
        for (u32 y = 0; y < mHeight; ++y)
            for (u32 x = 0; x < mWidth; ++x) {
                if (!image.covered(x, y)) continue;
                const f32 mu = sphere_view_cosine(mEye, pixel_ray(x, y), float3(0, 0, 0), 1.0f);
                for (Band& band : bands)
                    if (mu >= band.low && mu < band.high) {
                        band.sum += luminance(image.at(x, y));
                        ++band.count;
                    }
            }
        for (const Band& band : bands) {
            ASSERT_GT(band.count, 8u);
            EXPECT_NEAR(band.sum / band.count, sky, tolerance) << "view cosines " << band.low << " to " << band.high;
        }
    }
};

// ------------------------------------------------------------ furnace


TEST_F(PathTracerPhysicsTest, WhiteFurnaceReturnsTheSkyAtEveryRoughnessMetalOrNot) {
    const float3 sky(0.5f, 0.5f, 0.5f);
    look_at_sphere();
    struct Case {
        f32 roughness, metalness;
    };
    std::vector<Case> cases;
    for (f32 metalness : {0.0f, 1.0f})
        for (f32 roughness : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) cases.push_back({roughness, metalness});
    for (const Case& c : cases) {
        reset_scene();
        scene().set_constant_sky(sky);
        PtMaterial white;
        white.roughness = c.roughness;
        white.metalness = c.metalness;
        ASSERT_TRUE(build({unit_sphere(white)}));
        for (PtTracer tracer : {PtTracer::Reference, PtTracer::Fast}) {
            const std::string name = std::string(tracer_name(tracer)) + ", roughness " + std::to_string(c.roughness) +
                                     ", metalness " + std::to_string(c.metalness);
            SCOPED_TRACE(name);
            const PtImage image = accumulate(tracer, 16, 4);
            if (c.roughness == 0.5f)
                image.save(std::string("pt_furnace_") + tracer_name(tracer) + (c.metalness > 0 ? "_metal" : "_dielectric"));
            expect_sky_in_every_band(image, 0.5f, 0.01f);
        }
    }
}

// The forward pass's image-based light keeps the same energy: the specular
// layer's share of a uniform sky and the diffuse layer's share of the rest
// add up to the sky (the environment's coefficients and prefiltered map of a
// constant map are the constant itself). The diffuse layer used to take the
// whole sky on top of the specular one, 4% more head-on and over 20% more at
// grazing views.
TEST_F(PathTracerPhysicsTest, ForwardWhiteFurnaceReturnsTheSky) {
    look_at_sphere();
    ASSERT_TRUE(scene().set_hdr_sky(64, [](const float3&) { return float3(0.5f, 0.5f, 0.5f); }, assets_dir().c_str()));
    PtMaterial white;
    ASSERT_TRUE(build({unit_sphere(white)}));
    struct Case {
        f32 roughness, metalness;
    };
    for (const Case& c : {Case{0.25f, 0.0f}, Case{0.75f, 0.0f}, Case{0.5f, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << "roughness " << c.roughness << ", metalness " << c.metalness);
        GpuMaterial record{};
        std::vector<u8> bytes = read_device_buffer(mScene->material_buffer(), sizeof(GpuMaterial));
        ASSERT_EQ(bytes.size(), sizeof(GpuMaterial));
        std::memcpy(&record, bytes.data(), sizeof(record));
        record.factors = (u32(c.roughness * 255.0f) & 0xFFu) | ((u32(c.metalness * 255.0f) & 0xFFu) << 8) | (127u << 16) |
                         (127u << 24);
        GraphicsBuffer* staging = gfx::create_graphics_buffer(mDevice, sizeof(record), 4, EGraphicsBufferType::Upload, 0, "staging");
        ASSERT_NE(staging, nullptr);
        gfx::graphics_buffer_upload(staging, &record, sizeof(record), 0);
        begin();
        gfx::cmdb_copy_graphics_buffer(mCmd, staging, 0, mScene->material_buffer(), 0, sizeof(record));
        submit_and_wait();
        gfx::destroy_graphics_buffer(staging);
        const PtImage image = forward();
        expect_sky_in_every_band(image, 0.5f, 0.015f);
    }
}

// A rough dielectric of albedo a under a uniform sky L returns a L at the
// centre: its specular layer reflects about 1.5% of the sky head-on at
// roughness 1 and the diffuse layer a of the rest, a + 0.015 (1 - a) in all.
TEST_F(PathTracerPhysicsTest, RoughDielectricReturnsItsAlbedoTimesTheSkyHeadOn) {
    const float3 sky(0.6f, 0.6f, 0.6f);
    look_at_sphere();
    scene().set_constant_sky(sky);
    PtMaterial grey;
    grey.albedo = float4(0.5f, 0.5f, 0.5f, 1.0f);
    ASSERT_TRUE(build({unit_sphere(grey)}));
    const f32 albedo = 127.0f / 255.0f;
    for (PtTracer tracer : {PtTracer::Reference, PtTracer::Fast}) {
        SCOPED_TRACE(tracer_name(tracer));
        const PtImage image = accumulate(tracer, 16, 4);
        f64 sum = 0.0;
        u32 count = 0;
        for (u32 y = 0; y < mHeight; ++y)
            for (u32 x = 0; x < mWidth; ++x)
                if (sphere_view_cosine(mEye, pixel_ray(x, y), float3(0, 0, 0), 1.0f) > 0.95f) {
                    sum += luminance(image.at(x, y));
                    ++count;
                }
        ASSERT_GT(count, 4u);
        EXPECT_NEAR(sum / count, albedo * sky.x, 0.025 * albedo * sky.x);
    }
}

// ------------------------------------------------------------ mirror

// A smooth sky of distinct colours in every direction.
float3 coloured_sky(const float3& d) { return float3(0.6f + 0.4f * d.x, 0.6f + 0.4f * d.y, 0.6f + 0.4f * d.z); }

TEST_F(PathTracerPhysicsTest, MirrorReflectsTheEnvironmentTexelItFaces) {
    look_at_sphere();
    ASSERT_TRUE(scene().set_hdr_sky(256, coloured_sky, assets_dir().c_str()));
    PtMaterial mirror;
    mirror.metalness = 1.0f;
    mirror.roughness = 0.0f;
    ASSERT_TRUE(build({unit_sphere(mirror)}));
    for (PtTracer tracer : {PtTracer::Reference, PtTracer::Fast}) {
        SCOPED_TRACE(tracer_name(tracer));
        const PtImage image = accumulate(tracer, 4, 2);
        image.save(std::string("pt_mirror_") + tracer_name(tracer) + "");
        // Per pixel within the colour target's precision (6 and 5 mantissa
        // bits) and the tessellated sphere's normals; on average closer.
        u32 checked = 0;
        f64 error = 0.0;
        for (u32 y = 0; y < mHeight; ++y)
            for (u32 x = 0; x < mWidth; ++x) {
                const float3 ray = pixel_ray(x, y);
                float3 n;
                if (!image.covered(x, y) || sphere_view_cosine(mEye, ray, float3(0, 0, 0), 1.0f, &n) < 0.5f) continue;
                const float3 reflected = ray - n * (2.0f * float3_dot(ray, n));
                const float3 expected = coloured_sky(reflected);
                const float3 actual = image.at(x, y);
                for (u32 k = 0; k < 3; ++k) {
                    EXPECT_NEAR(actual.e[k], expected.e[k], 0.05f * expected.e[k]) << "pixel " << x << ", " << y;
                    error += std::fabs(actual.e[k] - expected.e[k]) / expected.e[k];
                }
                ++checked;
            }
        ASSERT_GT(checked, 100u);
        EXPECT_LT(error / (3.0 * checked), 0.015) << "mean relative difference";
    }
}

// ------------------------------------------------------------ sampling

// A dim sky with a sun of 2 degrees' radius that gives most of the light.
float3 sun_sky(const float3& d) {
    const float3 sun = float3_normalize(float3(0.4f, 0.8f, 0.3f));
    if (float3_dot(d, sun) > std::cos(2.0f * kPi / 180.0f)) return float3(800.0f, 800.0f, 800.0f);
    return float3(0.2f, 0.25f, 0.3f);
}

TEST_F(PathTracerPhysicsTest, EnvironmentSamplingBeatsBrdfSamplingFourfoldOnASmallSun) {
    look(float3(0, 1.5f, 5), float3(0, -0.3f, -1), 50.0f * kPi / 180.0f);
    ASSERT_TRUE(scene().set_hdr_sky(256, sun_sky, assets_dir().c_str()));
    PtMesh floor = pt_plane(20.0f);
    floor.material.albedo = float4(0.6f, 0.6f, 0.6f, 1.0f);
    PtMesh ball = pt_sphere(float3(0, 0.8f, 0), 0.8f, 16, 32);
    ball.material.albedo = float4(0.7f, 0.5f, 0.3f, 1.0f);
    ball.material.roughness = 0.4f;
    ASSERT_TRUE(build({floor, ball}));
    constexpr u32 kFrames = 16, kSamples = 4;
    for (PtTracer tracer : {PtTracer::Reference, PtTracer::Fast}) {
        SCOPED_TRACE(tracer_name(tracer));
        FrameStatistics stats[2];
        ASSERT_NO_FATAL_FAILURE(sky_sampling_statistics(tracer, kSamples, kFrames, "pt_sun", stats));
        ASSERT_GT(stats[0].pixels, 100u);
        ASSERT_GT(stats[1].pixels, 100u);
        EXPECT_GT(stats[1].variance, 4.0 * stats[0].variance)
            << "variance with the table " << stats[0].variance << ", BRDF draws alone " << stats[1].variance;
        // Both estimate the same image (the BRDF's draws meet the sun rarely,
        // so their mean is only known within its standard error).
        EXPECT_NEAR(stats[0].mean, stats[1].mean, 4.0 * (stats[0].error + stats[1].error) + 0.02 * stats[0].mean);
    }
}

// ------------------------------------------------------------ forward

// The same material model in all three: the direct light of a directional
// light on a glossy sphere, plain (a red plastic, a gold), anisotropic (the
// gold brushed along the tangent, the plastic along the bitangent, neither
// so far that the highlight narrows below a pixel, which the reference
// tracer's footprints would see and the pixel centres miss) and
// textured (albedo, ARM and normal textures of 4 x 4 texels: patches of
// colour, roughness and metalness, normals tilted through the tangent frame).
TEST_F(PathTracerPhysicsTest, ForwardAndTheTracersAgreeOnTheDirectLightOfAGlossySphere) {
    set_size(48, 48);
    look_at_sphere();
    struct Case {
        const char* name;
        float4 albedo;
        f32 roughness, metalness;
        bool textured;
        f32 anisotropy = 0.0f;
    };
    for (const Case& c : {Case{"plastic", float4(0.8f, 0.2f, 0.1f, 1.0f), 0.35f, 0.0f, false},
                          Case{"gold", float4(1.0f, 0.78f, 0.34f, 1.0f), 0.45f, 1.0f, false},
                          Case{"brushed_gold", float4(1.0f, 0.78f, 0.34f, 1.0f), 0.6f, 1.0f, false, 0.6f},
                          Case{"brushed_plastic", float4(0.8f, 0.2f, 0.1f, 1.0f), 0.5f, 0.0f, false, -0.6f},
                          Case{"textured", float4(1.0f, 1.0f, 1.0f, 1.0f), 1.0f, 1.0f, true}}) {
        SCOPED_TRACE(c.name);
        reset_scene();
        scene().set_constant_sky(float3(0, 0, 0));
        scene().add_directional_light(float3(0.6f, 0.7f, 0.5f), float3(3.0f, 3.0f, 3.0f));
        PtMaterial m;
        m.albedo = c.albedo;
        m.roughness = c.roughness;
        m.metalness = c.metalness;
        m.anisotropic = c.anisotropy != 0.0f;
        m.anisotropy = c.anisotropy;
        if (c.textured) {
            std::vector<u32> albedo(16), arm(16), normal(16);
            for (u32 i = 0; i < 16; ++i) {
                const u32 x = i % 4, y = i / 4;
                albedo[i] = (x + y) % 2 ? pt_rgba8(float4(0.8f, 0.3f, 0.2f, 1.0f)) : pt_rgba8(float4(0.2f, 0.5f, 0.8f, 1.0f));
                // Occlusion 1 (the light is not occluded), roughness and metalness by patch.
                arm[i] = pt_rgba8(float4(1.0f, x % 2 ? 0.3f : 0.8f, y < 2 ? 1.0f : 0.0f, 1.0f));
                normal[i] = pt_rgba8(float4(0.65f, 0.6f, 0.965f, 1.0f));  // (0.3, 0.2, 0.93) tilted
            }
            m.albedoTexture = scene().add_texture_rgba8(4, 4, albedo);
            m.armTexture = scene().add_texture_rgba8(4, 4, arm);
            m.normalTexture = scene().add_texture_rgba8(4, 4, normal);
        }
        ASSERT_TRUE(build({unit_sphere(m)}));
        const PtImage raster = forward();
        raster.save(std::string("pt_direct_forward_") + c.name);
        for (PtTracer tracer : {PtTracer::Reference, PtTracer::Fast}) {
            SCOPED_TRACE(tracer_name(tracer));
            const PtImage traced = accumulate(tracer, 16, 2);
            traced.save(std::string("pt_direct_") + tracer_name(tracer) + "_" + c.name);
            // Away from the silhouette. The reference tracer averages a
            // pixel's footprint (jittered samples), the raster and the fast
            // tracer shade its centre: where the light changes quickly (the
            // terminator, the highlight) a traced pixel lies between the
            // raster's values around it.
            f64 error = 0.0, total = 0.0;
            u32 count = 0;
            for (u32 y = 1; y + 1 < mHeight; ++y)
                for (u32 x = 1; x + 1 < mWidth; ++x) {
                    if (!traced.covered(x, y) || sphere_view_cosine(mEye, pixel_ray(x, y), float3(0, 0, 0), 1.0f) < 0.3f)
                        continue;
                    const float3 a = raster.at(x, y), b = traced.at(x, y);
                    for (u32 k = 0; k < 3; ++k) {
                        f32 low = a.e[k], high = a.e[k];
                        for (u32 n = 0; n < 9; ++n) {
                            const f32 v = raster.at(x + n % 3 - 1, y + n / 3 - 1).e[k];
                            low = std::min(low, v);
                            high = std::max(high, v);
                        }
                        EXPECT_GE(b.e[k], 0.95f * low - 0.005f) << "pixel " << x << ", " << y << ", channel " << k;
                        EXPECT_LE(b.e[k], 1.05f * high + 0.005f) << "pixel " << x << ", " << y << ", channel " << k;
                        error += std::fabs(b.e[k] - a.e[k]);
                        total += a.e[k];
                    }
                    ++count;
                }
            ASSERT_GT(count, 200u);
            EXPECT_LT(error / total, 0.02) << "mean relative difference";
        }
    }
}

// ------------------------------------------------------------ double-sided faces

// A double-sided wall turned 25 degrees, lit by a directional light from
// behind the camera (black sky), seen from its front or from its back, with
// vertex normals that agree with its winding or point the other way. glTF
// lights the back face with its normal reversed, so a back face with normals
// along its winding is lit as its front is; a shading normal that faces away
// from the viewer is tilted towards it in every mode. The three modes agree on
// every case.
TEST_F(PathTracerPhysicsTest, DoubleSidedFacesAreLitAlikeInEveryMode) {
    set_size(48, 48);
    look(float3(0, 0, 4), float3(0, 0, -1), 40.0f * kPi / 180.0f);
    const f32 angle = 25.0f * kPi / 180.0f;
    const quaternion turn(0.0f, std::sin(angle / 2), 0.0f, std::cos(angle / 2));
    struct Case {
        const char* name;
        bool back;     // the wall's back faces the camera
        bool against;  // vertex normals opposite to the winding's front
    };
    const Case cases[] = {{"front", false, false}, {"back", true, false}, {"front_against", false, true},
                          {"back_against", true, true}};
    float3 means[4][3];
    for (u32 i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        reset_scene();
        scene().set_constant_sky(float3(0, 0, 0));
        scene().add_directional_light(float3(0.3f, 0.4f, 1.0f), float3(3.0f, 3.0f, 3.0f));
        PtMesh wall = pt_wall(1.2f, 0.0f);
        if (c.back)
            for (u32 t = 0; t < wall.triangles.size(); t += 3) std::swap(wall.triangles[t + 1], wall.triangles[t + 2]);
        for (RenderVertex& v : wall.vertices) {
            if (c.back != c.against) v.normal = float3(0, 0, -1);
            v.position = quaternion_rotate(turn, v.position);
            v.normal = quaternion_rotate(turn, v.normal);
            v.tangent = quaternion_rotate(turn, v.tangent);
        }
        wall.material.albedo = float4(0.8f, 0.7f, 0.6f, 1.0f);
        wall.material.roughness = 0.6f;
        wall.material.doubleSided = true;
        ASSERT_TRUE(build({wall}));
        const PtImage images[3] = {forward(), accumulate(PtTracer::Reference, 16, 2), accumulate(PtTracer::Fast, 16, 2)};
        const char* modes[3] = {"forward", "reference", "fast"};
        // The mean over the pixels every image covers whole, away from the edges.
        u32 count = 0;
        for (u32 m = 0; m < 3; ++m) means[i][m] = float3(0, 0, 0);
        for (u32 y = 8; y + 8 < mHeight; ++y)
            for (u32 x = 8; x + 8 < mWidth; ++x) {
                if (!images[1].covered(x, y)) continue;
                for (u32 m = 0; m < 3; ++m) means[i][m] = means[i][m] + images[m].at(x, y);
                ++count;
            }
        ASSERT_GT(count, 300u);
        for (u32 m = 0; m < 3; ++m) {
            images[m].save(std::string("pt_double_sided_") + c.name + "_" + modes[m]);
            means[i][m] = means[i][m] * (1.0f / f32(count));
        }
        expect_near(means[i][1], means[i][0], 0.03f, "the reference against the forward pass");
        expect_near(means[i][2], means[i][0], 0.03f, "the fast tracer against the forward pass");
    }
    // The back face with its normal reversed is lit as the front is.
    for (u32 m = 0; m < 3; ++m) expect_near(means[1][m], means[0][m], 0.02f, "the back against the front");
    EXPECT_GT(luminance(means[0][0]), 0.1f);
}

// ------------------------------------------------------------ clipping

TEST_F(PathTracerPhysicsTest, ClippedTexelsLetCameraAndLightRaysThrough) {
    set_size(48, 48);
    // A wall at z = 0 (x in [-2, 2], y in [0, 4]) whose left half is clipped
    // away, lit from behind: its right half shadows the floor in front of it.
    look(float3(0, 2.0f, 7.0f), float3(0, -0.25f, -1), 60.0f * kPi / 180.0f);
    scene().set_constant_sky(float3(0.1f, 0.1f, 0.1f));
    scene().add_directional_light(float3(0, 1, -1), float3(3.0f, 3.0f, 3.0f));
    std::vector<u32> texels(16 * 16);
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x) texels[y * 16 + x] = x < 8 ? 0x00FFFFFFu : 0xFFFFFFFFu;
    PtMesh wall = pt_wall(2.0f, 0.0f, float3(0, 2, 0));
    wall.material.albedo = float4(0.8f, 0.8f, 0.8f, 1.0f);
    wall.material.clipping = true;
    wall.material.cutoff = 0.5f;
    wall.material.albedoTexture = scene().add_texture_rgba8(16, 16, texels);
    PtMesh floor = pt_plane(20.0f);
    floor.material.albedo = float4(0.5f, 0.5f, 0.5f, 1.0f);
    ASSERT_TRUE(build({floor, wall}));
    const uint2 throughWall = pixel_of(float3(-1.0f, 3.5f, 0.0f));  // the sky behind the clipped half
    const uint2 onWall = pixel_of(float3(1.0f, 3.5f, 0.0f));
    const uint2 litFloor = pixel_of(float3(-1.0f, 0.0f, 2.0f));
    const uint2 shadedFloor = pixel_of(float3(1.0f, 0.0f, 2.0f));

    const PtImage reference = accumulate(PtTracer::Reference, 8, 2);
    reference.save("pt_clipped_reference");
    EXPECT_EQ(reference.coverage_at(throughWall.x, throughWall.y), 0.0f) << "camera rays pass the clipped half";
    EXPECT_EQ(reference.coverage_at(onWall.x, onWall.y), 1.0f);
    const float4 marker(0, 0, 4, 1);
    const PtImage fastImage = fast(8, 0, true, 0, marker);
    fastImage.save("pt_clipped_fast");
    expect_near(fastImage.at(throughWall), float3(0, 0, 4), 0.0f, "the visibility pass discards the clipped half");
    const PtImage raster = forward();
    raster.save("pt_clipped_forward");
    for (const PtImage* image : {&reference, &fastImage, &raster}) {
        const f32 lit = luminance(image->at(litFloor)), shaded = luminance(image->at(shadedFloor));
        EXPECT_GT(lit, 3.0f * shaded) << "light passes the clipped half: lit " << lit << ", shaded " << shaded;
    }
}

// ------------------------------------------------------------ the two tracers

TEST_F(PathTracerPhysicsTest, FastTracerConvergesToTheReferenceImage) {
    set_size(48, 48);
    look(float3(0, 1.6f, 5.0f), float3(0, -0.25f, -1), 55.0f * kPi / 180.0f);
    ASSERT_TRUE(scene().set_hdr_sky(128, coloured_sky, assets_dir().c_str()));
    scene().add_directional_light(float3(-0.5f, 0.8f, 0.4f), float3(1.5f, 1.5f, 1.5f));
    PtMesh floor = pt_plane(20.0f);
    floor.material.albedo = float4(0.6f, 0.6f, 0.6f, 1.0f);
    floor.material.roughness = 0.6f;
    PtMesh gold = pt_sphere(float3(-0.9f, 0.8f, 0), 0.8f, 16, 32);
    gold.material.albedo = float4(1.0f, 0.78f, 0.34f, 1.0f);
    gold.material.metalness = 1.0f;
    gold.material.roughness = 0.35f;
    PtMesh plastic = pt_sphere(float3(0.9f, 0.8f, 0), 0.8f, 16, 32);
    plastic.material.albedo = float4(0.2f, 0.4f, 0.8f, 1.0f);
    plastic.material.roughness = 0.3f;
    ASSERT_TRUE(build({floor, gold, plastic}));
    const PtImage reference = accumulate(PtTracer::Reference, 16, 8);
    const PtImage fastImage = accumulate(PtTracer::Fast, 16, 8);
    reference.save("pt_converged_reference");
    fastImage.save("pt_converged_fast");
    // 8 x 8 blocks that show geometry in every pixel (the fast tracer shades
    // pixel centres, the reference their footprints: blocks even that out
    // but at the horizon, where the reference's pixels are partly covered).
    u32 blocks = 0;
    for (u32 by = 0; by < mHeight / 8; ++by)
        for (u32 bx = 0; bx < mWidth / 8; ++bx) {
            float3 a(0, 0, 0), b(0, 0, 0);
            bool covered = true;
            for (u32 y = by * 8; y < by * 8 + 8; ++y)
                for (u32 x = bx * 8; x < bx * 8 + 8; ++x) {
                    a = a + reference.at(x, y);
                    b = b + fastImage.at(x, y);
                    covered = covered && reference.covered(x, y);
                }
            if (!covered) continue;
            const f32 la = luminance(a) / 64.0f, lb = luminance(b) / 64.0f;
            EXPECT_NEAR(lb, la, 0.05f * la + 0.005f) << "block " << bx << ", " << by;
            ++blocks;
        }
    EXPECT_GT(blocks, 10u);
}

}  // namespace
