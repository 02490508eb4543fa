// Meshes at any scale: a mesh renders the same whatever unit it is modelled
// in (a sphere of radius 1 mm modelled in metres and scaled up by its
// instance is the 1 m sphere, smooth), and an instance scaled thin is the
// shape its matrix makes of its mesh (a box 1e7 deep at scale (1, 1, 1e-7)
// is a unit cube; a rod 0.2 mm thick and 1 km long is drawn; a sphere
// 1e-30 thin is the flat one). Only a scale component that is zero is
// changed, to a thickness judged against the instance's own size; a scale
// that carries the mesh beyond what the raster draws leaves the instance out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "assetdb/asset_db.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "frame_image_support.h"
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
