// Meshes at any scale: a mesh renders the same whatever unit it is modelled
// in (a sphere of radius 1 mm modelled in metres and scaled up by its
// instance is the 1 m sphere, smooth), and an instance scaled thin is the
// shape its matrix makes of its mesh (a box 1e7 deep at scale (1, 1, 1e-7)
// is a unit cube; a rod 0.2 mm thick and 1 km long is drawn; a sphere
// 1e-30 thin is the flat one). Only a scale component that is zero is
// changed, to a thickness judged against the instance's own size; a scale
// that carries the mesh beyond what the raster draws leaves the instance out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "assetdb/asset_db.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "frame_image_support.h"
#include "gltf_writer.h"
#include "rendering/mesh_bounds.h"

namespace {

using namespace scene_parts;

constexpr uint2 kSize(96, 64);

// An OBJ file of positions and triangles only (the importer makes the
// normals), each triangle wound counter-clockwise seen from outside (from
// away from the origin). Positions are given as the engine sees them: the
// importer turns a file's (x, y, z) into (-z, y, x).
struct ObjWriter {
    std::string text;
    u32 vertices = 0;

    u32 vertex(float3 p) {
        char line[128];
        std::snprintf(line, sizeof(line), "v %.9g %.9g %.9g\n", double(p.z), double(p.y), double(-p.x));
        text += line;
        return ++vertices;  // 1-based
    }
    void triangle(u32 a, u32 b, u32 c, const std::vector<float3>& p) {
        const float3 n = float3_cross(p[b - 1] - p[a - 1], p[c - 1] - p[a - 1]);
        const float3 centre = (p[a - 1] + p[b - 1] + p[c - 1]) * (1.0f / 3.0f);
        if (float3_dot(n, centre) < 0.0f) std::swap(b, c);
        text += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n";
    }
};

// A sphere of radius r around the origin: shared vertices, so that its
// normals come out smooth.
std::string obj_sphere(float r, u32 segments, u32 rings) {
    ObjWriter w;
    std::vector<float3> p;
    auto add = [&](float3 v) {
        p.push_back(v);
        return w.vertex(v);
    };
    const float pi = 3.14159265f;
    const u32 north = add(float3(0, r, 0));
    for (u32 j = 1; j < rings; ++j)
        for (u32 i = 0; i < segments; ++i) {
            const float theta = pi * float(j) / float(rings), phi = 2.0f * pi * float(i) / float(segments);
            add(float3(r * std::sin(theta) * std::cos(phi), r * std::cos(theta), r * std::sin(theta) * std::sin(phi)));
        }
    const u32 south = add(float3(0, -r, 0));
    auto ring = [&](u32 j, u32 i) { return north + 1 + (j - 1) * segments + i % segments; };
    for (u32 i = 0; i < segments; ++i) {
        w.triangle(north, ring(1, i), ring(1, i + 1), p);
        w.triangle(south, ring(rings - 1, i), ring(rings - 1, i + 1), p);
        for (u32 j = 1; j + 1 < rings; ++j) {
            w.triangle(ring(j, i), ring(j + 1, i), ring(j + 1, i + 1), p);
            w.triangle(ring(j, i), ring(j + 1, i + 1), ring(j, i + 1), p);
        }
    }
    return w.text;
}

// A box of these half sizes around the origin, four corners per face, so that
// each face keeps its own normal.
std::string obj_box(float3 half) {
    ObjWriter w;
    std::vector<float3> p;
    const float3 axes[3] = {float3(1, 0, 0), float3(0, 1, 0), float3(0, 0, 1)};
    for (u32 a = 0; a < 3; ++a)
        for (const float side : {1.0f, -1.0f}) {
            const float3 n = axes[a] * side, u = axes[(a + 1) % 3], v = axes[(a + 2) % 3];
            u32 corner[4];
            u32 k = 0;
            for (const float2 c : {float2(-1, -1), float2(1, -1), float2(1, 1), float2(-1, 1)}) {
                const float3 q = (n + u * c.x + v * c.y) * half;
                p.push_back(q);
                corner[k++] = w.vertex(q);
            }
            w.triangle(corner[0], corner[1], corner[2], p);
            w.triangle(corner[0], corner[2], corner[3], p);
        }
    return w.text;
}

// A glTF box of side 1 about its node's origin, double-sided (or not), with
// its top face red, its bottom face blue and its sides grey (vertex colours);
// the top's triangles come before the bottom's. `node` holds the members of its
// node's transform ("scale", "matrix"); with `parent`, a parent node with
// those members lies over it. Flattened, its top and bottom meet at one
// depth, and the drawing order (the raster keeps the later of two fragments
// at one depth) or the traversal (a ray keeps the first triangle it meets at
// one distance) chose the face shown. An alpha mode other than "OPAQUE"
// gives the vertex colours an alpha: with "MASK" (a cut-off of 0.5) 0 along
// one edge of the top and 1 along the other, which clips half of it; with
// "BLEND" 0.5 everywhere.
std::string two_faced_box(const std::string& node, const std::string& parent, bool doubleSided,
                          const std::string& alphaMode = "OPAQUE") {
    std::vector<float> positions, normals, colours;
    std::vector<u16> indices;
    const float3 axes[3] = {float3(0, 1, 0), float3(0, 0, 1), float3(1, 0, 0)};
    for (u32 a = 0; a < 3; ++a)
        for (const f32 side : {1.0f, -1.0f}) {
            const float3 n = axes[a] * side;
            const float3 u = axes[(a + 1) % 3] * side, v = axes[(a + 2) % 3];  // u x v = n
            const float3 colour = a != 0 ? float3(0.6f, 0.6f, 0.6f) : side > 0 ? float3(1, 0, 0) : float3(0, 0, 1);
            const u16 base = u16(positions.size() / 3);
            for (const float2 c : {float2(-1, -1), float2(1, -1), float2(1, 1), float2(-1, 1)}) {
                const float3 p = (n + u * c.x + v * c.y) * 0.5f;
                positions.insert(positions.end(), {p.x, p.y, p.z});
                normals.insert(normals.end(), {n.x, n.y, n.z});
                colours.insert(colours.end(), {colour.x, colour.y, colour.z});
                if (alphaMode == "MASK") colours.push_back(a == 0 && side > 0 && c.x < 0 ? 0.0f : 1.0f);
                if (alphaMode == "BLEND") colours.push_back(0.5f);
            }
            indices.insert(indices.end(), {base, u16(base + 1), u16(base + 2), base, u16(base + 2), u16(base + 3)});
        }
    GltfWriter w;
    const int position = w.add_data(positions, kGltfFloat, positions.size() / 3, "VEC3");
    const int normal = w.add_data(normals, kGltfFloat, normals.size() / 3, "VEC3");
    const bool alpha = alphaMode != "OPAQUE";
    const int colour = w.add_data(colours, kGltfFloat, colours.size() / (alpha ? 4 : 3), alpha ? "VEC4" : "VEC3");
    const int index = w.add_data(indices, kGltfU16, indices.size(), "SCALAR");
    w.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(position) +
                       ",\"NORMAL\":" + std::to_string(normal) + ",\"COLOR_0\":" + std::to_string(colour) +
                       "},\"indices\":" + std::to_string(index) + ",\"material\":0}]}");
    w.materials.push_back(std::string("{\"name\":\"faces\",\"doubleSided\":") + (doubleSided ? "true" : "false") +
                          ",\"alphaMode\":\"" + alphaMode +
                          "\",\"pbrMetallicRoughness\":{\"metallicFactor\":0,\"roughnessFactor\":0.7}}");
    if (parent.empty()) {
        w.nodes.push_back("{\"mesh\":0" + std::string(node.empty() ? "" : ",") + node + "}");
    } else {
        w.nodes.push_back("{\"children\":[1]," + parent + "}");
        w.nodes.push_back("{\"mesh\":0," + node + "}");
    }
    w.scenes.push_back("{\"nodes\":[0]}");
    return w.json();
}

// A camera at `from` looking at `to` (no roll). A camera's rotation turns
// the world into its view: a positive turn about +x looks down, one about +y
// looks right.
CameraAsset camera_at(float3 from, float3 to, float nearPlane = 0.1f) {
    const float3 d = float3_normalize(to - from);
    const float right = std::atan2(d.x, -d.z), down = -std::asin(d.y);
    const quaternion q = quaternion_mul(quaternion_from_axis_angle(float3(1, 0, 0), down),
                                        quaternion_from_axis_angle(float3(0, 1, 0), right));
    CameraAsset c = camera(kSize, from, q);
    c.nearPlane = nearPlane;
    return c;
}

class MeshScaleFrameTest : public FrameImageTest {
protected:
    // A floor, a sun, the camera and one mesh instance of `file` at `position`
    // scaled by `scale`, clay coloured; its frames in the modes that shade and
    // the view of the shading normal, saved as "mesh_scale_<name>_<view>", and
    // where a ray from the camera to `target` meets it.
    std::vector<Image> frames(const std::string& name, const char* file, float3 position, float3 scale,
                              const CameraAsset& view, float3 target, float3& hit) {
        SceneAsset scene(*memory_globals::default_allocator());
        scene.instanceArray.push_back(
            primitive(1, "floor", EPrimitiveType::Plane, float3(0, 0, 0), float3(40, 1, 40), float3(0.6f, 0.6f, 0.6f)));
        InstanceAsset mesh = mesh_instance(2, "mesh", file, position);
        mesh.scale = scale;
        mesh.matOverride.albedoColor = float4(0.8f, 0.5f, 0.3f, 1.0f);
        mesh.matOverride.perceptualRoughness = 0.4f;
        mesh.matOverride.properties = EMaterialProperty::AlbedoColor | EMaterialProperty::PerceptualRoughness;
        scene.instanceArray.push_back(mesh);
        scene.cameraArray.push_back(view);
        scene.lightArray.push_back(sun(float3(-0.4f, -0.8f, -0.5f), 3.0f));
        load(scene, (name + ".json").c_str());
        std::vector<Image> out = render_views(kShadedAndNormalViews, "mesh_scale_" + name);
        SceneReference reference{};
        hit = float3(0, 0, 0);
        EXPECT_TRUE(mServer->trace_ray(view.position, float3_normalize(target - view.position), float2(0, 1000), hit,
                                       reference))
            << name;
        unload();
        return out;
    }

    // A sphere of radius 0.5 (an OBJ file) about (0, 0.5, 0) scaled by
    // `scale`, seen from above and aside: frames() of it, the ray aimed at
    // its centre.
    std::vector<Image> sphere_frames(const std::string& name, float3 scale, float3& hit) {
        write("sphere.obj", obj_sphere(0.5f, 24, 12));
        const float3 at(0, 0.5f, 0);
        return frames(name, "sphere.obj", at, scale, camera_at(float3(0.6f, 1.6f, 1.3f), at), at, hit);
    }
};

// The frames of an instance against its twin's, view by view: the same
// surface, alike to rounding. A faceted sphere, or a box of another depth,
// puts a percent or more of the pixels off by more than 12 levels.
void expect_alike(const std::vector<Image>& shown, const std::vector<Image>& twin, const std::string& what) {
    expect_frames_alike(shown, twin, kShadedAndNormalViews, 0.1, 12, 2, what);
}

// An OBJ sphere of radius 1 mm modelled in metres, scaled up 1000 times by
// its instance, against the sphere of radius 1 m: its triangles, 0.4 mm
// across, are no less triangles for being small.
TEST_F(MeshScaleFrameTest, AMeshRendersTheSameWhateverUnitItIsModelledIn) {
    start(kSize.x, kSize.y);
    write("metres.obj", obj_sphere(1.0f, 24, 12));
    write("millimetres.obj", obj_sphere(1e-3f, 24, 12));
    const CameraAsset view = camera_at(float3(0.5f, 1.8f, 3.2f), float3(0, 1, 0));
    float3 twinHit, smallHit;
    const std::vector<Image> twin = frames("sphere_1m", "metres.obj", float3(0, 1, 0), float3(1, 1, 1), view,
                                           float3(0, 1, 0), twinHit);
    const std::vector<Image> small = frames("sphere_1mm", "millimetres.obj", float3(0, 1, 0),
                                            float3(1000, 1000, 1000), view, float3(0, 1, 0), smallHit);
    expect_alike(small, twin, "the 1 mm sphere");
    EXPECT_LT(float3_length(smallHit - twinHit), 1e-4f);
    EXPECT_EQ(errors(), 0u);
}

// Thin instances of boxes against their twins of the same shape at unit
// scale, in every view and for a ray from the camera:
//   - a box 1e7 deep at scale (1, 1, 1e-7) and one 1e7 wide at (1e-7, 1e-7, 1)
//     are unit cubes;
//   - a unit cube at (2e-4, 1000, 2e-4) is the rod 0.2 mm thick and 1 km long
//     that a mesh of that size is, seen from 1.5 mm away;
//   - flattened, the deep box at (1, 1, 0) is as flat as a unit cube at
//     (1, 1, 0): its thickness judged by its size across, not its depth.
TEST_F(MeshScaleFrameTest, AThinInstanceIsTheShapeItsMatrixMakesOfItsMesh) {
    start(kSize.x, kSize.y);
    write("cube.obj", obj_box(float3(0.5f, 0.5f, 0.5f)));
    write("deep.obj", obj_box(float3(0.5f, 0.5f, 5e6f)));
    write("wide.obj", obj_box(float3(5e6f, 5e6f, 0.5f)));
    write("rod.obj", obj_box(float3(1e-4f, 500.0f, 1e-4f)));
    const float3 boxAt(0, 0.5f, 0);
    const CameraAsset boxView = camera_at(float3(1.6f, 1.7f, 2.4f), boxAt);
    const CameraAsset rodView = camera_at(float3(0, 0.3f, 1.5e-3f), float3(0, 0.3f, 0), 1e-4f);
    const CameraAsset flatView = camera_at(float3(1.2f, 1.4f, 1.6f), float3(0, 0.5f, 0));
    struct Case {
        const char* name;
        const char* twinFile;
        float3 twinScale;
        const char* file;
        float3 scale;
        const CameraAsset& view;
        float3 target;
    };
    const Case cases[] = {
        {"deep", "cube.obj", float3(1, 1, 1), "deep.obj", float3(1, 1, 1e-7f), boxView, boxAt},
        {"wide", "cube.obj", float3(1, 1, 1), "wide.obj", float3(1e-7f, 1e-7f, 1), boxView, boxAt},
        {"rod", "rod.obj", float3(1, 1, 1), "cube.obj", float3(2e-4f, 1000, 2e-4f), rodView, float3(0, 0.3f, 0)},
        {"deep_flattened", "cube.obj", float3(1, 1, 0), "deep.obj", float3(1, 1, 0), flatView, float3(0, 0.5f, 0)},
    };
    for (const Case& c : cases) {
        float3 twinHit, hit;
        const std::vector<Image> twin =
            frames(std::string(c.name) + "_twin", c.twinFile, boxAt, c.twinScale, c.view, c.target, twinHit);
        const std::vector<Image> thin = frames(c.name, c.file, boxAt, c.scale, c.view, c.target, hit);
        expect_alike(thin, twin, c.name);
        EXPECT_LT(float3_length(hit - twinHit), 1e-5f * (1.0f + float3_length(twinHit))) << c.name;
    }
    // Nothing was left out.
    EXPECT_TRUE(mCapture.logger().lines_with(LogLevel::Warning, "Scene Instance").empty());
    EXPECT_EQ(errors(), 0u);
}

// An instance scaled as thin as a float allows (1e-30 on one axis, whose
// matrix still has an inverse) is the flat instance that a zero component
// makes, in every view and for a ray: a sphere flattened along y, and along
// x. The inverse transpose turned its normals into vectors of about 1e30,
// whose squared length overflowed: the views showed the view direction as
// its normal.
TEST_F(MeshScaleFrameTest, AnInstanceScaledAsThinAsAFloatAllowsIsTheFlatInstance) {
    start(kSize.x, kSize.y);
    const struct {
        const char* name;
        float3 thin, flat;
    } cases[] = {
        {"y", float3(1, 1e-30f, 1), float3(1, 0, 1)},
        {"x", float3(1e-30f, 1, 1), float3(0, 1, 1)},
    };
    for (const auto& c : cases) {
        float3 flatHit, thinHit;
        const std::vector<Image> flat = sphere_frames(std::string("slab_flat_") + c.name, c.flat, flatHit);
        const std::vector<Image> thin = sphere_frames(std::string("slab_thin_") + c.name, c.thin, thinHit);
        expect_alike(thin, flat, std::string("thin along ") + c.name);
        EXPECT_LT(float3_length(thinHit - flatHit), 1e-4f) << c.name;
    }
    EXPECT_EQ(errors(), 0u);
}

// A flat double-sided box shows the face turned towards the viewer in every
// mode, as its thin twin does: two boxes with a red top and a blue bottom
// (two_faced_box), one turned 50 degrees about x towards the camera, which
// sees its top, the other turned away, which shows its bottom, flattened
//   - by the instance's scale (1.5, 0, 1.5), mirrored (-1.5, 0, 1.5) or as thin
//     as a float allows (1.5, 1e-30, 1.5): a zero is raised to 2^-20 of the
//     box's size, less than a depth target tells apart at 2.6 m;
//   - by the glTF node: a scale of (-1, 0, 1) (a mirror and a zero, which
//     mirrors as (-1, 1e-3, 1) does), (1, 0, 1), a matrix with a zero column,
//     a flat parent over a turned child: its top and bottom then lie in one
//     plane;
// each against its twin of thickness 1e-3 in place of the zero, pixel by
// pixel: none shows the other face's colour, and none but a few on the edges
// shows neither face where the twin shows one. The order of the faces'
// triangles chose which face a mode showed. Single-sided, the mirroring node's
// box shows the face whose front its winding turns to the camera, which needs
// the winding reversed as its twin's is. With half of its top clipped ("MASK",
// flattened by the instance and by the node), the bottom shows through the
// clipped half as on the twin: back faces left out of the raster would leave
// a hole there.
TEST_F(MeshScaleFrameTest, AFlatBoxShowsTheFaceTurnedTowardsTheViewer) {
    start(kSize.x, kSize.y);
    const FrameView views[] = {kShadedAndNormalViews[0], kShadedAndNormalViews[1], kShadedAndNormalViews[2]};
    const std::string turned = "\"rotation\":[0.3,0.2,0.1,0.927362]";
    const struct {
        const char* name;
        float3 scale, twinScale;  // the instances'
        std::string node, twinNode, parent, twinParent;
        bool doubleSided = true;
        const char* alphaMode = "OPAQUE";
    } cases[] = {
        {"instance", float3(1.5f, 0, 1.5f), float3(1.5f, 1e-3f, 1.5f), "", "", "", ""},
        {"instance_mirrored", float3(-1.5f, 0, 1.5f), float3(-1.5f, 1e-3f, 1.5f), "", "", "", ""},
        {"instance_1e-30", float3(1.5f, 1e-30f, 1.5f), float3(1.5f, 1e-3f, 1.5f), "", "", "", ""},
        {"node_mirrored", float3(1.5f, 1, 1.5f), float3(1.5f, 1, 1.5f), "\"scale\":[-1,0,1]", "\"scale\":[-1,0.001,1]",
         "", ""},
        {"node", float3(1.5f, 1, 1.5f), float3(1.5f, 1, 1.5f), "\"scale\":[1,0,1]", "\"scale\":[1,0.001,1]", "", ""},
        {"node_matrix", float3(1.5f, 1, 1.5f), float3(1.5f, 1, 1.5f), "\"matrix\":[1,0,0,0,0,0,0,0,0,0,1,0,0,0,0,1]",
         "\"matrix\":[1,0,0,0,0,0.001,0,0,0,0,1,0,0,0,0,1]", "", ""},
        {"flat_parent", float3(1.5f, 1, 1.5f), float3(1.5f, 1, 1.5f), turned, turned, "\"scale\":[1,0,1]",
         "\"scale\":[1,0.001,1]"},
        {"instance_single_sided", float3(1.5f, 0, 1.5f), float3(1.5f, 1e-3f, 1.5f), "", "", "", "", false},
        {"node_mirrored_single_sided", float3(1.5f, 1, 1.5f), float3(1.5f, 1, 1.5f), "\"scale\":[-1,0,1]",
         "\"scale\":[-1,0.001,1]", "", "", false},
        {"instance_clipped", float3(1.5f, 0, 1.5f), float3(1.5f, 1e-3f, 1.5f), "", "", "", "", true, "MASK"},
        {"node_clipped", float3(1.5f, 1, 1.5f), float3(1.5f, 1, 1.5f), "\"scale\":[1,0,1]", "\"scale\":[1,0.001,1]",
         "", "", true, "MASK"},
    };
    // Red and blue as the faces show them in every mode, lit or in shade.
    auto face = [](const Image& image, u32 x, u32 y) {
        const u8* p = image.at(x, y);
        if (p[0] > p[1] + 60 && p[0] > p[2] + 60) return 1;  // the top
        if (p[2] > p[0] + 60 && p[2] > p[1] + 60) return 2;  // the bottom
        return 0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("flat.gltf", two_faced_box(c.node, c.parent, c.doubleSided, c.alphaMode));
        write("twin.gltf", two_faced_box(c.twinNode, c.twinParent, c.doubleSided, c.alphaMode));
        auto scene = [&](const char* file, float3 scale) {
            SceneAsset s(*memory_globals::default_allocator());
            const f32 half = 0.42261826f, cosine = 0.90630779f;  // 25 degrees: a turn of 50
            for (const f32 side : {1.0f, -1.0f}) {
                InstanceAsset box = mesh_instance(side > 0 ? 1 : 2, side > 0 ? "towards" : "away", file,
                                                  float3(-1.1f * side, -0.3f, -2.6f));
                box.rotation = quaternion(half * side, 0, 0, cosine);
                box.scale = scale;
                s.instanceArray.push_back(box);
            }
            s.cameraArray.push_back(camera(kSize));
            s.lightArray.push_back(sun(float3(-0.3f, -0.8f, -0.5f), 3.0f));
            return s;
        };
        const std::vector<Image> twin =
            render_scene_views(scene("twin.gltf", c.twinScale), views, std::string("two_faced_") + c.name + "_twin");
        const std::vector<Image> flat =
            render_scene_views(scene("flat.gltf", c.scale), views, std::string("two_faced_") + c.name);
        for (u32 v = 0; v < 3; ++v) {
            ASSERT_FALSE(twin[v].empty());
            ASSERT_FALSE(flat[v].empty());
            u32 top = 0, bottom = 0, swapped = 0, missing = 0;
            for (u32 y = 0; y < kSize.y; ++y)
                for (u32 x = 0; x < kSize.x; ++x) {
                    const int shown = face(flat[v], x, y), expected = face(twin[v], x, y);
                    top += expected == 1;
                    bottom += expected == 2;
                    swapped += shown != 0 && expected != 0 && shown != expected;
                    missing += shown == 0 && expected != 0;
                }
            std::printf("  %s %s: the twin shows %u pixels of the top and %u of the bottom; the other face shows in "
                        "%u, neither in %u\n",
                        c.name, views[v].name, top, bottom, swapped, missing);
            EXPECT_GT(top, 300u) << views[v].name;
            EXPECT_GT(bottom, 300u) << views[v].name;
            EXPECT_EQ(swapped, 0u) << views[v].name;
            EXPECT_LE(missing, 8u) << views[v].name << ": a face left out";
        }
    }
    EXPECT_TRUE(mCapture.logger().lines_with(LogLevel::Warning, "Scene Instance").empty());
    EXPECT_EQ(errors(), 0u);
}

// A flat double-sided sheet a small gap above a floor shows in every mode
// wherever the reference tracer shows it, right side up or turned over (its
// back face up): two plane primitives seen from straight above, 0.1 mm above
// the floor seen from 10 m and 1 mm from 100 m (1e-5 of the distance), and
// 0.3 mm from 10 m; picking names each sheet. The sheets have one face at
// each place, so nothing gives way to a face turned towards the camera: the
// raster drew the back faces of every flat double-sided instance 2^-16 of
// their depth farther, and the turned sheet sank into the floor below about
// 1.5e-5 of the distance.
TEST_F(MeshScaleFrameTest, AFlatSheetAboveAFloorShowsEitherSideUp) {
    constexpr uint2 size(48, 48);
    start(size.x, size.y);
    const FrameView views[] = {{"forward", render_mode::kForward},
                               {"fast_pt", render_mode::kFastPathTracer},
                               {"reference_pt", render_mode::kRefPathTracer},
                               {"debug_albedo", render_mode::kDebug, 3}};
    const struct {
        const char* name;
        f32 distance, gap;
    } cases[] = {{"10m_0.1mm", 10.0f, 1e-4f}, {"100m_1mm", 100.0f, 1e-3f}, {"10m_0.3mm", 10.0f, 3e-4f}};
    // The sheets' colours: the one right side up red, the turned one blue.
    auto shows = [](const Image& image, u32 x, u32 y, u32 channel) {
        const u8* p = image.at(x, y);
        return int(p[channel]) - std::max(int(p[(channel + 1) % 3]), int(p[(channel + 2) % 3])) > 40;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const f32 d = c.distance, half = 0.15f * d;
        const float3 centres[2] = {float3(-0.2f * d, c.gap, 0.0f), float3(0.2f * d, c.gap, 0.0f)};
        SceneAsset scene(*memory_globals::default_allocator());
        scene.instanceArray.push_back(primitive(1, "floor", EPrimitiveType::Plane, float3(0, 0, 0),
                                                float3(4.0f * d, 1, 4.0f * d), float3(0.5f, 0.5f, 0.5f)));
        for (u32 i = 0; i < 2; ++i) {
            InstanceAsset sheet = primitive(2 + i, i ? "turned" : "upright", EPrimitiveType::Plane, centres[i],
                                            float3(2.0f * half, 1, 2.0f * half),
                                            i ? float3(0.05f, 0.05f, 0.8f) : float3(0.8f, 0.05f, 0.05f));
            if (i) sheet.rotation = quaternion(0, 0, 1, 0);  // half a turn about z
            sheet.matOverride.sidedness = EMaterialSidedness::Double;
            sheet.matOverride.properties |= EMaterialProperty::Sidedness;
            scene.instanceArray.push_back(sheet);
        }
        CameraAsset view = camera(size, float3(0, d, 0), quaternion_from_axis_angle(float3(1, 0, 0), 1.5707964f));
        view.farPlane = 10.0f * d;
        scene.cameraArray.push_back(view);
        scene.lightArray.push_back(sun(float3(-0.2f, -1.0f, -0.3f), 3.0f));
        load(scene, "flat_sheets.json");
        const std::vector<Image> frames = render_views(views, std::string("flat_sheets_") + c.name);
        const GpuCamera& g = renderer().cameras().get_camera(0);
        for (u32 i = 0; i < 2; ++i) {
            EXPECT_EQ(pick(pixel_of(g, centres[i], size)), 1u + i) << "sheet " << i;
            // The pixels inside the sheet, a pixel in from its edges.
            uint2 lo(size.x, size.y), hi(0, 0);
            for (const float2 corner : {float2(-1, -1), float2(1, -1), float2(1, 1), float2(-1, 1)}) {
                const uint2 p = pixel_of(g, centres[i] + float3(corner.x * half, 0.0f, corner.y * half), size);
                lo = uint2(std::min(lo.x, p.x), std::min(lo.y, p.y));
                hi = uint2(std::max(hi.x, p.x), std::max(hi.y, p.y));
            }
            const u32 inside = (hi.x - lo.x - 1) * (hi.y - lo.y - 1);
            ASSERT_GT(inside, 50u);
            for (u32 v = 0; v < std::size(views); ++v) {
                ASSERT_FALSE(frames[v].empty());
                u32 shown = 0;
                for (u32 y = lo.y + 1; y < hi.y; ++y)
                    for (u32 x = lo.x + 1; x < hi.x; ++x) shown += shows(frames[v], x, y, i ? 2 : 0);
                std::printf("  %s %s: the %s sheet shows in %u of its %u pixels\n", c.name, views[v].name,
                            i ? "turned" : "upright", shown, inside);
                EXPECT_EQ(shown, inside) << views[v].name << ", sheet " << i;
            }
        }
        unload();
    }
    EXPECT_EQ(errors(), 0u);
}

// A transparent flat double-sided box lets as much light through as the
// tracers let through it: one layer of opacity 0.5 in the colour of the face
// turned towards the viewer. Two boxes of two_faced_box ("BLEND", alpha 0.5)
// flattened by the instance's scale, one right side up and one turned over,
// over a floor, seen from straight above: forward and the fast path tracer
// against the reference tracer (the mean of 16 frames) over the middle of
// each box, by the share of red over blue in its colour ((r - b) / (r + g +
// b)), which the modes' light leaves alike within 0.1 (the levels differ by
// up to 40). A ray that passes the face turned towards it passes the other,
// which lies within its own surface's reach; forward blended the back face
// over the front one, and the upright box showed the blue of its bottom.
TEST_F(MeshScaleFrameTest, ATransparentFlatBoxShowsOneLayerAsTheTracersDo) {
    constexpr uint2 size(48, 48);
    start(size.x, size.y);
    write("blend.gltf", two_faced_box("", "", true, "BLEND"));
    SceneAsset scene(*memory_globals::default_allocator());
    scene.instanceArray.push_back(
        primitive(1, "floor", EPrimitiveType::Plane, float3(0, 0, 0), float3(40, 1, 40), float3(0.6f, 0.6f, 0.6f)));
    const float3 centres[2] = {float3(-0.9f, 0.5f, 0.0f), float3(0.9f, 0.5f, 0.0f)};
    for (u32 i = 0; i < 2; ++i) {
        InstanceAsset box = mesh_instance(2 + i, i ? "turned" : "upright", "blend.gltf", centres[i]);
        box.scale = float3(1.2f, 0, 1.2f);
        if (i) box.rotation = quaternion(0, 0, 1, 0);  // half a turn about z
        scene.instanceArray.push_back(box);
    }
    scene.cameraArray.push_back(
        camera(size, float3(0, 4, 0), quaternion_from_axis_angle(float3(1, 0, 0), 1.5707964f)));
    scene.lightArray.push_back(sun(float3(-0.2f, -1.0f, -0.3f), 3.0f));
    load(scene, "transparent_flat_boxes.json");
    const struct {
        const char* name;
        u32 mode, frames;
    } modes[] = {{"reference_pt", render_mode::kRefPathTracer, 16},
                 {"forward", render_mode::kForward, 1},
                 {"fast_pt", render_mode::kFastPathTracer, 16}};
    std::vector<double> means[3];
    for (u32 m = 0; m < 3; ++m) {
        set_mode(modes[m].mode);
        means[m] = render_mean(0, modes[m].frames);
        ASSERT_EQ(means[m].size(), size_t(size.x) * size.y * 3) << modes[m].name;
        Image shown{size.x, size.y, std::vector<u8>(means[m].size())};
        for (size_t k = 0; k < means[m].size(); ++k) shown.rgb[k] = u8(std::lround(means[m][k]));
        save_png(shown, std::string("transparent_flat_boxes_") + modes[m].name);
    }
    const GpuCamera& g = renderer().cameras().get_camera(0);
    for (u32 i = 0; i < 2; ++i) {
        const uint2 at = pixel_of(g, centres[i], size);
        double mean[3][3] = {};
        for (u32 m = 0; m < 3; ++m)
            for (u32 y = at.y - 3; y <= at.y + 3; ++y)
                for (u32 x = at.x - 3; x <= at.x + 3; ++x)
                    for (u32 k = 0; k < 3; ++k) mean[m][k] += means[m][(size_t(y) * size.x + x) * 3 + k] / 49.0;
        auto red_over_blue = [](const double (&c)[3]) { return (c[0] - c[2]) / (c[0] + c[1] + c[2]); };
        EXPECT_GT(red_over_blue(mean[0]) * (i ? -1.0 : 1.0), 0.1) << "the reference shows the face turned up";
        for (u32 m = 1; m < 3; ++m) {
            std::printf("  %s box, %s: (%.1f, %.1f, %.1f), red over blue %.3f; the reference (%.1f, %.1f, %.1f), "
                        "%.3f\n",
                        i ? "turned" : "upright", modes[m].name, mean[m][0], mean[m][1], mean[m][2],
                        red_over_blue(mean[m]), mean[0][0], mean[0][1], mean[0][2], red_over_blue(mean[0]));
            EXPECT_NEAR(red_over_blue(mean[m]), red_over_blue(mean[0]), 0.1) << modes[m].name << ", box " << i;
        }
    }
    unload();
    EXPECT_EQ(errors(), 0u);
}

// An instance whose scale carries its mesh more than 2^40 from its origin
// (a sphere of radius 0.5 stretched 1e30 along x, or along -z) is left out
// with one line, and every mode draws the scene without it; one stretched
// 1e10 is drawn, and a ray meets it. Stretched 1e30, the raster broke it
// into bands of triangles the tracers did not draw.
TEST_F(MeshScaleFrameTest, AnInstanceScaledBeyondWhatTheRasterDrawsIsLeftOutWithOneLine) {
    start(kSize.x, kSize.y);
    const char* line = "carries its mesh more than 2^40 from its origin";
    auto lines = [&] {
        u32 n = 0;
        for (const LoggedLine& l : mCapture.logger().lines_with(LogLevel::Warning, "Scene Instance"))
            n += l.text.find(line) != std::string::npos;
        return n;
    };
    // The scene without the sphere: a scale of zero leaves it no area.
    float3 floorHit, hit;
    const std::vector<Image> without = sphere_frames("reach_none", float3(0, 0, 0), floorHit);
    for (const float3 scale : {float3(1e30f, 1, 1), float3(1, 1, -1e30f)}) {
        const u32 before = lines();
        const std::vector<Image> shown = sphere_frames("reach_beyond", scale, hit);
        EXPECT_EQ(lines(), before + 1) << scale.x << ", " << scale.z;
        expect_alike(shown, without, "left out");
        EXPECT_LT(float3_length(hit - floorHit), 1e-4f);
    }
    const u32 before = lines();
    sphere_frames("reach_within", float3(1e10f, 1, 1), hit);
    EXPECT_EQ(lines(), before);
    EXPECT_GT(hit.y, 0.5f) << "the ray meets the stretched sphere above the floor";
    EXPECT_EQ(errors(), 0u);
}

// The bounds a primitive's flat scale is judged against, known before its
// mesh is made, are those of the mesh the primitive stage makes.
TEST_F(MeshScaleFrameTest, PrimitiveBoundsAreThoseOfTheMeshesTheStageMakes) {
    start(kSize.x, kSize.y);
    AssetDB* db = AssetDB::instance();
    ASSERT_NE(db, nullptr);
    const struct {
        const char* name;
        EPrimitiveType type;
    } shapes[] = {{"box", EPrimitiveType::Box},
                  {"sphere", EPrimitiveType::Sphere},
                  {"plane", EPrimitiveType::Plane},
                  {"cylinder", EPrimitiveType::Cylinder},
                  {"capsule", EPrimitiveType::Capsule}};
    for (const auto& s : shapes) {
        const AssetId id = db->acquire(s.name, EAssetType::Primitive, kNoVariant, AssetBlob{}, 0, true);
        const AssetRecord& record = db->get_record(id);
        ASSERT_EQ(record.status, EAssetStatus::Ready) << s.name;
        ASSERT_EQ(record.buffer.size, sizeof(MeshAsset)) << s.name;
        const MeshBounds made = mesh_bounds(*reinterpret_cast<const MeshAsset*>(record.buffer.data));
        const MeshBounds known = primitive_bounds(s.type);
        for (u32 a = 0; a < 3; ++a) {
            EXPECT_NEAR(made.lo.e[a], known.lo.e[a], 1e-6f) << s.name << " axis " << a;
            EXPECT_NEAR(made.hi.e[a], known.hi.e[a], 1e-6f) << s.name << " axis " << a;
        }
        db->release(id, true);
    }
}

}  // namespace
