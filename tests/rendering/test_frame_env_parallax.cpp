// Box parallax of an environment map through the whole engine, from a scene
// file with a lat-long HDR image: the camera stands in a room (the map's box)
// away from the point the map was captured from, before a mirror sphere off
// the room's centre. The sky seen from the camera and the sphere's reflection
// must show the directions the box geometry gives, checked against the
// directions computed here, the same in every mode; without parallax, or with
// a box that cannot correct (reported once at load), they show the map as
// seen from the capture point.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "env_parallax_support.h"
#include "frame_image_support.h"
#include "graphics/graphics_api.h"

namespace {

using namespace scene_parts;

constexpr f32 kPi = 3.14159265358979f;
constexpr uint2 kSize(96, 72);
constexpr ModeCase kShadingModes[] = {kFrameModes[0], kFrameModes[1], kFrameModes[2]};

// The room: centred at (0, 1, 0) with half-sizes (3, 2, 4), captured from
// (-1.5, 1.5, 1); halves hold every value exactly.
const float3 kBoxCentre(0.0f, 1.0f, 0.0f);
const float3 kBoxExtent(3.0f, 2.0f, 4.0f);
const float3 kCaptureOffset(-1.5f, 0.5f, 1.0f);
// The camera (looking along -z) and the mirror sphere, both inside the room.
const float3 kEye(0.4f, 1.1f, 3.2f);
const float3 kSphereCentre(0.4f, 0.9f, -0.5f);
constexpr f32 kSphereRadius = 0.8f;

// A smooth sky of distinct colours in every direction of the map's frame.
float3 coloured_sky(const float3& direction) {
    const float3 d = float3_normalize(direction);
    return float3(0.45f + 0.35f * d.x, 0.45f + 0.35f * d.y, 0.45f + 0.35f * d.z);
}

// The lat-long image of the sky: row 0 looks up, column u at the angle
// 2 pi u - pi from +x towards +z.
std::string sky_hdr() {
    constexpr u32 w = 256, h = 128;
    std::vector<float> texels;
    for (u32 j = 0; j < h; ++j)
        for (u32 i = 0; i < w; ++i) {
            const f32 phi = 2.0f * kPi * (i + 0.5f) / w - kPi, latitude = 0.5f * kPi - kPi * (j + 0.5f) / h;
            const float3 c = coloured_sky(float3(std::cos(latitude) * std::cos(phi), std::sin(latitude),
                                                 std::cos(latitude) * std::sin(phi)));
            texels.insert(texels.end(), {c.x, c.y, c.z});
        }
    std::string out;
    stbi_write_hdr_to_func([](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
    }, &out, int(w), int(h), 3, texels.data());
    return out;
}

// The colour of a direction as the frame holds it: the map turned by its
// rotation about +y, as an sRGB byte.
float3 frame_colour(const float3& worldDirection, f32 rotation) {
    const f32 c = std::cos(-rotation), s = std::sin(-rotation);
    const float3 d = worldDirection;
    const float3 radiance = coloured_sky(float3(c * d.x + s * d.z, d.y, -s * d.x + c * d.z));
    float3 out;
    for (u32 k = 0; k < 3; ++k) {
        const f32 v = std::clamp(radiance.e[k], 0.0f, 1.0f);
        out.e[k] = 255.0f * (v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f);
    }
    return out;
}

class EnvParallaxFrameTest : public FrameImageTest {
protected:
    // The unit direction of the camera ray through a pixel's centre.
    float3 pixel_ray(u32 x, u32 y) {
        const GpuCamera& c = renderer().cameras().get_camera(0);
        const f32 u = (x + 0.5f) / kSize.x, v = (y + 0.5f) / kSize.y;
        const float4 a = mul_float4_float4x4(float4(2 * u - 1, 1 - 2 * v, kNearDepth, 1), c.inverseViewProjection);
        const float4 b = mul_float4_float4x4(float4(2 * u - 1, 1 - 2 * v, kFarDepth, 1), c.inverseViewProjection);
        return float3_normalize(float3(b.x / b.w, b.y / b.w, b.z / b.w) - float3(a.x / a.w, a.y / a.w, a.z / a.w));
    }
};

TEST_F(EnvParallaxFrameTest, TheSkyAndAMirrorSphereShowTheRoomTheBoxGivesInEveryMode) {
    start(kSize.x, kSize.y);
    const std::string hdr = sky_hdr();
    mDir.write("/room.hdr", hdr.data(), hdr.size());
    struct Case {
        const char* name;
        EEnvMapParallax parallax;
        float3 extent, capture;
        f32 rotation;
        bool corrected;  // whether the frame shows the box's directions
        u32 lines;       // lines at load
    };
    const Case cases[] = {
        {"none", EEnvMapParallax(0), kBoxExtent, kCaptureOffset, 0.0f, false, 0},
        {"box", EEnvMapParallax::Box, kBoxExtent, kCaptureOffset, 0.0f, true, 0},
        {"box_turned", EEnvMapParallax::Box, kBoxExtent, kCaptureOffset, 0.7f, true, 0},
        {"flat_box", EEnvMapParallax::Box, float3(3, 0, 4), kCaptureOffset, 0.0f, false, 1},
        {"capture_outside", EEnvMapParallax::Box, kBoxExtent, float3(0, 3, 0), 0.0f, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneAsset scene(*memory_globals::default_allocator());
        InstanceAsset sphere = primitive(1, "mirror", EPrimitiveType::Sphere, kSphereCentre,
                                         float3(kSphereRadius, kSphereRadius, kSphereRadius), float3(1, 1, 1));
        sphere.matOverride.perceptualRoughness = 0.0f;
        sphere.matOverride.metalness = 1.0f;
        sphere.matOverride.properties |= EMaterialProperty::Metalness;
        scene.instanceArray.push_back(sphere);
        scene.cameraArray.push_back(camera(kSize, kEye, quaternion(0, 0, 0, 1), EAntiAliasing::Off, 4));
        EnvironmentMapAsset room;
        room.uuid = 30;
        room.rotation = c.rotation;
        room.texture = string_cache_add("room.hdr", 0, 0, false);
        room.parallax = c.parallax;
        room.parallaxBoxExtent = c.extent;
        room.parallaxBoxCaptureOrigin = c.capture;
        room.parallaxBoxWorldPosition = kBoxCentre;
        scene.envMapArray.push_back(room);
        load(scene, (std::string(c.name) + ".json").c_str());
        u32 lines = 0;
        for (const LoggedLine& l : mCapture.logger().lines())
            lines += l.text.find("renders without parallax correction") != std::string::npos;
        EXPECT_EQ(lines, c.lines);
        mCapture.logger().clear();

        for (const ModeCase& m : kShadingModes) {
            SCOPED_TRACE(m.name);
            set_mode(m.mode);
            const Image frame = render(0);
            ASSERT_FALSE(frame.empty());
            save_png(frame, std::string("env_parallax_") + c.name + "_" + m.name);
            // Per region (the sphere, seen neither grazing nor head-on, and the
            // sky around it): the mean difference from the expected bytes, the
            // five pixels where the two rules differ most each within reach,
            // and the other rule far off.
            struct Pixel {
                u32 x, y;
                float3 expected;
                f64 apart;  // mean byte difference between the two rules
            };
            std::vector<Pixel> regions[2];
            for (u32 y = 0; y < kSize.y; ++y)
                for (u32 x = 0; x < kSize.x; ++x) {
                    const float3 ray = pixel_ray(x, y);
                    const float3 oc = kEye - kSphereCentre;
                    const f32 b = float3_dot(oc, ray);
                    const f32 disc = b * b - (float3_dot(oc, oc) - kSphereRadius * kSphereRadius);
                    float3 point = kEye, look = ray;
                    u32 region = 1;
                    if (disc >= 0.0f) {
                        point = kEye + ray * (-b - std::sqrt(disc));
                        const float3 n = float3_normalize(point - kSphereCentre);
                        const f32 cosine = -float3_dot(n, ray);
                        if (cosine < 0.5f || cosine > 0.97f) continue;
                        look = ray - n * (2.0f * float3_dot(ray, n));
                        region = 0;
                    } else if (b * b - (float3_dot(oc, oc) - 1.2f * kSphereRadius * 1.2f * kSphereRadius) >= 0.0f) {
                        continue;  // the sphere's edge
                    }
                    const float3 boxColour =
                        frame_colour(box_corrected(point, look, kBoxCentre, kBoxExtent, kCaptureOffset), c.rotation);
                    const float3 plainColour = frame_colour(look, c.rotation);
                    f64 apart = 0.0;
                    for (u32 k = 0; k < 3; ++k) apart += std::fabs(boxColour.e[k] - plainColour.e[k]) / 3.0;
                    regions[region].push_back({x, y, c.corrected ? boxColour : plainColour, apart});
                }
            for (u32 r = 0; r < 2; ++r) {
                SCOPED_TRACE(r == 0 ? "sphere" : "sky");
                std::vector<Pixel>& pixels = regions[r];
                ASSERT_GT(pixels.size(), 150u);
                f64 error = 0.0, apart = 0.0;
                for (const Pixel& p : pixels) {
                    for (u32 k = 0; k < 3; ++k) error += std::fabs(frame.at(p.x, p.y)[k] - p.expected.e[k]) / 3.0;
                    apart += p.apart;
                }
                error /= f64(pixels.size());
                apart /= f64(pixels.size());
                EXPECT_LT(error, r == 0 ? 3.0 : 2.0) << "mean byte difference from the expected directions";
                EXPECT_GT(apart, 12.0) << "the rules differ enough to tell apart";
                std::sort(pixels.begin(), pixels.end(), [](const Pixel& a, const Pixel& b) { return a.apart > b.apart; });
                for (u32 i = 0; i < 5; ++i)
                    for (u32 k = 0; k < 3; ++k)
                        EXPECT_NEAR(f64(frame.at(pixels[i].x, pixels[i].y)[k]), pixels[i].expected.e[k], 8.0)
                            << "pixel " << pixels[i].x << ", " << pixels[i].y << " channel " << k;
            }
        }
        unload();
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
