// The smooth normals of deformable meshes: the deformation step gives each
// vertex the normal of the triangles around it, through a connectivity built
// from the caller's triangles. Every scene a renderer loads, the first or any
// after it, must get the normals a fresh renderer gives it, and a triangle
// left out of one frame (a corner that was not finite) must count in its
// neighbours' normals again once it is back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "frame_image_support.h"
#include "graphics/graphics_api.h"

namespace {

using namespace scene_parts;

constexpr uint2 kSize(96, 64);

// A sheet of n x n vertices bent into part of a cylinder of radius r about
// the y axis, bulging towards the camera (+z), height h; vertex 0 is its
// lower left corner. Its triangles are counter-clockwise seen from +z.
struct Sheet {
    u32 n;
    float r, h;

    u32 vertices() const { return n * n; }
    u32 triangles() const { return 2 * (n - 1) * (n - 1); }
    std::vector<float3> positions() const {
        std::vector<float3> p;
        for (u32 j = 0; j < n; ++j)
            for (u32 i = 0; i < n; ++i) {
                const float a = -1.1f + 2.2f * float(i) / float(n - 1);
                p.push_back(float3(r * std::sin(a), h * float(j) / float(n - 1), r * std::cos(a) - r));
            }
        return p;
    }
    std::vector<float2> uvs() const {
        std::vector<float2> t;
        for (u32 j = 0; j < n; ++j)
            for (u32 i = 0; i < n; ++i) t.push_back(float2(float(i) / float(n - 1), 1.0f - float(j) / float(n - 1)));
        return t;
    }
    std::vector<u32> indices() const { return grid_triangles(n); }
};

// Two scenes: one sheet, and two sheets of other sizes (other vertex and
// meshlet ranges) side by side.
const Sheet kOne[] = {{9, 0.8f, 1.2f}};
const Sheet kTwo[] = {{7, 0.5f, 1.0f}, {12, 0.6f, 0.9f}};
// A coarse sheet whose middle vertex (12) has six triangles around it.
const Sheet kCoarse[] = {{5, 0.8f, 1.2f}};
constexpr u32 kMiddle = 12;

class DeformableNormalsFrameTest : public FrameImageTest {
protected:
    // A floor, a sun and the sheets standing on the floor side by side, each
    // a double-sided green dynamic mesh driven by the shared arrays, with
    // `positions` in place of the sheets' own when given. Loads the scene and
    // hands over the arrays.
    template <size_t N>
    void load_sheets(const Sheet (&sheets)[N], const std::string& file, const std::vector<float3>* positions = nullptr) {
        SceneAsset scene(*memory_globals::default_allocator());
        scene.instanceArray.push_back(
            primitive(1, "floor", EPrimitiveType::Plane, float3(0, 0, 0), float3(20, 1, 20), float3(0.6f, 0.6f, 0.6f)));
        scene.cameraArray.push_back(camera(kSize, float3(0, 0.6f, 1.7f)));
        scene.lightArray.push_back(sun(float3(-0.3f, -0.8f, -0.6f), 3.0f));
        std::vector<float3> p;
        std::vector<float2> uv;
        std::vector<u32> t;
        std::vector<SceneReference> references;
        for (u32 k = 0; k < N; ++k) {
            const Sheet& s = sheets[k];
            InstanceAsset sheet;
            sheet.uuid = 10 + k;
            sheet.name = string_cache_add(("sheet" + std::to_string(k)).c_str(), 0, 0, false);
            sheet.type = EInstanceType::DynamicMesh;
            sheet.data.dynamicMesh.numVertices = s.vertices();
            sheet.data.dynamicMesh.numTriangles = s.triangles();
            sheet.position = float3(N == 1 ? 0.0f : -0.65f + 1.3f * float(k), 0.05f, 0.0f);
            sheet.matOverride.albedoColor = float4(0.2f, 0.7f, 0.3f, 1.0f);
            sheet.matOverride.perceptualRoughness = 0.35f;
            sheet.matOverride.sidedness = EMaterialSidedness::Double;
            sheet.matOverride.properties =
                EMaterialProperty::AlbedoColor | EMaterialProperty::PerceptualRoughness | EMaterialProperty::Sidedness;
            scene.instanceArray.push_back(sheet);
            references.push_back(SceneReference{sheet.uuid, sheet.name});
            for (const float3& v : s.positions()) p.push_back(v);
            for (const float2& v : s.uvs()) uv.push_back(v);
            for (const u32 i : s.indices()) t.push_back(i);
        }
        if (positions) p = *positions;
        load(scene, file.c_str());
        ServerInteropBuffers shared;
        mPositions = upload(p.data(), u32(p.size() * sizeof(float3)));
        shared.deformPositions = mPositions;
        shared.deformUVs = upload(uv.data(), u32(uv.size() * sizeof(float2)));
        shared.deformTriangles = upload(t.data(), u32(t.size() * sizeof(u32)));
        shared.deformObjectCount = u32(N);
        shared.deformVertexCount = u32(p.size());
        shared.deformTriangleCount = u32(t.size() / 3);
        share(shared, references);
    }

    // The frames of the loaded scene's camera in the modes that shade and the
    // view of the shading normal, which shows a faceted surface best, saved as
    // "deformable_normals_<name>_<view>".
    std::vector<Image> frames(const std::string& name) {
        return render_views(kShadedAndNormalViews, "deformable_normals_" + name);
    }

    template <size_t N>
    std::vector<Image> frames_of(const Sheet (&sheets)[N], const std::string& name) {
        load_sheets(sheets, name + ".json");
        std::vector<Image> out = frames(name);
        unload();
        drop_uploads();
        return out;
    }

    void restart() {
        stop();
        start(kSize.x, kSize.y);
    }

    GraphicsBuffer* mPositions = nullptr;
};

// The frames of a scene against its twin's, view by view: the same surfaces
// with the same normals, alike to rounding. A faceted sheet puts a few
// percent of the pixels off by more than 12 levels in every view.
void expect_alike(const std::vector<Image>& shown, const std::vector<Image>& twin, const char* what) {
    expect_frames_alike(shown, twin, kShadedAndNormalViews, 0.1, 12, 0, what);
}

// One renderer loads a sheet, then two other sheets, then the first sheet
// again; a fresh renderer loads the two sheets. The scenes that come second
// and third are shaded as the first load and the fresh renderer shade them.
TEST_F(DeformableNormalsFrameTest, EverySceneARendererLoadsGetsTheNormalsOfAFreshRenderer) {
    start(kSize.x, kSize.y);
    const std::vector<Image> first = frames_of(kOne, "one_first");
    const std::vector<Image> next = frames_of(kTwo, "two_next");
    const std::vector<Image> again = frames_of(kOne, "one_again");
    restart();
    const std::vector<Image> fresh = frames_of(kTwo, "two_fresh");
    expect_alike(again, first, "the sheet loaded again");
    expect_alike(next, fresh, "the next scene");
    EXPECT_EQ(errors(), 0u);
}

// The sheet's middle vertex is infinite on the first update, which leaves its
// six triangles out, and finite from the second on: those triangles count in
// the normals around them again, as in a sheet finite from the start.
TEST_F(DeformableNormalsFrameTest, ATriangleLeftOutOnTheFirstUpdateRejoinsItsNeighboursNormals) {
    start(kSize.x, kSize.y);
    // The twin's second frames: the tracers' samples follow the frame count.
    load_sheets(kCoarse, "finite.json");
    const std::vector<Image> twinFirst = frames("finite_first");
    const std::vector<Image> twin = frames("finite");
    unload();
    drop_uploads();
    restart();

    std::vector<float3> positions = kCoarse[0].positions();
    const float3 middle = positions[kMiddle];
    positions[kMiddle].y = std::numeric_limits<float>::infinity();
    load_sheets(kCoarse, "hole.json", &positions);
    const std::vector<Image> without = frames("middle_left_out");
    EXPECT_GT(mean_abs_difference(without[0], twinFirst[0]), 1.0) << "the middle's triangles are out of the first frames";
    positions[kMiddle] = middle;
    gfx::graphics_buffer_upload(mPositions, positions.data(), u32(positions.size() * sizeof(float3)), 0);
    mServer->interop_transform().shared_buffers_written();
    expect_alike(frames("middle_back"), twin, "the middle back");
    unload();
    EXPECT_EQ(errors(), 0u);
}

// A mesh of shared vertices whose triangles wind counter-clockwise seen from
// outside: a cone of `sides` sides, its tip (vertex 0, shared by every side)
// at (0, 1, 0) over a ring of radius 0.6 at y = 0, open below; or a uv sphere
// of radius 0.6 about (0, 0.65, 0), `rings` bands of `sides` quads between its
// two poles (vertices 0 and 1, shared by the bands next to them).
struct Valence {
    std::vector<float3> positions;
    std::vector<u32> triangles;
    float3 apex;  // the vertex of many triangles: the cone's tip, the sphere's upper pole

    static Valence cone(u32 sides) {
        Valence m;
        m.apex = float3(0, 1, 0);
        m.positions.push_back(m.apex);
        for (u32 i = 0; i < sides; ++i) {
            const float a = 6.2831853f * float(i) / float(sides);
            m.positions.push_back(float3(0.6f * std::sin(a), 0.0f, 0.6f * std::cos(a)));
        }
        for (u32 i = 0; i < sides; ++i) m.triangles.insert(m.triangles.end(), {0, 1 + i, 1 + (i + 1) % sides});
        return m;
    }
    static Valence sphere(u32 rings, u32 sides) {
        Valence m;
        const float3 centre(0, 0.65f, 0);
        m.apex = centre + float3(0, 0.6f, 0);
        m.positions.push_back(m.apex);
        m.positions.push_back(centre - float3(0, 0.6f, 0));
        for (u32 j = 1; j < rings; ++j)
            for (u32 i = 0; i < sides; ++i) {
                const float polar = 3.14159265f * float(j) / float(rings), a = 6.2831853f * float(i) / float(sides);
                m.positions.push_back(centre + float3(std::sin(polar) * std::sin(a), std::cos(polar),
                                                      std::sin(polar) * std::cos(a)) * 0.6f);
            }
        auto ring = [&](u32 j, u32 i) { return 2 + (j - 1) * sides + i % sides; };
        for (u32 i = 0; i < sides; ++i) {
            m.triangles.insert(m.triangles.end(), {0, ring(1, i), ring(1, i + 1)});
            m.triangles.insert(m.triangles.end(), {1, ring(rings - 1, i + 1), ring(rings - 1, i)});
            for (u32 j = 1; j + 1 < rings; ++j)
                m.triangles.insert(m.triangles.end(), {ring(j, i), ring(j + 1, i), ring(j + 1, i + 1), ring(j, i),
                                                       ring(j + 1, i + 1), ring(j, i + 1)});
        }
        return m;
    }
    // As an OBJ file of positions and triangles (the importer makes the
    // normals); a file's (x, y, z) is the engine's (-z, y, x).
    std::string obj() const {
        std::string text;
        char line[128];
        for (const float3& p : positions) {
            std::snprintf(line, sizeof(line), "v %.9g %.9g %.9g\n", double(p.z), double(p.y), double(-p.x));
            text += line;
        }
        for (size_t t = 0; t < triangles.size(); t += 3)
            text += "f " + std::to_string(triangles[t] + 1) + " " + std::to_string(triangles[t + 1] + 1) + " " +
                    std::to_string(triangles[t + 2] + 1) + "\n";
        return text;
    }
};

class VertexValenceFrameTest : public FrameImageTest {
protected:
    // The mesh on a floor under a sun, seen from above and in front, clay
    // coloured: imported from a file, or a dynamic mesh driven by the shared
    // arrays; its frames in the modes that shade and the view of the shading
    // normal, saved as "valence_<name>_<view>".
    std::vector<Image> frames(const Valence& m, bool dynamic, const std::string& name) {
        SceneAsset scene(*memory_globals::default_allocator());
        scene.instanceArray.push_back(
            primitive(1, "floor", EPrimitiveType::Plane, float3(0, 0, 0), float3(20, 1, 20), float3(0.6f, 0.6f, 0.6f)));
        InstanceAsset mesh;
        if (dynamic) {
            mesh.uuid = 2;
            mesh.name = string_cache_add("mesh", 0, 0, false);
            mesh.type = EInstanceType::DynamicMesh;
            mesh.data.dynamicMesh.numVertices = u32(m.positions.size());
            mesh.data.dynamicMesh.numTriangles = u32(m.triangles.size() / 3);
        } else {
            write(name + ".obj", m.obj());
            mesh = mesh_instance(2, "mesh", (name + ".obj").c_str(), float3(0, 0, 0));
        }
        mesh.matOverride.albedoColor = float4(0.8f, 0.5f, 0.3f, 1.0f);
        mesh.matOverride.perceptualRoughness = 0.4f;
        mesh.matOverride.properties = EMaterialProperty::AlbedoColor | EMaterialProperty::PerceptualRoughness;
        scene.instanceArray.push_back(mesh);
        scene.cameraArray.push_back(camera(kSize, float3(0, 1.9f, 1.7f), quaternion_from_axis_angle(float3(1, 0, 0), 0.5f)));
        scene.lightArray.push_back(sun(float3(-0.3f, -0.8f, -0.6f), 3.0f));
        load(scene, (name + ".json").c_str());
        if (dynamic) {
            const std::vector<float2> uvs(m.positions.size(), float2(0, 0));
            ServerInteropBuffers shared;
            shared.deformPositions = upload(m.positions.data(), u32(m.positions.size() * sizeof(float3)));
            shared.deformUVs = upload(uvs.data(), u32(uvs.size() * sizeof(float2)));
            shared.deformTriangles = upload(m.triangles.data(), u32(m.triangles.size() * sizeof(u32)));
            shared.deformObjectCount = 1;
            shared.deformVertexCount = u32(m.positions.size());
            shared.deformTriangleCount = u32(m.triangles.size() / 3);
            share(shared, {SceneReference{2, mesh.name}});
        }
        std::vector<Image> out = render_views(kShadedAndNormalViews, "valence_" + name);
        mApex = pixel_of(renderer().cameras().get_camera(0), m.apex, kSize);
        unload();
        drop_uploads();
        return out;
    }

    uint2 mApex;  // where the last frames show the mesh's apex
};

// A vertex shared by more than 8 triangles (a cone's tip of 32 sides, the
// pole of a uv sphere of 8 bands of 32) takes its normal from every one of
// them, as the imported mesh's does: the deformable renders as the imported
// mesh in every mode, its apex's normal pointing straight up. The connectivity
// kept 8 triangles a vertex, whichever reached it first, and the normal of the
// rest tilted (42 degrees at the cone's tip).
TEST_F(VertexValenceFrameTest, AVertexOfManyTrianglesTakesItsNormalFromAllOfThem) {
    start(kSize.x, kSize.y);
    const struct {
        const char* name;
        Valence mesh;
        double mean;
        u32 pixels;  // off by more than 12 levels
    } cases[] = {
        // Every corner of the cone sits in congruent triangles: the area and
        // the angle weights of the normals agree.
        {"cone", Valence::cone(32), 0.1, 0},
        // The sphere's rings weigh their triangles by area in the deformation
        // step and by angle in the importer: a few levels apart.
        {"sphere", Valence::sphere(8, 32), 0.5, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Image> imported = frames(c.mesh, false, std::string(c.name) + "_imported");
        const uint2 apex = mApex;
        const std::vector<Image> driven = frames(c.mesh, true, std::string(c.name) + "_deformable");
        expect_frames_alike(driven, imported, kShadedAndNormalViews, c.mean, 12, c.pixels, c.name);
        // The shading normal about the apex (the pixels around it, whose
        // normals the apex's dominates) points up as the imported mesh's.
        const float3 shown = float3_normalize(shown_normal(driven[3], apex.x - 1, apex.y, apex.x + 2, apex.y + 2));
        const float3 twin = float3_normalize(shown_normal(imported[3], apex.x - 1, apex.y, apex.x + 2, apex.y + 2));
        std::printf("  %s apex normal (%.3f, %.3f, %.3f), imported (%.3f, %.3f, %.3f)\n", c.name, shown.x, shown.y,
                    shown.z, twin.x, twin.y, twin.z);
        EXPECT_LT(float3_length(shown - twin), 0.02f);
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
