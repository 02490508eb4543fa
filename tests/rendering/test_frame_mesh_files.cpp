// What the frames show of glTF and OBJ files as exporters write them, in the
// albedo view and the forward pass: triangle strips and fans cover their quads
// as lists do, points and lines draw nothing, textures reach their quads
// through normalized texture coordinates, percent-encoded file names and data
// URIs of JSON files, only the default scene shows, a clamping sampler does
// not repeat its texture, sparse positions place their mesh, an "mtllib"
// name with spaces gives its material, and node instances past the device's
// buffers are left out whole.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/memory_globals.h"
#include "frame_image_support.h"
#include "graphics/device_limits_testing.h"
#include "rendering/renderer.h"
#include "gltf_writer.h"

namespace {

using namespace scene_parts;

constexpr uint2 kSize(192, 64);
constexpr u32 kAlbedoView = 3;  // EDebugView::Albedo
constexpr FrameView kViews[] = {{"albedo", render_mode::kDebug, kAlbedoView}, {"forward", render_mode::kForward}};
// The quads lie in the plane z = kDepth before the camera (at the origin, looking along -z).
constexpr f32 kDepth = -4.0f;

// A quad facing the camera: x from x0 to x1, y from -h to h.
struct Quad {
    f32 x0, x1, h;
    // Corners in the order of a strip: lower left, lower right, upper left,
    // upper right (counter-clockwise triangles 0 1 2 and 1 3 2 seen from +z).
    std::vector<float3> strip_corners() const {
        return {float3(x0, -h, 0), float3(x1, -h, 0), float3(x0, h, 0), float3(x1, h, 0)};
    }
};

// n quads of a width in a row about x = 0, a gap between them, each 1.4 high.
std::vector<Quad> row_of_quads(u32 n, f32 width, f32 gap) {
    std::vector<Quad> out;
    const f32 x0 = -0.5f * (f32(n) * width + f32(n - 1) * gap);
    for (u32 i = 0; i < n; ++i) {
        const f32 x = x0 + f32(i) * (width + gap);
        out.push_back(Quad{x, x + width, 0.7f});
    }
    return out;
}

// A primitive of the given points (normals facing +z) with further
// `attributes` and `more` members of the primitive (mode, indices, material),
// each text starting with a ','.
std::string primitive_of(GltfWriter& w, const std::vector<float3>& points, const std::string& attributes,
                         const std::string& more) {
    const int position = w.add_data(file_points(points), kGltfFloat, points.size(), "VEC3");
    const int normal =
        w.add_data(file_points(std::vector<float3>(points.size(), float3(0, 0, 1))), kGltfFloat, points.size(), "VEC3");
    return "{\"attributes\":{\"POSITION\":" + std::to_string(position) + ",\"NORMAL\":" + std::to_string(normal) +
           attributes + "}" + more + "}";
}

// A quad as a triangle list of material 0 (strip corners, triangles 0 1 2 and
// 1 3 2), with further attributes.
std::string list_quad(GltfWriter& w, const Quad& q, const std::string& attributes = "") {
    const int indices = w.add_data(std::vector<u16>{0, 1, 2, 1, 3, 2}, kGltfU16, 6, "SCALAR");
    return primitive_of(w, q.strip_corners(), attributes, ",\"indices\":" + std::to_string(indices) + ",\"material\":0");
}

// One mesh of the primitives on one node of one scene.
std::string gltf_of(GltfWriter& w, const std::vector<std::string>& primitives) {
    w.meshes.push_back("{\"primitives\":" + GltfWriter::list(primitives) + "}");
    w.nodes.push_back("{\"mesh\":" + std::to_string(w.meshes.size() - 1) + "}");
    w.scenes = {"{\"nodes\":[0]}"};
    return w.json();
}

const std::string kWhite =
    "{\"name\":\"white\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,1,1,1],\"metallicFactor\":0,"
    "\"roughnessFactor\":1}}";

// A quad as a triangle list whose material 0 (named `material`) takes its
// base colour from texture 0 over `image` (JSON), through the texture
// coordinates of accessor `uv`; the texture uses sampler 0 when `sampler`
// (JSON) is given.
std::string textured_quad(GltfWriter& w, const Quad& q, int uv, const std::string& image,
                          const std::string& material, const char* sampler = nullptr) {
    const std::string primitive = list_quad(w, q, ",\"TEXCOORD_0\":" + std::to_string(uv));
    w.images = {image};
    w.textures = {sampler ? "{\"source\":0,\"sampler\":0}" : "{\"source\":0}"};
    if (sampler) w.extra = std::string("\"samplers\":[") + sampler + "],";
    w.materials = {"{\"name\":\"" + material + "\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0},"
                   "\"metallicFactor\":0,\"roughnessFactor\":1}}"};
    return gltf_of(w, {primitive});
}

// A PNG of width x 1 texels: the left half red, the right half blue.
std::string red_blue_png(u32 width) {
    std::vector<u8> rgb(size_t(width) * 3);
    for (u32 x = 0; x < width; ++x) {
        u8* p = &rgb[size_t(x) * 3];
        p[0] = x < width / 2 ? 220 : 20;
        p[1] = 20;
        p[2] = x < width / 2 ? 20 : 220;
    }
    std::string bytes;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
        },
        &bytes, int(width), 1, 3, rgb.data(), int(width) * 3);
    return bytes;
}

class MeshFileFrameTest : public FrameImageTest {
protected:
    // Loads an instance of each file at (0, 0, kDepth), lit by a sun from
    // behind the camera, and renders it in the albedo view and the forward
    // pass (after `whileLoaded`, when given); the first time, the scene
    // without meshes as well (the sky).
    std::vector<Image> frames(const std::vector<std::string>& files, const std::string& name,
                              const std::function<void()>& whileLoaded = {}) {
        if (mSky.empty() && !files.empty()) mSky = frames({}, "sky");
        SceneAsset scene(*memory_globals::default_allocator());
        for (size_t i = 0; i < files.size(); ++i)
            scene.instanceArray.push_back(
                mesh_instance(u64(i + 1), ("mesh" + std::to_string(i)).c_str(), files[i].c_str(), float3(0, 0, kDepth)));
        scene.cameraArray.push_back(camera(kSize));
        scene.lightArray.push_back(sun(float3(0.2f, -0.3f, -1.0f), 2.0f));
        load(scene, (name + ".json").c_str());
        if (whileLoaded) whileLoaded();
        std::vector<Image> out = render_views(kViews, name);
        mCamera = renderer().cameras().get_camera(0);
        unload();
        for (const Image& image : out) EXPECT_FALSE(image.empty());
        return out;
    }

    // Starts the server and renders the primitives as one white mesh, written
    // as "<name>.gltf" (frames).
    std::vector<Image> white_mesh_frames(GltfWriter& w, const std::vector<std::string>& primitives,
                                         const std::string& name) {
        w.materials = {kWhite};
        const std::string file = name + ".gltf";
        write(file, gltf_of(w, primitives));
        start(kSize.x, kSize.y);
        return frames({file}, name);
    }

    // The frame's pixels of a quad at kDepth, a pixel in from its edges.
    void rect_of(const Quad& q, u32& x0, u32& y0, u32& x1, u32& y1) const {
        const float2 a = screen_of(mCamera, float3(q.x0, q.h, kDepth), kSize);
        const float2 b = screen_of(mCamera, float3(q.x1, -q.h, kDepth), kSize);
        x0 = u32(a.x) + 1;
        y0 = u32(a.y) + 1;
        x1 = u32(b.x) - 1;
        y1 = u32(b.y) - 1;
    }
    // The share of the quad's pixels that show something in a view: that
    // differ from the sky (black in the albedo view, the default sky in the
    // forward pass) as the scene without meshes shows it.
    f32 coverage(const std::vector<Image>& frames, u32 view, const Quad& q) const {
        const Image& image = frames[view];
        u32 x0, y0, x1, y1;
        rect_of(q, x0, y0, x1, y1);
        u32 shown = 0, all = 0;
        for (u32 y = y0; y < y1; ++y)
            for (u32 x = x0; x < x1; ++x, ++all) {
                const u8* p = image.at(x, y);
                const u8* sky = mSky[view].at(x, y);
                for (u32 c = 0; c < 3; ++c)
                    if (std::abs(int(p[c]) - int(sky[c])) > 8) {
                        ++shown;
                        break;
                    }
            }
        return all ? f32(shown) / f32(all) : 0.0f;
    }
    // The colour of each quarter of a quad along x (the mean over its middle
    // half of rows, a pixel clear of the quarters' borders), as `pattern`
    // says: 'r' red, 'b' blue (that channel above 60 and at least twice the
    // other), '.' unchecked.
    void expect_quarters(const Image& image, const Quad& q, const char* pattern, const std::string& what) const {
        u32 x0, y0, x1, y1;
        rect_of(q, x0, y0, x1, y1);
        const u32 h = y1 - y0, w = x1 - x0;
        for (u32 k = 0; k < 4; ++k) {
            if (pattern[k] == '.') continue;
            const u32 a = x0 + w * k / 4 + 1, b = x0 + w * (k + 1) / 4 - 1;
            float3 c;
            for (u32 channel = 0; channel < 3; ++channel)
                c.e[channel] = f32(mean_channel(image, a, y0 + h / 4, b, y1 - h / 4, channel));
            const f32 want = pattern[k] == 'r' ? c.x : c.z, other = pattern[k] == 'r' ? c.z : c.x;
            EXPECT_TRUE(want > 60.0f && want > 2.0f * other)
                << what << ": quarter " << k << " is " << c.x << " " << c.y << " " << c.z << ", not "
                << (pattern[k] == 'r' ? "red" : "blue");
        }
    }

    GpuCamera mCamera{};
    std::vector<Image> mSky;  // the frames of the scene without meshes
};

// A quad as a triangle strip or fan, indexed or not, covers what the same quad
// as a list covers, in both views: read as a list, a strip or fan of four
// indices gave one triangle, half the quad (and single-sided, its winding must
// face the camera).
TEST_F(MeshFileFrameTest, StripsAndFansCoverTheirQuadsAsListsDo) {
    const struct Case {
        const char* name;
        int mode;
        bool indexed;
    } cases[] = {{"list", 4, true}, {"strip", 5, true}, {"strip_not_indexed", 5, false}, {"fan", 6, true},
                 {"fan_not_indexed", 6, false}};
    const std::vector<Quad> quads = row_of_quads(5, 1.4f, 0.4f);
    GltfWriter w;
    std::vector<std::string> primitives;
    for (u32 i = 0; i < 5; ++i) {
        const Quad& q = quads[i];
        // Strip order: lower left, lower right, upper left, upper right; a fan
        // and a list go round: lower left, lower right, upper right, upper left.
        std::vector<float3> corners = q.strip_corners();
        if (cases[i].mode != 5) std::swap(corners[2], corners[3]);
        std::string more = ",\"mode\":" + std::to_string(cases[i].mode) + ",\"material\":0";
        if (cases[i].indexed) {
            const std::vector<u16> indices = cases[i].mode == 4 ? std::vector<u16>{0, 1, 2, 0, 2, 3}
                                                                : std::vector<u16>{0, 1, 2, 3};
            more += ",\"indices\":" + std::to_string(w.add_data(indices, kGltfU16, indices.size(), "SCALAR"));
        }
        primitives.push_back(primitive_of(w, corners, "", more));
    }
    const std::vector<Image> shown = white_mesh_frames(w, primitives, "strips_and_fans");
    for (u32 v = 0; v < 2; ++v) {
        SCOPED_TRACE(kViews[v].name);
        const f32 list = coverage(shown, v, quads[0]);
        EXPECT_GT(list, 0.98f);
        for (u32 i = 1; i < 5; ++i) {
            const f32 c = coverage(shown, v, quads[i]);
            std::printf("%s %s: coverage %.3f (list %.3f)\n", kViews[v].name, cases[i].name, c, list);
            EXPECT_NEAR(c, list, 0.01f) << cases[i].name;
        }
    }
    EXPECT_EQ(errors(), 0u);
}

// Six vertices as points, lines or a line strip draw nothing (a filled quad is
// not what they stand for), beside the same six vertices as a list, which
// draw the quad.
TEST_F(MeshFileFrameTest, PointsAndLinesDrawNothing) {
    const int modes[] = {4, 0, 1, 3};
    const std::vector<Quad> quads = row_of_quads(4, 1.5f, 0.6f);
    GltfWriter w;
    std::vector<std::string> primitives;
    for (u32 i = 0; i < 4; ++i) {
        const std::vector<float3> c = quads[i].strip_corners();
        primitives.push_back(primitive_of(w, {c[0], c[1], c[2], c[1], c[3], c[2]}, "",
                                          ",\"mode\":" + std::to_string(modes[i]) + ",\"material\":0"));
    }
    const std::vector<Image> shown = white_mesh_frames(w, primitives, "points_and_lines");
    for (u32 v = 0; v < 2; ++v) {
        SCOPED_TRACE(kViews[v].name);
        EXPECT_GT(coverage(shown, v, quads[0]), 0.98f) << "the list";
        for (u32 i = 1; i < 4; ++i) EXPECT_EQ(coverage(shown, v, quads[i]), 0.0f) << "mode " << modes[i];
    }
    EXPECT_EQ(errors(), 0u);
}

// A red-and-blue texture reaches its quad (red on the left, blue on the right)
// through texture coordinates stored as normalized unsigned bytes and shorts
// (once dropped: one texel, red, all over), through an image file named with
// a percent-encoded space (once not found: white), and as a data URI in a JSON
// file (once the whole mesh was lost: black).
TEST_F(MeshFileFrameTest, TexturesReachTheirQuads) {
    const std::string png = red_blue_png(64);
    write("my tex.png", png);
    write("redblue.png", png);
    const struct Case {
        const char* name;
        const char* image;  // the image's JSON
        int uvType;         // of TEXCOORD_0
    } cases[] = {
        {"float uvs", "{\"uri\":\"redblue.png\"}", kGltfFloat},
        {"normalized byte uvs", "{\"uri\":\"redblue.png\"}", kGltfU8},
        {"normalized short uvs", "{\"uri\":\"redblue.png\"}", kGltfU16},
        {"percent-encoded uri", "{\"uri\":\"my%20tex.png\"}", kGltfFloat},
        {"data uri", nullptr, kGltfFloat},
    };
    const std::vector<Quad> quads = row_of_quads(5, 1.5f, 0.35f);
    std::vector<std::string> files;
    for (u32 i = 0; i < 5; ++i) {
        GltfWriter w;
        int uv;
        if (cases[i].uvType == kGltfFloat)
            uv = w.add_data(std::vector<float>{0, 1, 1, 1, 0, 0, 1, 0}, kGltfFloat, 4, "VEC2");
        else if (cases[i].uvType == kGltfU8)
            uv = w.add_accessor(w.add_view(std::vector<u8>{0, 255, 255, 255, 0, 0, 255, 0}), kGltfU8, 4, "VEC2",
                                ",\"normalized\":true");
        else
            uv = w.add_accessor(w.add_view(std::vector<u16>{0, 65535, 65535, 65535, 0, 0, 65535, 0}), kGltfU16, 4,
                                "VEC2", ",\"normalized\":true");
        const std::string image = cases[i].image ? std::string(cases[i].image)
                                                 : "{\"uri\":\"data:image/png;base64," + base64(png) + "\"}";
        files.push_back("textured" + std::to_string(i) + ".gltf");
        write(files.back(), textured_quad(w, quads[i], uv, image, "t" + std::to_string(i)));
    }
    start(kSize.x, kSize.y);
    const std::vector<Image> shown = frames(files, "textures");
    for (u32 v = 0; v < 2; ++v) {
        SCOPED_TRACE(kViews[v].name);
        for (u32 i = 0; i < 5; ++i) expect_quarters(shown[v], quads[i], "r..b", cases[i].name);
    }
    EXPECT_EQ(errors(), 0u);
}

// Of a file's two scenes only the default one shows: the scene "scene" names,
// else the first. Scene 0 holds a quad on the left, scene 1 one on the right.
TEST_F(MeshFileFrameTest, OnlyTheDefaultSceneShows) {
    const Quad left{-3.0f, -1.0f, 0.7f}, right{1.0f, 3.0f, 0.7f};
    start(kSize.x, kSize.y);
    for (const int named : {1, -1}) {
        SCOPED_TRACE(named);
        GltfWriter w;
        w.meshes = {"{\"primitives\":[" + list_quad(w, left) + "]}", "{\"primitives\":[" + list_quad(w, right) + "]}"};
        w.nodes = {"{\"mesh\":0}", "{\"mesh\":1}"};
        w.scenes = {"{\"nodes\":[0]}", "{\"nodes\":[1]}"};
        w.materials = {kWhite};
        if (named >= 0) w.extra = "\"scene\":" + std::to_string(named) + ",";
        const std::string file = named >= 0 ? "scene1.gltf" : "unnamed.gltf";
        write(file, w.json());
        const std::vector<Image> shown = frames({file}, named >= 0 ? "default_scene_1" : "default_scene_unnamed");
        for (u32 v = 0; v < 2; ++v) {
            SCOPED_TRACE(kViews[v].name);
            EXPECT_GT(coverage(shown, v, named == 1 ? right : left), 0.98f) << "the default scene's quad";
            EXPECT_EQ(coverage(shown, v, named == 1 ? left : right), 0.0f) << "the other scene's quad";
        }
    }
    EXPECT_EQ(errors(), 0u);
}

// Texture coordinates 0 to 2 across a quad of the red-and-blue texture: a
// sampler that clamps to the edge shows red, then blue to the end (its edge
// texel); one that repeats, and a texture without a sampler, show red, blue,
// red, blue; a mirroring one red, blue, blue, red.
TEST_F(MeshFileFrameTest, SamplersWrapAsTheFileAsks) {
    write("tex.png", red_blue_png(64));
    const struct Case {
        const char* name;
        const char* sampler;  // the texture's sampler, or none
        const char* quarters;  // expect_quarters
    } cases[] = {
        {"clamp", "{\"wrapS\":33071,\"wrapT\":33071}", "rbbb"},
        {"repeat", "{\"wrapS\":10497,\"wrapT\":10497}", "rbrb"},
        {"none", nullptr, "rbrb"},
        {"mirror", "{\"wrapS\":33648,\"wrapT\":33648}", "rbbr"},
    };
    const std::vector<Quad> quads = row_of_quads(4, 2.0f, 0.3f);
    std::vector<std::string> files;
    for (u32 i = 0; i < 4; ++i) {
        GltfWriter w;
        const int uv = w.add_data(std::vector<float>{0, 1, 2, 1, 0, 0, 2, 0}, kGltfFloat, 4, "VEC2");
        files.push_back(std::string("wrap_") + cases[i].name + ".gltf");
        write(files.back(), textured_quad(w, quads[i], uv, "{\"uri\":\"tex.png\"}", cases[i].name, cases[i].sampler));
    }
    start(kSize.x, kSize.y);
    const std::vector<Image> shown = frames(files, "samplers");
    for (u32 v = 0; v < 2; ++v) {
        SCOPED_TRACE(kViews[v].name);
        for (u32 i = 0; i < 4; ++i) expect_quarters(shown[v], quads[i], cases[i].quarters, cases[i].name);
    }
    EXPECT_EQ(errors(), 0u);
}

// A quad whose positions are a sparse accessor (zeros with the four corners
// as sparse values) shows where its corners say, as the same quad with plain
// positions beside it does; the sparse mesh was once lost.
TEST_F(MeshFileFrameTest, SparsePositionsPlaceTheirMesh) {
    const Quad plain{-3.0f, -1.0f, 0.7f}, sparse{1.0f, 3.0f, 0.7f};
    GltfWriter w;
    const std::string first = list_quad(w, plain);
    // Six zero positions of which elements 1, 2, 4 and 5 are set; the
    // triangles take those four.
    const std::vector<float3> c = sparse.strip_corners();
    const int sparseIndices = w.add_view(std::vector<u8>{1, 2, 4, 5});
    const int sparseValues = w.add_view(file_points(c));
    w.accessors.push_back("{\"componentType\":5126,\"count\":6,\"type\":\"VEC3\",\"sparse\":{\"count\":4,"
                          "\"indices\":{\"bufferView\":" + std::to_string(sparseIndices) +
                          ",\"componentType\":5121},\"values\":{\"bufferView\":" + std::to_string(sparseValues) + "}}}");
    const int positions = int(w.accessors.size()) - 1;
    const int normals = w.add_data(file_points(std::vector<float3>(6, float3(0, 0, 1))), kGltfFloat, 6, "VEC3");
    const int indices = w.add_data(std::vector<u16>{1, 2, 4, 2, 5, 4}, kGltfU16, 6, "SCALAR");
    const std::string second = "{\"attributes\":{\"POSITION\":" + std::to_string(positions) + ",\"NORMAL\":" +
                               std::to_string(normals) + "},\"indices\":" + std::to_string(indices) +
                               ",\"material\":0}";
    const std::vector<Image> shown = white_mesh_frames(w, {first, second}, "sparse_positions");
    for (u32 v = 0; v < 2; ++v) {
        SCOPED_TRACE(kViews[v].name);
        EXPECT_GT(coverage(shown, v, plain), 0.98f);
        EXPECT_NEAR(coverage(shown, v, sparse), coverage(shown, v, plain), 0.01f);
    }
    EXPECT_EQ(errors(), 0u);
}

// "mtllib my mats.mtl" names the file "my mats.mtl", whose red material the
// quad shows; split at the space, the file was not found and the quad came
// out in the default white.
TEST_F(MeshFileFrameTest, AnMtllibNameWithSpacesGivesItsMaterial) {
    write("my mats.mtl", "newmtl red\nKd 0.8 0.05 0.05\n");
    std::string obj = "mtllib my mats.mtl\n";
    const Quad q{-1.0f, 1.0f, 0.7f};
    for (const float3& p : q.strip_corners()) {
        const float3 f = file_point(p);
        obj += "v " + std::to_string(f.x) + " " + std::to_string(f.y) + " " + std::to_string(f.z) + "\n";
    }
    const float3 n = file_point(float3(0, 0, 1));
    obj += "vn " + std::to_string(n.x) + " " + std::to_string(n.y) + " " + std::to_string(n.z) + "\n";
    obj += "usemtl red\nf 1//1 2//1 3//1\nf 2//1 4//1 3//1\n";
    write("quad.obj", obj);
    start(kSize.x, kSize.y);
    const std::vector<Image> shown = frames({"quad.obj"}, "mtllib_with_spaces");
    for (u32 v = 0; v < 2; ++v) expect_quarters(shown[v], q, "rrrr", kViews[v].name);
    EXPECT_EQ(errors(), 0u);
}

// A glTF file's node instances build what one storage buffer of the device
// holds, each whole: with the range lowered to 1 MiB (21,760 vertices in
// blocks of 128), 6 of 8 instances of a grid of 60 x 60 vertices show whole
// and the other two not at all. Bounded by the range plus the file's own
// vertices, the seventh was built past the range and showed as a sliver.
TEST_F(MeshFileFrameTest, NodeInstancesPastTheDevicesBuffersAreLeftOutWhole) {
    constexpr u64 kRange = 1 << 20;
    struct RangeGuard {
        ~RangeGuard() { device_limits_testing::use_device_limits(); }
    } guard;
    device_limits_testing::lower_storage_buffer_range(kRange);
    constexpr u32 n = 60;
    const std::vector<Quad> quads = row_of_quads(8, 1.4f, 0.25f);
    GltfWriter w;
    std::vector<float3> points;
    for (u32 j = 0; j < n; ++j)
        for (u32 i = 0; i < n; ++i) points.push_back(float3(1.4f * f32(i) / (n - 1), 1.4f * f32(j) / (n - 1) - 0.7f, 0.0f));
    const int position = w.add_data(file_points(points), kGltfFloat, points.size(), "VEC3");
    const int normal = w.add_data(file_points(std::vector<float3>(points.size(), float3(0, 0, 1))), kGltfFloat,
                                  points.size(), "VEC3");
    const std::vector<u32> triangles = grid_triangles(n);
    const int indices = w.add_data(triangles, kGltfU32, triangles.size(), "SCALAR");
    w.meshes = {"{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(position) + ",\"NORMAL\":" +
                std::to_string(normal) + "},\"indices\":" + std::to_string(indices) + ",\"material\":0}]}"};
    w.materials = {kWhite};
    std::string roots;
    for (const Quad& q : quads) {
        const float3 t = file_point(float3(q.x0, 0.0f, 0.0f));
        w.nodes.push_back("{\"mesh\":0,\"translation\":[" + std::to_string(t.x) + "," + std::to_string(t.y) + "," +
                          std::to_string(t.z) + "]}");
        roots += std::string(roots.empty() ? "" : ",") + std::to_string(w.nodes.size() - 1);
    }
    w.scenes = {"{\"nodes\":[" + roots + "]}"};
    write("grids.gltf", w.json());
    start(kSize.x, kSize.y);
    const std::vector<Image> shown = frames({"grids.gltf"}, "grids_past_the_range", [&] {
        const RenderingScene& scene = renderer().gpu_scene();
        EXPECT_EQ(scene.vertex_count(), 21632u);  // 6 x 3,600 in blocks of 128
        EXPECT_LE(u64(scene.vertex_count()) * sizeof(RenderVertex), kRange);
        EXPECT_LE(u64(scene.meshlet_index_count()) * sizeof(u32), kRange);
    });
    for (u32 v = 0; v < 2; ++v) {
        SCOPED_TRACE(kViews[v].name);
        for (u32 i = 0; i < 8; ++i) {
            const f32 c = coverage(shown, v, quads[i]);
            std::printf("%s instance %u: coverage %.3f\n", kViews[v].name, i, c);
            if (i < 6) EXPECT_GT(c, 0.98f) << "instance " << i;
            else EXPECT_EQ(c, 0.0f) << "instance " << i;
        }
    }
    std::vector<std::string> lines;
    for (const LoggedLine& l : mCapture.logger().lines()) {
        if (l.tag == "ASSETDB") lines.push_back(l.text);
        EXPECT_EQ(l.text.find("exceeds the device's range"), std::string::npos) << l.text;
    }
    EXPECT_EQ(lines, std::vector<std::string>{"Node instances of a gltf file build more than the device's buffers hold: "
                                              "2 of 8 node instances (7200 vertices, 13924 triangles) are left out, "
                                              "past 21760 vertices or 87360 triangles: " +
                                              mDir.path() + "/grids.gltf"});
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
