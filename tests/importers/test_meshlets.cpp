// Meshlet building: the builder's limits, the packed stream's invariants, the
// cases the packing format fixes, and a differential check against a plain
// transcription of the flood over standard containers.
#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <random>
#include <set>

#include "importers/meshlets.h"
#include "test_support.h"

namespace {

// ---- Reference packer: the algorithm as written, standard containers. ------

struct RefBuilder {
    std::vector<u32> vertices;
    std::vector<std::array<u32, 3>> triangles;  // local numbers
    static bool degenerate(u32 a, u32 b, u32 c) { return a == b || b == c || a == c; }
    // Counts how many of the three corners are not yet in the meshlet by searching the vertex
    // list. Example: with vertices {10, 20, 30}, the triangle (30, 20, 40) finds 30 and 20, so
    // added drops from 3 to 1 and the meshlet would hold 4 vertices. Degenerate triangles are
    // refused before counting, so a repeated corner is never subtracted twice.
    bool can_add(u32 a, u32 b, u32 c) const {
        if (degenerate(a, b, c)) return false;
        u32 added = 3;
        for (u32 x : {a, b, c})
            if (std::find(vertices.begin(), vertices.end(), x) != vertices.end()) --added;
        // A meshlet holds at most 256 distinct vertices and 64 triangles; both limits must hold
        // after the addition.
        return vertices.size() + added <= 256 && triangles.size() + 1 <= 64;
    }
    // Checks no limit itself, so callers ask can_add first; a degenerate triangle is dropped
    // without a trace.
    void add(u32 a, u32 b, u32 c) {
        if (degenerate(a, b, c)) return;
        std::array<u32, 3> local{};
        const u32 corners[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            // A corner seen before reuses its position in the vertex list as its local number; a
            // new corner takes the next number, so local numbers follow first use.
            auto it = std::find(vertices.begin(), vertices.end(), corners[k]);
            if (it == vertices.end()) {
                local[k] = u32(vertices.size());
                vertices.push_back(corners[k]);
            } else {
                local[k] = u32(it - vertices.begin());
            }
        }
        triangles.push_back(local);
    }
    // Always appends exactly 192 entries (64 slots of 3) and reports 64 slots, however few
    // triangles are used. Used slots get their corners mapped back to global numbers; the rest
    // stay (0, 0, 0). The builder itself is left as it was.
    u32 flush(std::vector<u32>& out) const {
        const size_t at = out.size();
        out.resize(at + 192, 0);
        for (size_t t = 0; t < triangles.size(); ++t)
            for (int k = 0; k < 3; ++k) out[at + 3 * t + k] = vertices[triangles[t][k]];
        return 64;
    }
};

// Two passes over triangles [first, end). The first gives each distinct global vertex a dense slot
// in order of first appearance and lists, per slot, the triangles touching it in stream order. The
// second floods outward vertex by vertex from each triangle whose first corner is not yet
// finished. Returns the number of triangle slots appended to out, always a multiple of 64.
u32 reference_submesh(const std::vector<u32>& indices, u32 first, u32 end, std::vector<u32>& out) {
    struct Tri {
        std::array<u32, 3> slot;
        bool visited = false;
    };
    struct Vert {
        u32 global;
        std::vector<u32> incident;
    };
    std::vector<Tri> tris;
    std::vector<Vert> verts;
    // Ordered map from global vertex number to its slot; slots are handed out as 0, 1, 2, ... in
    // first-seen order.
    std::map<u32, u32> slotOf;
    for (u32 t = first; t < end; ++t) {
        Tri tri;
        for (int j = 0; j < 3; ++j) {
            const u32 v = indices[3 * t + j];
            auto it = slotOf.find(v);
            if (it == slotOf.end()) {
                it = slotOf.emplace(v, u32(verts.size())).first;
                verts.push_back({v, {}});
            }
            // A triangle with a repeated corner is listed twice under that vertex; the visited
            // flag keeps it from being added twice.
            verts[it->second].incident.push_back(u32(tris.size()));
            tri.slot[j] = it->second;
        }
        tris.push_back(tri);
    }
    RefBuilder builder;
    std::set<u32> finished;
    std::deque<u32> queue;
    u32 total = 0;
    for (const Tri& c : tris) {
        const u32 s = c.slot[0];
        // Every triangle incident to a finished vertex has already been visited, so a triangle
        // whose first corner is finished needs no new flood.
        if (finished.count(s)) continue;
        queue.clear();
        queue.push_back(s);
        while (!queue.empty()) {
            const u32 t = queue.front();
            // Queue entries are vertex slots, and the same slot may be queued more than once; a
            // repeat only walks incident triangles that are all visited already.
            for (u32 ri : verts[t].incident) {
                Tri& r = tris[ri];
                if (r.visited) continue;
                for (u32 k : r.slot)
                    if (!finished.count(k)) queue.push_back(k);
                const u32 a = verts[r.slot[0]].global, b = verts[r.slot[1]].global, d = verts[r.slot[2]].global;
                // A triangle that does not fit closes the meshlet, and so does a degenerate one,
                // since can_add refuses it even in an empty builder. The flood then restarts from
                // the current vertex alone, discarding the queued frontier.
                if (!builder.can_add(a, b, d)) {
                    total += builder.flush(out);
                    queue.clear();
                    // Re-queuing t keeps the pop_front below removing t itself, because the clear
                    // dropped the entry being worked on.
                    queue.push_back(t);
                    builder = RefBuilder{};
                }
                builder.add(a, b, d);
                // Degenerate triangles are marked visited too, though add dropped them, so they
                // are never met again.
                r.visited = true;
            }
            queue.pop_front();
            finished.insert(t);
        }
    }
    // A final open meshlet is flushed only if it holds something, so an empty range contributes no
    // slots.
    if (!builder.vertices.empty()) total += builder.flush(out);
    return total;
}

struct RefResult {
    std::vector<u32> indices;
    // Per sub-mesh {first, end, count} in triangle slots of the packed stream.
    std::vector<std::array<u32, 3>> submeshes;
};

// Lays the sub-meshes back to back in their given order, each starting where the previous one
// ended; ranges are used as given, without clipping.
RefResult reference_pack(const std::vector<u32>& indices, const std::vector<SubMesh>& submeshes) {
    RefResult r;
    u32 total = 0;
    for (const SubMesh& s : submeshes) {
        const u32 n = reference_submesh(indices, s.first, s.end, r.indices);
        r.submeshes.push_back({total, total + n, n});
        total += n;
    }
    return r;
}

// ---- Invariant checks of a packed mesh. -------------------------------------

using Triangle = std::array<u32, 3>;

bool is_degenerate(const Triangle& t) { return t[0] == t[1] || t[1] == t[2] || t[0] == t[2]; }

// Every non-degenerate triangle of each plain sub-mesh range appears exactly
// once, corners in their order, in that sub-mesh's meshlets; each meshlet has
// at most 64 used slots first, zero padding after, at most 256 vertices.
void expect_packed_covers(const std::vector<u32>& plain, const std::vector<SubMesh>& plainSubs, const MeshAsset& mesh) {
    ASSERT_EQ(mesh.submeshes.size(), plainSubs.size());
    // The stream must consist of whole meshlets of 192 indices.
    ASSERT_EQ(mesh.indices.size() % 192, 0u);
    u32 expectedFirst = 0;
    for (u32 s = 0; s < plainSubs.size(); ++s) {
        const SubMesh& packed = mesh.submeshes[s];
        // Packed sub-meshes must be contiguous from zero in their original order, so each starts
        // on a meshlet boundary.
        EXPECT_EQ(packed.first, expectedFirst);
        EXPECT_EQ(packed.count, packed.end - packed.first);
        EXPECT_EQ(packed.count % 64, 0u);
        expectedFirst = packed.end;

        std::multiset<Triangle> want, got;
        for (u32 t = plainSubs[s].first; t < plainSubs[s].end; ++t) {
            const Triangle tri{plain[3 * t], plain[3 * t + 1], plain[3 * t + 2]};
            if (!is_degenerate(tri)) want.insert(tri);
        }
        // Meshlet index m is the slot number divided by 64; this is exact because first and end
        // are multiples of 64.
        for (u32 m = packed.first / 64; m < packed.end / 64; ++m) {
            std::set<u32> distinct;
            bool padding = false;
            for (u32 slot = 0; slot < 64; ++slot) {
                const u32* p = mesh.indices.data() + 192 * m + 3 * slot;
                const Triangle tri{p[0], p[1], p[2]};
                // (0, 0, 0) marks padding; no real triangle can look like that because degenerate
                // ones never reach the stream.
                if (tri == Triangle{0, 0, 0}) {
                    padding = true;
                    continue;
                }
                EXPECT_FALSE(padding) << "used slot after padding in meshlet " << m;
                EXPECT_FALSE(is_degenerate(tri));
                distinct.insert(tri.begin(), tri.end());
                got.insert(tri);
            }
            EXPECT_LE(distinct.size(), 256u);
        }
        // Multiset comparison, so a triangle dropped, duplicated or with its corners rotated is
        // caught.
        EXPECT_TRUE(want == got) << "sub-mesh " << s << ": " << want.size() << " triangles in, " << got.size()
                                 << " out";
    }
    // The last sub-mesh must end exactly at the end of the stream, leaving no meshlets outside any
    // sub-mesh.
    EXPECT_EQ(expectedFirst * 3, mesh.indices.size());
    EXPECT_TRUE(mesh_asset_is_consistent(mesh, true));
}

// ---- The builder. ------------------------------------------------------------

TEST(MeshletBuilder, ResetFillsWithAllOnes) {
    MeshletBuilder b;
    b.reset();
    EXPECT_TRUE(b.is_empty());
    EXPECT_EQ(b.triangleCount, 0u);
    // Checks only the last entries: triangle bytes become 0xFF and vertex words all ones.
    EXPECT_EQ(b.triangles[63][2], 0xFF);
    EXPECT_EQ(b.vertices[255], 0xFFFFFFFFu);
}

TEST(MeshletBuilder, LocalNumbersFollowFirstUse) {
    MeshletBuilder b;
    b.reset();
    // Two equal corners make the triangle degenerate, so it is refused.
    EXPECT_FALSE(b.can_add_triangle(5, 5, 6));
    b.add_triangle(5, 5, 6);  // degenerate: nothing
    EXPECT_TRUE(b.is_empty());
    b.add_triangle(10, 20, 30);
    b.add_triangle(30, 20, 40);
    ASSERT_EQ(b.triangleCount, 2u);
    ASSERT_EQ(b.vertexCount, 4u);
    // 30 and 20 already have local numbers 2 and 1, so only 40 is new and takes local number 3.
    const u8 want[2][3] = {{0, 1, 2}, {2, 1, 3}};
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(b.triangles[t][k], want[t][k]);
    EXPECT_EQ(b.vertices[3], 40u);
    TrackAllocator alloc;
    Vector<u32> out(&alloc);
    EXPECT_EQ(b.flush(out), 64u);
    ASSERT_EQ(out.size(), 192u);
    // Slot 1 is (30, 20, 40) in global numbers: out[3] is its first corner and out[5] its last;
    // all other slots are zero.
    EXPECT_EQ(out[3], 30u);
    EXPECT_EQ(out[5], 40u);
    for (u32 i = 6; i < 192; ++i) EXPECT_EQ(out[i], 0u);
    EXPECT_EQ(b.triangleCount, 2u);  // flush does not reset
    out.release();
}

TEST(MeshletBuilder, RefusesPastSixtyFourTrianglesOrTwoHundredFiftySixVertices) {
    MeshletBuilder b;
    b.reset();
    for (u32 t = 0; t < 64; ++t) {
        // Disjoint corners: every triangle brings three new vertices.
        ASSERT_TRUE(b.can_add_triangle(3 * t, 3 * t + 1, 3 * t + 2));
        b.add_triangle(3 * t, 3 * t + 1, 3 * t + 2);
    }
    EXPECT_EQ(b.vertexCount, 192u);  // 64 separate triangles stay below the vertex limit
    EXPECT_FALSE(b.can_add_triangle(0, 1, 2));  // no new vertex, but no triangle slot

    // The vertex limit can only bind with more than 64 x 3 / 256 shared
    // corners missing, so set the state up directly: 255 vertices used.
    b.reset();
    // Vertices 1000..1254 fill local numbers 0..254, leaving room for exactly one new vertex.
    for (u32 i = 0; i < 255; ++i) b.vertices[i] = 1000 + i;
    b.vertexCount = 255;
    b.triangleCount = 10;
    EXPECT_TRUE(b.can_add_triangle(1000, 1001, 7));   // 256 vertices
    // Both 7 and 8 are new, which would make 257 vertices.
    EXPECT_FALSE(b.can_add_triangle(1000, 7, 8));     // would be 257
    EXPECT_FALSE(b.can_add_triangle(5, 6, 7));
    // A caller that ignores the answer gets an assertion line, not an overrun.
    CapturingLogger log;
    log_globals::override_logger(&log);
    b.add_triangle(5, 6, 7);
    log_globals::reset_logger();
    // The refused add must leave both counts unchanged while logging exactly one line.
    EXPECT_EQ(b.vertexCount, 255u);
    EXPECT_EQ(b.triangleCount, 10u);
    EXPECT_EQ(log.lines.size(), 1u);
    b.add_triangle(1000, 1001, 7);
    EXPECT_EQ(b.vertexCount, 256u);
    // The new vertex 7 takes the last local number, 255.
    EXPECT_EQ(b.triangles[10][2], 255);
}

// ---- Packing meshes. ---------------------------------------------------------

using MeshletTest = ImportersTest;

// A triangle strip of n triangles over 2 rows of vertices.
std::vector<u32> strip(u32 n) {
    // Even triangles are (a, 1000+a, a+1) and odd ones (a+1, 1000+a, 1001+a), so consecutive
    // triangles share an edge. For example, t = 0 gives (0, 1000, 1) and t = 1 gives (1, 1000,
    // 1001). Sixty-four triangles touch 66 vertices.
    std::vector<u32> idx;
    for (u32 t = 0; t < n; ++t) {
        const u32 a = t / 2, top = 1000;  // top row starts at 1000
        if (t % 2 == 0) idx.insert(idx.end(), {a, top + a, a + 1});
        else idx.insert(idx.end(), {a + 1, top + a, top + a + 1});
    }
    return idx;
}

// Replaces the index stream and sub-mesh list, giving every sub-mesh material 0. The vertex array
// is only resized, so vertexCount must exceed the largest index meant to stay valid.
MeshAsset& mesh_with(ImportersTest& test, MeshAsset& mesh, u32 vertexCount, const std::vector<u32>& indices,
                     const std::vector<SubMesh>& subs) {
    mesh.vertices.resize(vertexCount);
    ImportersTest::set_indices(mesh, indices);
    mesh.submeshes.clear();
    mesh.materials.clear();
    for (const SubMesh& s : subs) {
        mesh.submeshes.push_back(s);
        mesh.materials.push_back(0);
    }
    return mesh;
}

TEST_F(MeshletTest, SixtyFourConnectedTrianglesMakeOneMeshletSixtyFiveMakeTwo) {
    {
        MeshAsset& mesh = new_mesh();
        // 2000 vertices cover the strip's top row, which starts at 1000.
        mesh_with(*this, mesh, 2000, strip(64), {{0, 64, 64}});
        ASSERT_TRUE(mesh.repack_as_meshlets());
        EXPECT_EQ(mesh.indices.size(), 192u);
        EXPECT_EQ(mesh.submeshes[0].count, 64u);
        expect_packed_covers(strip(64), {{0, 64, 64}}, mesh);
    }
    MeshAsset& mesh = new_mesh();
    mesh_with(*this, mesh, 2000, strip(65), {{0, 65, 65}});
    ASSERT_TRUE(mesh.repack_as_meshlets());
    // The 65th triangle does not fit, so it opens a second meshlet: 2 × 192 indices.
    ASSERT_EQ(mesh.indices.size(), 384u);
    EXPECT_EQ(mesh.submeshes[0].first, 0u);
    EXPECT_EQ(mesh.submeshes[0].end, 128u);
    EXPECT_EQ(mesh.submeshes[0].count, 128u);
    // The second meshlet: one used slot, then 63 slots of (0, 0, 0).
    EXPECT_NE(mesh.indices[192] | mesh.indices[193] | mesh.indices[194], 0u);
    for (u32 i = 195; i < 384; ++i) EXPECT_EQ(mesh.indices[i], 0u);
    expect_packed_covers(strip(65), {{0, 65, 65}}, mesh);
}

TEST_F(MeshletTest, SeparateTrianglesStillFillMeshletsOfSixtyFour) {
    std::vector<u32> idx;
    // Indices 0..389 give 130 triangles sharing no vertex, so each flood visits a single triangle.
    for (u32 i = 0; i < 3 * 130; ++i) idx.push_back(i);
    MeshAsset& mesh = new_mesh();
    mesh_with(*this, mesh, 3 * 130, idx, {{0, 130, 130}});
    ASSERT_TRUE(mesh.repack_as_meshlets());
    EXPECT_EQ(mesh.submeshes[0].count, 192u);  // 64 + 64 + 2
    // Order of addition: the triangles in stream order.
    for (u32 i = 0; i < 3 * 130; ++i) EXPECT_EQ(mesh.indices[i], i);
    expect_packed_covers(idx, {{0, 130, 130}}, mesh);
}

TEST_F(MeshletTest, DegenerateTrianglesCloseTheOpenMeshlet) {
    // Only degenerate triangles: one empty meshlet each.
    {
        MeshAsset& mesh = new_mesh();
        // Three degenerate triangles, (0, 0, 1), (2, 3, 3) and (1, 2, 1): each closes an empty
        // builder, giving 3 × 64 slots of zeros.
        mesh_with(*this, mesh, 4, {0, 0, 1, 2, 3, 3, 1, 2, 1}, {{0, 3, 3}});
        ASSERT_TRUE(mesh.repack_as_meshlets());
        EXPECT_EQ(mesh.submeshes[0].count, 192u);
        EXPECT_EQ(mesh.indices.size(), 576u);
        for (u32 i : mesh.indices) EXPECT_EQ(i, 0u);
    }
    // A degenerate triangle between two good ones splits them.
    MeshAsset& mesh = new_mesh();
    // The middle triangle (2, 2, 1) flushes the meshlet holding (0, 1, 2); (2, 1, 3) then starts a
    // second one, so 128 slots.
    mesh_with(*this, mesh, 4, {0, 1, 2, 2, 2, 1, 2, 1, 3}, {{0, 3, 3}});
    ASSERT_TRUE(mesh.repack_as_meshlets());
    const std::vector<u32> want = reference_pack({0, 1, 2, 2, 2, 1, 2, 1, 3}, {{0, 3, 3}}).indices;
    EXPECT_EQ(indices_of(mesh), want);
    EXPECT_EQ(mesh.submeshes[0].count, 128u);
}

TEST_F(MeshletTest, SubMeshesStartOnWholeMeshletsAndEmptyOnesTakeNone) {
    const std::vector<u32> idx = {0, 1, 2, 2, 1, 3, 3, 1, 4, 4, 5, 6};
    // The second range is empty; it keeps its position in the list but gets first == end == 64 and
    // no meshlet.
    const std::vector<SubMesh> subs = {{0, 1, 1}, {1, 1, 0}, {1, 3, 2}, {3, 4, 1}};
    MeshAsset& mesh = new_mesh();
    mesh_with(*this, mesh, 7, idx, subs);
    ASSERT_TRUE(mesh.repack_as_meshlets());
    const SubMesh want[4] = {{0, 64, 64}, {64, 64, 0}, {64, 128, 64}, {128, 192, 64}};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(mesh.submeshes[i].first, want[i].first) << i;
        EXPECT_EQ(mesh.submeshes[i].end, want[i].end) << i;
        EXPECT_EQ(mesh.submeshes[i].count, want[i].count) << i;
    }
    expect_packed_covers(idx, subs, mesh);
    EXPECT_EQ(mesh.vertices.size(), 7u);  // vertices are never touched
}

TEST_F(MeshletTest, NoSubMeshesGiveAnEmptyStream) {
    MeshAsset& mesh = new_mesh();
    // Triangles outside every sub-mesh are dropped, so no sub-mesh means an empty stream.
    mesh_with(*this, mesh, 3, {0, 1, 2}, {});
    ASSERT_TRUE(mesh.repack_as_meshlets());
    EXPECT_EQ(mesh.indices.size(), 0u);
    MeshAsset& empty = new_mesh();
    ASSERT_TRUE(empty.repack_as_meshlets());
    EXPECT_EQ(empty.indices.size(), 0u);
}

TEST_F(MeshletTest, IndicesPastTheVerticesAreLeftOutWithAWarning) {
    // Triangle 1 names vertex 9 of 4; the GPU must never be handed it.
    const std::vector<u32> idx = {0, 1, 2, 1, 9, 2, 2, 1, 3, 0xFFFFFFFFu, 0, 1};
    MeshAsset& mesh = new_mesh();
    mesh_with(*this, mesh, 4, idx, {{0, 4, 4}});
    ASSERT_TRUE(mesh.repack_as_meshlets());
    EXPECT_TRUE(mesh_asset_is_consistent(mesh, true));
    EXPECT_EQ(mesh.submeshes[0].count, 64u);
    const std::vector<u32> head(mesh.indices.begin(), mesh.indices.begin() + 6);
    EXPECT_EQ(head, (std::vector<u32>{0, 1, 2, 2, 1, 3}));
    EXPECT_TRUE(logged("[WARNING][ASSETDB] Mesh asset: 2 triangles index past the 4 vertices and were left out of the "
                       "meshlets."));
}

TEST_F(MeshletTest, SubMeshRangesOutsideTheStreamAreClipped) {
    // A range past the end and a reversed range: only what lies inside is packed.
    MeshAsset& mesh = new_mesh();
    // The second range is clipped to [1, 2), which is the single triangle (2, 1, 3). The third is
    // reversed and packs nothing.
    mesh_with(*this, mesh, 4, {0, 1, 2, 2, 1, 3}, {{0, 1, 1}, {1, 900, 899}, {5, 2, 0xFFFFFFFDu}});
    ASSERT_TRUE(mesh.repack_as_meshlets());
    EXPECT_EQ(mesh.submeshes[0].count, 64u);
    EXPECT_EQ(mesh.submeshes[1].count, 64u);
    EXPECT_EQ(mesh.submeshes[2].count, 0u);
    EXPECT_EQ(mesh.indices.size(), 384u);
    // Index 192 is the first corner of the second sub-mesh's triangle (2, 1, 3).
    EXPECT_EQ(mesh.indices[192], 2u);
    EXPECT_TRUE(logged_containing("2 sub-mesh ranges leave the 2 triangles of the mesh"));
}

TEST_F(MeshletTest, MatchesTheReferenceOnRandomAndStructuredMeshes) {
    // The fixed seed makes every round reproducible.
    std::mt19937 rng(12345);
    for (int round = 0; round < 40; ++round) {
        // The first 20 rounds use at most 42 vertices, giving dense sharing; later rounds use up
        // to 2002.
        const u32 vertexCount = 3 + rng() % (round < 20 ? 40 : 2000);
        const u32 triangles = rng() % 3000;
        std::vector<u32> idx;
        for (u32 t = 0; t < triangles; ++t) {
            // Mostly local triangles, some far jumps, some degenerate ones.
            const u32 base = rng() % vertexCount;
            for (int k = 0; k < 3; ++k) {
                const u32 r = rng() % 100;
                // 80% of corners fall within 8 of base, 17% anywhere, and 3% on base itself, which
                // produces degenerate triangles.
                idx.push_back(r < 80 ? (base + rng() % 8) % vertexCount : r < 97 ? rng() % vertexCount : base);
            }
        }
        std::vector<SubMesh> subs;
        u32 at = 0;
        while (at < triangles) {
            // About a quarter of the ranges are empty; the others hold up to 1499 triangles. The
            // ranges tile [0, triangles) with no gaps.
            const u32 n = std::min<u32>(triangles - at, rng() % 4 == 0 ? 0 : rng() % 1500);
            subs.push_back({at, at + n, n});
            at += n;
        }
        MeshAsset& mesh = new_mesh();
        mesh_with(*this, mesh, vertexCount, idx, subs);
        ASSERT_TRUE(mesh.repack_as_meshlets());
        const RefResult ref = reference_pack(idx, subs);
        // The packed stream must match the reference index for index, not just cover the same
        // triangles.
        ASSERT_EQ(indices_of(mesh), ref.indices) << "round " << round;
        for (u32 s = 0; s < subs.size(); ++s) {
            EXPECT_EQ(mesh.submeshes[s].first, ref.submeshes[s][0]);
            // end is not compared here; expect_packed_covers checks that it equals first plus
            // count.
            EXPECT_EQ(mesh.submeshes[s].count, ref.submeshes[s][2]);
        }
        expect_packed_covers(idx, subs, mesh);
    }
}

TEST_F(MeshletTest, LargeSubMeshesTakeTheHeapPathWithTheSameResult) {
    // 2 x 190 x 190 = 72200 triangles: past the scratch threshold; the
    // triangles are shuffled so the flood has to jump around.
    MeshAsset& mesh = new_mesh();
    make_grid(mesh, 190, 190);
    std::vector<u32> idx = indices_of(mesh);
    // Shuffles whole triangles with a fixed seed; each triangle keeps its corner order.
    std::vector<u32> order(idx.size() / 3);
    for (u32 i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<u32> shuffled;
    for (u32 t : order) shuffled.insert(shuffled.end(), {idx[3 * t], idx[3 * t + 1], idx[3 * t + 2]});
    set_indices(mesh, shuffled);
    // Copied before repacking, since repacking rewrites the sub-mesh list.
    const std::vector<SubMesh> subs = {mesh.submeshes[0]};
    const u32 markBefore = memory_globals::thread_linear_allocator()->offset();
    ASSERT_TRUE(mesh.repack_as_meshlets());
    // Repacking must leave the thread's linear allocator offset where it found it.
    EXPECT_EQ(memory_globals::thread_linear_allocator()->offset(), markBefore);
    const RefResult ref = reference_pack(shuffled, subs);
    ASSERT_EQ(indices_of(mesh), ref.indices);
    expect_packed_covers(shuffled, subs, mesh);
    // A grid packs well: far fewer than three vertices per triangle.
    std::set<u32> perMeshlet;
    size_t vertexRefs = 0;
    for (u32 m = 0; m < mesh.indices.size() / 192; ++m) {
        perMeshlet.clear();
        // Counts distinct indices per meshlet; padding zeros add value 0 to the set unless vertex
        // 0 is already there.
        for (u32 i = 0; i < 192; ++i) perMeshlet.insert(mesh.indices[192 * m + i]);
        vertexRefs += perMeshlet.size();
    }
    // Average distinct vertices per meshlet, summed over all meshlets, divided by the triangle
    // count must stay below 1.2.
    EXPECT_LT(double(vertexRefs) / (shuffled.size() / 3), 1.2);
}

}  // namespace
