// Procedural primitives: counts, bounds, winding, attributes, the default
// material and out-of-range segment counts.
#include <cmath>
#include <functional>

#include "importers/primitives.h"
#include "test_support.h"

namespace {

// One row of the table: a generator call and what it must produce. Example: the 128-segment sphere
// has (128 + 1) * (128 / 2 + 1) = 8385 vertices and 128 * 64 * 2 = 16384 triangles, with 256
// zero-area ones, that is 128 columns at each of two poles.
struct Shape {
    const char* name;
    std::function<void(MeshAsset&)> generate;
    u32 vertices;
    u32 triangles;
    float3 lo, hi;    // bounds of the positions
    bool solid;       // closed around the origin (else the plane)
    u32 zeroArea;     // triangles at the poles with two corners on the pole
};

// Built once on the first call as a function-local static, then shared by both loops over the
// shapes.
const std::vector<Shape>& shapes() {
    static const std::vector<Shape> list = {
        // The arguments of the primitive stage.
        {"box", [](MeshAsset& m) { generate_box_mesh(m, 1.0f); }, 24, 12, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, true, 0},
        {"plane", [](MeshAsset& m) { generate_plane_mesh(m, 1.0f, 1.0f); }, 4, 2, {-0.5f, 0, -0.5f}, {0.5f, 0, 0.5f}, false, 0},
        {"sphere", [](MeshAsset& m) { generate_sphere_mesh(m, 1.0f, 128); }, 8385, 16384, {-1, -1, -1}, {1, 1, 1}, true, 256},
        {"cylinder", [](MeshAsset& m) { generate_cylinder_mesh(m, 1.0f, 2.0f, 64); }, 388, 256, {-1, -1, -1}, {1, 1, 1}, true, 0},
        {"capsule", [](MeshAsset& m) { generate_capsule_mesh(m, 1.0f, 2.0f, 64); }, 2210, 4224, {-1, -2, -1}, {1, 2, 1}, true, 128},
        // Other sizes and segment counts, odd ones included.
        {"box 3", [](MeshAsset& m) { generate_box_mesh(m, 3.0f); }, 24, 12, {-1.5f, -1.5f, -1.5f}, {1.5f, 1.5f, 1.5f}, true, 0},
        {"plane 4x2", [](MeshAsset& m) { generate_plane_mesh(m, 4.0f, 2.0f); }, 4, 2, {-2, 0, -1}, {2, 0, 1}, false, 0},
        {"sphere 10", [](MeshAsset& m) { generate_sphere_mesh(m, 0.5f, 10); }, 66, 100, {-0.4755283f, -0.5f, -0.4522542f},
         {0.4755283f, 0.5f, 0.4522542f}, true, 20},
        {"cylinder 5", [](MeshAsset& m) { generate_cylinder_mesh(m, 2.0f, 1.0f, 5); }, 34, 20, {-1.618034f, -0.5f, -1.902113f},
         {2, 0.5f, 1.902113f}, true, 0},
        {"capsule 9", [](MeshAsset& m) { generate_capsule_mesh(m, 0.5f, 3.0f, 9); }, 60, 90, {-0.4698463f, -2, -0.4924039f},
         {0.5f, 2, 0.4924039f}, true, 18},
    };
    return list;
}

using PrimitivesTest = ImportersTest;

// Every row of the shape table goes through one pass, and each pass uses its own fixture-owned
// mesh. An ASSERT failure ends the whole test, so later shapes go unchecked. Those ASSERTs guard
// the indexing further down.
TEST_F(PrimitivesTest, CountsBoundsWindingAndAttributes) {
    // The id every generator is expected to put in the single material slot.
    const AssetId defaultMaterial = make_asset_id("default", EAssetType::Material, kNoVariant);
    for (const Shape& s : shapes()) {
        SCOPED_TRACE(s.name);
        MeshAsset& mesh = new_mesh();
        s.generate(mesh);
        ASSERT_EQ(mesh.vertices.size(), s.vertices);
        ASSERT_EQ(mesh.indices.size(), 3 * s.triangles);
        ASSERT_EQ(mesh.submeshes.size(), 1u);
        EXPECT_EQ(mesh.submeshes[0].first, 0u);
        // The sub-mesh range counts triangles, not indices, so it ends at the triangle count.
        EXPECT_EQ(mesh.submeshes[0].end, s.triangles);
        EXPECT_EQ(mesh.submeshes[0].count, s.triangles);
        ASSERT_EQ(mesh.materials.size(), 1u);
        EXPECT_EQ(mesh.materials[0], defaultMaterial);
        // The flag is false here. The same check runs with true only after the mesh is repacked as
        // meshlets.
        EXPECT_TRUE(mesh_asset_is_consistent(mesh, false));

        // The extremes start far outside any expected bound, so the first vertex replaces them on
        // every axis.
        float3 lo(1e9f), hi(-1e9f);
        for (const RenderVertex& v : mesh.vertices) {
            for (u32 a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], v.position[a]);
                hi[a] = std::max(hi[a], v.position[a]);
            }
            // Generated vertices are opaque white.
            EXPECT_EQ(v.color, 0xFFFFFFFFu);
            EXPECT_NEAR(float3_length(v.normal), 1.0f, 1e-5f);
            EXPECT_NEAR(float3_length(v.tangent), 1.0f, 1e-5f);
            // Texture coordinates stay in the unit square on both axes, including at the seams.
            EXPECT_GE(v.uv.x, 0.0f);
            EXPECT_LE(v.uv.x, 1.0f);
            EXPECT_GE(v.uv.y, 0.0f);
            EXPECT_LE(v.uv.y, 1.0f);
        }
        // The found bounds are streamed on failure so a mismatch shows the actual corner.
        EXPECT_TRUE(nearly_equal(lo, s.lo, 1e-5f)) << lo.x << " " << lo.y << " " << lo.z;
        EXPECT_TRUE(nearly_equal(hi, s.hi, 1e-5f)) << hi.x << " " << hi.y << " " << hi.z;

        // Counter-clockwise from outside: every shape is convex around the
        // origin, so the face normal points away from it; and it agrees with
        // the vertex normals.
        u32 degenerate = 0;
        for (u32 t = 0; t < s.triangles; ++t) {
            const RenderVertex& a = mesh.vertices[mesh.indices[3 * t]];
            const RenderVertex& b = mesh.vertices[mesh.indices[3 * t + 1]];
            const RenderVertex& c = mesh.vertices[mesh.indices[3 * t + 2]];
            // For a counter-clockwise triangle seen from outside, this cross product points
            // outward. Its length is twice the triangle's area.
            const float3 n = float3_cross(b.position - a.position, c.position - a.position);
            // Pole triangles have two corners on the same point, so their cross product is near
            // zero. They are counted and skip the winding checks, which would be meaningless for
            // them.
            if (float3_length(n) < 1e-6f) {
                ++degenerate;
                continue;
            }
            const float3 centroid = (a.position + b.position + c.position) * (1.0f / 3.0f);
            // Solid shapes contain the origin, so an outward normal has a positive dot with the
            // centroid. The plane has no inside, so its normal must point up (+Y).
            if (s.solid) EXPECT_GT(float3_dot(n, centroid), 0.0f) << "triangle " << t;
            else EXPECT_GT(n.y, 0.0f);
            // The summed vertex normals must lie on the same side as the face normal.
            EXPECT_GT(float3_dot(n, a.normal + b.normal + c.normal), 0.0f) << "triangle " << t;
        }
        // Only the round shapes keep zero-area triangles: one per column at each pole.
        EXPECT_EQ(degenerate, s.zeroArea);
    }
}

// Vertices come in rows of 129 (n + 1, the seam duplicated), 65 rows from pole to pole. Vertex (j,
// k) sits at j * 129 + k.
TEST_F(PrimitivesTest, SphereSeamAndPoles) {
    MeshAsset& mesh = new_mesh();
    generate_sphere_mesh(mesh, 1.0f, 128);
    // A tolerance of 0 demands the north pole exactly.
    EXPECT_TRUE(nearly_equal(mesh.vertices[0].position, float3(0, 1, 0), 0));
    const u32 row = 129;
    for (u32 j = 0; j <= 64; ++j) {
        const RenderVertex& first = mesh.vertices[j * row];
        // The last vertex of a row repeats the first one's position, so u can jump from 0 to 1
        // across the seam.
        const RenderVertex& last = mesh.vertices[j * row + 128];
        EXPECT_TRUE(nearly_equal(first.position, last.position, 1e-6f)) << j;
        EXPECT_EQ(first.uv.x, 0.0f);
        EXPECT_EQ(last.uv.x, 1.0f);
        // v grows by 1/64 per row, so it is 0 at the top pole and 1 at the bottom.
        EXPECT_FLOAT_EQ(first.uv.y, float(j) / 64.0f);
    }
    // n + 1 copies of each pole.
    for (u32 k = 0; k <= 128; ++k) {
        EXPECT_TRUE(nearly_equal(mesh.vertices[k].position, float3(0, 1, 0), 1e-6f));
        // 64 * row is the start of the last row, whose 129 vertices all sit on the south pole.
        EXPECT_TRUE(nearly_equal(mesh.vertices[64 * row + k].position, float3(0, -1, 0), 1e-6f));
    }
}

// The side has 4 vertices per segment, 256 in all. The bottom cap follows with its centre at 256
// and 65 rim vertices. The top cap's centre is then at 256 + 66 = 322.
TEST_F(PrimitivesTest, CylinderSideAndCaps) {
    MeshAsset& mesh = new_mesh();
    generate_cylinder_mesh(mesh, 1.0f, 2.0f, 64);
    // Side uv: u falls from 1 as the angle grows, v is 1 at the bottom.
    EXPECT_TRUE(nearly_equal(mesh.vertices[0].uv, float2(1, 1), 0));
    // The second side vertex is one segment on, so u has dropped by 1/64.
    EXPECT_TRUE(nearly_equal(mesh.vertices[1].uv, float2(1 - 1.0f / 64, 1), 1e-7f));
    EXPECT_TRUE(nearly_equal(mesh.vertices[2].uv, float2(1, 0), 0));
    EXPECT_EQ(mesh.vertices[0].position.y, -1.0f);
    EXPECT_EQ(mesh.vertices[2].position.y, 1.0f);
    // Side tangent (sin, 0, -cos) of the vertex's angle.
    EXPECT_TRUE(nearly_equal(mesh.vertices[0].tangent, float3(0, 0, -1), 1e-7f));
    // Cap centres and their rim seam.
    EXPECT_TRUE(nearly_equal(mesh.vertices[256].position, float3(0, -1, 0), 0));
    EXPECT_TRUE(nearly_equal(mesh.vertices[256].normal, float3(0, -1, 0), 0));
    EXPECT_TRUE(nearly_equal(mesh.vertices[322].position, float3(0, 1, 0), 0));
    EXPECT_TRUE(nearly_equal(mesh.vertices[322].uv, float2(0.5f, 0.5f), 0));
    // The first and last rim vertices of the bottom cap (257 and 321) share a position: the cap's
    // seam.
    EXPECT_TRUE(nearly_equal(mesh.vertices[257].position, mesh.vertices[257 + 64].position, 1e-6f));
    // The rim starts at u = 1, half a unit from the cap's centre uv (0.5, 0.5).
    EXPECT_TRUE(nearly_equal(mesh.vertices[257].uv, float2(1.0f, 0.5f), 1e-6f));
}

// Each hemisphere is a block of 64 / 4 + 1 = 17 rows of 65 vertices. The bottom block runs from
// its equator at y = -1 down to its pole, and the top block starts at blockB = 1105.
TEST_F(PrimitivesTest, CapsuleRingsAndTexture) {
    MeshAsset& mesh = new_mesh();
    generate_capsule_mesh(mesh, 1.0f, 2.0f, 64);
    const u32 row = 65, blockB = 17 * row;
    for (u32 j = 0; j <= 64; ++j) {
        // Equators at the ends of the straight part, poles one radius further.
        EXPECT_FLOAT_EQ(mesh.vertices[j].position.y, -1.0f);
        EXPECT_NEAR(mesh.vertices[16 * row + j].position.y, -2.0f, 1e-6f);
        EXPECT_FLOAT_EQ(mesh.vertices[blockB + j].position.y, 1.0f);
        EXPECT_NEAR(mesh.vertices[blockB + 16 * row + j].position.y, 2.0f, 1e-6f);
        // v: 0 at the top pole, 0.25 and 0.75 at the equators, 1 at the bottom pole.
        EXPECT_FLOAT_EQ(mesh.vertices[j].uv.y, 0.75f);
        EXPECT_FLOAT_EQ(mesh.vertices[16 * row + j].uv.y, 1.0f);
        EXPECT_FLOAT_EQ(mesh.vertices[blockB + j].uv.y, 0.25f);
        EXPECT_FLOAT_EQ(mesh.vertices[blockB + 16 * row + j].uv.y, 0.0f);
        EXPECT_FLOAT_EQ(mesh.vertices[j].uv.x, float(j) / 64.0f);
        // The equators' normals are horizontal.
        EXPECT_NEAR(mesh.vertices[blockB + j].normal.y, 0.0f, 1e-6f);
    }
    // The straight part joins equator to equator.
    const u32 straight = 3 * 2 * 16 * 64;
    // The hemispheres' triangles come first, 2 blocks * 16 rows * 64 columns of them. So the
    // straight part's first index is 6144, and its first triangle joins bottom-equator vertex 0,
    // top-equator vertex blockB and vertex 1.
    EXPECT_EQ(mesh.indices[straight], 0u);
    EXPECT_EQ(mesh.indices[straight + 1], blockB);
    EXPECT_EQ(mesh.indices[straight + 2], 1u);
}

// Out-of-range segment counts are clamped to 4 or more for spheres and capsules, and to between 3
// and 4096 for cylinders. Each clamp logs one warning naming both counts.
TEST_F(PrimitivesTest, SegmentCountsOutsideTheRangeAreClamped) {
    struct Case {
        std::function<void(MeshAsset&)> generate;
        u32 vertices;
        const char* warning;
    };
    // Vertex counts for the clamped n: the sphere has (n + 1)(n / 2 + 1), the cylinder 4n side
    // vertices plus 2(n + 2) cap vertices, i.e. 6n + 4, and the capsule 2(n / 4 + 1)(n + 1).
    const Case cases[] = {
        {[](MeshAsset& m) { generate_sphere_mesh(m, 1, 0); }, 5 * 3, "sphere with 0 segments; using 4."},
        {[](MeshAsset& m) { generate_sphere_mesh(m, 1, 3); }, 5 * 3, "sphere with 3 segments; using 4."},
        {[](MeshAsset& m) { generate_cylinder_mesh(m, 1, 2, -5); }, 6 * 3 + 4, "cylinder with -5 segments; using 3."},
        {[](MeshAsset& m) { generate_cylinder_mesh(m, 1, 2, 0x7FFFFFFF); }, 6 * 4096 + 4,
         "cylinder with 2147483647 segments; using 4096."},
        {[](MeshAsset& m) { generate_capsule_mesh(m, 1, 2, 1); }, 4 * 5, "capsule with 1 segments; using 4."},
    };
    for (const Case& c : cases) {
        // Clearing before each case lets logged() see only that case's warning.
        log_lines().clear();
        MeshAsset& mesh = new_mesh();
        c.generate(mesh);
        EXPECT_EQ(mesh.vertices.size(), c.vertices) << c.warning;
        EXPECT_TRUE(logged(std::string("[WARNING][Primitive Generator] Primitive Generator: ") + c.warning))
            << log_text();
        EXPECT_TRUE(mesh_asset_is_consistent(mesh, false));
    }
}

// A sphere first fills the mesh. The box counts that follow show the box call kept none of the
// sphere's vertices, indices, sub-meshes or materials.
TEST_F(PrimitivesTest, AGeneratorReplacesWhatTheMeshHeld) {
    MeshAsset& mesh = new_mesh();
    generate_sphere_mesh(mesh, 1.0f, 16);
    generate_box_mesh(mesh, 1.0f);
    EXPECT_EQ(mesh.vertices.size(), 24u);
    EXPECT_EQ(mesh.indices.size(), 36u);
    EXPECT_EQ(mesh.submeshes.size(), 1u);
    EXPECT_EQ(mesh.materials.size(), 1u);
}

// A material stage that fails every load it is given.
EAssetResult failing_material_stage(const char*, AssetRecord*, u32, u32) { return EAssetResult::InvalidData; }

TEST_F(PrimitivesTest, ADefaultMaterialThatFailsStillLeavesItsId) {
    // With this stage registered, creating the default material fails, yet the mesh still gets the
    // id computed from its name.
    db().register_stage(EAssetType::Material, "load_material", failing_material_stage);
    MeshAsset& mesh = new_mesh();
    generate_plane_mesh(mesh, 1.0f, 1.0f);
    EXPECT_TRUE(logged("[ERROR][KIV][ASSERT_FAILURE] Failed to create default material")) << log_text();
    ASSERT_EQ(mesh.materials.size(), 1u);
    EXPECT_EQ(mesh.materials[0], make_asset_id("default", EAssetType::Material, kNoVariant));

    // No asset database at all: the id is 0, after the same line.
    destroy_asset_db();
    log_lines().clear();
    MeshAsset& lone = new_mesh();
    generate_box_mesh(lone, 1.0f);
    EXPECT_TRUE(logged("[ERROR][KIV][ASSERT_FAILURE] Failed to create default material")) << log_text();
    ASSERT_EQ(lone.materials.size(), 1u);
    // Without a database, the material slot holds 0.
    EXPECT_EQ(lone.materials[0], 0u);
}

// The same shapes go through tangent evaluation and meshlet packing, as the primitive stage runs
// them.
TEST_F(PrimitivesTest, EveryShapeGoesThroughTangentsAndPacking) {
    // What the primitive stage runs after the generator.
    for (const Shape& s : shapes()) {
        SCOPED_TRACE(s.name);
        MeshAsset& mesh = new_mesh();
        s.generate(mesh);
        mesh.evaluate_tangents();
        for (const RenderVertex& v : mesh.vertices) EXPECT_NEAR(float3_length(v.tangent), 1.0f, 1e-5f);
        ASSERT_TRUE(mesh.repack_as_meshlets());
        EXPECT_TRUE(mesh_asset_is_consistent(mesh, true));
        // After repacking, the triangle count is a multiple of 64 and never below the generated
        // count.
        EXPECT_EQ(mesh.submeshes[0].count % 64, 0u);
        EXPECT_GE(mesh.submeshes[0].count, s.triangles);
    }
}

}  // namespace
