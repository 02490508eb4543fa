// Light fields through the whole engine, from scene files, in the forward
// renderer and the reference path tracer (a small sphere out of view makes
// the tracer run): one gaussian splat whose view-dependent colour a PLY file
// writes for its own Z-up axes and an SPZ file for the scene's, seen from
// four sides, each side showing the colour its file gives for that
// direction; and a sparse voxel light field of one cell, drawn where its grid
// point lands through the light field's position, rotation and scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "assetdb/sparse_grid.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "frame_image_support.h"
#include "rendering/spherical_harmonics.h"
#include "splat_files.h"

namespace {

using namespace scene_parts;

constexpr uint2 kSize(64, 64);
constexpr ModeCase kModes[] = {kFrameModes[0], kFrameModes[2]};
constexpr ModeCase kAllShadingModes[] = {kFrameModes[0], kFrameModes[1], kFrameModes[2]};

// Scene content the cameras never see: with an instance in the scene the
// path tracers trace (without one they render as the forward mode does).
InstanceAsset hidden_sphere() {
    return primitive(1, "hidden", EPrimitiveType::Sphere, float3(0, 30, 0), float3(0.5f, 0.5f, 0.5f), float3(1, 1, 1));
}

LightFieldAsset light_field(ELightFieldType type, const char* file, u64 uuid) {
    LightFieldAsset f;
    f.uuid = uuid;
    f.type = type;
    f.uri = string_cache_add(file, 0, 0, false);
    return f;
}

float3 clamp01(const float3& c) {
    return float3(std::clamp(c.x, 0.0f, 1.0f), std::clamp(c.y, 0.0f, 1.0f), std::clamp(c.z, 0.0f, 1.0f));
}

// ---- splats -----------------------------------------------------------------

// A coefficient an SPZ file holds exactly: (byte - 128) / 128.
u8 spz_sh_byte(f32 value) { return u8(std::lround(value * 128.0f) + 128); }

// One splat at the file's origin, standard deviation exp(138 / 16 - 10) (an
// SPZ scale byte of 138) on every axis, nearly opaque, with the RGB
// coefficients c[0] .. c[(degree + 1)^2 - 1] (c[0] the DC term, as an SPZ
// colour byte of 140 gives it).
struct SplatColour {
    u32 degree;
    float3 c[kShMaxCoefficients];
};
constexpr u8 kColourByte = 140;
constexpr u8 kScaleByte = 138;

std::string ply_splat(const SplatColour& s) {
    const u32 perChannel = (s.degree + 1) * (s.degree + 1) - 1;
    const f64 dc = (kColourByte / 255.0 - 0.5) / 0.15;
    const f64 logScale = kScaleByte / 16.0 - 10.0;
    PlySplat splat{{0, 0, 0}, {dc, dc, dc}, {}, 9.0, {logScale, logScale, logScale}, {1, 0, 0, 0}};
    // Channel by channel: f_rest_(c U + k - 1) is coefficient k of channel c.
    for (u32 channel = 0; channel < 3; ++channel)
        for (u32 k = 1; k <= perChannel; ++k) splat.rest.push_back(s.c[k].e[channel]);
    PlyFileLayout layout;
    layout.properties = splat_properties(3 * perChannel);
    layout.rows = {splat.row()};
    return ply_file(layout);
}

std::string spz_splat(const SplatColour& s) {
    const u32 perChannel = (s.degree + 1) * (s.degree + 1) - 1;
    SpzPoint p;
    p.alpha = 255;
    for (u8& b : p.color) b = kColourByte;
    for (u8& b : p.scale) b = kScaleByte;
    // Interleaved by colour: byte 3 (k - 1) + c is coefficient k of channel c.
    for (u32 k = 1; k <= perChannel; ++k)
        for (u32 channel = 0; channel < 3; ++channel) p.sh.push_back(spz_sh_byte(s.c[k].e[channel]));
    return gzip(spz_payload(3, u8(s.degree), 12, {p}));
}

// Coefficients of every band up to the degree, multiples of 1/128 small
// enough that the colour stays within [0, 1] in every direction.
SplatColour splat_colour(u32 degree, u32 seed) {
    SplatColour s{degree, {}};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> steps(-24, 24);
    const f64 dc = (kColourByte / 255.0 - 0.5) / 0.15;
    s.c[0] = float3(f32(dc), f32(dc), f32(dc));
    for (u32 k = 1; k < (degree + 1) * (degree + 1); ++k)
        s.c[k] = float3(steps(rng) / 128.0f, steps(rng) / 128.0f, steps(rng) / 128.0f);
    return s;
}

// The four cameras, 3 from the splat on +z, -z, +x and -x, each looking at it.
struct Side {
    const char* name;
    float3 position;
    f32 yaw;  // the camera's turn about +y from looking along -z (positive turns it to +x)
};
const Side kSides[] = {
    {"pz", float3(0, 0, 3), 0.0f},
    {"nz", float3(0, 0, -3), 3.14159265f},
    {"px", float3(3, 0, 0), -1.57079633f},
    {"nx", float3(-3, 0, 0), 1.57079633f},
};

class LightFieldFrameTest : public FrameImageTest {};

TEST_F(LightFieldFrameTest, SplatColourFollowsTheAxesItsFileWasWrittenIn) {
    start(kSize.x, kSize.y);
    for (u32 degree = 1; degree <= 3; ++degree) {
        const SplatColour colour = splat_colour(degree, 40 + degree);
        const std::string suffix = "_d" + std::to_string(degree);
        write("splat" + suffix + ".ply", ply_splat(colour));
        write("splat" + suffix + ".spz", spz_splat(colour));
        for (const char* format : {"ply", "spz"}) {
            SCOPED_TRACE(std::string(format) + suffix);
            const bool ply = format[1] == 'l';
            SceneAsset scene(*memory_globals::default_allocator());
            for (const Side& side : kSides)
                scene.cameraArray.push_back(camera(kSize, side.position,
                                                   quaternion_from_axis_angle(float3(0, 1, 0), side.yaw)));
            scene.instanceArray.push_back(hidden_sphere());
            scene.lightFieldArray.push_back(
                light_field(ELightFieldType::GaussianField, ("splat" + suffix + "." + format).c_str(), 50));
            load(scene, ("splat_" + std::string(format) + suffix + ".json").c_str());
            f32 apart = 0.0f;  // how far the file's colours lie from the other axes' reading
            for (const ModeCase& m : kModes) {
                SCOPED_TRACE(m.name);
                set_mode(m.mode);
                for (u32 i = 0; i < 4; ++i) {
                    SCOPED_TRACE(kSides[i].name);
                    const Image frame = render(i32(i));
                    ASSERT_FALSE(frame.empty());
                    save_png(frame, std::string("splat_") + format + suffix + "_" + kSides[i].name + "_" + m.name);
                    // The direction from the camera to the splat, in the
                    // scene's axes and (for the PLY file) in the file's.
                    const float3 look = float3_normalize(float3(0, 0, 0) - kSides[i].position);
                    const float3 fileLook = ply ? float3_y_up_a_to_z_up(look) : look;
                    const float3 expected = clamp01(evaluate_spherical_harmonics(colour.c, degree, fileLook));
                    const float3 other = clamp01(evaluate_spherical_harmonics(colour.c, degree, look));
                    apart = std::max(apart, largest_difference(expected, other));
                    const float3 seen = linear_mean(frame, kSize.x / 2, kSize.y / 2, 1);
                    EXPECT_LT(largest_difference(seen, expected), 0.03f)
                        << "seen " << seen.x << ", " << seen.y << ", " << seen.z << " expected " << expected.x << ", "
                        << expected.y << ", " << expected.z;
                }
            }
            // The PLY file's axes differ from the scene's: the sides tell them apart.
            if (ply) {
                EXPECT_GT(apart, 0.1f);
            }
            unload();
        }
    }
    EXPECT_EQ(errors(), 0u);
}

// ---- sparse voxel light field -----------------------------------------------

TEST_F(LightFieldFrameTest, OneCellGridIsDrawnWhereItsGridPointLands) {
    // The cell is centred at the grid's centre c, so it must show around
    // position + rotation(scale x c), with its cube's corners at
    // position + rotation(scale x (c +- extent / 2)).
    struct Case {
        const char* name;
        float3 centre;
        f32 extent;
        float3 position;
        quaternion rotation;
        float3 scale;
    };
    const quaternion none(0, 0, 0, 1);
    const quaternion quarterAboutZ = quaternion_from_axis_angle(float3(0, 0, 1), 1.57079633f);
    const Case cases[] = {
        {"centred", float3(0, 0, 0), 2.0f, float3(0, 0, -4), none, float3(1, 1, 1)},
        {"half_scale", float3(0, 0, 0), 2.0f, float3(0, 0, -4), none, float3(0.5f, 0.5f, 0.5f)},
        {"centre_right_down", float3(1.5f, -1.0f, 0), 1.0f, float3(0, 0, -5), none, float3(1, 1, 1)},
        {"centre_left_up", float3(-1.5f, 1.0f, 0), 1.0f, float3(0, 0, -5), none, float3(1, 1, 1)},
        // The centre (2, 0, 0) halved and turned a quarter about +z lands at (0, 1, 0).
        {"turned_scaled", float3(2, 0, 0), 1.0f, float3(0, 0, -5), quarterAboutZ, float3(0.5f, 0.5f, 0.5f)},
    };
    start(kSize.x, kSize.y);
    // Without a light field: the background each pixel shows.
    SceneAsset empty(*memory_globals::default_allocator());
    empty.cameraArray.push_back(camera(kSize));
    empty.instanceArray.push_back(hidden_sphere());
    load(empty, "no_grid.json");
    std::vector<Image> background;
    for (const ModeCase& m : kAllShadingModes) {
        set_mode(m.mode);
        background.push_back(render(0));
    }
    unload();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string("grid_") + c.name + ".bin";
        write(file, one_cell_grid(c.centre, c.extent));
        SceneAsset scene(*memory_globals::default_allocator());
        scene.cameraArray.push_back(camera(kSize));
        scene.instanceArray.push_back(hidden_sphere());
        LightFieldAsset field = light_field(ELightFieldType::SparseGrid, file.c_str(), 60);
        field.position = c.position;
        field.rotation = c.rotation;
        field.scale = c.scale;
        scene.lightFieldArray.push_back(field);
        load(scene, (std::string("grid_") + c.name + ".json").c_str());

        // Where the cube shows: its projected corners' bounds, and its centre.
        const GpuCamera& cam = renderer().cameras().get_camera(0);
        const auto world = [&](const float3& q) { return c.position + quaternion_rotate(c.rotation, c.scale * q); };
        float2 low(1e9f, 1e9f), high(-1e9f, -1e9f);
        for (u32 j = 0; j < 8; ++j) {
            const float3 corner = c.centre + float3(j & 1 ? 0.5f : -0.5f, j & 2 ? 0.5f : -0.5f, j & 4 ? 0.5f : -0.5f) * c.extent;
            const float2 s = screen_of(cam, world(corner), kSize);
            low = float2(std::min(low.x, s.x), std::min(low.y, s.y));
            high = float2(std::max(high.x, s.x), std::max(high.y, s.y));
        }
        const float2 centre = screen_of(cam, world(c.centre), kSize);
        ASSERT_GT(low.x, 1.0f);
        ASSERT_GT(low.y, 1.0f);
        ASSERT_LT(high.x, kSize.x - 1.0f);
        ASSERT_LT(high.y, kSize.y - 1.0f);

        for (u32 m = 0; m < 3; ++m) {
            SCOPED_TRACE(kAllShadingModes[m].name);
            set_mode(kAllShadingModes[m].mode);
            const Image frame = render(0);
            ASSERT_FALSE(frame.empty());
            save_png(frame, std::string("grid_") + c.name + "_" + kAllShadingModes[m].name);
            // The pixels the cell covers: well off the background.
            f64 sumX = 0.0, sumY = 0.0;
            u32 covered = 0, outside = 0;
            for (u32 y = 0; y < kSize.y; ++y)
                for (u32 x = 0; x < kSize.x; ++x) {
                    const u8* p = frame.at(x, y);
                    const u8* b = background[m].at(x, y);
                    if (std::abs(int(p[0]) - int(b[0])) + std::abs(int(p[1]) - int(b[1])) < 60) continue;
                    ++covered;
                    sumX += x + 0.5;
                    sumY += y + 0.5;
                    outside += x + 0.5f < low.x - 1.0f || x + 0.5f > high.x + 1.0f || y + 0.5f < low.y - 1.0f ||
                               y + 0.5f > high.y + 1.0f;
                }
            const f32 area = (high.x - low.x) * (high.y - low.y);
            std::printf("  %-18s %-13s covered %u (outline %.0f, %u outside), centre %.1f, %.1f (expected %.1f, %.1f)\n",
                        c.name, kAllShadingModes[m].name, covered, area, outside, covered ? sumX / covered : -1.0,
                        covered ? sumY / covered : -1.0, centre.x, centre.y);
            ASSERT_GT(covered, 0u);
            EXPECT_EQ(outside, 0u) << "pixels covered outside the cube's outline";
            EXPECT_GT(f32(covered), 0.6f * area) << "the outline is mostly covered";
            EXPECT_NEAR(sumX / covered, centre.x, 1.0) << "centre column";
            EXPECT_NEAR(sumY / covered, centre.y, 1.0) << "centre row";
            // Through the middle the path is long enough to be nearly opaque.
            const float3 seen = linear_mean(frame, u32(centre.x), u32(centre.y), 0);
            EXPECT_LT(largest_difference(seen, float3(0.9f, 0.15f, 0.1f)), 0.06f)
                << seen.x << ", " << seen.y << ", " << seen.z;
        }
        unload();
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
