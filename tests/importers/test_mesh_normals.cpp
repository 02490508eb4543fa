// Triangle assignment, normal generation, tangents and smoothing.
#include <chrono>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "importers/mesh_normals.h"
#include "importers/primitives.h"
#include "test_support.h"

namespace {

constexpr float kPiF = 3.14159265f;

float3 unit(float x, float y, float z) { return float3_normalize(float3(x, y, z)); }

TEST(CornerAngle, ObtuseAndZeroLengthCornersWeighLikeRightAngles) {
    const float3 o(0, 0, 0);
    EXPECT_FLOAT_EQ(corner_angle(o, {1, 0, 0}, {0, 1, 0}), kPiF / 2);
    EXPECT_FLOAT_EQ(corner_angle(o, {1, 0, 0}, {-1, 1, 0}), kPiF / 2);  // 135 degrees
    EXPECT_FLOAT_EQ(corner_angle(o, {1, 0, 0}, {0.5f, std::sqrt(3.0f) / 2, 0}), kPiF / 3);
    EXPECT_FLOAT_EQ(corner_angle(o, o, {0, 1, 0}), kPiF / 2);
    EXPECT_FLOAT_EQ(corner_angle(o, {2, 0, 0}, {5, 0, 0}), 0.0f);
}

TEST(ClusterNormals, OnlyTheSeedIsComparedAndZeroNormalsStayAlone) {
    // a ~ b (dot 0.94) and b ~ c, but a !~ c: c seeds its own cluster.
    const float r = 20.0f * kPiF / 180.0f;
    TrackAllocator alloc;
    Vector<SmoothEntry> g(&alloc);
    g.push_back({float3(0, 1, 0), 0, 0, -1});
    g.push_back({float3(0, std::cos(r), std::sin(r)), 1, 0, -1});
    g.push_back({float3(0, std::cos(2 * r), std::sin(2 * r)), 2, 0, -1});
    g.push_back({float3(0, 0, 0), 3, 0, -1});
    g.push_back({float3(0, 1, 0), 4, 0, -1});
    g.push_back({float3(0, 0, 0), 5, 0, -1});
    cluster_normals(g, 0.9f);
    const i32 want[] = {0, 0, 1, 2, 0, 3};
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(g[i].cluster, want[i]) << i;
    g.release();
}

TEST(ClusterNormals, LargeGroupsMatchThePlainScan) {
    // Long, short, zero, NaN and opposite normals mixed in one group; the plain
    // quadratic rule decides.
    TrackAllocator alloc;
    Vector<SmoothEntry> g(&alloc);
    u32 state = 1;
    auto next = [&] { return (state = state * 1664525u + 1013904223u) >> 8; };
    for (u32 i = 0; i < 500; ++i) {
        const u32 kind = next() % 6;
        float3 n(float(next() % 200) / 100 - 1, float(next() % 200) / 100 - 1, float(next() % 200) / 100 - 1);
        if (kind == 0) n = float3();
        if (kind == 1) n = float3_normalize(n);
        if (kind == 2) n = n * 3.0f;
        if (kind == 3) n = float3_normalize(n) * 0.95f;
        if (kind == 4 && i % 50 == 0) n.y = std::numeric_limits<float>::quiet_NaN();
        g.push_back({n, i, 0, -1});
    }
    std::vector<i32> plain(g.size(), -1);
    i32 c = 0;
    for (u32 j = 0; j < g.size(); ++j) {
        if (plain[j] != -1) continue;
        plain[j] = c;
        for (u32 k = 0; k < g.size(); ++k)
            if (plain[k] == -1 && float3_dot(g[k].normal, g[j].normal) >= 0.9f) plain[k] = c;
        ++c;
    }
    cluster_normals(g, 0.9f);
    for (u32 i = 0; i < g.size(); ++i) EXPECT_EQ(g[i].cluster, plain[i]) << i;
    g.release();
}

using NormalsTest = ImportersTest;

// A cube of 8 shared corners, 12 triangles, diagonals in both directions.
MeshAsset& welded_cube(ImportersTest& t) {
    std::vector<float3> p;
    for (u32 i = 0; i < 8; ++i) p.push_back(float3(i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f));
    // Faces wound counter-clockwise from outside.
    const std::vector<u32> idx = {0, 2, 3, 0, 3, 1,  // -z
                                  4, 5, 7, 4, 7, 6,  // +z
                                  0, 4, 6, 0, 6, 2,  // -x
                                  1, 3, 7, 1, 7, 5,  // +x
                                  0, 1, 5, 0, 5, 4,  // -y
                                  2, 6, 7, 2, 7, 3}; // +y
    return t.mesh_of(p, idx);
}

TEST_F(NormalsTest, CubeCornersGetTheDiagonalBecauseEachFaceWeighsARightAngle) {
    // A corner lies in one or two triangles of each face; angle weighting
    // gives every face pi/2 in total, so the normal is the exact diagonal.
    MeshAsset& mesh = welded_cube(*this);
    mesh.generate_missing_normals();
    for (u32 i = 0; i < 8; ++i) {
        const float3 want = float3_normalize(mesh.vertices[i].position);
        EXPECT_TRUE(nearly_equal(mesh.vertices[i].normal, want, 1e-6f)) << i;
    }
}

TEST_F(NormalsTest, OnlyZeroNormalsAreReplacedAndSkippedTrianglesGiveNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    MeshAsset& mesh = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {5, 5, 5}, {6, 5, 5}, {9, 9, 9}, {nan, 0, 0}},
                              // a good triangle, a degenerate one (two equal
                              // positions), one with a NaN corner, one past the vertices
                              {0, 1, 2, 3, 4, 5, 0, 1, 7, 0, 1, 99});
    mesh.vertices[1].normal = float3(0, 0, 5);    // kept as is, not even normalised
    mesh.vertices[2].normal = float3(nan, 0, 0);  // a NaN length counts as set
    mesh.generate_missing_normals();
    EXPECT_TRUE(nearly_equal(mesh.vertices[0].normal, float3(0, 0, 1), 0));
    EXPECT_TRUE(nearly_equal(mesh.vertices[1].normal, float3(0, 0, 5), 0));
    EXPECT_TRUE(std::isnan(mesh.vertices[2].normal.x));
    for (u32 i : {3u, 4u, 5u, 6u, 7u}) EXPECT_EQ(float3_length(mesh.vertices[i].normal), 0.0f) << i;
}

TEST_F(NormalsTest, SphereNormalsPointOutward) {
    MeshAsset& mesh = new_mesh();
    generate_sphere_mesh(mesh, 2.0f, 32);
    for (RenderVertex& v : mesh.vertices) v.normal = float3();
    mesh.generate_missing_normals();
    u32 unset = 0;
    for (const RenderVertex& v : mesh.vertices) {
        if (float3_length(v.normal) == 0.0f) {
            ++unset;  // a pole copy used only by its zero-area triangle
            continue;
        }
        EXPECT_NEAR(float3_length(v.normal), 1.0f, 1e-5f);
        EXPECT_GT(float3_dot(v.normal, float3_normalize(v.position)), 0.99f);
    }
    EXPECT_LE(unset, 2u);
}

// A mesh's normals do not depend on the unit it is modelled in: a sphere of
// radius 1 mm modelled in metres (edges of 0.2 mm, which an absolute length
// test took for degenerate), one of 1 um, a speck near the float range's end
// and one a thousand kilometres across get the unit sphere's normals. A
// triangle whose corners lie on a line stays degenerate at every scale.
TEST_F(NormalsTest, NormalsAreTheSameWhateverUnitTheMeshIsModelledIn) {
    MeshAsset& unit = new_mesh();
    generate_sphere_mesh(unit, 1.0f, 32);
    const u32 sphereVertices = unit.vertices.size();
    // A line: three corners on it, the middle one off by less than rounding.
    RenderVertex extra{};
    for (const float3 p : {float3(3, 0, 0), float3(3, 1, 1e-8f), float3(3, 2, 0)}) {
        extra.position = p;
        unit.vertices.push_back(extra);
    }
    for (u32 k = 0; k < 3; ++k) unit.indices.push_back(sphereVertices + k);
    for (RenderVertex& v : unit.vertices) v.normal = float3();
    std::vector<float3> positions;
    for (const RenderVertex& v : unit.vertices) positions.push_back(v.position);
    unit.generate_missing_normals();

    for (const float scale : {1e-3f, 1e-6f, 0x1p-100f, 1e-30f, 1e6f, 3.0f}) {
        SCOPED_TRACE(scale);
        MeshAsset& scaled = new_mesh();
        generate_sphere_mesh(scaled, 1.0f, 32);
        for (u32 k = 0; k < 3; ++k) scaled.vertices.push_back(extra);
        for (u32 k = 0; k < 3; ++k) scaled.indices.push_back(sphereVertices + k);
        for (u32 i = 0; i < scaled.vertices.size(); ++i) {
            scaled.vertices[i].position = positions[i] * scale;
            scaled.vertices[i].normal = float3();
        }
        scaled.generate_missing_normals();
        u32 set = 0;
        for (u32 i = 0; i < scaled.vertices.size(); ++i) {
            EXPECT_TRUE(nearly_equal(scaled.vertices[i].normal, unit.vertices[i].normal, 1e-5f)) << i;
            set += float3_length(scaled.vertices[i].normal) != 0.0f;
        }
        EXPECT_GE(set, sphereVertices - 2) << "every sphere vertex but the pole copies";
        for (u32 k = 0; k < 3; ++k)
            EXPECT_EQ(float3_length(scaled.vertices[sphereVertices + k].normal), 0.0f) << "the line's corner " << k;
    }
}

// ---- Tangents. ------------------------------------------------------------------

// The bitangent direction of a triangle from its uvs.
float3 triangle_bitangent(const RenderVertex& a, const RenderVertex& b, const RenderVertex& c) {
    const float3 e1 = b.position - a.position, e2 = c.position - a.position;
    const float du1 = b.uv.x - a.uv.x, dv1 = b.uv.y - a.uv.y, du2 = c.uv.x - a.uv.x, dv2 = c.uv.y - a.uv.y;
    const float det = du1 * dv2 - dv1 * du2;
    return (e2 * du1 - e1 * du2) / det;
}

TEST_F(NormalsTest, BoxTangentsFollowUOnEveryFaceWithOneHandedness) {
    MeshAsset& mesh = new_mesh();
    generate_box_mesh(mesh, 1.0f);
    mesh.evaluate_tangents();
    float handedness = 0.0f;
    for (u32 t = 0; t < 12; ++t) {
        const RenderVertex* v[3] = {&mesh.vertices[mesh.indices[3 * t]], &mesh.vertices[mesh.indices[3 * t + 1]],
                                    &mesh.vertices[mesh.indices[3 * t + 2]]};
        const float3 b = triangle_bitangent(*v[0], *v[1], *v[2]);
        for (const RenderVertex* x : v) {
            EXPECT_NEAR(float3_length(x->tangent), 1.0f, 1e-6f);
            EXPECT_NEAR(float3_dot(x->tangent, x->normal), 0.0f, 1e-6f);
            // u grows along the tangent: the edge from u = 0 to u = 1 is +T.
            const float side = float3_dot(float3_cross(x->normal, x->tangent), float3_normalize(b));
            EXPECT_NEAR(std::fabs(side), 1.0f, 1e-5f);
            if (handedness == 0.0f) handedness = side > 0 ? 1.0f : -1.0f;
            EXPECT_EQ(side > 0 ? 1.0f : -1.0f, handedness) << "triangle " << t;
        }
    }
    // Face 0 (+z): u runs along +x.
    EXPECT_TRUE(nearly_equal(mesh.vertices[0].tangent, float3(1, 0, 0), 1e-6f));
    // Face 2 (-x): u runs from z = -a to z = +a.
    EXPECT_TRUE(nearly_equal(mesh.vertices[8].tangent, float3(0, 0, 1), 1e-6f));
}

// The sphere's uvs are laid mirrored (seen from outside, u grows to the left
// with v growing down), so every triangle stores its dP/du reversed and
// reads it back turned: the tangent it shades with runs around the axis the
// way u grows.
TEST_F(NormalsTest, SphereTangentsRunAroundTheAxisPerpendicularToTheNormal) {
    MeshAsset& mesh = new_mesh();
    generate_sphere_mesh(mesh, 1.0f, 64);
    mesh.evaluate_tangents();
    for (u32 t = 0; t < mesh.indices.size() / 3; ++t) {
        const RenderVertex* v[3] = {&mesh.vertices[mesh.indices[3 * t]], &mesh.vertices[mesh.indices[3 * t + 1]],
                                    &mesh.vertices[mesh.indices[3 * t + 2]]};
        const float area = float3_length(float3_cross(v[1]->position - v[0]->position, v[2]->position - v[0]->position));
        if (area > 1e-6f) {
            EXPECT_TRUE(uv_layout_mirrored(v[0]->position, v[1]->position, v[2]->position, v[0]->uv, v[1]->uv, v[2]->uv))
                << "triangle " << t;
        }
    }
    for (u32 i = 0; i < mesh.vertices.size(); ++i) {
        const RenderVertex& v = mesh.vertices[i];
        EXPECT_NEAR(float3_length(v.tangent), 1.0f, 1e-5f) << i;
        const u32 ring = i / 65;
        if (ring == 0 || ring == 32) continue;  // poles: every direction is "around"
        const float theta = float(i % 65) * 6.2831855f / 64.0f;
        const float3 around(-std::sin(theta), 0.0f, std::cos(theta));
        const float3 read = v.tangent * -1.0f;
        EXPECT_GT(float3_dot(read, around), 0.99f) << i;
        // Nearly perpendicular: only the seam columns, summed from one side,
        // lean by half a segment (about 2.8 degrees).
        const bool seam = i % 65 == 0 || i % 65 == 64;
        EXPECT_LT(std::fabs(float3_dot(read, v.normal)), seam ? 0.06f : 0.01f) << i;
        // One handedness everywhere: N x T points the way v grows (toward the
        // -Y pole), the mirror of an unmirrored layout's.
        EXPECT_LT(float3_cross(v.normal, read).y, 0.0f) << i;
    }
}

TEST_F(NormalsTest, TangentsWithoutUvsFallBackToTheNormalBasis) {
    struct Case {
        float3 normal;
        float3 tangent;
    };
    const Case cases[] = {{{0, 0, 1}, {-1, 0, 0}},
                          {{0, 1, 0}, {-1, 0, 0}},
                          {{0, 0, -1}, {-1, 0, 0}},
                          {{1, 0, 0}, {0, 0, 1}},
                          {{0, 0, 0}, {-1, 0, 0}}};
    for (const Case& c : cases) {
        // Every uv is (0, 0): det is 0 for the triangle.
        MeshAsset& mesh = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
        for (RenderVertex& v : mesh.vertices) {
            v.normal = c.normal;
            v.tangent = float3(7, 7, 7);  // overwritten
        }
        mesh.evaluate_tangents();
        for (const RenderVertex& v : mesh.vertices) EXPECT_TRUE(nearly_equal(v.tangent, c.tangent, 1e-6f));
        // The fallback is perpendicular to any unit normal.
        const float3 n = unit(0.3f, -0.4f, -0.86f);
        mesh.vertices[0].normal = n;
        mesh.evaluate_tangents();
        EXPECT_NEAR(float3_dot(mesh.vertices[0].tangent, n), 0.0f, 1e-6f);
    }
}

TEST_F(NormalsTest, TangentsSkipBadTrianglesInsteadOfReadingPastTheVertices) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    MeshAsset& mesh = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {nan, 0, 0}},
                              {0, 1, 2, 0, 1, 1000000, 0, 3, 2, 5, 6, 7});
    // Laid unmirrored (u right, v down): the tangents are stored as dP/du.
    mesh.vertices[0].uv = float2(0, 1);
    mesh.vertices[1].uv = float2(1, 1);
    mesh.vertices[2].uv = float2(0, 0);
    mesh.vertices[3].uv = float2(1, 0);
    mesh.vertices[3].normal = float3(0, 0, 1);
    mesh.evaluate_tangents();
    for (u32 i = 0; i < 3; ++i) EXPECT_TRUE(nearly_equal(mesh.vertices[i].tangent, float3(1, 0, 0), 1e-6f)) << i;
    // The NaN vertex's own triangle gave a NaN tangent, which was left out.
    EXPECT_TRUE(nearly_equal(mesh.vertices[3].tangent, float3(-1, 0, 0), 1e-6f));
}

// A strip whose halves share the vertices of its centre line (x = 0), the
// right half's uvs laid as the left half's mirrored across the line, in three
// ways: across u (u = 1 - |x|: the halves' dP/du point opposite ways), across
// v (the strip turned to stand along y, v = 1 - |y|: the same way) and across
// a line of an island turned 45 degrees (neither). The centre vertices are
// doubled, the copies appended and taking the mirrored half's triangles, and
// every vertex keeps its own side's tangent: the left's dP/du, the right's
// reversed (a mirrored triangle reads its tangents turned). A shared vertex
// with one sum for both sides had the sum cancel across v, and lean by half
// the angle between them across the turned island.
TEST_F(NormalsTest, VerticesOnAMirrorSeamAreDoubledWithEachSidesTangent) {
    const float h = std::sqrt(0.5f);
    const struct {
        const char* name;
        bool alongY;  // the strip stands along y, its seam on y = 0
        float2 (*uv)(float along, float across);
        float3 left, right;  // the tangent stored on each side
    } cases[] = {
        {"across u", false, [](float a, float c) { return float2(1.0f - std::fabs(a), 1.0f - c); }, {1, 0, 0}, {1, 0, 0}},
        {"across v", true, [](float a, float c) { return float2(c, 1.0f - std::fabs(a)); }, {-1, 0, 0}, {1, 0, 0}},
        {"across a turned island", false,
         [](float a, float c) {
             const float x = -std::fabs(a), y = c;  // the left half: (x, y) = (a, c)
             return float2(0.5f + 0.70710678f * (x + y), 0.5f + 0.70710678f * (x - y));
         },
         {h, h, 0}, {h, -h, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Vertex 2k + j: along = k - 1 (-1, 0, 1), across = j (0, 1); the
        // strip standing along y is the other turned a quarter.
        std::vector<float3> p;
        for (u32 k = 0; k < 3; ++k)
            for (u32 j = 0; j < 2; ++j) {
                const float along = float(k) - 1.0f, across = float(j);
                p.push_back(c.alongY ? float3(-across, along, 0) : float3(along, across, 0));
            }
        // Counter-clockwise from +z; the first two are the first half's.
        const std::vector<u32> triangles = {0, 2, 3, 0, 3, 1, 2, 4, 5, 2, 5, 3};
        MeshAsset& mesh = mesh_of(p, triangles);
        for (u32 i = 0; i < 6; ++i) {
            const float along = float(i / 2) - 1.0f, across = float(i % 2);
            mesh.vertices[i].uv = c.uv(along, across);
            mesh.vertices[i].normal = float3(0, 0, 1);
        }
        mesh.evaluate_tangents();
        ASSERT_EQ(mesh.vertices.size(), 8u) << "the two centre vertices doubled";
        for (u32 t = 0; t < 4; ++t) {
            const u32* corner = &mesh.indices[3 * t];
            const RenderVertex *a = &mesh.vertices[corner[0]], *b = &mesh.vertices[corner[1]],
                               *d = &mesh.vertices[corner[2]];
            const bool right = t >= 2;  // the second half
            EXPECT_EQ(uv_layout_mirrored(a->position, b->position, d->position, a->uv, b->uv, d->uv), right) << t;
            for (u32 k = 0; k < 3; ++k) {
                const RenderVertex& x = mesh.vertices[corner[k]];
                EXPECT_TRUE(nearly_equal(x.tangent, right ? c.right : c.left, 1e-5f))
                    << "triangle " << t << " corner " << k << ": " << x.tangent.x << ", " << x.tangent.y;
            }
        }
        // Only the second half's triangles moved to the copies, which stand
        // where the centre vertices do, with their uvs.
        for (u32 i = 0; i < 6; ++i) EXPECT_LT(mesh.indices[i], 6u);
        for (u32 k = 0; k < 2; ++k) {
            EXPECT_TRUE(nearly_equal(mesh.vertices[6 + k].position, mesh.vertices[2 + k].position, 0.0f));
            EXPECT_TRUE(nearly_equal(mesh.vertices[6 + k].uv, mesh.vertices[2 + k].uv, 0.0f));
        }
    }
}

// A mesh laid mirrored all over (the sphere above) or not at all keeps its
// vertices: only vertices that both layouts share are doubled.
TEST_F(NormalsTest, MeshesOfOneLayoutKeepTheirVertices) {
    MeshAsset& sphere = new_mesh();
    generate_sphere_mesh(sphere, 1.0f, 16);
    const u32 sphereVertices = sphere.vertices.size();
    sphere.evaluate_tangents();
    EXPECT_EQ(sphere.vertices.size(), sphereVertices);
    MeshAsset& box = new_mesh();
    generate_box_mesh(box, 1.0f);
    box.evaluate_tangents();
    EXPECT_EQ(box.vertices.size(), 24u);
}

// The triangle (0, 0, 0), (1, 0, 0), p2 seen from +z with three uvs.
TEST(UvLayout, MirroredIsAPositiveDeterminantWhereTheMapIsFarFromDegenerate) {
    const float step = std::nextafter(0.5f, 1.0f) - 0.5f;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float3 square(1, 1, 0);
    const struct {
        const char* name;
        float3 p2;
        float2 uv0, uv1, uv2;
        bool mirrored;
    } cases[] = {
        {"laid plainly (u right, v down)", square, {0, 1}, {1, 1}, {1, 0}, false},
        {"u mirrored", square, {1, 1}, {0, 1}, {0, 0}, true},
        {"v mirrored", square, {0, 0}, {1, 0}, {1, 1}, true},
        {"a small layout far out in the uvs, mirrored", square, {1000, 1000}, {1000.001f, 1000}, {1000.001f, 1000.001f},
         true},
        {"a sliver laid on in proportion, mirrored: a similarity", {1, 1e-5f, 0}, {0, 0}, {1, 0}, {1, 1e-5f}, true},
        {"all corners on one uv", square, {0.3f, 0.3f}, {0.3f, 0.3f}, {0.3f, 0.3f}, false},
        {"corners on a line", square, {0, 0.5f}, {1, 0.5f}, {0.5f, 0.5f}, false},
        {"a line but for one rounding step", square, {0, 0.5f}, {1, 0.5f}, {1, 0.5f + step}, false},
        {"a right angle whose one edge is a rounding step", square, {0, 0.5f}, {1, 0.5f + step}, {0, 0.5f + step}, false},
        {"a triangle without area", {2, 0, 0}, {0, 0}, {1, 0}, {1, 1}, false},
        {"not finite", square, {0, 0}, {inf, 0}, {0, 1}, false},
        {"NaN", square, {0, 0}, {nan, 0}, {1, 1}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(uv_layout_mirrored(float3(0, 0, 0), float3(1, 0, 0), c.p2, c.uv0, c.uv1, c.uv2), c.mirrored) << c.name;
}

// ---- Triangle assignment. --------------------------------------------------------

TEST_F(NormalsTest, TrianglesLandInTheirSubMeshRangesInInputOrder) {
    MeshAsset& mesh = new_mesh();
    mesh.vertices.resize(9);
    mesh.submeshes.push_back({0, 1, 1});
    mesh.submeshes.push_back({1, 3, 2});
    TrackAllocator alloc;
    Vector<u32> tris(&alloc), which(&alloc);
    for (u32 i = 0; i < 9; ++i) tris.push_back(i);
    for (u32 s : {1u, 0u, 1u}) which.push_back(s);
    mesh.assign_triangles_to_submeshes(tris, which);
    EXPECT_EQ(indices_of(mesh), (std::vector<u32>{3, 4, 5, 0, 1, 2, 6, 7, 8}));
    tris.release();
    which.release();
}

TEST_F(NormalsTest, TrianglesWithoutRoomAreLeftOutNotWrittenPastTheRange) {
    MeshAsset& mesh = new_mesh();
    mesh.vertices.resize(3);
    mesh.indices.resize(30, 0xEEEEEEEEu);  // stale contents must not survive
    mesh.submeshes.push_back({0, 1, 1});
    mesh.submeshes.push_back({1, 2, 1});
    TrackAllocator alloc;
    Vector<u32> tris(&alloc), which(&alloc);
    for (u32 i = 0; i < 12; ++i) tris.push_back(i % 3);
    tris.push_back(1);  // a trailing partial triangle is ignored
    // Sub-mesh 0 gets two triangles for one slot, one triangle names sub-mesh
    // 7, and sub-mesh 1 gets none: two slots stay empty.
    for (u32 s : {0u, 0u, 7u}) which.push_back(s);
    mesh.assign_triangles_to_submeshes(tris, which);
    EXPECT_EQ(indices_of(mesh), (std::vector<u32>{0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(logged("[WARNING][ASSETDB] Mesh asset: 3 of 4 triangles have no room in their sub-mesh range and were "
                       "left out."));
    tris.release();
    which.release();
}

// ---- Smoothing. -------------------------------------------------------------------

// Two triangles sharing two corner positions (0, 0, 0) and (0, 0, 1) through
// separate vertices (as an STL file gives them), with the given normals: the
// first in the plane y = 0, the second folded up by `fold` radians about the
// z axis. Each vertex's uv is its position's (x, z) and its colour red unless
// `seam` gives the second triangle's vertices uvs and a colour of their own
// (a uv and colour seam along the shared edge).
MeshAsset& hinge(ImportersTest& t, const float3& na, const float3& nb, float fold = 0.0f, bool seam = false) {
    MeshAsset& mesh = t.mesh_of({{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {-std::cos(fold), std::sin(fold), 0}, {0, 0, 1}},
                                {0, 1, 2, 3, 4, 5});
    for (u32 i = 0; i < 6; ++i) {
        RenderVertex& v = mesh.vertices[i];
        v.normal = i < 3 ? na : nb;
        v.uv = seam && i >= 3 ? float2(5.0f + float(i), 0.5f) : float2(v.position.x, v.position.z);
        v.tangent = float3(1, 0, 0);
        v.color = seam && i >= 3 ? 0xFF00FF00u : 0xFF0000FFu;  // green across the seam, else red
    }
    return mesh;
}

// What every corner of every triangle shows of the surface, in order.
std::vector<std::tuple<float, float, u32>> corner_surfaces(const MeshAsset& mesh) {
    std::vector<std::tuple<float, float, u32>> out;
    for (u32 i : mesh.indices) out.push_back({mesh.vertices[i].uv.x, mesh.vertices[i].uv.y, mesh.vertices[i].color});
    return out;
}

TEST_F(NormalsTest, SmoothingWeldsNormalsTwentyDegreesApartButNotThirty) {
    const float d20 = 20.0f * kPiF / 180.0f, d30 = 30.0f * kPiF / 180.0f;
    MeshAsset& close = hinge(*this, {0, 1, 0}, {0, std::cos(d20), std::sin(d20)});
    close.smooth();
    ASSERT_EQ(close.vertices.size(), 4u);
    // Triangles keep their places; their shared corners now share vertices.
    EXPECT_EQ(close.indices[0], close.indices[3]);
    EXPECT_EQ(close.indices[1], close.indices[5]);
    for (const RenderVertex& v : close.vertices) {
        EXPECT_TRUE(nearly_equal(v.normal, float3(0, 1, 0), 1e-6f));  // recomputed from the faces
        EXPECT_EQ(float3_length(v.tangent), 0.0f);
        EXPECT_EQ(v.color, 0xFF0000FFu);
        EXPECT_EQ(v.uv.x, v.position.x);
        EXPECT_EQ(v.uv.y, v.position.z);
    }

    MeshAsset& apart = hinge(*this, {0, 1, 0}, {0, std::cos(d30), std::sin(d30)});
    apart.smooth();
    EXPECT_EQ(apart.vertices.size(), 6u);
    // In the plane y = 0 the y axis has no extent, yet positions still group by
    // x and z: (0, 0, 0) and (0, 0, 1) are told apart.
    EXPECT_NE(apart.vertices[apart.indices[0]].position.z, apart.vertices[apart.indices[1]].position.z);
}

// Across a texture (and colour) seam the corners keep their own uv and colour,
// so smoothing changes nothing that a surface shows of its texture; their
// normals are still smoothed over both sides. Welding used to give the seam's
// corners the uv and colour of one side.
TEST_F(NormalsTest, SmoothingKeepsUvsAndColoursAcrossASeamAndSharesItsNormals) {
    const float fold = 15.0f * kPiF / 180.0f;
    const float3 up(0, 1, 0), folded(std::sin(fold), std::cos(fold), 0);  // the two faces' normals
    MeshAsset& mesh = hinge(*this, up, folded, fold, true);
    const std::vector<std::tuple<float, float, u32>> before = corner_surfaces(mesh);
    mesh.smooth();
    ASSERT_EQ(mesh.vertices.size(), 6u);
    EXPECT_EQ(corner_surfaces(mesh), before);
    // The shared corners' two vertices have one normal between the faces'; the
    // others keep their face's.
    const float3 between = float3_normalize(up + folded);
    for (const u32 corner : {0u, 1u, 3u, 5u})
        EXPECT_TRUE(nearly_equal(mesh.vertices[mesh.indices[corner]].normal, between, 1e-5f)) << corner;
    EXPECT_TRUE(nearly_equal(mesh.vertices[mesh.indices[2]].normal, up, 1e-5f));
    EXPECT_TRUE(nearly_equal(mesh.vertices[mesh.indices[4]].normal, folded, 1e-5f));

    // Without the seam the same hinge welds its shared corners.
    MeshAsset& plain = hinge(*this, up, folded, fold, false);
    plain.smooth();
    EXPECT_EQ(plain.vertices.size(), 4u);
    EXPECT_EQ(plain.indices[0], plain.indices[3]);
}

TEST_F(NormalsTest, SmoothingKeepsTheBoxHardAndTheSphereSeamUnderItsTexture) {
    MeshAsset& box = new_mesh();
    generate_box_mesh(box, 2.0f);
    box.smooth();
    ASSERT_EQ(box.vertices.size(), 24u);  // three orthogonal normals per corner
    for (u32 t = 0; t < 12; ++t) {
        const RenderVertex& a = box.vertices[box.indices[3 * t]];
        const float3 n = float3_normalize(float3_cross(box.vertices[box.indices[3 * t + 1]].position - a.position,
                                                       box.vertices[box.indices[3 * t + 2]].position - a.position));
        for (u32 k = 0; k < 3; ++k) EXPECT_TRUE(nearly_equal(box.vertices[box.indices[3 * t + k]].normal, n, 1e-6f));
    }
    EXPECT_EQ(box.submeshes[0].count, 12u);
    EXPECT_EQ(box.materials.size(), 1u);

    // The sphere's seam column and pole copies sit where other vertices do but
    // with their own u: they stay, each corner keeps its uv, and every vertex
    // at one place has the one normal of that place.
    MeshAsset& sphere = new_mesh();
    generate_sphere_mesh(sphere, 1.0f, 16);
    const u32 generated = sphere.vertices.size();
    const std::vector<std::tuple<float, float, u32>> before = corner_surfaces(sphere);
    sphere.smooth();
    EXPECT_EQ(sphere.vertices.size(), generated);
    EXPECT_EQ(corner_surfaces(sphere), before);
    for (const RenderVertex& v : sphere.vertices) {
        EXPECT_NEAR(float3_length(v.normal), 1.0f, 1e-5f);
        EXPECT_GT(float3_dot(v.normal, float3_normalize(v.position)), 0.98f);
        for (const RenderVertex& w : sphere.vertices)
            EXPECT_TRUE(float3_length(w.position - v.position) >= 1e-6f || nearly_equal(w.normal, v.normal, 1e-6f));
    }
    EXPECT_TRUE(mesh_asset_is_consistent(sphere, false));
}

TEST_F(NormalsTest, SmoothingSurvivesDegenerateAndHostileInput) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Non-finite positions quantise to the origin's key instead of an
    // undefined conversion; an index past the vertices stays past them.
    MeshAsset& odd = mesh_of({{nan, 0, 0}, {inf, 1, 0}, {0, -inf, 2}, {1, 1, 1}}, {0, 1, 2, 1, 2, 3, 3, 2, 77});
    odd.smooth();
    EXPECT_LE(odd.vertices.size(), 4u);
    EXPECT_EQ(odd.indices[8], 77u);
    for (u32 i = 0; i < 8; ++i) EXPECT_LT(odd.indices[i], odd.vertices.size());

    // Every vertex at one point: one position group. Zero normals join no
    // cluster, so nothing welds; this must not take quadratic time.
    MeshAsset& point = new_mesh();
    point.vertices.resize(200000);
    point.indices.resize(3);
    point.indices[1] = 1;
    point.indices[2] = 2;
    point.submeshes.push_back({0, 1, 1});
    point.materials.push_back(0);
    const auto t0 = std::chrono::steady_clock::now();
    point.smooth();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(point.vertices.size(), 200000u);
    EXPECT_LT(seconds, 20.0);  // a generous bound: the quadratic scan would take hours
    // Same point, unit normals up or down: two welded vertices.
    for (u32 i = 0; i < 200000; ++i) point.vertices[i].normal = float3(0, i % 2 ? 1.f : -1.f, 0);
    point.smooth();
    EXPECT_EQ(point.vertices.size(), 2u);
    EXPECT_EQ(point.indices[0], point.indices[2]);

    MeshAsset& empty = new_mesh();
    empty.smooth();
    empty.generate_missing_normals();
    empty.evaluate_tangents();
    EXPECT_EQ(empty.vertices.size(), 0u);
}

}  // namespace
