// What the frames show of materials, through the whole engine, in every mode
// that shades: textured scenes in the reference tracer at several frame and
// viewport sizes against the forward pass, glTF vertex colours multiplied into
// the base colour (black ones too, and meshes without them unchanged), and
// double-sided glTF quads crossed in front of the camera lit alike in the
// three modes.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "asset_model/camera_profile_json.h"
#include "core/memory_globals.h"
#include "core/string.h"
#include "core/string_cache.h"
#include "frame_image_support.h"
#include "gltf_writer.h"
#include "graphics/device_limits.h"

namespace {

using namespace scene_parts;

// The modes that shade: forward, fast, reference.
constexpr ModeCase kShadingModes[] = {kFrameModes[0], kFrameModes[1], kFrameModes[2]};

// A quad in the plane z = 0 of its mesh, x in [x0, x1], y in [-h, h], facing +z.
std::vector<float3> quad(f32 x0, f32 x1, f32 h) {
    return {float3(x0, -h, 0), float3(x1, -h, 0), float3(x1, h, 0), float3(x0, h, 0)};
}

// One glTF primitive: four corners (two triangles 0 1 2, 0 2 3), a normal for
// all of them, a material, and optionally COLOR_0 as written by `addColors`
// (which returns the accessor).
struct GltfQuad {
    std::vector<float3> corners;
    float3 normal;
    int material;
    std::function<int(GltfWriter&)> addColors;
};

std::string gltf_of(const std::vector<GltfQuad>& quads, const std::vector<std::string>& materials) {
    GltfWriter w;
    std::string primitives;
    for (const GltfQuad& q : quads) {
        const int position = w.add_data(file_points(q.corners), kGltfFloat, 4, "VEC3");
        const int normal = w.add_data(file_points({q.normal, q.normal, q.normal, q.normal}), kGltfFloat, 4, "VEC3");
        const int indices = w.add_data(std::vector<u16>{0, 1, 2, 0, 2, 3}, kGltfU16, 6, "SCALAR");
        std::string attributes = "\"POSITION\":" + std::to_string(position) + ",\"NORMAL\":" + std::to_string(normal);
        if (q.addColors) attributes += ",\"COLOR_0\":" + std::to_string(q.addColors(w));
        primitives += std::string(primitives.empty() ? "" : ",") + "{\"attributes\":{" + attributes +
                      "},\"indices\":" + std::to_string(indices) + ",\"material\":" + std::to_string(q.material) + "}";
    }
    w.meshes.push_back("{\"primitives\":[" + primitives + "]}");
    w.materials = materials;
    w.nodes.push_back("{\"mesh\":0}");
    w.scenes.push_back("{\"nodes\":[0]}");
    return w.json();
}

// A binary STL file of the quad (two facets): STL carries no colours.
std::string stl_of(const std::vector<float3>& corners, const float3& normal) {
    std::string bytes(80, 's');
    const u32 facets = 2;
    bytes.append(reinterpret_cast<const char*>(&facets), 4);
    const u32 triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& t : triangles) {
        std::vector<float> values;
        const float3 n = file_point(normal);
        values.insert(values.end(), {n.x, n.y, n.z});
        for (u32 c = 0; c < 3; ++c) {
            const float3 p = file_point(corners[t[c]]);
            values.insert(values.end(), {p.x, p.y, p.z});
        }
        bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
        bytes.append(2, '\0');
    }
    return bytes;
}

// Mean of each channel over a rectangle.
float3 mean_rgb(const Image& image, u32 x0, u32 y0, u32 x1, u32 y1) {
    return float3(f32(mean_channel(image, x0, y0, x1, y1, 0)), f32(mean_channel(image, x0, y0, x1, y1, 1)),
                  f32(mean_channel(image, x0, y0, x1, y1, 2)));
}

f32 largest_channel_difference(const float3& a, const float3& b) {
    return std::max(std::fabs(a.x - b.x), std::max(std::fabs(a.y - b.y), std::fabs(a.z - b.z)));
}

class MaterialFrameTest : public FrameImageTest {
protected:
    // The mean colour of the middle of a quad of the scene's plane z = -4
    // that spans x0 to x1, seen by camera 0 (from the origin, along -z): the
    // middle half of its columns, 12 rows about the frame's centre.
    float3 quad_middle(const Image& image, f32 x0, f32 x1) {
        const GpuCamera& c = renderer().cameras().get_camera(0);
        auto column = [&](f32 x) {
            const float3 p = float3(x, 0, -4) - c.get_position();
            const float4 clip = mul_float4_float4x4(float4(p.x, p.y, p.z, 1.0f), c.viewProjection);
            return u32((clip.x / clip.w * 0.5f + 0.5f) * f32(image.width));
        };
        const u32 a = column(x0), b = column(x1);
        return mean_rgb(image, a + (b - a) / 4, image.height / 2 - 6, b - (b - a) / 4, image.height / 2 + 6);
    }

    // A JPEG of size x size texels: a checker of `cells` x `cells` blue and
    // yellow squares.
    void write_checker(const char* file, u32 size, u32 cells) {
        std::vector<u8> rgb(size_t(size) * size * 3);
        for (u32 y = 0; y < size; ++y)
            for (u32 x = 0; x < size; ++x) {
                const bool odd = ((x * cells / size) + (y * cells / size)) & 1;
                u8* p = &rgb[(size_t(y) * size + x) * 3];
                p[0] = odd ? 230 : 40;
                p[1] = odd ? 200 : 70;
                p[2] = odd ? 40 : 210;
            }
        const std::string path = mDir.path() + "/" + file;
        ASSERT_TRUE(stbi_write_jpg(path.c_str(), int(size), int(size), 3, rgb.data(), 90));
    }
};

// The reference tracer on a textured scene (a box with a 2048 x 2048 JPEG, a
// plain ball beside it) at several frame sizes and with a camera smaller than
// the maximum viewport, against the forward pass: the box's two faces show the
// same colours, no part of the frame loses a channel the forward pass shows
// (the tracer lights with bounces the raster lacks, so shades may differ by a
// part), and a camera smaller than the maximum viewport gives the frame it
// gives alone, to its last row and column.
// Pooled targets' leftovers once reached the frame: the composite read the sky
// target where the geometry covered the whole pixel, and the last step's
// bilinear reads at the image's edge took in the texel beyond it, with a weight
// of 0; bytes the texture's upload had left in that memory, read as infinite
// or NaN, took out the blue channel of every shaded pixel, or of the last row
// and column (in every mode).
TEST_F(MaterialFrameTest, TexturedScenesInTheReferenceTracerMatchForward) {
    const struct {
        uint2 viewport, camera;
    } cases[] = {
        {uint2(640, 480), uint2(640, 480)},
        {uint2(320, 240), uint2(320, 240)},
        {uint2(256, 192), uint2(256, 192)},
        {uint2(480, 360), uint2(333, 197)},
    };
    const float3 boxCentre(-0.2f, 0.0f, -3.0f);
    const f32 s = 0.70710678f;
    const float3 faces[2] = {boxCentre + float3(s, 0, s), boxCentre + float3(-s, 0, s)};  // the faces seen
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.camera.x) + "x" + std::to_string(c.camera.y) + "_in_" +
                                 std::to_string(c.viewport.x) + "x" + std::to_string(c.viewport.y);
        SCOPED_TRACE(name);
        start(c.viewport.x, c.viewport.y);
        write_checker("checker.jpg", 2048, 16);
        SceneAsset scene(*memory_globals::default_allocator());
        InstanceAsset box = primitive(1, "box", EPrimitiveType::Box, boxCentre, float3(2, 2, 2), float3(1, 1, 1));
        box.rotation = quaternion(0.0f, 0.3826834f, 0.0f, 0.9238795f);  // 45 degrees about y: two faces show
        box.matOverride.albedoTexture = string_cache_add("checker.jpg", 0, 0, false);
        box.matOverride.properties |= EMaterialProperty::AlbedoTexture;
        scene.instanceArray.push_back(box);
        // Up to the left, where its shadow falls clear of the box.
        scene.instanceArray.push_back(primitive(2, "ball", EPrimitiveType::Sphere, float3(-1.9f, 0.9f, -3.2f),
                                                float3(0.4f, 0.4f, 0.4f), float3(0.2f, 0.7f, 0.3f)));
        scene.cameraArray.push_back(camera(c.camera, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, 2));
        scene.lightArray.push_back(sun(float3(-0.3f, -1.0f, -0.6f), 3.0f));
        load(scene);
        set_mode(render_mode::kForward);
        const Image forward = render(0);
        set_mode(render_mode::kRefPathTracer);
        const Image traced = render(0);
        ASSERT_FALSE(forward.empty());
        ASSERT_FALSE(traced.empty());
        save_png(forward, "textured_forward_" + name);
        save_png(traced, "textured_reference_" + name);
        const u32 w = c.camera.x, h = c.camera.y;

        // The middle of each face seen: a square of a tenth of the frame's height.
        const GpuCamera& view = renderer().cameras().get_camera(0);
        for (const float3& face : faces) {
            const float3 p = face - view.get_position();
            const float4 clip = mul_float4_float4x4(float4(p.x, p.y, p.z, 1.0f), view.viewProjection);
            const u32 x = u32((clip.x / clip.w * 0.5f + 0.5f) * f32(w)), y = u32((0.5f - clip.y / clip.w * 0.5f) * f32(h));
            const u32 r = h / 20;
            EXPECT_LE(largest_channel_difference(mean_rgb(forward, x - r, y - r, x + r, y + r),
                                                 mean_rgb(traced, x - r, y - r, x + r, y + r)),
                      10.0f)
                << "the face at pixel " << x << ", " << y;
        }
        // Every 16 x 16 block keeps each channel the forward pass shows there.
        u32 blocks = 0, lost = 0;
        for (u32 y = 0; y + 16 <= h; y += 16)
            for (u32 x = 0; x + 16 <= w; x += 16) {
                const float3 a = mean_rgb(forward, x, y, x + 16, y + 16), b = mean_rgb(traced, x, y, x + 16, y + 16);
                ++blocks;
                for (u32 k = 0; k < 3; ++k)
                    if (a.e[k] >= 40.0f && b.e[k] < 0.6f * a.e[k] && ++lost <= 5)
                        ADD_FAILURE() << "block at " << x << ", " << y << ", channel " << k << ": " << b.e[k]
                                      << " where the forward pass shows " << a.e[k];
            }
        EXPECT_GT(blocks, 50u);
        EXPECT_EQ(lost, 0u);
        unload();
        stop();
        if (c.viewport.x == c.camera.x && c.viewport.y == c.camera.y) continue;

        // A camera smaller than the maximum viewport gives the frame it gives
        // alone, to its last row and column, in both modes.
        start(c.camera.x, c.camera.y);
        write_checker("checker.jpg", 2048, 16);
        load(scene, "alone.json");
        const Image* larger[2] = {&forward, &traced};
        const u32 modes[2] = {render_mode::kForward, render_mode::kRefPathTracer};
        for (u32 m = 0; m < 2; ++m) {
            set_mode(modes[m]);
            const Image alone = render(0);
            ASSERT_FALSE(alone.empty());
            save_png(alone, std::string(m ? "textured_reference_" : "textured_forward_") + name + "_alone");
            EXPECT_LE(mean_abs_difference(alone, *larger[m]), 1.0) << "mode " << modes[m];
            EXPECT_LE(largest_channel_difference(mean_rgb(alone, 0, h - 1, w, h), mean_rgb(*larger[m], 0, h - 1, w, h)), 2.0f)
                << "the last row, mode " << modes[m];
            EXPECT_LE(largest_channel_difference(mean_rgb(alone, w - 1, 0, w, h), mean_rgb(*larger[m], w - 1, 0, w, h)), 2.0f)
                << "the last column, mode " << modes[m];
        }
        unload();
        stop();
    }
    EXPECT_EQ(errors(), 0u);
}

// glTF's base colour is factor x texture x COLOR_0, in every mode: a red
// COLOR_0 under a white factor shows red; a yellow-green one (unsigned shorts,
// RGB) under a magenta factor shows their product; a primitive without
// COLOR_0 shows its factor as before, as does the same quad from an STL file
// (which carries no colours at all); an OBJ file's vertex colours count alike.
TEST_F(MaterialFrameTest, VertexColoursMultiplyTheBaseColourInEveryMode) {
    const float3 facing(0, 0, 1);
    std::vector<GltfQuad> quads = {
        {quad(-2.0f, -1.1f, 0.8f), facing, 0,
         [](GltfWriter& w) {
             return w.add_data(std::vector<float>{1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1}, kGltfFloat, 4, "VEC4");
         }},
        {quad(-1.0f, -0.1f, 0.8f), facing, 1,
         [](GltfWriter& w) {
             std::vector<u16> c;
             for (u32 i = 0; i < 4; ++i) c.insert(c.end(), {32768, 65535, 0});
             return w.add_data(c, kGltfU16, 4, "VEC3");
         }},
        {quad(0.1f, 1.0f, 0.8f), facing, 0, nullptr},
    };
    write("colours.gltf",
          gltf_of(quads, {"{\"name\":\"white\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,1,1,1],"
                          "\"metallicFactor\":0,\"roughnessFactor\":1}}",
                          "{\"name\":\"magenta\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,0.5,1,1],"
                          "\"metallicFactor\":0,\"roughnessFactor\":1}}"}));
    write("plain.stl", stl_of(quad(1.1f, 2.0f, 0.8f), facing));
    // An OBJ file with vertex colours ("v x y z r g b", sRGB): green.
    std::string obj;
    for (const float3& p : quad(2.1f, 3.0f, 0.8f)) {
        const float3 f = file_point(p);
        obj += "v " + std::to_string(f.x) + " " + std::to_string(f.y) + " " + std::to_string(f.z) + " 0 1 0\n";
    }
    const float3 n = file_point(facing);
    obj += "vn " + std::to_string(n.x) + " " + std::to_string(n.y) + " " + std::to_string(n.z) + "\n";
    obj += "f 1//1 2//1 3//1\nf 1//1 3//1 4//1\n";
    write("green.obj", obj);

    constexpr uint2 size(240, 80);
    start(size.x, size.y);
    SceneAsset scene(*memory_globals::default_allocator());
    scene.instanceArray.push_back(mesh_instance(1, "coloured", "colours.gltf", float3(0, 0, -4)));
    scene.instanceArray.push_back(mesh_instance(2, "plain", "plain.stl", float3(0, 0, -4)));
    scene.instanceArray.push_back(mesh_instance(3, "green", "green.obj", float3(0, 0, -4)));
    scene.cameraArray.push_back(camera(size, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, 16));
    scene.lightArray.push_back(sun(float3(0.2f, -0.3f, -1.0f), 1.0f));
    load(scene);

    for (const ModeCase& m : kShadingModes) {
        SCOPED_TRACE(m.name);
        set_mode(m.mode);
        const Image frame = render(0);
        ASSERT_FALSE(frame.empty());
        save_png(frame, std::string("vertex_colours_") + m.name);
        const float3 red = quad_middle(frame, -2.0f, -1.1f), product = quad_middle(frame, -1.0f, -0.1f);
        const float3 plain = quad_middle(frame, 0.1f, 1.0f), stl = quad_middle(frame, 1.1f, 2.0f);
        const float3 green = quad_middle(frame, 2.1f, 3.0f);
        EXPECT_GT(red.x, 100.0f);
        EXPECT_LT(red.y, 0.35f * red.x) << "COLOR_0 red under white";
        EXPECT_LT(red.z, 0.45f * red.x) << "COLOR_0 red under white";
        // (1, 0.5, 1) x (0.5, 1, 0): red and green alike, no blue.
        EXPECT_NEAR(product.x, product.y, 0.12f * product.x);
        EXPECT_LT(product.z, 0.45f * product.x);
        // Without colours: grey under a white light, the same for glTF and STL.
        EXPECT_GT(plain.x, 100.0f);
        EXPECT_NEAR(plain.x, plain.y, 0.1f * plain.x);
        EXPECT_LE(largest_channel_difference(plain, stl), 3.0f);
        // The OBJ file's vertex colours follow the same rule.
        EXPECT_GT(green.y, 100.0f);
        EXPECT_LT(green.x, 0.35f * green.y);
        EXPECT_LT(green.z, 0.45f * green.y);
    }
    EXPECT_EQ(errors(), 0u);
}

// Black is a vertex colour like any other: a glTF quad whose COLOR_0 is
// (0, 0, 0, 0) everywhere, under an opaque white material and a white sun,
// shows black in every mode that shades and in the vertex-colour debug view,
// beside the same quad from an STL file (no colours: white). A mesh whose
// colours were all zero was once taken for one without colours and drawn
// white.
TEST_F(MaterialFrameTest, BlackVertexColoursDrawBlack) {
    const float3 facing(0, 0, 1);
    write("black.gltf", gltf_of({{quad(-1.6f, -0.2f, 0.8f), facing, 0,
                                  [](GltfWriter& w) {
                                      return w.add_data(std::vector<float>(16, 0.0f), kGltfFloat, 4, "VEC4");
                                  }}},
                                {"{\"name\":\"white\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,1,1,1],"
                                 "\"metallicFactor\":0,\"roughnessFactor\":1}}"}));
    write("plain.stl", stl_of(quad(0.2f, 1.6f, 0.8f), facing));

    constexpr uint2 size(240, 80);
    start(size.x, size.y);
    SceneAsset scene(*memory_globals::default_allocator());
    scene.instanceArray.push_back(mesh_instance(1, "black", "black.gltf", float3(0, 0, -4)));
    scene.instanceArray.push_back(mesh_instance(2, "plain", "plain.stl", float3(0, 0, -4)));
    scene.cameraArray.push_back(camera(size, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, 16));
    scene.lightArray.push_back(sun(float3(0.2f, -0.3f, -1.0f), 1.0f));
    load(scene);

    constexpr u32 kVertexColorView = 14;
    const ModeCase modes[] = {kFrameModes[0], kFrameModes[1], kFrameModes[2], {"vertex_color", render_mode::kDebug}};
    for (const ModeCase& m : modes) {
        SCOPED_TRACE(m.name);
        set_mode(m.mode);
        renderer().mDebugView = kVertexColorView;
        const Image frame = render(0);
        ASSERT_FALSE(frame.empty());
        save_png(frame, std::string("black_vertex_colours_") + m.name);
        const float3 black = quad_middle(frame, -1.6f, -0.2f), plain = quad_middle(frame, 0.2f, 1.6f);
        if (m.mode == render_mode::kDebug) {
            EXPECT_GT(plain.x, 250.0f);
            for (u32 k = 0; k < 3; ++k) EXPECT_LT(black.e[k], 1.0f) << "channel " << k;
            continue;
        }
        EXPECT_GT(plain.x, 100.0f);
        // All that shows of the black quad is the dielectric's specular
        // reflection (4% at normal incidence) of the bluish sky.
        for (u32 k = 0; k < 3; ++k) EXPECT_LT(black.e[k], 0.2f * plain.e[k]) << "channel " << k;
        EXPECT_GT(black.z, black.x);
    }
    EXPECT_EQ(errors(), 0u);
}

// Two double-sided glTF quads crossed at the camera's axis, each turned 45
// degrees, lit by a sun from behind the camera: the camera sees the front of
// one and the back of the other. glTF lights the back face with its normal
// reversed, so both halves look alike in each mode; and the three modes agree
// (beyond what their skies differ by), whether the vertex normals follow the
// winding or point the other way (then each side shows a normal that faces
// away from the viewer, which every mode turns towards it alike).
TEST_F(MaterialFrameTest, CrossedDoubleSidedQuadsLookAlikeInEveryMode) {
    const f32 c = 0.70710678f;
    constexpr uint2 size(160, 120);
    start(size.x, size.y);
    for (const bool against : {false, true}) {
        const std::string name = against ? "normals_against_winding" : "normals_along_winding";
        SCOPED_TRACE(name);
        const f32 s = against ? -1.0f : 1.0f;
        const std::vector<GltfQuad> quads = {
            {{float3(-c, -1, c), float3(c, -1, -c), float3(c, 1, -c), float3(-c, 1, c)}, float3(s * c, 0, s * c), 0, nullptr},
            {{float3(-c, -1, -c), float3(-c, 1, -c), float3(c, 1, c), float3(c, -1, c)}, float3(s * c, 0, -s * c), 0, nullptr},
        };
        const std::string file = name + ".gltf";
        write(file, gltf_of(quads, {"{\"name\":\"paper\",\"doubleSided\":true,\"pbrMetallicRoughness\":{"
                                              "\"baseColorFactor\":[0.8,0.8,0.8,1],\"metallicFactor\":0,"
                                              "\"roughnessFactor\":1}}"}));
        SceneAsset scene(*memory_globals::default_allocator());
        scene.instanceArray.push_back(mesh_instance(1, "crossed", file.c_str(), float3(0, 0, -4)));
        scene.cameraArray.push_back(camera(size, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, 64));
        scene.lightArray.push_back(sun(float3(0.0f, -0.2f, -1.0f), 0.6f));
        load(scene, (name + ".json").c_str());
        float3 centres[3];
        for (u32 i = 0; i < 3; ++i) {
            const ModeCase& m = kShadingModes[i];
            set_mode(m.mode);
            const Image frame = render(0);
            ASSERT_FALSE(frame.empty());
            save_png(frame, "crossed_" + name + "_" + m.name);
            // Left: the front of the first quad; right: the back of the second.
            const float3 left = mean_rgb(frame, size.x / 2 - 14, size.y / 2 - 6, size.x / 2 - 4, size.y / 2 + 6);
            const float3 right = mean_rgb(frame, size.x / 2 + 4, size.y / 2 - 6, size.x / 2 + 14, size.y / 2 + 6);
            EXPECT_LE(largest_channel_difference(left, right), 4.0f) << m.name << ": the back against the front";
            centres[i] = mean_rgb(frame, size.x / 2 - 14, size.y / 2 - 6, size.x / 2 + 14, size.y / 2 + 6);
            EXPECT_GT(centres[i].x, 90.0f) << m.name;
        }
        // The tracers light with the sky they trace, the forward pass with its
        // prefiltered form: about ten steps apart on this grey, most in blue.
        EXPECT_LE(largest_channel_difference(centres[2], centres[0]), 16.0f) << "reference against forward";
        EXPECT_LE(largest_channel_difference(centres[1], centres[0]), 16.0f) << "fast against forward";
        EXPECT_LE(largest_channel_difference(centres[1], centres[2]), 10.0f) << "fast against reference";
        unload();
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace

namespace {

// The centroid (in pixels) and count of the pixels a predicate picks.
struct Blob {
    f32 x = -1.0f, y = -1.0f;
    u32 count = 0;
};
template <class F>
Blob blob(const Image& image, F picks) {
    Blob b;
    double sx = 0.0, sy = 0.0;
    for (u32 y = 0; y < image.height; ++y)
        for (u32 x = 0; x < image.width; ++x)
            if (picks(image.at(x, y))) {
                sx += x;
                sy += y;
                ++b.count;
            }
    if (b.count) {
        b.x = f32(sx / b.count);
        b.y = f32(sy / b.count);
    }
    return b;
}

// A robot file as robotics packages ship them, included in a scene (a
// SubScene with convert_axis, as the README says): a chassis lifted 0.145 by
// its joint, a plate fixed on it by a joint without an origin (URDF's default
// is the identity), materials named by the visuals and defined once under the
// robot or by an earlier visual. The plate sits on the chassis, and both show
// their materials' colours.
TEST_F(MaterialFrameTest, ARobotFileShowsItsPartsWhereAndAsTheFileSays) {
    write("robot.urdf", R"(<?xml version="1.0"?>
<robot name="rover">
  <material name="Orange"><color rgba="1 0.35 0 1"/></material>
  <link name="base_link"/>
  <link name="chassis">
    <visual><geometry><box size="0.6 0.4 0.1"/></geometry><material name="Orange"/></visual>
  </link>
  <link name="plate">
    <visual><origin xyz="0 0 0.07"/><geometry><box size="0.4 0.3 0.04"/></geometry>
      <material name="Blue"><color rgba="0.1 0.2 0.9 1"/></material></visual>
  </link>
  <link name="mast">
    <visual><origin xyz="0 0 0.25"/><geometry><cylinder radius="0.03" length="0.3"/></geometry>
      <material name="Blue"/></visual>
  </link>
  <joint name="base_to_chassis" type="fixed"><parent link="base_link"/><child link="chassis"/>
    <origin xyz="0 0 0.145"/></joint>
  <joint name="chassis_to_plate" type="fixed"><parent link="chassis"/><child link="plate"/></joint>
  <joint name="plate_to_mast" type="fixed"><parent link="plate"/><child link="mast"/></joint>
</robot>
)");
    constexpr uint2 size(160, 120);
    start(size.x, size.y);
    SceneAsset scene(*memory_globals::default_allocator());
    InstanceAsset robot;
    robot.uuid = 7;
    robot.name = string_cache_add("rover", 0, 0, false);
    robot.type = EInstanceType::SubScene;
    robot.data.subscene.uri = string_cache_add("robot.urdf", 0, 0, false);
    robot.convertAxis = true;
    scene.instanceArray.push_back(robot);
    // Looking at the robot from the side (+z), level with the chassis.
    scene.cameraArray.push_back(camera(size, float3(0, 0.25f, 1.6f)));
    scene.lightArray.push_back(sun(float3(0.2f, -1.0f, -0.5f), 3.0f));
    load(scene);
    const Image frame = render(0);
    ASSERT_FALSE(frame.empty());
    save_png(frame, "robot_rover");

    const Blob orange = blob(frame, [](const u8* p) { return p[0] > 120 && p[1] < 0.7f * p[0] && p[2] < 0.4f * p[0]; });
    const Blob blue = blob(frame, [](const u8* p) { return p[2] > 100 && p[0] < 0.5f * p[2] && p[1] < 0.7f * p[2]; });
    ASSERT_GT(orange.count, 200u) << "the chassis shows its named material";
    ASSERT_GT(blue.count, 100u) << "the plate and the mast show theirs";
    // Where the camera's record puts the chassis (0.145 up) and the plate's
    // centre (0.07 above it): the plate is on top, not 0.145 lower.
    const GpuCamera& view = renderer().cameras().get_camera(0);
    auto row = [&](f32 height) {
        const float3 p = float3(0, height, 0) - view.get_position();
        const float4 clip = mul_float4_float4x4(float4(p.x, p.y, p.z, 1.0f), view.viewProjection);
        return (0.5f - clip.y / clip.w * 0.5f) * f32(size.y) - 0.5f;
    };
    EXPECT_NEAR(orange.y, row(0.145f), 2.0f);
    EXPECT_LT(blue.y, orange.y - 3.0f) << "the plate and the mast stand on the chassis";
    EXPECT_NEAR(orange.x, f32(size.x) / 2.0f - 0.5f, 2.0f);
    EXPECT_NEAR(blue.x, f32(size.x) / 2.0f - 0.5f, 2.0f);
    EXPECT_EQ(errors(), 0u);
}

}  // namespace

namespace {

// A ".smcube" file of one float table of three channels: its sizes and
// entries (x fastest).
std::string smcube_of(const u32 (&size)[3], const std::vector<f32>& values) {
    std::string body;
    auto u32le = [](std::string& out, u32 v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    for (u32 v : {3u, 3u, 0u, 0u, size[0], size[1], size[2]}) u32le(body, v);  // channels, 3D, f32, no filter
    body.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(f32));
    std::string file = "SML1ALut";
    const u64 length = body.size();
    file.append(reinterpret_cast<const char*>(&length), 8);
    return file + body;
}

// A camera profile whose colour look-up table is wider than any 3D texture
// of the device is refused when the table loads, with one line naming the
// file, its size and the device's limit; the frame renders as with an
// identity table, and no other line fails to name the table.
TEST_F(MaterialFrameTest, AnOversizedLookUpTableIsRefusedAtLoadWithOneLine) {
    constexpr uint2 size(64, 48);
    start(size.x, size.y);
    const u32 wide[3] = {65536, 1, 1};
    write("wide.smcube", smcube_of(wide, std::vector<f32>(65536 * 3, 0.5f)));
    const u32 two[3] = {2, 2, 2};
    std::vector<f32> identity;
    for (u32 i = 0; i < 8; ++i) identity.insert(identity.end(), {f32(i & 1), f32((i >> 1) & 1), f32((i >> 2) & 1)});
    write("identity.smcube", smcube_of(two, identity));
    for (const char* name : {"wide", "identity"}) {
        CameraProfileAsset profile;
        profile.colorManagement.toneMapper = EToneMapper::LUT;
        profile.colorManagement.lutURI = string_cache_add((std::string(name) + ".smcube").c_str(), 0, 0, false);
        String text(memory_globals::default_allocator());
        ASSERT_TRUE(write_camera_profile_json(profile, text, true));
        write(std::string(name) + ".json", std::string(text.c_str(), text.length()));
    }
    SceneAsset scene(*memory_globals::default_allocator());
    demo(scene, {demo_camera(size), demo_camera(size)});
    scene.cameraArray[0].cameraProfileURI = string_cache_add("wide.json", 0, 0, false);
    scene.cameraArray[1].cameraProfileURI = string_cache_add("identity.json", 0, 0, false);
    load(scene);
    const Image refused = render(0);
    const Image plain = render(1);
    ASSERT_FALSE(refused.empty());
    save_png(refused, "lut_refused");
    EXPECT_LE(mean_abs_difference(refused, plain), 1.0) << "the frame as with an identity table";

    const std::string lut = mDir.path() + "/wide.smcube";
    const std::string line = "LUT " + lut + " is 65536 x 1 x 1 texels; the device takes 3D textures of at most " +
                             std::to_string(gfx::device_limits(mServer->device()).maxImageDimension3D) + " a side.";
    EXPECT_EQ(mCapture.logger().count("ASSETDB", line.c_str()), 1u);
    for (const LoggedLine& l : mCapture.logger().lines())
        if (l.level == LogLevel::Error && l.tag != "VulkanDebugLayer") {
            EXPECT_NE(l.text.find("wide.smcube"), std::string::npos) << "a line that does not name the table: " << l.text;
        }
}

}  // namespace
