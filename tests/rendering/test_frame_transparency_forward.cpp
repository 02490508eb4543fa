// Forward's blended draw of transparent surfaces: what lies behind a fragment
// of opacity 1 stays hidden whatever order the triangles of its mesh come in,
// deformable meshes are ordered by where their triangles are in the frame, and
// with multisampling each sample is blended over what that sample holds (the
// sky and the light fields included).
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
#include "rendering/forward_pass.h"
#include "rendering/rendering_scene.h"
#include "splat_files.h"
#include "stb/stb_image_write.h"

namespace {

using namespace scene_parts;

constexpr uint2 kSize(96, 72);

void make_transparent(InstanceAsset& i, f32 alpha) {
    i.matOverride.albedoColor.w = alpha;
    i.matOverride.opacity = EMaterialOpacity::Transparent;
    i.matOverride.properties |= EMaterialProperty::Opacity;
}

// A 4 x 4 RGBA PNG of one colour.
std::string flat_png(u8 r, u8 g, u8 b, u8 a) {
    std::vector<u8> texels;
    for (u32 i = 0; i < 16; ++i) texels.insert(texels.end(), {r, g, b, a});
    std::string bytes;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
        },
        &bytes, 4, 4, 4, texels.data(), 16);
    return bytes;
}

// One glTF mesh of two boxes, the near one's triangles first: the far box
// (larger, up and to the right) lies partly behind the near one. Each face
// is wound counter-clockwise seen from outside; the material is "BLEND" (or
// "OPAQUE") with alpha 1, its base colour the image `texture` when one is
// named (each face's corners at the corners of the texture).
std::string two_boxes_gltf(const char* alphaMode, const char* texture = nullptr) {
    // Mesh files take engine-space points as (-z, y, x) of the file's.
    auto file_point = [](const float3& p) { return float3(p.z, p.y, -p.x); };
    std::vector<float> positions, normals, uvs;
    std::vector<u16> indices;
    auto add_box = [&](const float3& centre, f32 half) {
        for (u32 a = 0; a < 3; ++a)
            for (const f32 s : {-1.0f, 1.0f}) {
                float3 n(0, 0, 0), u(0, 0, 0), v(0, 0, 0);
                n.e[a] = s;
                u.e[(a + 1) % 3] = 1.0f;
                v.e[(a + 2) % 3] = 1.0f;
                if (s < 0.0f) std::swap(u, v);  // u x v along the outward normal
                const u16 first = u16(positions.size() / 3);
                for (const float2 c : {float2(-1, -1), float2(1, -1), float2(1, 1), float2(-1, 1)}) {
                    const float3 p = file_point(centre + (n + u * c.x + v * c.y) * half);
                    const float3 fn = file_point(n);
                    positions.insert(positions.end(), {p.x, p.y, p.z});
                    normals.insert(normals.end(), {fn.x, fn.y, fn.z});
                    uvs.insert(uvs.end(), {0.5f * c.x + 0.5f, 0.5f - 0.5f * c.y});
                }
                indices.insert(indices.end(), {first, u16(first + 1), u16(first + 2), first, u16(first + 2), u16(first + 3)});
            }
    };
    add_box(float3(-0.3f, -0.2f, -4.0f), 0.5f);
    add_box(float3(0.4f, 0.3f, -5.5f), 0.7f);
    GltfWriter w;
    const size_t vertices = positions.size() / 3;
    const int position = w.add_data(positions, kGltfFloat, vertices, "VEC3");
    const int normal = w.add_data(normals, kGltfFloat, vertices, "VEC3");
    const int index = w.add_data(indices, kGltfU16, indices.size(), "SCALAR");
    std::string attributes = "\"POSITION\":" + std::to_string(position) + ",\"NORMAL\":" + std::to_string(normal);
    std::string baseColour = "\"baseColorFactor\":[0.2,0.5,0.9,1.0]";
    if (texture) {
        attributes += ",\"TEXCOORD_0\":" + std::to_string(w.add_data(uvs, kGltfFloat, vertices, "VEC2"));
        w.images.push_back(std::string("{\"uri\":\"") + texture + "\"}");
        w.textures.push_back("{\"source\":0}");
        baseColour = "\"baseColorFactor\":[1,1,1,1],\"baseColorTexture\":{\"index\":0}";
    }
    w.meshes.push_back("{\"primitives\":[{\"attributes\":{" + attributes + "},\"indices\":" +
                       std::to_string(index) + ",\"material\":0}]}");
    w.materials = {std::string("{\"name\":\"boxes\",\"alphaMode\":\"") + alphaMode + "\",\"pbrMetallicRoughness\":{" +
                   baseColour + ",\"metallicFactor\":0,\"roughnessFactor\":0.6}}"};
    w.nodes.push_back("{\"mesh\":0}");
    w.scenes.push_back("{\"nodes\":[0]}");
    return w.json();
}

// A glTF quad of 1.6 x 1.6 about its origin facing the camera (+z), its
// material "BLEND" or "MASK", its base colour the texture `image` with no
// sampler: the glTF default, which repeats and filters linearly. Its uvs run
// u along +x and v down.
std::string textured_quad_gltf(const char* alphaMode, const std::string& image) {
    std::vector<float3> corners;
    std::vector<float> normals, uvs;
    for (const float2 c : {float2(-1, -1), float2(1, -1), float2(1, 1), float2(-1, 1)}) {
        corners.push_back(float3(c.x * 0.8f, c.y * 0.8f, 0.0f));
        const float3 n = file_point(float3(0, 0, 1));
        normals.insert(normals.end(), {n.x, n.y, n.z});
        uvs.insert(uvs.end(), {c.x * 0.5f + 0.5f, 0.5f - c.y * 0.5f});
    }
    GltfWriter w;
    const int position = w.add_data(file_points(corners), kGltfFloat, 4, "VEC3");
    const int normal = w.add_data(normals, kGltfFloat, 4, "VEC3");
    const int uv = w.add_data(uvs, kGltfFloat, 4, "VEC2");
    const int index = w.add_data(std::vector<u16>{0, 1, 2, 0, 2, 3}, kGltfU16, 6, "SCALAR");
    w.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(position) +
                       ",\"NORMAL\":" + std::to_string(normal) + ",\"TEXCOORD_0\":" + std::to_string(uv) +
                       "},\"indices\":" + std::to_string(index) + ",\"material\":0}]}");
    w.materials.push_back(std::string("{\"name\":\"pane\",\"alphaMode\":\"") + alphaMode +
                          "\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0},\"metallicFactor\":0,"
                          "\"roughnessFactor\":0.8}}");
    w.textures.push_back("{\"source\":0}");
    w.images.push_back("{\"uri\":\"" + image + "\"}");
    w.nodes.push_back("{\"mesh\":0}");
    w.scenes.push_back("{\"nodes\":[0]}");
    return w.json();
}

class TransparentForwardFrameTest : public FrameImageTest {};

// Whether the pixel and its eight neighbours show the same (within 3 levels)
// in a frame: away from the edges, where MSAA resolves differ.
bool away_from_edges(const Image& frame, u32 x, u32 y) {
    for (u32 v = y - 1; v <= y + 1; ++v)
        for (u32 u = x - 1; u <= x + 1; ++u)
            for (u32 k = 0; k < 3; ++k)
                if (std::abs(int(frame.at(u, v)[k]) - int(frame.at(x, y)[k])) > 3) return false;
    return true;
}

// Alpha 1 draws as opaque in Forward, with and without multisampling: a glTF
// mesh of two boxes in "BLEND" mode whose far box's triangles come last, and
// a double-sided sphere of alpha 1, show what their opaque twins show (the
// near box in front, no inside faces). Multisampled, the edges are left out
// of the comparison: there the opaque frame's resolve lays the sky behind by
// coverage, while the transparent frame averages samples that hold it.
TEST_F(TransparentForwardFrameTest, FragmentsOfOpacityOneHideWhatLiesBehindThemWhateverTheOrder) {
    write("blend_boxes.gltf", two_boxes_gltf("BLEND"));
    write("opaque_boxes.gltf", two_boxes_gltf("OPAQUE"));
    start(kSize.x, kSize.y);
    Image frames[2][2];  // opaque, transparent; without and with MSAA
    for (const bool transparent : {false, true}) {
        SceneAsset scene(*memory_globals::default_allocator());
        scene.instanceArray.push_back(
            mesh_instance(1, "boxes", transparent ? "blend_boxes.gltf" : "opaque_boxes.gltf", float3(-1.2f, 0, 0)));
        InstanceAsset ball = primitive(2, "ball", EPrimitiveType::Sphere, float3(1.6f, 0, -5), float3(1, 1, 1),
                                       float3(0.9f, 0.6f, 0.1f));
        ball.matOverride.sidedness = EMaterialSidedness::Double;
        ball.matOverride.properties |= EMaterialProperty::Sidedness;
        if (transparent) make_transparent(ball, 1.0f);
        scene.instanceArray.push_back(ball);
        scene.cameraArray.push_back(camera(kSize));
        scene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::MSAA4x));
        scene.lightArray.push_back(sun(float3(0.4f, -0.6f, -1.0f), 3.0f));
        const std::string name = transparent ? "alpha1" : "opaque";
        load(scene, (name + ".json").c_str());
        EXPECT_EQ(renderer().gpu_scene().transparent_double_sided(), transparent) << "the ball's back faces show";
        set_mode(render_mode::kForward);
        for (u32 c = 0; c < 2; ++c) {
            frames[transparent][c] = render(i32(c));
            ASSERT_FALSE(frames[transparent][c].empty());
            save_png(frames[transparent][c], "transparent_order_" + name + (c ? "_msaa4x" : "") + "_forward");
        }
        unload();
    }
    // With MSAA, the pixels away from the opaque frame's edges.
    const Image& plain = frames[0][0];
    for (u32 c = 0; c < 2; ++c) {
        u32 off = 0, compared = 0;
        for (u32 y = 1; y + 1 < kSize.y; ++y)
            for (u32 x = 1; x + 1 < kSize.x; ++x) {
                if (c == 1 && !away_from_edges(plain, x, y)) continue;
                ++compared;
                const u8* a = frames[1][c].at(x, y);
                const u8* b = frames[0][c].at(x, y);
                off += std::abs(int(a[0]) - b[0]) > 2 || std::abs(int(a[1]) - b[1]) > 2 || std::abs(int(a[2]) - b[2]) > 2;
            }
        std::printf("  alpha 1 against opaque%s: %u of %u pixels off by more than 2 levels\n", c ? " with 4x MSAA" : "",
                    off, compared);
        EXPECT_EQ(off, 0u) << (c ? "4x MSAA" : "single-sampled");
    }
    EXPECT_EQ(errors(), 0u);
}

// The depth of opacity 1 is drawn for the transparent instances that can
// show it, and only for them: a "BLEND" mesh of two boxes (the near one's
// triangles first) whose texture is opaque shows what its "OPAQUE" twin
// shows, with and without multisampling, and it alone draws depth; beside it
// the same mesh whose texels reach alpha 0.8 at most, though its factor's
// alpha is 1, draws none, and its far box shows through the near one. Alone,
// such a mesh leaves the depth-only draw out of the frame.
TEST_F(TransparentForwardFrameTest, OnlyInstancesThatCanShowOpacityOneDrawTheirDepth) {
    write("opaque_texels.png", flat_png(120, 200, 240, 255));
    write("translucent_texels.png", flat_png(120, 200, 240, 204));
    write("blend_opaque_texels.gltf", two_boxes_gltf("BLEND", "opaque_texels.png"));
    write("opaque_opaque_texels.gltf", two_boxes_gltf("OPAQUE", "opaque_texels.png"));
    write("blend_translucent_texels.gltf", two_boxes_gltf("BLEND", "translucent_texels.png"));
    start(kSize.x, kSize.y);
    struct Case {
        const char* name;
        const char* left;   // the mesh at the left, or null
        const char* right;  // at the right, or null
        u32 depthDrawn;     // instances of the depth-only draw
    } cases[] = {
        {"opaque", "opaque_opaque_texels.gltf", nullptr, 0},
        {"blend_opaque_texels_beside_translucent", "blend_opaque_texels.gltf", "blend_translucent_texels.gltf", 1},
        {"blend_translucent_texels", nullptr, "blend_translucent_texels.gltf", 0},
    };
    Image frames[3][2];  // per case, without and with MSAA
    uint2 overlap(0, 0), nearAlone(0, 0);  // pixels of the right mesh's near box: before the far one, and alone
    for (u32 c = 0; c < 3; ++c) {
        SCOPED_TRACE(cases[c].name);
        SceneAsset scene(*memory_globals::default_allocator());
        if (cases[c].left) scene.instanceArray.push_back(mesh_instance(1, "left", cases[c].left, float3(-1.2f, 0, 0)));
        if (cases[c].right)
            scene.instanceArray.push_back(mesh_instance(2, "right", cases[c].right, float3(1.6f, 0, 0)));
        scene.cameraArray.push_back(camera(kSize));
        scene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::MSAA4x));
        scene.lightArray.push_back(sun(float3(0.4f, -0.6f, -1.0f), 3.0f));
        load(scene, (std::string(cases[c].name) + ".json").c_str());
        set_mode(render_mode::kForward);
        const RenderingScene& gpu = renderer().gpu_scene();
        overlap = pixel_of(renderer().cameras().get_camera(0), float3(1.6f, 0.1f, -3.5f), kSize);
        nearAlone = pixel_of(renderer().cameras().get_camera(0), float3(1.0f, -0.5f, -3.5f), kSize);
        for (u32 k = 0; k < 2; ++k) {
            frames[c][k] = render(i32(k));
            ASSERT_FALSE(frames[c][k].empty());
            save_png(frames[c][k],
                     std::string("transparent_depth_") + cases[c].name + (k ? "_msaa4x" : "") + "_forward");
            EXPECT_EQ(gpu.transparent_depth_count(), cases[c].depthDrawn) << (k ? "4x MSAA" : "single-sampled");
        }
        unload();
    }
    // The left half: the opaque-textured mesh against its opaque twin, away
    // from the edges with MSAA (as in the test above).
    const Image& plain = frames[0][0];
    for (u32 k = 0; k < 2; ++k) {
        u32 off = 0, compared = 0;
        for (u32 y = 1; y + 1 < kSize.y; ++y)
            for (u32 x = 1; x + 1 < kSize.x / 2; ++x) {
                if (k == 1 && !away_from_edges(plain, x, y)) continue;
                ++compared;
                const u8* a = frames[1][k].at(x, y);
                const u8* b = frames[0][k].at(x, y);
                off += std::abs(int(a[0]) - b[0]) > 2 || std::abs(int(a[1]) - b[1]) > 2 ||
                       std::abs(int(a[2]) - b[2]) > 2;
            }
        std::printf("  opaque texels of a BLEND mesh against its OPAQUE twin%s: %u of %u pixels off by more than 2 "
                    "levels\n", k ? " with 4x MSAA" : "", off, compared);
        EXPECT_EQ(off, 0u) << (k ? "4x MSAA" : "single-sampled");
    }
    // The right half: the translucent mesh beside the hiding one is drawn as
    // it is alone, its far box showing through the near one where they meet.
    for (u32 k = 0; k < 2; ++k) {
        u32 off = 0;
        for (u32 y = 0; y < kSize.y; ++y)
            for (u32 x = kSize.x / 2 + 4; x < kSize.x; ++x) {
                const u8* a = frames[1][k].at(x, y);
                const u8* b = frames[2][k].at(x, y);
                off += a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
            }
        EXPECT_EQ(off, 0u) << "the translucent mesh beside the hiding one" << (k ? ", 4x MSAA" : "");
        const float3 both = linear_mean(frames[2][k], overlap.x, overlap.y, 1);
        const float3 front = linear_mean(frames[2][k], nearAlone.x, nearAlone.y, 1);
        EXPECT_GT(largest_difference(both, front), 0.02f)
            << "the far box shows through the near one" << (k ? ", 4x MSAA" : "") << ": " << both.x << " " << both.y
            << " " << both.z << " against " << front.x << " " << front.y << " " << front.z;
    }
    EXPECT_EQ(errors(), 0u);
}

// Two transparent deformable quads of opacity 0.6 driven by the caller, the
// red one 3 m ahead and the blue one 5 m ahead (their instances at the
// origin, the caller's vertices where they are): Forward blends them back to
// front whichever the scene file lists first, as it blends two static quads
// in their places.
TEST_F(TransparentForwardFrameTest, DeformablesBlendBackToFrontByWhereTheirTrianglesAre) {
    start(kSize.x, kSize.y);
    const f32 depths[2] = {-3.0f, -5.0f};
    const float3 colours[2] = {float3(0.9f, 0.05f, 0.05f), float3(0.05f, 0.05f, 0.9f)};
    const char* names[2] = {"near", "far"};
    // The caller's arrays: quad k's corners (counter-clockwise seen from the
    // camera), 1.6 wide, side by side in depth.
    std::vector<float3> positions;
    std::vector<float2> uvs;
    std::vector<u32> triangles;
    for (u32 k = 0; k < 2; ++k) {
        for (const float2 c : {float2(-1, -1), float2(1, -1), float2(1, 1), float2(-1, 1)}) {
            positions.push_back(float3(0.8f * c.x, 0.8f * c.y, depths[k]));
            uvs.push_back(float2(0.5f * c.x + 0.5f, 0.5f - 0.5f * c.y));
        }
        triangles.insert(triangles.end(), {0, 1, 2, 0, 2, 3});
    }
    auto quad = [&](u32 k, bool dynamic) {
        InstanceAsset q;
        if (dynamic) {
            q.uuid = 10 + k;
            q.name = string_cache_add(names[k], 0, 0, false);
            q.type = EInstanceType::DynamicMesh;
            q.data.dynamicMesh.numVertices = 4;
            q.data.dynamicMesh.numTriangles = 2;
        } else {
            q = primitive(10 + k, names[k], EPrimitiveType::Plane, float3(0, 0, depths[k]), float3(1.6f, 1, 1.6f),
                          colours[k]);
            q.rotation = quaternion(0.70710678f, 0.0f, 0.0f, 0.70710678f);
        }
        q.matOverride.albedoColor = float4(colours[k].x, colours[k].y, colours[k].z, 1.0f);
        q.matOverride.perceptualRoughness = 0.4f;
        q.matOverride.properties |= EMaterialProperty::AlbedoColor | EMaterialProperty::PerceptualRoughness;
        make_transparent(q, 0.6f);
        return q;
    };
    struct Case {
        const char* name;
        bool dynamic, nearFirst;
    } cases[] = {{"static", false, true}, {"deformable_near_first", true, true}, {"deformable_far_first", true, false}};
    Image frames[3];
    for (u32 c = 0; c < 3; ++c) {
        SCOPED_TRACE(cases[c].name);
        SceneAsset scene(*memory_globals::default_allocator());
        for (const u32 k : {cases[c].nearFirst ? 0u : 1u, cases[c].nearFirst ? 1u : 0u})
            scene.instanceArray.push_back(quad(k, cases[c].dynamic));
        scene.cameraArray.push_back(camera(kSize));
        scene.lightArray.push_back(sun(float3(0.3f, -0.5f, -1.0f), 3.0f));
        scene.lightArray[0].shadow = false;
        load(scene, (std::string(cases[c].name) + ".json").c_str());
        if (cases[c].dynamic) {
            ServerInteropBuffers shared;
            shared.deformPositions = upload(positions.data(), u32(positions.size() * sizeof(float3)));
            shared.deformUVs = upload(uvs.data(), u32(uvs.size() * sizeof(float2)));
            shared.deformTriangles = upload(triangles.data(), u32(triangles.size() * sizeof(u32)));
            shared.deformObjectCount = 2;
            shared.deformVertexCount = 8;
            shared.deformTriangleCount = 4;
            share(shared, {SceneReference{10, string_cache_add(names[0], 0, 0, false)},
                           SceneReference{11, string_cache_add(names[1], 0, 0, false)}});
        }
        set_mode(render_mode::kForward);
        frames[c] = render(0);
        ASSERT_FALSE(frames[c].empty());
        save_png(frames[c], std::string("transparent_order_") + cases[c].name + "_forward");
        unload();
        drop_uploads();
    }
    // Where the quads overlap: red over blue (red 0.6 of the light, blue 0.24).
    const uint2 centre(kSize.x / 2, kSize.y / 2);
    const float3 staticMix = linear_mean(frames[0], centre.x, centre.y, 3);
    EXPECT_GT(staticMix.x, 1.5f * staticMix.z) << "the near red quad over the far blue one";
    for (u32 c = 1; c < 3; ++c) {
        const float3 mix = linear_mean(frames[c], centre.x, centre.y, 3);
        EXPECT_LE(largest_difference(mix, staticMix), 0.01f)
            << cases[c].name << ": " << mix.x << " " << mix.y << " " << mix.z << ", static quads " << staticMix.x << " "
            << staticMix.y << " " << staticMix.z;
    }
    EXPECT_EQ(errors(), 0u);
}

// An opaque green sphere before a plane of alpha 0.8 before a red wall: on the
// ring of pixels along the sphere's edge, 4x MSAA comes nearer to the frame
// supersampled 2 x 2 than the frame without anti-aliasing does, and inside
// and outside the ring the three agree.
TEST_F(TransparentForwardFrameTest, MultisampledEdgesBeforeATransparentSurfaceAreNoWorseThanNone) {
    start(2 * kSize.x, 2 * kSize.y);
    SceneAsset scene(*memory_globals::default_allocator());
    auto facing = [](u64 uuid, const char* name, float3 at, f32 side, float3 albedo) {
        InstanceAsset p = primitive(uuid, name, EPrimitiveType::Plane, at, float3(side, 1, side), albedo);
        p.rotation = quaternion(0.70710678f, 0.0f, 0.0f, 0.70710678f);
        return p;
    };
    scene.instanceArray.push_back(facing(1, "wall", float3(0, 0, -8), 16.0f, float3(0.8f, 0.05f, 0.05f)));
    InstanceAsset glass = facing(2, "glass", float3(0, 0, -5), 8.0f, float3(0.9f, 0.9f, 0.9f));
    make_transparent(glass, 0.8f);
    scene.instanceArray.push_back(glass);
    const float3 centre(0.0f, 0.0f, -3.0f);
    const f32 radius = 0.8f;
    scene.instanceArray.push_back(primitive(3, "ball", EPrimitiveType::Sphere, centre, float3(radius, radius, radius),
                                            float3(0.05f, 0.8f, 0.05f)));
    scene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::MSAA4x));
    scene.cameraArray.push_back(camera(kSize));
    scene.cameraArray.push_back(camera(uint2(2 * kSize.x, 2 * kSize.y)));
    scene.lightArray.push_back(sun(float3(0.2f, -0.4f, -1.0f), 3.0f));
    load(scene);
    set_mode(render_mode::kForward);
    const char* names[3] = {"msaa4x", "no_aa", "supersampled"};
    Image frames[3];
    for (u32 c = 0; c < 3; ++c) {
        frames[c] = render(i32(c));
        ASSERT_FALSE(frames[c].empty());
        save_png(frames[c], std::string("transparent_edges_") + names[c] + "_forward");
    }
    // The linear colour of pixel (x, y): the 2 x 2 mean of the supersampled frame.
    auto colour = [&](u32 c, u32 x, u32 y) {
        if (c < 2) return linear_mean(frames[c], x, y, 0);
        float3 sum(0, 0, 0);
        for (u32 k = 0; k < 4; ++k) sum = sum + linear_mean(frames[2], 2 * x + (k & 1), 2 * y + (k >> 1), 0);
        return sum * 0.25f;
    };
    // The sphere's outline on the screen: its centre and its radius in pixels.
    const GpuCamera& view = renderer().cameras().get_camera(1);
    const float2 middle = screen_of(view, centre, kSize);
    const f32 apparent = screen_of(view, centre + float3(radius * 3.0f / std::sqrt(9.0f - radius * radius), 0, 0), kSize).x -
                         middle.x;
    f64 ring[2] = {0, 0}, away[2] = {0, 0};
    u32 ringPixels = 0, awayPixels = 0;
    for (u32 y = 0; y < kSize.y; ++y)
        for (u32 x = 0; x < kSize.x; ++x) {
            const f32 d = std::hypot(x + 0.5f - middle.x, y + 0.5f - middle.y) - apparent;
            const float3 reference = colour(2, x, y);
            const bool onRing = std::fabs(d) < 1.5f;
            for (u32 c = 0; c < 2; ++c) {
                const float3 e = colour(c, x, y) - reference;
                const f64 error = (std::fabs(e.x) + std::fabs(e.y) + std::fabs(e.z)) / 3.0;
                (onRing ? ring : away)[c] += error;
            }
            (onRing ? ringPixels : awayPixels) += 1;
        }
    for (u32 c = 0; c < 2; ++c) {
        ring[c] /= ringPixels;
        away[c] /= awayPixels;
    }
    std::printf("  mean error against 2 x 2 supersampling on the sphere's edge (%u pixels): %.4f with 4x MSAA, %.4f "
                "without anti-aliasing; elsewhere %.4f and %.4f\n",
                ringPixels, ring[0], ring[1], away[0], away[1]);
    EXPECT_GT(ringPixels, 50u);
    EXPECT_LT(ring[0], 0.75 * ring[1]) << "4x MSAA on the edge against none";
    EXPECT_LT(away[0], 0.01) << "4x MSAA away from the edge";
    EXPECT_LT(away[1], 0.01) << "no anti-aliasing away from the edge";
    EXPECT_EQ(errors(), 0u);
}

// With 4x MSAA the pixels along the edge of a textured quad show what their
// covered samples see. A green quad, its texture of 32 x 32 texels with alpha
// 0 in a band of 4 along its left edge (and, in turn, alpha rising from 0 at
// the left to 1 at the right; a band along the top; the left band on a
// "MASK" material, which alpha clipping draws opaque), read with the glTF
// default sampler, repeating and linear, in front of a red wall: each pixel
// that the band's edge crosses with its centre outside the quad against the
// mean of the 4 x 4 pixels of the frame rendered 4 times as large without
// anti-aliasing, which sample it where 4x MSAA does along either axis. The
// fragment ran at the pixel's centre, whose uv runs on past the edge and
// through the repeat into the opaque texels of the far side, which no covered
// sample sees: a line of the quad's green along the edge.
TEST_F(TransparentForwardFrameTest, MultisampledEdgesOfATexturedSurfaceShowWhatTheirSamplesSee) {
    constexpr u32 kSide = 64, kTexels = 32;
    start(4 * kSide, 4 * kSide);
    const struct {
        const char* name;
        const char* alphaMode;
        bool top;   // the band along the top (v), else along the left (u)
        bool ramp;  // alpha rising from left to right instead of a band
        f32 turn;   // about y, its left edge towards the camera (radians)
        float3 at;  // where its left and top edges cross pixels past their centres
    } cases[] = {
        {"band_left", "BLEND", false, false, 0.0f, float3(0.03f, 0.02f, -3.0f)},
        {"ramp", "BLEND", false, true, 0.0f, float3(0.03f, 0.02f, -3.0f)},
        {"band_top", "BLEND", true, false, 0.0f, float3(0.03f, 0.02f, -3.0f)},
        {"band_left_clipped", "MASK", false, false, 0.0f, float3(0.03f, 0.02f, -3.0f)},
        {"band_left_turned", "BLEND", false, false, 0.6f, float3(0.053f, 0.02f, -3.0f)},
    };
    auto srgb_level = [](f64 linear) {
        const f64 v = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
        return v * 255.0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> texels(kTexels * kTexels * 4);
        for (u32 y = 0; y < kTexels; ++y)
            for (u32 x = 0; x < kTexels; ++x) {
                u8* t = &texels[(y * kTexels + x) * 4];
                const u32 across = c.top ? y : x;
                t[0] = 40, t[1] = 200, t[2] = 60;
                t[3] = c.ramp ? u8(x * 255 / (kTexels - 1)) : across < 4 ? 0 : 255;
            }
        const std::string image = std::string(c.name) + ".png";
        ASSERT_TRUE(stbi_write_png((mDir.path() + "/" + image).c_str(), kTexels, kTexels, 4, texels.data(), kTexels * 4));
        write("pane.gltf", textured_quad_gltf(c.alphaMode, image));
        SceneAsset scene(*memory_globals::default_allocator());
        InstanceAsset wall = primitive(1, "wall", EPrimitiveType::Plane, float3(0, 0, -6), float3(20, 1, 20),
                                       float3(0.8f, 0.1f, 0.1f));
        wall.rotation = quaternion(0.70710678f, 0.0f, 0.0f, 0.70710678f);
        scene.instanceArray.push_back(wall);
        InstanceAsset pane = mesh_instance(2, "pane", "pane.gltf", c.at);
        pane.rotation = quaternion(0.0f, std::sin(0.5f * c.turn), 0.0f, std::cos(0.5f * c.turn));
        scene.instanceArray.push_back(pane);
        scene.cameraArray.push_back(camera(uint2(kSide, kSide), float3(0, 0, 0), quaternion(0, 0, 0, 1),
                                           EAntiAliasing::MSAA4x));
        scene.cameraArray.push_back(camera(uint2(4 * kSide, 4 * kSide)));
        // Lit so that no channel reaches 255: the resolve averages the
        // samples before they are clipped, the comparison after.
        scene.lightArray.push_back(sun(float3(0.1f, -0.2f, -1.0f), 1.5f));
        load(scene, (std::string(c.name) + ".json").c_str());
        set_mode(render_mode::kForward);
        const Image msaa = render(0), large = render(1);
        ASSERT_FALSE(msaa.empty());
        ASSERT_FALSE(large.empty());
        save_png(msaa, std::string("textured_edge_") + c.name + "_msaa4x_forward");
        save_png(large, std::string("textured_edge_") + c.name + "_4x_size_forward");
        // The edge's pixels: the column (or row) that it crosses past the
        // pixels' centres, which lie outside the quad, along the middle of
        // the quad's side.
        const GpuCamera& view = renderer().cameras().get_camera(0);
        auto corner = [&](f32 x, f32 y) {
            const float3 p = float3(x * std::cos(c.turn), y, -x * std::sin(c.turn));
            return screen_of(view, c.at + p, uint2(kSide, kSide));
        };
        const float2 lo = corner(-0.8f, 0.8f), hi = corner(0.8f, -0.8f);
        const f32 edge = c.top ? lo.y : lo.x;
        ASSERT_GT(edge - std::floor(edge), 0.5f) << "the edge passes its pixels' centres";
        const u32 across = u32(edge), from = u32(c.top ? lo.x : lo.y) + 4, to = u32(c.top ? hi.x : hi.y) - 4;
        f64 worst = 0.0, worstWall = 0.0, worstSamples = 0.0;
        const u8* wallPixel = msaa.at(2, 2);
        for (u32 along = from; along < to; ++along) {
            const u32 x = c.top ? along : across, y = c.top ? across : along;
            for (u32 channel = 0; channel < 3; ++channel) {
                f64 mean = 0.0;
                for (u32 k = 0; k < 16; ++k)
                    mean += srgb_byte_to_linear(large.at(4 * x + k % 4, 4 * y + k / 4)[channel]);
                const f64 samples = srgb_level(mean / 16.0), shown = msaa.at(x, y)[channel];
                if (std::fabs(shown - samples) > worst) {
                    worst = std::fabs(shown - samples);
                    worstWall = std::fabs(shown - wallPixel[channel]);
                    worstSamples = std::fabs(samples - wallPixel[channel]);
                }
            }
        }
        std::printf("  %s: the edge's pixels are at most %.1f levels off what their samples see (there %.0f off the "
                    "wall, the samples %.0f)\n",
                    c.name, worst, worstWall, worstSamples);
        EXPECT_LE(worst, 6.0);
        unload();
    }
    EXPECT_EQ(errors(), 0u);
}

// With multisampling a transparent surface lies over the light fields as it
// does without: a red splat behind a blue plane of alpha 0.5 shows through it
// alike in both frames, away from the plane's edges.
TEST_F(TransparentForwardFrameTest, MultisampledTransparentSurfacesLieOverTheLightFields) {
    // At (0, 0, -6): splat files are z-up, their (x, y, z) the engine's (y, z, x).
    PlySplat splat{{-6.0, 0.0, 0.0}, {1.77, -1.77, -1.77}, {}, 4.6, {-0.7, -0.7, -0.7}, {1.0, 0.0, 0.0, 0.0}};
    PlyFileLayout ply;
    ply.properties = splat_properties(0);
    ply.rows.push_back(splat.row());
    write("splat.ply", ply_file(ply));
    start(kSize.x, kSize.y);
    SceneAsset scene(*memory_globals::default_allocator());
    InstanceAsset wall = primitive(1, "wall", EPrimitiveType::Plane, float3(0, 0, -9), float3(16, 1, 16),
                                   float3(0.5f, 0.5f, 0.5f));
    wall.rotation = quaternion(0.70710678f, 0.0f, 0.0f, 0.70710678f);
    scene.instanceArray.push_back(wall);
    InstanceAsset glass = primitive(2, "glass", EPrimitiveType::Plane, float3(0, 0, -4), float3(4, 1, 4),
                                    float3(0.1f, 0.2f, 0.9f));
    glass.rotation = wall.rotation;
    make_transparent(glass, 0.5f);
    scene.instanceArray.push_back(glass);
    LightFieldAsset field;
    field.uuid = 40;
    field.uri = string_cache_add("splat.ply", 0, 0, false);
    field.type = ELightFieldType::GaussianField;
    scene.lightFieldArray.push_back(field);
    scene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::MSAA4x));
    scene.cameraArray.push_back(camera(kSize));
    scene.lightArray.push_back(sun(float3(0.2f, -0.4f, -1.0f), 3.0f));
    scene.lightArray[0].shadow = false;
    load(scene);
    set_mode(render_mode::kForward);
    const Image msaa = render(0), single = render(1);
    ASSERT_FALSE(msaa.empty());
    ASSERT_FALSE(single.empty());
    save_png(msaa, "transparent_over_splat_msaa4x_forward");
    save_png(single, "transparent_over_splat_no_aa_forward");
    const uint2 centre(kSize.x / 2, kSize.y / 2);
    const uint2 aside = pixel_of(renderer().cameras().get_camera(1), float3(1.2f, -1.0f, -4.0f), kSize);
    for (const Image* frame : {&single, &msaa}) {
        const float3 splatThrough = linear_mean(*frame, centre.x, centre.y, 2);
        const float3 glassAlone = linear_mean(*frame, aside.x, aside.y, 2);
        EXPECT_GT(splatThrough.x, glassAlone.x + 0.05f) << "the splat shows through the glass";
    }
    for (const uint2 p : {centre, aside}) {
        const float3 a = linear_mean(msaa, p.x, p.y, 2), b = linear_mean(single, p.x, p.y, 2);
        EXPECT_LE(largest_difference(a, b), 0.01f)
            << "at " << p.x << ", " << p.y << ": " << a.x << " " << a.y << " " << a.z << " against " << b.x << " " << b.y
            << " " << b.z;
    }
    EXPECT_EQ(errors(), 0u);
}

// The transparent draw's short ways give the frames of its full ways: a list
// of few runs is ordered by sorting the runs' keys and laying their instances
// out after them, which gives the frame that sorting every instance gives,
// ties included; and without double-sided transparent instances the back
// faces are culled, which gives the frame of drawing them and leaving their
// fragments out. Transparent spheres (several meshlets each) of alpha 0.4,
// two pairs of them at one centre (equal keys, drawn in the scene file's
// order, the later one over the earlier), the rest before and behind them,
// with and without multisampling.
TEST_F(TransparentForwardFrameTest, OrderingByRunsAndCullingGiveTheFramesOfTheFullDraw) {
    start(kSize.x, kSize.y);
    SceneAsset scene(*memory_globals::default_allocator());
    struct Ball {
        float3 at;
        f32 radius;
        float3 colour;
    } balls[] = {
        {float3(-0.8f, 0.0f, -5.0f), 0.9f, float3(0.9f, 0.1f, 0.1f)},  // the pair at the left: red, then blue over it
        {float3(-0.8f, 0.0f, -5.0f), 0.9f, float3(0.1f, 0.1f, 0.9f)},
        {float3(0.9f, 0.2f, -5.5f), 1.0f, float3(0.1f, 0.9f, 0.1f)},   // at the right: green, then a smaller yellow
        {float3(0.9f, 0.2f, -5.5f), 0.7f, float3(0.9f, 0.9f, 0.1f)},
        {float3(0.0f, -0.3f, -3.5f), 0.5f, float3(0.9f, 0.9f, 0.9f)},  // before both pairs
        {float3(0.2f, 0.5f, -8.0f), 2.5f, float3(0.1f, 0.8f, 0.8f)},   // behind them
    };
    for (u32 b = 0; b < 6; ++b) {
        InstanceAsset ball = primitive(20 + b, "ball", EPrimitiveType::Sphere, balls[b].at,
                                       float3(balls[b].radius, balls[b].radius, balls[b].radius), balls[b].colour);
        make_transparent(ball, 0.4f);
        scene.instanceArray.push_back(ball);
    }
    scene.cameraArray.push_back(camera(kSize));
    scene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::MSAA4x));
    scene.lightArray.push_back(sun(float3(0.3f, -0.5f, -1.0f), 3.0f));
    scene.lightArray[0].shadow = false;
    load(scene);
    set_mode(render_mode::kForward);
    const RenderingScene& gpu = renderer().gpu_scene();
    ASSERT_EQ(gpu.transparent_run_count(), 6u);
    EXPECT_GT(gpu.transparent_instance_count(), 12u) << "several meshlets a sphere";
    EXPECT_FALSE(gpu.transparent_double_sided());
    ForwardPass& forward = renderer().frame_renderer().mForward;
    const uint2 leftPair = pixel_of(renderer().cameras().get_camera(0), float3(-0.8f, 0.0f, -4.1f), kSize);
    const struct {
        const char* name;
        bool byRuns, cull;
    } ways[3] = {{"by_runs", true, true}, {"every_instance", false, true}, {"back_faces_drawn", true, false}};
    Image frames[3][2];  // per way, without and with MSAA
    for (u32 w = 0; w < 3; ++w) {
        forward.mOrderByRuns = ways[w].byRuns;
        forward.mCullSingleSided = ways[w].cull;
        for (u32 k = 0; k < 2; ++k) {
            frames[w][k] = render(i32(k));
            ASSERT_FALSE(frames[w][k].empty());
            save_png(frames[w][k], std::string("transparent_ways_") + ways[w].name + (k ? "_msaa4x" : "") + "_forward");
        }
    }
    forward.mOrderByRuns = forward.mCullSingleSided = true;
    for (u32 k = 0; k < 2; ++k) {
        for (u32 w = 1; w < 3; ++w) {
            const u32 differing = pixels_differing(frames[0][k], frames[w][k], 0);
            std::printf("  by runs and culled against %s%s: %u pixels differ\n", ways[w].name,
                        k ? " with 4x MSAA" : "", differing);
            EXPECT_EQ(differing, 0u) << ways[w].name << (k ? ", 4x MSAA" : "");
        }
        // Equal keys keep the file's order: the blue ball over the red one.
        const float3 pair = linear_mean(frames[0][k], leftPair.x, leftPair.y, 1);
        EXPECT_GT(pair.z, pair.x) << "the later of two balls at one centre lies over the earlier" << (k ? ", MSAA" : "");
    }
    EXPECT_EQ(errors(), 0u);
}

// Many transparent instances (more than one partition of the GPU radix sort)
// are drawn back to front whatever order the scene file lists them in: a
// tower of 4000 plates of alpha 0.1 in three colours, listed shuffled, shows
// what it shows listed from the farthest to the nearest.
TEST_F(TransparentForwardFrameTest, ThousandsOfTransparentInstancesBlendBackToFrontInAnyFileOrder) {
    constexpr u32 kPlates = 4000;
    start(kSize.x, kSize.y);
    const float3 colours[3] = {float3(0.9f, 0.05f, 0.05f), float3(0.05f, 0.9f, 0.05f), float3(0.05f, 0.05f, 0.9f)};
    std::vector<u32> shuffled(kPlates);
    for (u32 k = 0; k < kPlates; ++k) shuffled[k] = k;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(50));
    Image frames[2];
    for (u32 c = 0; c < 2; ++c) {
        SceneAsset scene(*memory_globals::default_allocator());
        for (u32 n = 0; n < kPlates; ++n) {
            // Plate k stands k-th from the camera; listed far to near, or shuffled.
            const u32 k = c == 0 ? kPlates - 1 - n : shuffled[n];
            const f32 depth = 2.0f + 10.0f * f32(k) / kPlates;
            InstanceAsset plate = primitive(100 + n, "plate", EPrimitiveType::Plane, float3(0, 0, -depth),
                                            float3(0.3f * depth, 1, 0.3f * depth), colours[k % 3]);
            plate.rotation = quaternion(0.70710678f, 0.0f, 0.0f, 0.70710678f);
            make_transparent(plate, 0.1f);
            scene.instanceArray.push_back(plate);
        }
        scene.cameraArray.push_back(camera(kSize));
        scene.lightArray.push_back(sun(float3(0.2f, -0.3f, -1.0f), 3.0f));
        scene.lightArray[0].shadow = false;
        const std::string name = c == 0 ? "far_to_near" : "shuffled";
        load(scene, (name + ".json").c_str());
        set_mode(render_mode::kForward);
        frames[c] = render(0);
        ASSERT_FALSE(frames[c].empty());
        save_png(frames[c], "transparent_tower_" + name + "_forward");
        unload();
    }
    std::printf("  4000 plates listed shuffled against far to near: mean difference %.3f, largest %u\n",
                mean_abs_difference(frames[1], frames[0]), max_abs_difference(frames[1], frames[0]));
    EXPECT_LE(max_abs_difference(frames[1], frames[0]), 1u);
    // The nearest plate (red) shows most.
    const float3 centre = linear_mean(frames[0], kSize.x / 2, kSize.y / 2, 2);
    EXPECT_GT(centre.x, centre.y);
    EXPECT_GT(centre.x, centre.z);
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
