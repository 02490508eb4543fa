// What the frames show when mesh files name their materials alike, share an
// image as colour and as linear data, are instanced with different load
// choices or smoothed, carry glTF emissive maps, or bring more textures than
// one bindless array held: every mesh looks as it does alone, in every mode.
// Each of these once drew the data of whichever asset loaded first, or
// crashed.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "frame_image_support.h"
#include "gltf_writer.h"
#include "graphics/device_limits.h"
#include "graphics/device_limits_testing.h"

namespace {

using namespace scene_parts;

constexpr u32 kAlbedoView = 3;
constexpr FrameView kColourViews[] = {
    {"forward", render_mode::kForward},
    {"reference_pt", render_mode::kRefPathTracer},
    {"albedo", render_mode::kDebug, kAlbedoView},
};

// Mesh files take engine-space points: the importers map a file's (x, y, z)
// to (-z, y, x).
float3 file_point(const float3& p) { return float3(p.z, p.y, -p.x); }

// A quad w x h in the plane z = 0 around the origin, facing +z, as a glTF
// primitive of the given material; the uvs span the texture once.
void add_gltf_quad(GltfWriter& w, std::string& primitives, float3 centre, f32 width, f32 height, int material) {
    std::vector<float> points, normals;
    const float3 corners[4] = {centre + float3(-width / 2, -height / 2, 0), centre + float3(width / 2, -height / 2, 0),
                               centre + float3(width / 2, height / 2, 0), centre + float3(-width / 2, height / 2, 0)};
    for (const float3& c : corners) {
        const float3 f = file_point(c), n = file_point(float3(0, 0, 1));
        points.insert(points.end(), {f.x, f.y, f.z});
        normals.insert(normals.end(), {n.x, n.y, n.z});
    }
    const int position = w.add_data(points, kGltfFloat, 4, "VEC3");
    const int normal = w.add_data(normals, kGltfFloat, 4, "VEC3");
    const int uv = w.add_data(std::vector<float>{0, 1, 1, 1, 1, 0, 0, 0}, kGltfFloat, 4, "VEC2");
    const int indices = w.add_data(std::vector<u16>{0, 1, 2, 0, 2, 3}, kGltfU16, 6, "SCALAR");
    primitives += std::string(primitives.empty() ? "" : ",") + "{\"attributes\":{\"POSITION\":" +
                  std::to_string(position) + ",\"NORMAL\":" + std::to_string(normal) + ",\"TEXCOORD_0\":" +
                  std::to_string(uv) + "},\"indices\":" + std::to_string(indices) + ",\"material\":" +
                  std::to_string(material) + "}";
}

struct GltfQuadPart {
    float3 centre;
    int material;
};

std::string gltf_file(const std::vector<GltfQuadPart>& quads, const std::vector<std::string>& materials,
                      const std::vector<std::string>& images = {}, f32 width = 1.0f, f32 height = 0.6f) {
    GltfWriter w;
    std::string primitives;
    for (const GltfQuadPart& q : quads) add_gltf_quad(w, primitives, q.centre, width, height, q.material);
    w.meshes.push_back("{\"primitives\":[" + primitives + "]}");
    w.materials = materials;
    for (const std::string& uri : images) w.images.push_back("{\"uri\":\"" + uri + "\"}");
    for (size_t i = 0; i < images.size(); ++i) w.textures.push_back("{\"source\":" + std::to_string(i) + "}");
    w.nodes.push_back("{\"mesh\":0}");
    w.scenes.push_back("{\"nodes\":[0]}");
    return w.json();
}

std::string gltf_colour(const char* name, const float3& c) {
    char text[200];
    std::snprintf(text, sizeof(text), "{%s\"pbrMetallicRoughness\":{\"baseColorFactor\":[%g,%g,%g,1],"
                  "\"metallicFactor\":0,\"roughnessFactor\":0.8}}",
                  name ? (std::string("\"name\":\"") + name + "\",").c_str() : "", double(c.x), double(c.y),
                  double(c.z));
    return text;
}

// An OBJ quad like the glTF one, of the material `material` of `library`.
std::string obj_quad(const char* library, const char* material, f32 width = 1.0f, f32 height = 0.6f) {
    std::string text = std::string("mtllib ") + library + "\n";
    const float3 corners[4] = {float3(-width / 2, -height / 2, 0), float3(width / 2, -height / 2, 0),
                               float3(width / 2, height / 2, 0), float3(-width / 2, height / 2, 0)};
    char line[128];
    for (const float3& c : corners) {
        const float3 f = file_point(c);
        std::snprintf(line, sizeof(line), "v %g %g %g\n", double(f.x), double(f.y), double(f.z));
        text += line;
    }
    const float3 n = file_point(float3(0, 0, 1));
    std::snprintf(line, sizeof(line), "vn %g %g %g\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n", double(n.x), double(n.y),
                  double(n.z));
    text += line;
    return text + "usemtl " + material + "\nf 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n";
}

std::string png_of(u32 width, u32 height, const std::vector<u8>& rgb) {
    std::string out;
    stbi_write_png_to_func([](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
    }, &out, int(width), int(height), 3, rgb.data(), int(width * 3));
    return out;
}

std::string flat_png(u8 r, u8 g, u8 b) { return png_of(2, 2, {r, g, b, r, g, b, r, g, b, r, g, b}); }

// The linear colour of a 5 x 5 patch about a world point, scaled so that its
// largest channel is 1 (what a white light leaves of an albedo's hue).
float3 hue_at(const Image& image, const GpuCamera& camera, const float3& world) {
    const uint2 p = pixel_of(camera, world, uint2(image.width, image.height));
    const float3 c = linear_mean(image, p.x, p.y, 2);
    const f32 top = std::max(c.x, std::max(c.y, c.z));
    return top > 0.0f ? c * (1.0f / top) : c;
}

float3 hue_of(const float3& albedo) {
    const f32 top = std::max(albedo.x, std::max(albedo.y, albedo.z));
    return albedo * (1.0f / top);
}

InstanceAsset mesh_at(u64 uuid, const char* file, float3 position) {
    return mesh_instance(uuid, file, file, position);
}

// The view every test here takes: a camera of `size` at the origin looking
// along -z with `spp` samples, and (when lit) a sun shining on the faces
// that look back at it.
void view_from_origin(SceneAsset& scene, uint2 size, u32 spp, bool lit = true) {
    scene.cameraArray.push_back(camera(size, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, spp));
    if (lit) scene.lightArray.push_back(sun(float3(0.2f, -0.3f, -1.0f), 3.0f));
}

// Distinct textures, each the albedo of one thin box of a grid of `count` at
// `depth` in front of the camera, in colours of their own; the boxes' albedo
// colour (white) shows where a texture is left out.
struct TexturedGrid {
    u32 count;
    u32 columns;
    f32 spacing;
    f32 depth;

    float3 place(u32 i) const {
        const u32 rows = (count + columns - 1) / columns;
        return float3((f32(i % columns) - f32(columns - 1) * 0.5f) * spacing,
                      (f32(rows - 1) * 0.5f - f32(i / columns)) * spacing, -depth);
    }
    // Box i's texel as linear colour.
    static float3 linear(u32 i) {
        return float3(f32(srgb_byte_to_linear(channel(i, 0))), f32(srgb_byte_to_linear(channel(i, 1))),
                      f32(srgb_byte_to_linear(channel(i, 2))));
    }
    // Box i's texel: a saturated colour whose hue steps by the golden ratio.
    static u8 channel(u32 i, u32 c) {
        const f32 hue = std::fmod(f32(i) * 0.618034f + f32(c) / 3.0f, 1.0f) * 6.0f;
        const f32 level = std::clamp(std::fabs(hue - 3.0f) - 1.0f, 0.0f, 1.0f);  // 1 at hue 0, 0 at hue 2 to 4
        return u8(std::lround(25.0f + 205.0f * level));
    }
};

class AssetIdentityFrameTest : public FrameImageTest {
protected:
    const GpuCamera& camera0() { return renderer().cameras().get_camera(0); }

    // Renders the loaded scene's camera 0 in each view (render_views: saved as
    // "<name>_<view>") and hands each frame, when there is one, to `check`.
    template <class Check>
    void check_views(std::span<const FrameView> views, const std::string& name, Check check) {
        const std::vector<Image> images = render_views(views, name);
        for (size_t v = 0; v < views.size(); ++v) {
            SCOPED_TRACE(views[v].name);
            ASSERT_FALSE(images[v].empty());
            check(views[v], images[v]);
        }
    }

    // Starts a server of size x size and loads the grid's boxes, each with
    // its texture written beside the scene, seen from the origin.
    void load_textured_grid(u32 size, const TexturedGrid& grid) {
        start(size, size);
        SceneAsset scene(*memory_globals::default_allocator());
        for (u32 i = 0; i < grid.count; ++i) {
            const std::string file = "tex_" + std::to_string(i) + ".png";
            write(file, flat_png(TexturedGrid::channel(i, 0), TexturedGrid::channel(i, 1),
                                 TexturedGrid::channel(i, 2)));
            InstanceAsset box =
                primitive(1 + i, ("box_" + std::to_string(i)).c_str(), EPrimitiveType::Box, grid.place(i),
                          float3(grid.spacing * 0.8f, grid.spacing * 0.8f, 0.02f), float3(1, 1, 1));
            box.matOverride.albedoTexture = string_cache_add(file.c_str(), 0, 0, false);
            box.matOverride.properties |= EMaterialProperty::AlbedoTexture;
            scene.instanceArray.push_back(box);
        }
        view_from_origin(scene, uint2(size, size), 2);
        load(scene);
    }
};

// A robot of four links, each a mesh file of one folder whose tool named its
// material alike ("Material" in two glTF files, "material_0" in the MTL files
// of two OBJ files), and beside it one glTF file with two unnamed materials
// and two glTF files with one unnamed material each: every part shows its own
// colour in Forward, the reference tracer and the Albedo view. All of them
// once showed the colour of the first of their kind loaded (red, blue, magenta
// or orange).
TEST_F(AssetIdentityFrameTest, PartsOfFilesThatNameTheirMaterialsAlikeKeepTheirColours) {
    start(128, 128);
    struct Part {
        const char* name;
        float3 centre;
        float3 albedo;
    };
    const Part parts[] = {
        {"link_a", float3(-1.1f, 1.2f, -4), float3(0.8f, 0.05f, 0.05f)},    // glTF "Material"
        {"link_b", float3(-1.1f, 0.4f, -4), float3(0.05f, 0.8f, 0.05f)},    // glTF "Material"
        {"link_c", float3(-1.1f, -0.4f, -4), float3(0.05f, 0.05f, 0.8f)},   // OBJ "material_0"
        {"link_d", float3(-1.1f, -1.2f, -4), float3(0.8f, 0.8f, 0.05f)},    // OBJ "material_0"
        {"pair_0", float3(1.1f, 1.2f, -4), float3(0.8f, 0.05f, 0.8f)},      // one file, unnamed material 0
        {"pair_1", float3(1.1f, 0.4f, -4), float3(0.05f, 0.8f, 0.8f)},      // the same file, unnamed material 1
        {"plain_a", float3(1.1f, -0.4f, -4), float3(0.8f, 0.3f, 0.05f)},    // glTF, unnamed
        {"plain_b", float3(1.1f, -1.2f, -4), float3(0.3f, 0.05f, 0.8f)},    // glTF, unnamed
    };
    write("link_a.gltf", gltf_file({{float3(0, 0, 0), 0}}, {gltf_colour("Material", parts[0].albedo)}));
    write("link_b.gltf", gltf_file({{float3(0, 0, 0), 0}}, {gltf_colour("Material", parts[1].albedo)}));
    for (const u32 k : {2u, 3u}) {
        const std::string stem = parts[k].name;
        char mtl[96];
        std::snprintf(mtl, sizeof(mtl), "newmtl material_0\nKd %g %g %g\n", double(parts[k].albedo.x),
                      double(parts[k].albedo.y), double(parts[k].albedo.z));
        write(stem + ".mtl", mtl);
        write(stem + ".obj", obj_quad((stem + ".mtl").c_str(), "material_0"));
    }
    write("pair.gltf", gltf_file({{float3(0, 0.4f, 0), 0}, {float3(0, -0.4f, 0), 1}},
                                 {gltf_colour(nullptr, parts[4].albedo), gltf_colour(nullptr, parts[5].albedo)}));
    write("plain_a.gltf", gltf_file({{float3(0, 0, 0), 0}}, {gltf_colour(nullptr, parts[6].albedo)}));
    write("plain_b.gltf", gltf_file({{float3(0, 0, 0), 0}}, {gltf_colour(nullptr, parts[7].albedo)}));

    SceneAsset scene(*memory_globals::default_allocator());
    scene.instanceArray.push_back(mesh_at(1, "link_a.gltf", parts[0].centre));
    scene.instanceArray.push_back(mesh_at(2, "link_b.gltf", parts[1].centre));
    scene.instanceArray.push_back(mesh_at(3, "link_c.obj", parts[2].centre));
    scene.instanceArray.push_back(mesh_at(4, "link_d.obj", parts[3].centre));
    scene.instanceArray.push_back(mesh_at(5, "pair.gltf", float3(1.1f, 0.8f, -4)));
    scene.instanceArray.push_back(mesh_at(6, "plain_a.gltf", parts[6].centre));
    scene.instanceArray.push_back(mesh_at(7, "plain_b.gltf", parts[7].centre));
    view_from_origin(scene, uint2(128, 128), 4);
    load(scene);

    check_views(kColourViews, "same_named_materials", [&](const FrameView& view, const Image& image) {
        for (const Part& part : parts) {
            const float3 shown = hue_at(image, camera0(), part.centre), expected = hue_of(part.albedo);
            EXPECT_LT(largest_difference(shown, expected), 0.15f)
                << part.name << " shows (" << shown.x << ", " << shown.y << ", " << shown.z << ")";
        }
    });
    EXPECT_EQ(errors(), 0u);
}

// One grey 128 image as the roughness-metalness map of the material listed
// first and as the base colour of the next: the textured quad shows the grey
// that a flat albedo of its linear value (0.2158) shows, in Forward, the
// reference tracer and the Albedo view (128). The albedo once stayed linear
// (188 in the Albedo view).
TEST_F(AssetIdentityFrameTest, AnImageUsedAsALinearMapFirstIsStillColourForTheNext) {
    start(96, 96);
    write("grey.png", flat_png(128, 128, 128));
    const std::string linearFirst = "{\"name\":\"rough\","
                                    "\"pbrMetallicRoughness\":{\"metallicRoughnessTexture\":{\"index\":0},"
                                    "\"metallicFactor\":0,\"roughnessFactor\":1}}";
    const std::string colourNext = "{\"name\":\"textured\","
                                   "\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0},"
                                   "\"metallicFactor\":0,\"roughnessFactor\":0.8}}";
    const f32 grey = f32(srgb_byte_to_linear(128));
    const float3 rough(-1.2f, 0, -4), textured(0, 0, -4), flat(1.2f, 0, -4);
    write("grey.gltf", gltf_file({{rough, 0}, {textured, 1}, {flat, 2}},
                                 {linearFirst, colourNext, gltf_colour("flat", float3(grey, grey, grey))}, {"grey.png"},
                                 1.0f, 1.0f));
    SceneAsset scene(*memory_globals::default_allocator());
    scene.instanceArray.push_back(mesh_at(1, "grey.gltf", float3(0, 0, 0)));
    view_from_origin(scene, uint2(96, 96), 8);
    load(scene);

    check_views(kColourViews, "shared_image", [&](const FrameView& view, const Image& image) {
        const uint2 size(image.width, image.height);
        const uint2 t = pixel_of(camera0(), textured, size), f = pixel_of(camera0(), flat, size);
        const f32 shown = linear_mean(image, t.x, t.y, 3).y, expected = linear_mean(image, f.x, f.y, 3).y;
        std::printf("  %s: textured %.4f, flat %.4f\n", view.name, double(shown), double(expected));
        EXPECT_NEAR(shown, expected, 0.1f * expected + 0.004f);
        if (view.mode == render_mode::kDebug) {
            EXPECT_NEAR(double(image.at(t.x, t.y)[1]), 128.0, 2.0);
        }
    });
    EXPECT_EQ(errors(), 0u);
}

// A grey 128 emissive map with factor 1 on a black quad emits what a flat
// emission of 0.2158 emits, in Forward and the reference tracer: glTF stores
// emissive maps sRGB-encoded. It once emitted 0.502.
TEST_F(AssetIdentityFrameTest, GltfEmissiveMapsAreDecodedAsSrgb) {
    start(96, 96);
    write("grey.png", flat_png(128, 128, 128));
    const f32 grey = f32(srgb_byte_to_linear(128));
    char flatEmission[200];
    std::snprintf(flatEmission, sizeof(flatEmission),
                  "{\"name\":\"flat\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0,0,0,1],\"metallicFactor\":0},"
                  "\"emissiveFactor\":[%g,%g,%g]}", double(grey), double(grey), double(grey));
    const std::string mapped = "{\"name\":\"mapped\","
                               "\"pbrMetallicRoughness\":{\"baseColorFactor\":[0,0,0,1],\"metallicFactor\":0},"
                               "\"emissiveTexture\":{\"index\":0},\"emissiveFactor\":[1,1,1]}";
    const float3 left(-0.7f, 0, -4), right(0.7f, 0, -4);
    write("glow.gltf", gltf_file({{left, 0}, {right, 1}}, {mapped, flatEmission}, {"grey.png"}, 1.0f, 1.0f));
    SceneAsset scene(*memory_globals::default_allocator());
    scene.instanceArray.push_back(mesh_at(1, "glow.gltf", float3(0, 0, 0)));
    view_from_origin(scene, uint2(96, 96), 4, false);
    load(scene);

    const std::span<const FrameView> shaded = std::span<const FrameView>(kColourViews).first(2);
    check_views(shaded, "emissive_map", [&](const FrameView& view, const Image& image) {
        const uint2 size(image.width, image.height);
        const uint2 l = pixel_of(camera0(), left, size), r = pixel_of(camera0(), right, size);
        const f32 shown = linear_mean(image, l.x, l.y, 3).y, expected = linear_mean(image, r.x, r.y, 3).y;
        std::printf("  %s: mapped %.4f, flat %.4f\n", view.name, double(shown), double(expected));
        EXPECT_GT(expected, 0.05f);
        EXPECT_NEAR(shown, expected, 0.1f * expected);
    });
    EXPECT_EQ(errors(), 0u);
}

// A strip 1.6 long (along the file's z) and 0.5 wide, folded by 20 degrees
// along its middle towards the file's +x, so that smoothing rounds the fold:
// lying along the engine's x as written, standing along its y converted, and
// facing +z both ways. Each face carries its own normal.
std::string folded_strip_obj() {
    const f32 h = 0.25f * std::tan(10.0f * 3.14159265f / 180.0f);
    const float3 p[6] = {float3(0, -0.25f, -0.8f), float3(h, 0, -0.8f), float3(0, 0.25f, -0.8f),
                         float3(0, -0.25f, 0.8f),  float3(h, 0, 0.8f),  float3(0, 0.25f, 0.8f)};
    std::string text;
    char line[128];
    for (const float3& v : p) {
        std::snprintf(line, sizeof(line), "v %g %g %g\n", double(v.x), double(v.y), double(v.z));
        text += line;
    }
    // Two faces of two triangles, each wound counter-clockwise seen from +x.
    const u32 faces[2][4] = {{0, 3, 4, 1}, {1, 4, 5, 2}};
    u32 normal = 0;
    for (const auto& f : faces) {
        const float3 n = float3_normalize(float3_cross(p[f[1]] - p[f[0]], p[f[2]] - p[f[0]]));
        const bool flip = n.x < 0.0f;
        std::snprintf(line, sizeof(line), "vn %g %g %g\n", double(flip ? -n.x : n.x), double(flip ? -n.y : n.y),
                      double(flip ? -n.z : n.z));
        text += line;
        ++normal;
        const u32 triangles[2][3] = {{f[0], f[1], f[2]}, {f[0], f[2], f[3]}};
        for (const auto& t : triangles) {
            const u32 a = t[0] + 1, b = (flip ? t[2] : t[1]) + 1, c = (flip ? t[1] : t[2]) + 1;
            std::snprintf(line, sizeof(line), "f %u//%u %u//%u %u//%u\n", a, normal, b, normal, c, normal);
            text += line;
        }
    }
    return text;
}

// One OBJ file instanced as written, with convert_axis and with smooth, side
// by side: each instance shows in Forward, the reference tracer and the view
// of the shading normal what it shows alone. The converted and the smoothed
// instance once took the shape and normals of the first one loaded.
TEST_F(AssetIdentityFrameTest, EachInstanceOfOneFileHasItsOwnLoadChoices) {
    constexpr u32 kWidth = 144, kHeight = 64;
    start(kWidth, kHeight);
    write("strip.obj", folded_strip_obj());
    constexpr FrameView kViews[] = {
        {"forward", render_mode::kForward},
        {"reference_pt", render_mode::kRefPathTracer},
        {"debug_normal", render_mode::kDebug, kNormalView},
    };
    // As written (lying), converted (standing), smoothed (lying, round).
    const float3 places[3] = {float3(-2.5f, 0, -4), float3(0, 0, -4), float3(2.5f, 0, -4)};
    auto instance = [&](u32 k) {
        InstanceAsset i = mesh_at(1 + k, "strip.obj", places[k]);
        i.convertAxis = k == 1;
        i.smooth = k == 2;
        return i;
    };
    auto scene_of = [&](const std::vector<u32>& which) {
        SceneAsset scene(*memory_globals::default_allocator());
        for (u32 k : which) scene.instanceArray.push_back(instance(k));
        view_from_origin(scene, uint2(kWidth, kHeight), 8);
        return scene;
    };
    const std::vector<Image> together = render_scene_views(scene_of({0, 1, 2}), kViews, "load_choices_together");
    // The columns of each third of the frame.
    for (u32 k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const std::vector<Image> alone =
            render_scene_views(scene_of({k}), kViews, "load_choices_alone_" + std::to_string(k));
        const u32 x0 = kWidth * k / 3, x1 = kWidth * (k + 1) / 3;
        for (size_t v = 0; v < std::size(kViews); ++v) {
            ASSERT_FALSE(together[v].empty());
            ASSERT_FALSE(alone[v].empty());
            // The raster views must agree to a few levels (smoothing turns
            // normals by up to 10 degrees: some 15 levels in the view of
            // normals); the tracer's noise to the shape.
            const bool traced = kViews[v].mode == render_mode::kRefPathTracer;
            const u32 levels = traced ? 48 : 6;
            double sum = 0.0;
            u32 off = 0;
            for (u32 y = 0; y < kHeight; ++y)
                for (u32 x = x0; x < x1; ++x) {
                    u32 most = 0;
                    for (u32 c = 0; c < 3; ++c) {
                        const u32 d = u32(std::abs(int(together[v].at(x, y)[c]) - int(alone[v].at(x, y)[c])));
                        sum += d;
                        most = std::max(most, d);
                    }
                    off += most > levels;
                }
            const double mean = sum / double((x1 - x0) * kHeight * 3);
            std::printf("  instance %u %-13s mean difference %.3f, pixels off by more than %u: %u\n", k,
                        kViews[v].name, mean, levels, off);
            EXPECT_LT(mean, traced ? 4.0 : 0.5) << kViews[v].name;
            EXPECT_LE(off, traced ? 12u : 2u) << kViews[v].name;
        }
    }
    EXPECT_EQ(errors(), 0u);
}

// A ball of 16 x 8 faces, each with its own island of a texture (a soccer
// ball's layout: every edge is a uv seam), with flat normals: rendered with
// and without smooth, the Albedo view is the same and only the shading
// changes. Smoothing once welded the seams' corners to one uv and tore the
// texture along every seam.
std::string patched_ball_obj() {
    constexpr u32 kSegments = 16, kRings = 8;
    const f32 pi = 3.14159265f;
    auto point = [&](u32 i, u32 j) {
        const f32 theta = pi * f32(j) / kRings, phi = 2.0f * pi * f32(i) / kSegments;
        return float3(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
    };
    std::string text;
    char line[160];
    u32 vertices = 0;
    for (u32 j = 0; j < kRings; ++j)
        for (u32 i = 0; i < kSegments; ++i) {
            // The face's corners, its island (a cell of the texture, inset),
            // and its own flat normal.
            const float3 c[4] = {point(i, j), point(i, j + 1), point(i + 1, j + 1), point(i + 1, j)};
            const f32 u0 = (f32(i) + 0.1f) / kSegments, u1 = (f32(i) + 0.9f) / kSegments;
            const f32 v0 = (f32(j) + 0.1f) / kRings, v1 = (f32(j) + 0.9f) / kRings;
            const f32 uv[4][2] = {{u0, v0}, {u0, v1}, {u1, v1}, {u1, v0}};
            for (u32 k = 0; k < 4; ++k) {
                const float3 f = file_point(c[k]);
                std::snprintf(line, sizeof(line), "v %.7g %.7g %.7g\nvt %.7g %.7g\n", double(f.x), double(f.y),
                              double(f.z), double(uv[k][0]), double(uv[k][1]));
                text += line;
            }
            const u32 a = vertices + 1;
            vertices += 4;
            // Outward from the centre: (c0, c1, c2) winds counter-clockwise seen from outside
            // except at the poles, where one edge has no length.
            const u32 order[2][3] = {{a, a + 1, a + 2}, {a, a + 2, a + 3}};
            for (const auto& t : order) {
                std::snprintf(line, sizeof(line), "f %u/%u %u/%u %u/%u\n", t[0], t[0], t[2], t[2], t[1], t[1]);
                text += line;
            }
        }
    return text;
}

TEST_F(AssetIdentityFrameTest, SmoothingATexturedMeshKeepsItsTexture) {
    constexpr u32 kSize = 128;
    start(kSize, kSize);
    write("ball.obj", "mtllib ball.mtl\nusemtl patches\n" + patched_ball_obj());
    write("ball.mtl", "newmtl patches\nKd 1 1 1\nmap_Kd patches.png\n");
    // Each island a checker of two colours of its own.
    constexpr u32 kCell = 8, kTexW = 16 * kCell, kTexH = 8 * kCell;
    std::vector<u8> rgb(kTexW * kTexH * 3);
    for (u32 y = 0; y < kTexH; ++y)
        for (u32 x = 0; x < kTexW; ++x) {
            const u32 cell = (y / kCell) * 16 + x / kCell;
            const bool odd = ((x / 2) + (y / 2)) & 1;
            u8* p = &rgb[(y * kTexW + x) * 3];
            p[0] = u8(odd ? 40 + (cell * 37) % 200 : 230);
            p[1] = u8(odd ? 40 + (cell * 71) % 200 : 30);
            p[2] = u8(odd ? 40 + (cell * 13) % 200 : 120);
        }
    write("patches.png", png_of(kTexW, kTexH, rgb));
    constexpr FrameView kViews[] = {
        {"albedo", render_mode::kDebug, kAlbedoView},
        {"forward", render_mode::kForward},
        {"debug_normal", render_mode::kDebug, kNormalView},
    };
    std::vector<Image> frames[2];
    for (const bool smooth : {false, true}) {
        SceneAsset scene(*memory_globals::default_allocator());
        InstanceAsset ball = mesh_at(1, "ball.obj", float3(0, 0, -2.6f));
        ball.smooth = smooth;
        ball.rotation = quaternion(0.2588190f, 0, 0, 0.9659258f);  // 30 degrees about x: a pole shows
        scene.instanceArray.push_back(ball);
        scene.cameraArray.push_back(camera(uint2(kSize, kSize)));
        scene.lightArray.push_back(sun(float3(0.4f, -0.5f, -1.0f), 3.0f));
        frames[smooth] = render_scene_views(scene, kViews, smooth ? "patched_ball_smooth" : "patched_ball");
    }
    for (size_t v = 0; v < std::size(kViews); ++v) {
        ASSERT_FALSE(frames[0][v].empty());
        ASSERT_FALSE(frames[1][v].empty());
        const u32 off = pixels_differing(frames[0][v], frames[1][v], 32);
        std::printf("  %-13s pixels off by more than 32: %u of %u, mean difference %.3f\n", kViews[v].name, off,
                    kSize * kSize, mean_abs_difference(frames[0][v], frames[1][v]));
        if (kViews[v].debugView == kAlbedoView) {
            EXPECT_LE(off, kSize * kSize / 400) << "the texture moved";  // a few silhouette pixels at most
        } else if (kViews[v].debugView == kNormalView) {
            EXPECT_GT(pixels_differing(frames[0][v], frames[1][v], 4), kSize * kSize / 20)
                << "smoothing changed no normal";
        }
    }
    EXPECT_EQ(errors(), 0u);
}

// 600 textures, more than the 512 that every bindless array once held: the
// scene renders in Forward, both tracers and the Albedo view, with the last
// boxes' own textures, and picking finds them. It once crashed the process
// (SIGSEGV, exit 139) in every mode.
TEST_F(AssetIdentityFrameTest, SixHundredTexturesRenderInEveryMode) {
    constexpr u32 kSize = 200;
    const TexturedGrid grid{600, 25, 0.42f, 10.0f};
    load_textured_grid(kSize, grid);
    ASSERT_GE(gfx::device_limits(mServer->device()).maxBindlessDescriptors, 600u);
    EXPECT_EQ(renderer().gpu_scene().textures().texture_2d_count(), 600u);

    const FrameView views[] = {
        {"forward", render_mode::kForward},
        {"fast_pt", render_mode::kFastPathTracer},
        {"reference_pt", render_mode::kRefPathTracer},
        {"albedo", render_mode::kDebug, kAlbedoView},
    };
    const u32 checked[] = {0, 300, 511, 512, 513, 599};
    check_views(views, "six_hundred_textures", [&](const FrameView& view, const Image& image) {
        for (const u32 i : checked) {
            const float3 texel = TexturedGrid::linear(i);
            const uint2 p = pixel_of(camera0(), grid.place(i), uint2(kSize, kSize));
            if (view.debugView == kAlbedoView) {
                for (u32 c = 0; c < 3; ++c)
                    EXPECT_NEAR(double(image.at(p.x, p.y)[c]), double(TexturedGrid::channel(i, c)), 2.0) << i;
            } else {
                const float3 shown = hue_at(image, camera0(), grid.place(i));
                // The sky's light tints the small boxes a little; a wrong texture
                // or none (white) is far off these saturated hues.
                EXPECT_LT(largest_difference(shown, hue_of(texel)), 0.25f)
                    << "box " << i << " shows (" << shown.x << ", " << shown.y << ", " << shown.z << ")";
            }
        }
    });
    for (const u32 i : checked) EXPECT_EQ(pick(pixel_of(camera0(), grid.place(i), uint2(kSize, kSize))), i);
    EXPECT_EQ(errors(), 0u);
}

// Beyond what one bindless array of the device holds (lowered to 8 here), the
// extra textures are left out with one line and their materials draw without
// them (the boxes' white), in every mode; the others keep theirs.
TEST_F(AssetIdentityFrameTest, TexturesBeyondTheDeviceArrayAreLeftOutWithOneLine) {
    const TexturedGrid grid{12, 4, 0.9f, 4.0f};
    device_limits_testing::lower_bindless_descriptors(8);
    load_textured_grid(96, grid);
    device_limits_testing::use_device_limits();
    EXPECT_EQ(renderer().gpu_scene().textures().texture_2d_count(), 8u);
    EXPECT_EQ(mCapture.logger().count("TextureManager",
                                      "TextureManager: 4 of the scene's 12 2D textures are left out, as the device "
                                      "binds 8 in one array; what uses them draws without them."),
              1u);
    const FrameView views[] = {kColourViews[0], kColourViews[1], kColourViews[2],
                               {"fast_pt", render_mode::kFastPathTracer}};
    check_views(views, "textures_left_out", [&](const FrameView& view, const Image& image) {
        u32 textured = 0, white = 0;
        for (u32 i = 0; i < grid.count; ++i) {
            const float3 texel = TexturedGrid::linear(i);
            const float3 shown = hue_at(image, camera0(), grid.place(i));
            // Nearer the texture's hue than white, or the other way round (the
            // sky's light tints dark textures in the shaded modes).
            const bool own = largest_difference(shown, hue_of(texel)) < largest_difference(shown, float3(1, 1, 1));
            const bool plain = !own;
            EXPECT_TRUE(i < 8 ? own : plain) << "box " << i << " shows (" << shown.x << ", " << shown.y << ", "
                                             << shown.z << ")";
            textured += own;
            white += plain;
        }
        EXPECT_EQ(textured, 8u);
        EXPECT_EQ(white, 4u);
    });
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
