// Box parallax of the environment map in the forward pass and both tracers: a
// mirror sphere off the box's centre reflects the wall point the box geometry
// gives (checked against the direction computed here from the box), the same
// in every mode, and as before without the box; and the tracers' importance
// sampling of the map stays unbiased under the box (directions drawn from the
// table and the BRDF's draws alone converge to the same image).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/math.h"
#include "env_parallax_support.h"
#include "path_tracer_test_support.h"

namespace {

constexpr f32 kPi = 3.14159265358979f;

// A smooth sky of distinct colours in every direction (unit or not).
float3 coloured_sky(const float3& direction) {
    const float3 d = float3_normalize(direction);
    return float3(0.6f + 0.4f * d.x, 0.6f + 0.4f * d.y, 0.6f + 0.4f * d.z);
}

// The room: a box centred at (0, 1, 0) with half-sizes (3, 2, 4), captured
// from (-1.5, 1.5, 1). Every value is a half exactly.
const float3 kBoxCentre(0.0f, 1.0f, 0.0f);
const float3 kBoxExtent(3.0f, 2.0f, 4.0f);
const float3 kCaptureOffset(-1.5f, 0.5f, 1.0f);

EnvironmentMapAsset room_map(EEnvMapParallax parallax) {
    EnvironmentMapAsset e;
    e.parallax = parallax;
    e.parallaxBoxExtent = kBoxExtent;
    e.parallaxBoxCaptureOrigin = kCaptureOffset;
    e.parallaxBoxWorldPosition = kBoxCentre;
    return e;
}

// Where the camera ray meets a sphere: the point and its normal; false for a
// miss, a grazing view (cosine below 0.5) or one almost head-on (above 0.97:
// there the tracers' GGX lobe at its least roughness, a near-delta, weighs
// its draws unevenly in single precision).
bool sphere_hit(const float3& eye, const float3& ray, const float3& centre, f32 radius, float3& point, float3& normal) {
    const float3 oc = eye - centre;
    const f32 b = float3_dot(oc, ray);
    const f32 disc = b * b - (float3_dot(oc, oc) - radius * radius);
    if (disc < 0.0f) return false;
    point = eye + ray * (-b - std::sqrt(disc));
    normal = float3_normalize(point - centre);
    const f32 cosine = -float3_dot(normal, ray);
    return cosine >= 0.5f && cosine <= 0.97f;
}

class EnvParallaxTest : public PathTracerTest {};

// A mirror sphere in the room, off its centre and far from the capture point,
// seen from inside the room.
TEST_F(EnvParallaxTest, AMirrorSphereReflectsTheBoxWallItFacesInEveryMode) {
    const float3 centre(1.2f, 0.8f, -1.0f);
    const f32 radius = 1.0f;
    set_size(48, 48);
    const float3 eye(1.2f, 1.3f, 3.0f);  // the fixture's cameras turn up and down only
    look(eye, centre - eye, 40.0f * kPi / 180.0f);
    ASSERT_TRUE(scene().set_hdr_sky(256, coloured_sky, assets_dir().c_str()));
    PtMesh sphere = pt_sphere(centre, radius, 32, 64);
    sphere.material.metalness = 1.0f;
    sphere.material.roughness = 0.0f;
    ASSERT_TRUE(build({sphere}));

    for (const EEnvMapParallax parallax : {EEnvMapParallax::Box, EEnvMapParallax(0)}) {
        const bool box = parallax == EEnvMapParallax::Box;
        SCOPED_TRACE(box ? "box" : "no parallax");
        ASSERT_TRUE(scene().set_sky_record(room_map(parallax)));
        struct Mode {
            const char* name;
            PtImage image;
        };
        std::vector<Mode> modes;
        modes.push_back({"forward", forward()});
        modes.push_back({"reference", accumulate(PtTracer::Reference, 4, 2)});
        modes.push_back({"fast", accumulate(PtTracer::Fast, 4, 2)});
        for (const Mode& m : modes) {
            SCOPED_TRACE(m.name);
            m.image.save(std::string("pt_parallax_mirror_") + (box ? "box_" : "none_") + m.name);
            // Per pixel within the colour target's precision and the
            // tessellated sphere's normals (as for the mirror without a box);
            // on average closer. The other rule's colours lie far off.
            u32 checked = 0;
            f64 error = 0.0, otherRule = 0.0;
            for (u32 y = 0; y < mHeight; ++y)
                for (u32 x = 0; x < mWidth; ++x) {
                    const float3 ray = pixel_ray(x, y);
                    float3 p, n;
                    if (!m.image.covered(x, y) || !sphere_hit(eye, ray, centre, radius, p, n)) continue;
                    const float3 reflected = ray - n * (2.0f * float3_dot(ray, n));
                    const float3 corrected =
                        coloured_sky(box_corrected(p, reflected, kBoxCentre, kBoxExtent, kCaptureOffset));
                    const float3 plain = coloured_sky(reflected);
                    const float3 expected = box ? corrected : plain;
                    const float3 other = box ? plain : corrected;
                    const float3 actual = m.image.at(x, y);
                    for (u32 k = 0; k < 3; ++k) {
                        EXPECT_NEAR(actual.e[k], expected.e[k], 0.05f * expected.e[k]) << "pixel " << x << ", " << y;
                        error += std::fabs(actual.e[k] - expected.e[k]) / expected.e[k];
                        otherRule += std::fabs(other.e[k] - expected.e[k]) / expected.e[k];
                    }
                    ++checked;
                }
            ASSERT_GT(checked, 300u);
            EXPECT_LT(error / (3.0 * checked), 0.015) << "mean relative difference";
            EXPECT_GT(otherRule / (3.0 * checked), 0.08) << "the two rules differ enough to tell apart";
        }
    }
}

// A bright window in a dim sky: most of the light of the floor and the ball
// comes through it.
float3 window_sky(const float3& d) {
    const float3 window = float3_normalize(float3(1.0f, 0.35f, -0.3f));
    if (float3_dot(float3_normalize(d), window) > 0.92f) return float3(12.0f, 11.0f, 9.0f);
    return float3(0.25f, 0.3f, 0.35f);
}

// Directions drawn from the table see the window through the box from the
// capture point; from the floor the same window covers another solid angle.
// With each draw's density taken as seen from the floor, the table's and the
// BRDF's draws estimate the same image.
TEST_F(EnvParallaxTest, TheTracersSampleTheMapWithoutBiasUnderTheBox) {
    set_size(32, 32);
    look(float3(0.3f, 2.2f, 2.5f), float3(0.0f, -0.8f, -1.0f), 50.0f * kPi / 180.0f);
    ASSERT_TRUE(scene().set_hdr_sky(256, window_sky, assets_dir().c_str()));
    ASSERT_TRUE(scene().set_sky_record(room_map(EEnvMapParallax::Box)));
    PtMesh floor = pt_plane(2.5f, -0.5f);
    floor.material.albedo = float4(0.7f, 0.7f, 0.7f, 1.0f);
    PtMesh ball = pt_sphere(float3(0.5f, 0.2f, -1.0f), 0.7f, 16, 32);
    ball.material.albedo = float4(0.7f, 0.5f, 0.3f, 1.0f);
    ball.material.roughness = 0.5f;
    ASSERT_TRUE(build({floor, ball}));
    constexpr u32 kFrames = 16, kSamples = 4;
    for (PtTracer tracer : {PtTracer::Reference, PtTracer::Fast}) {
        SCOPED_TRACE(tracer_name(tracer));
        // The mean luminance of the pixels with geometry, and its standard
        // error from the per-pixel variance over the frames.
        FrameStatistics stats[2];
        ASSERT_NO_FATAL_FAILURE(sky_sampling_statistics(tracer, kSamples, kFrames, "pt_parallax_window", stats));
        ASSERT_GT(stats[0].pixels, 600u);
        ASSERT_GT(stats[1].pixels, 600u);
        EXPECT_NEAR(stats[0].mean, stats[1].mean, 4.0 * (stats[0].error + stats[1].error) + 0.02 * stats[0].mean)
            << "with the table " << stats[0].mean << " +- " << stats[0].error << ", BRDF draws alone "
            << stats[1].mean << " +- " << stats[1].error;
    }
}

}  // namespace
