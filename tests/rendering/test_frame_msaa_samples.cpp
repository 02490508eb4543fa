// Multisampled frames show what their samples see: a pixel along a
// silhouette against the sky mixes the surface and the sky as its samples
// do, whatever pass the frame takes (the forward pass with and without a
// transparent instance in the scene, the fast path tracer's raster passes),
// and a pixel inside one triangle reads its textures as it reads them
// without anti-aliasing, in every slot of the material.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "frame_image_support.h"
#include "gltf_writer.h"
#include "splat_files.h"

namespace {

using namespace scene_parts;

class MsaaSamplesFrameTest : public FrameImageTest {};

// How far the shown pixels are from what their samples see, in 8-bit sRGB
// steps (the largest of the three channels of a pixel).
struct Offness {
    u32 pixels = 0;
    u32 far = 0;  // pixels more than `levels` off
    double sum = 0.0;
    double worst = 0.0;

    void add(double off, double levels) {
        ++pixels;
        sum += off;
        worst = std::max(worst, off);
        far += off > levels;
    }
    double mean() const { return pixels ? sum / pixels : 0.0; }
};

double levels_off(const Image& shown, u32 x, u32 y, const float3& linear) {
    double off = 0.0;
    for (u32 c = 0; c < 3; ++c) off = std::max(off, std::fabs(shown.at(x, y)[c] - srgb_level(linear.e[c])));
    return off;
}

// A glTF file of a flat mesh facing +z: its engine-space points, their uvs
// (u, v after each other) and its triangles, with `material` (JSON; none where
// empty) and the image `texture` as texture 0 (none where empty).
std::string flat_mesh_gltf(const std::vector<float3>& points, const std::vector<float>& uvs,
                           const std::vector<u32>& indices, const std::string& material, const std::string& texture) {
    std::vector<float> normals;
    for (size_t i = 0; i < points.size(); ++i) {
        const float3 n = file_point(float3(0, 0, 1));
        normals.insert(normals.end(), {n.x, n.y, n.z});
    }
    GltfWriter w;
    const int position = w.add_data(file_points(points), kGltfFloat, points.size(), "VEC3");
    const int normal = w.add_data(normals, kGltfFloat, points.size(), "VEC3");
    const int uv = w.add_data(uvs, kGltfFloat, points.size(), "VEC2");
    const int index = w.add_data(indices, kGltfU32, indices.size(), "SCALAR");
    w.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(position) +
                       ",\"NORMAL\":" + std::to_string(normal) + ",\"TEXCOORD_0\":" + std::to_string(uv) +
                       "},\"indices\":" + std::to_string(index) + (material.empty() ? "" : ",\"material\":0") +
                       "}]}");
    if (!material.empty()) w.materials.push_back(material);
    if (!texture.empty()) {
        w.textures.push_back("{\"source\":0}");
        w.images.push_back("{\"uri\":\"" + texture + "\"}");
    }
    w.nodes.push_back("{\"mesh\":0}");
    w.scenes.push_back("{\"nodes\":[0]}");
    return w.json();
}

// A red sphere on the view axis against the sky, its silhouette crossing
// pixels of a 64 x 64 frame with 4x MSAA: every pixel that some samples see
// on the sphere and others in the sky shows, in the forward pass and the fast
// path tracer, the mean of what its samples see (the frame four times as
// large without anti-aliasing, read at the sample positions), on the lower
// rim as on the upper one. Where the resolved depth took each pixel's first
// sample, the sky was left out of the pixels whose first sample the sphere
// covers (most of the lower rim): they came out dark. Where the fast path
// tracer's paths went round all the samples, a tile that it refined no
// further after one iteration kept no geometry in the pixels whose first
// sample saw the sky (on the upper rim). A transparent sphere out of view
// sends the forward frame through its per-sample path, which must agree; and
// so must the frames that splats or a voxel light field beside the sphere
// send through the light fields' composite.
TEST_F(MsaaSamplesFrameTest, SilhouettesAgainstTheSkyShowWhatTheirSamplesSee) {
    constexpr u32 kSide = 64;
    const float3 centre(0.0f, 0.0f, -4.0f);
    const f32 radius = 1.2f;
    start(4 * kSide, 4 * kSide);
    // Light fields to the right of the sphere, clear of its outline.
    PlySplat splat{{-6.0, 2.8, 0.0}, {1.77, -1.77, -1.77}, {}, 4.6, {-1.6, -1.6, -1.6}, {1.0, 0.0, 0.0, 0.0}};
    PlyFileLayout ply;
    ply.properties = splat_properties(0);
    ply.rows.push_back(splat.row());
    write("splat.ply", ply_file(ply));
    write("grid.bin", one_cell_grid(float3(0, 0, 0), 0.8f));
    enum LightField { kNone, kSplat, kGrid };
    const struct {
        const char* name;
        u32 mode;
        bool transparent;
        LightField field;
    } cases[] = {
        {"forward", render_mode::kForward, false, kNone},
        {"forward_with_transparent", render_mode::kForward, true, kNone},
        {"fast_pt", render_mode::kFastPathTracer, false, kNone},
        {"forward_beside_splat", render_mode::kForward, false, kSplat},
        {"forward_beside_grid", render_mode::kForward, false, kGrid},
        {"forward_with_transparent_beside_splat", render_mode::kForward, true, kSplat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneAsset scene(*memory_globals::default_allocator());
        // Lit by its own emission: the tracer's noise would hide the rims.
        InstanceAsset ball =
            primitive(1, "ball", EPrimitiveType::Sphere, centre, float3(radius, radius, radius), float3(0.02f, 0.02f, 0.02f));
        ball.matOverride.emission = float3(0.8f, 0.1f, 0.1f);
        ball.matOverride.perceptualRoughness = 1.0f;
        ball.matOverride.properties |= EMaterialProperty::Emission;
        scene.instanceArray.push_back(ball);
        if (c.transparent) {
            InstanceAsset glass = primitive(2, "glass", EPrimitiveType::Sphere, float3(0, 30, 0), float3(1, 1, 1),
                                            float3(0.9f, 0.9f, 0.9f));
            glass.matOverride.albedoColor.w = 0.5f;
            glass.matOverride.opacity = EMaterialOpacity::Transparent;
            glass.matOverride.properties |= EMaterialProperty::Opacity;
            scene.instanceArray.push_back(glass);
        }
        if (c.field != kNone) {
            LightFieldAsset field;
            field.uuid = 40;
            field.uri = string_cache_add(c.field == kSplat ? "splat.ply" : "grid.bin", 0, 0, false);
            field.type = c.field == kSplat ? ELightFieldType::GaussianField : ELightFieldType::SparseGrid;
            field.position = c.field == kSplat ? float3(0, 0, 0) : float3(2.8f, 0.0f, -6.0f);
            scene.lightFieldArray.push_back(field);
        }
        scene.cameraArray.push_back(
            camera(uint2(kSide, kSide), float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::MSAA4x, 4));
        scene.cameraArray.push_back(camera(uint2(4 * kSide, 4 * kSide), float3(0, 0, 0), quaternion(0, 0, 0, 1),
                                           EAntiAliasing::Off, 4));
        scene.cameraArray[0].denoise = false;
        scene.cameraArray[1].denoise = false;
        scene.lightArray.push_back(sun(float3(0.3f, -0.5f, -1.0f), 2.0f));
        load(scene, (std::string("silhouette_") + c.name + ".json").c_str());
        set_mode(c.mode);
        const Image msaa = render(0), large = render(1);
        ASSERT_FALSE(msaa.empty());
        ASSERT_FALSE(large.empty());
        save_png(msaa, std::string("silhouette_msaa4x_") + c.name);
        save_png(large, std::string("silhouette_4x_size_") + c.name);

        // The sphere's outline: a circle about its centre's pixel position.
        const GpuCamera& view = renderer().cameras().get_camera(0);
        const float2 middle = screen_of(view, centre, uint2(kSide, kSide));
        const f32 d = -centre.z;
        const f32 apparent =
            screen_of(view, centre + float3(radius * d / std::sqrt(d * d - radius * radius), 0, 0), uint2(kSide, kSide)).x -
            middle.x;
        Offness rims[2];  // upper, lower
        for (u32 y = 0; y < kSide; ++y)
            for (u32 x = 0; x < kSide; ++x) {
                // The pixels with samples on both sides of the outline, none
                // of them within a rasteriser's rounding of it.
                u32 inside = 0;
                bool near = false;
                for (const uint2 s : kMsaa4xSamplePositions) {
                    const f32 r = std::hypot(x + s.x / 16.0f - middle.x, y + s.y / 16.0f - middle.y) - apparent;
                    inside += r < 0.0f;
                    near |= std::fabs(r) < 0.03f;
                }
                if (inside == 0 || inside == 4 || near) continue;
                rims[y + 0.5f > middle.y].add(levels_off(msaa, x, y, msaa4x_samples_mean(large, x, y)), 8.0);
            }
        for (u32 r = 0; r < 2; ++r) {
            std::printf("  %-38s %s rim: %u pixels, %u more than 8 levels off what their samples see, mean %.1f, "
                        "worst %.1f\n",
                        c.name, r ? "lower" : "upper", rims[r].pixels, rims[r].far, rims[r].mean(), rims[r].worst);
            EXPECT_GT(rims[r].pixels, 20u);
            EXPECT_EQ(rims[r].far, 0u);
            EXPECT_LT(rims[r].mean(), 4.0);
        }
        unload();
    }
    EXPECT_EQ(errors(), 0u);
}

// A noise texture of 84 x 84 texels on a square of 16 x 16 cells (512
// triangles) that nearly fills a 64 x 64 frame, some 1.5 texels a pixel, so
// that the texture is read between its two finest levels. With 4x MSAA a
// pixel whose samples and centre lie inside one triangle shows what it shows
// without anti-aliasing: the uv of the pixels along a triangle's edges moves
// to the centroid of their covered samples, and with the level taken from the
// derivatives of that moved uv whole 2 x 2 quads along the edges changed
// level; read with explicit derivatives, most pixels were filtered a few
// levels apart. Only the rounding is left: lavapipe interpolates the inputs
// of a multisampled draw a few units in the last place apart from those of a
// single-sampled one, and now and then a read rounds the other way (1 pixel in
// 200 at most, by a level or two). The pixels along the edges read the level
// their neighbours read, and come at least as near what their samples see as
// the frame without anti-aliasing does.
TEST_F(MsaaSamplesFrameTest, TexturesKeepTheLevelOfTheSurfaceInsideAndAlongTriangles) {
    constexpr u32 kSide = 64, kTexels = 84, kCells = 16;
    start(4 * kSide, 4 * kSide);
    std::mt19937 random(62);
    std::vector<u8> texels(kTexels * kTexels * 3);
    for (u8& t : texels) t = u8(random() & 0xFF);
    ASSERT_TRUE(stbi_write_png((mDir.path() + "/noise.png").c_str(), kTexels, kTexels, 3, texels.data(), kTexels * 3));
    // The square at distance 2, 56 pixels wide in the 60-degree view,
    // slightly turned so that its triangles' edges cross pixels at every
    // offset; u along +x, v down. It stays inside the frame: a software
    // rasteriser clips the triangles that cross the frame's border and draws
    // the pieces, whose shared edges are edges of the pixels' coverage.
    const f32 half = 1.0f;
    std::vector<float3> points;
    std::vector<float> uvs;
    for (u32 j = 0; j <= kCells; ++j)
        for (u32 i = 0; i <= kCells; ++i) {
            const f32 u = f32(i) / kCells, v = f32(j) / kCells;
            points.push_back(float3((2.0f * u - 1.0f) * half, (2.0f * v - 1.0f) * half, 0.0f));
            uvs.insert(uvs.end(), {u, 1.0f - v});
        }
    write("grid.gltf",
          flat_mesh_gltf(points, uvs, grid_triangles(kCells + 1),
                         "{\"name\":\"noise\",\"emissiveFactor\":[1,1,1],\"emissiveTexture\":{\"index\":0},"
                         "\"pbrMetallicRoughness\":{\"baseColorFactor\":[0,0,0,1],\"metallicFactor\":0,\"roughnessFactor\":1}}",
                         "noise.png"));

    SceneAsset scene(*memory_globals::default_allocator());
    InstanceAsset grid = mesh_instance(1, "grid", "grid.gltf", float3(0, 0, -2));
    grid.rotation = quaternion(0.0f, 0.0f, std::sin(0.5f * 0.1f), std::cos(0.5f * 0.1f));
    scene.instanceArray.push_back(grid);
    scene.cameraArray.push_back(camera(uint2(kSide, kSide), float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::MSAA4x));
    scene.cameraArray.push_back(camera(uint2(kSide, kSide)));
    scene.cameraArray.push_back(camera(uint2(4 * kSide, 4 * kSide)));
    load(scene, "noise_grid.json");
    set_mode(render_mode::kForward);
    const Image msaa = render(0), single = render(1), large = render(2);
    ASSERT_FALSE(msaa.empty());
    ASSERT_FALSE(single.empty());
    ASSERT_FALSE(large.empty());
    save_png(msaa, "noise_grid_msaa4x_forward");
    save_png(single, "noise_grid_no_aa_forward");
    save_png(large, "noise_grid_4x_size_forward");

    // Which triangle each sample position and the centre of a pixel see:
    // the debug view of triangles, four times as large, read at the sample
    // positions and at the four pixels about the centre.
    set_mode(render_mode::kDebug);
    renderer().mDebugView = 1;  // Triangle
    const Image triangles = render(2);
    ASSERT_FALSE(triangles.empty());
    save_png(triangles, "noise_grid_4x_size_triangles");
    auto one_triangle = [&](u32 x, u32 y) {
        const u8* first = triangles.at(4 * x + 1, 4 * y + 1);
        auto same = [&](u32 i, u32 j) {
            const u8* p = triangles.at(4 * x + i, 4 * y + j);
            return p[0] == first[0] && p[1] == first[1] && p[2] == first[2];
        };
        bool one = same(2, 1) && same(1, 2) && same(2, 2);
        for (const uint2 s : kMsaa4xSamplePositions) one = one && same(s.x / 4, s.y / 4);
        return one;
    };
    Offness inside, edges, edgesSingle;
    u32 differing = 0;  // inside pixels off at all
    for (u32 y = 1; y + 1 < kSide; ++y)
        for (u32 x = 1; x + 1 < kSide; ++x) {
            if (one_triangle(x, y)) {
                double off = 0.0;
                for (u32 c = 0; c < 3; ++c)
                    off = std::max(off, std::fabs(double(msaa.at(x, y)[c]) - double(single.at(x, y)[c])));
                inside.add(off, 3.0);
                differing += off > 0.0;
            } else {
                const float3 samples = msaa4x_samples_mean(large, x, y);
                edges.add(levels_off(msaa, x, y, samples), 32.0);
                edgesSingle.add(levels_off(single, x, y, samples), 32.0);
            }
        }
    std::printf("  inside one triangle: %u pixels, %u off the frame without anti-aliasing (worst %.0f levels)\n",
                inside.pixels, differing, inside.worst);
    std::printf("  along the edges: %u pixels, mean %.2f levels off what their samples see with 4x MSAA, %.2f "
                "without anti-aliasing\n",
                edges.pixels, edges.mean(), edgesSingle.mean());
    EXPECT_GT(inside.pixels, 1500u);
    EXPECT_LE(differing, inside.pixels / 200) << "off at all: the two rasterisers' rounding";
    EXPECT_EQ(inside.far, 0u);
    EXPECT_GT(edges.pixels, 1500u);
    EXPECT_LE(edges.mean(), edgesSingle.mean()) << "the edges with 4x MSAA against none";
    EXPECT_EQ(errors(), 0u);
}

// A square of two triangles that nearly fills a 64 x 64 frame, slightly
// turned, reading a noise texture of 84 x 84 texels (some 1.5 a pixel) through
// one slot of its material at a time, lit by a sun at a slant. With 4x MSAA
// every pixel 3 or more from the diagonal and inside the outline by as much
// shows what it shows without anti-aliasing (but for the rasterisers'
// rounding, as above), in every slot, mirrored uv scales and the transparent
// draw's per-sample path included: read with explicit derivatives, hundreds of
// them were filtered a few levels apart (a normal map's or a cut-off's few
// levels become many). The pixels the diagonal or the outline crosses come at least as near
// what their samples see (the frame four times as large, read at the sample
// positions) as the frame without anti-aliasing does.
TEST_F(MsaaSamplesFrameTest, EveryTextureSlotReadsInsideATriangleWhatItReadsWithoutAntiAliasing) {
    constexpr u32 kSide = 64, kTexels = 84;
    start(4 * kSide, 4 * kSide);
    std::mt19937 random(66);
    auto noise_png = [&](const char* file, u32 channels, auto&& texel) {
        std::vector<u8> texels(kTexels * kTexels * channels);
        for (size_t i = 0; i < texels.size(); ++i) texels[i] = texel(i % channels, u8(random() & 0xFF));
        ASSERT_TRUE(stbi_write_png((mDir.path() + "/" + file).c_str(), kTexels, kTexels, int(channels), texels.data(),
                                   int(kTexels * channels)));
    };
    noise_png("noise.png", 3, [](u32, u8 n) { return n; });
    noise_png("noise_alpha.png", 4, [](u32 c, u8 n) { return c == 3 ? n : u8(255 - n / 2); });
    // Occlusion alone: the texture leaves the material's roughness and takes
    // all metal away.
    noise_png("occlusion.png", 3, [](u32 c, u8 n) { return c == 0 ? n : c == 1 ? u8(255) : u8(0); });

    // Corners counter-clockwise from the lower left, turned 0.1 about the
    // view axis; the diagonal runs from corner 0 to corner 2. u along +x, v down.
    const f32 half = 1.0f, turn = 0.1f, depth = -2.0f;
    const float2 corners[4] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
    const float2 uvCorners[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    std::vector<float3> points;
    std::vector<float> uvs;
    for (u32 i = 0; i < 4; ++i) {
        points.push_back(float3(corners[i].x * std::cos(turn) - corners[i].y * std::sin(turn),
                                corners[i].x * std::sin(turn) + corners[i].y * std::cos(turn), 0.0f));
        uvs.insert(uvs.end(), {uvCorners[i].x, uvCorners[i].y});
    }
    write("square.gltf", flat_mesh_gltf(points, uvs, {0, 1, 2, 0, 2, 3}, "", ""));

    using P = EMaterialProperty;
    const struct {
        const char* name;
        u32 properties;
        const char* texture;
        float2 uvScale;
    } cases[] = {
        {"base_colour", u32(P::AlbedoTexture), "noise.png", {1, 1}},
        {"emissive", P::EmissionTexture | P::Emission | P::AlbedoColor, "noise.png", {1, 1}},
        {"normal_map", u32(P::NormalTexture), "noise.png", {1, 1}},
        {"metallic_roughness", u32(P::ArmTexture), "noise.png", {1, 1}},
        {"occlusion", u32(P::ArmTexture), "occlusion.png", {1, 1}},
        {"uv_scale_mirrored_u", P::AlbedoTexture | P::UVScale, "noise.png", {-1, 1}},
        {"uv_scale_mirrored_v", P::AlbedoTexture | P::UVScale, "noise.png", {1, -1}},
        {"alpha_mask", P::AlbedoTexture | P::Clipping | P::CutOffValue, "noise_alpha.png", {1, 1}},
        {"blend", P::AlbedoTexture | P::Opacity, "noise_alpha.png", {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneAsset scene(*memory_globals::default_allocator());
        InstanceAsset square = mesh_instance(1, "square", "square.gltf", float3(0, 0, depth));
        MaterialAsset& m = square.matOverride;
        const StringCacheId texture = string_cache_add(c.texture, 0, 0, false);
        m.properties = c.properties | P::PerceptualRoughness | P::Metalness;
        m.perceptualRoughness = 0.6f;
        m.metalness = 0.5f;
        m.albedoTexture = m.normalTexture = m.armTexture = m.emissionTexture = texture;
        m.albedoColor = float4(0.0f, 0.0f, 0.0f, 1.0f);  // under the emission only
        m.emission = float3(1.0f, 1.0f, 1.0f);
        m.uvScale = c.uvScale;
        m.clipping = EMaterialClipping::On;
        m.cutOff = 0.5f;
        m.opacity = EMaterialOpacity::Transparent;
        scene.instanceArray.push_back(square);
        scene.cameraArray.push_back(
            camera(uint2(kSide, kSide), float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::MSAA4x));
        scene.cameraArray.push_back(camera(uint2(kSide, kSide)));
        scene.cameraArray.push_back(camera(uint2(4 * kSide, 4 * kSide)));
        scene.lightArray.push_back(sun(float3(0.4f, -0.3f, -1.0f), 2.0f));
        load(scene, (std::string("square_") + c.name + ".json").c_str());
        set_mode(render_mode::kForward);
        const Image msaa = render(0), single = render(1), large = render(2);
        ASSERT_FALSE(msaa.empty());
        ASSERT_FALSE(single.empty());
        ASSERT_FALSE(large.empty());
        save_png(msaa, std::string("square_msaa4x_") + c.name);
        save_png(single, std::string("square_no_aa_") + c.name);
        save_png(large, std::string("square_4x_size_") + c.name);

        // Distances of a pixel's centre from the diagonal and from the
        // outline (positive inside), in pixels.
        const GpuCamera& view = renderer().cameras().get_camera(0);
        float2 shown[4];
        for (u32 i = 0; i < 4; ++i) shown[i] = screen_of(view, points[i] + float3(0, 0, depth), uint2(kSide, kSide));
        auto from_line = [](const float2& a, const float2& b, f32 x, f32 y) {  // positive to the left of a -> b
            return ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x)) / std::hypot(b.x - a.x, b.y - a.y);
        };
        const f32 turning = from_line(shown[0], shown[1], shown[2].x, shown[2].y) > 0.0f ? 1.0f : -1.0f;
        Offness inside, edges, edgesSingle;
        u32 differing = 0;  // inside pixels off at all
        for (u32 y = 0; y < kSide; ++y)
            for (u32 x = 0; x < kSide; ++x) {
                const f32 px = x + 0.5f, py = y + 0.5f;
                f32 outline = 1e9f;
                for (u32 i = 0; i < 4; ++i)
                    outline = std::min(outline, turning * from_line(shown[i], shown[(i + 1) % 4], px, py));
                const f32 diagonal = std::fabs(from_line(shown[0], shown[2], px, py));
                if (outline >= 3.0f && diagonal >= 3.0f) {
                    double off = 0.0;
                    for (u32 ch = 0; ch < 3; ++ch)
                        off = std::max(off, std::fabs(double(msaa.at(x, y)[ch]) - double(single.at(x, y)[ch])));
                    inside.add(off, 3.0);
                    differing += off > 0.0;
                } else if (std::fabs(outline) < 0.75f || (outline > 0.0f && diagonal < 0.75f)) {
                    const float3 samples = msaa4x_samples_mean(large, x, y);
                    edges.add(levels_off(msaa, x, y, samples), 32.0);
                    edgesSingle.add(levels_off(single, x, y, samples), 32.0);
                }
            }
        std::printf("  %-20s inside: %u pixels, %u off the frame without anti-aliasing (worst %.0f levels); "
                    "edges: %u pixels, mean %.2f levels off what their samples see with 4x MSAA, %.2f without\n",
                    c.name, inside.pixels, differing, inside.worst, edges.pixels, edges.mean(), edgesSingle.mean());
        EXPECT_GT(inside.pixels, 2000u);
        EXPECT_LE(differing, inside.pixels / 200) << "off at all: the two rasterisers' rounding";
        EXPECT_EQ(inside.far, 0u);
        EXPECT_GT(edges.pixels, 200u);
        EXPECT_LE(edges.mean(), edgesSingle.mean()) << "the edges with 4x MSAA against none";
        unload();
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
