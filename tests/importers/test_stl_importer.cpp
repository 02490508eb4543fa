// Binary STL files: the size rule, facets as unshared vertices, axes, and the
// mesh asset through every stage.
#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <set>

#include "importers/stl_importer.h"
#include "mesh_file_support.h"

namespace {

using StlImporterTest = MeshFileTest;

struct Facet {
    float values[12];  // normal, then three corners
};

std::string stl_bytes(const std::vector<Facet>& facets, u32 count) {
    std::string out(80, 'h');
    out.append(reinterpret_cast<const char*>(&count), 4);
    for (const Facet& f : facets) {
        out.append(reinterpret_cast<const char*>(f.values), 48);
        out += std::string(2, '\0');
    }
    return out;
}

const Facet kFacet = {{0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
const Facet kUpFacet = {{0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0}};

}  // namespace

TEST_F(StlImporterTest, FileSizesAndCounts) {
    const std::string one = stl_bytes({kFacet}, 1);
    struct Case {
        const char* name;
        std::string content;
        std::string line;  // with %s for the path; empty: imports
    };
    const std::vector<Case> cases = {
        {"83.stl", one.substr(0, 83), "[WARNING][ASSETDB] Invalid STL data in file: %s"},
        {"84.stl", stl_bytes({}, 0), "[WARNING][ASSETDB] STL file contains no triangles: %s"},
        {"134.stl", one, ""},
        {"135.stl", one + "x",
         "[WARNING][ASSETDB] STL file size unexpected (135 instead of 134): either it's an ASCII STL (unsupported) or "
         "corrupted binary: %s"},
        // A count whose size does not fit 32 bits.
        {"huge.stl", stl_bytes({kFacet}, 0xFFFFFFFFu),
         "[WARNING][ASSETDB] STL file size unexpected (134 instead of 214748364834): either it's an ASCII STL "
         "(unsupported) or corrupted binary: %s"},
        {"ascii.stl", "solid cube\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n"
                      "   vertex 0 1 0\n  endloop\n endfacet\nendsolid cube\n",
         "[WARNING][ASSETDB] STL file size unexpected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_file(c.name, c.content);
        clear_log();
        bool readOk = false;
        MeshAsset* mesh = import(path, false, &readOk);
        if (c.line.empty()) {
            ASSERT_NE(mesh, nullptr) << log_text();
            EXPECT_EQ(mesh->vertices.size(), 3u);
            EXPECT_TRUE(log_lines().empty()) << log_text();
            continue;
        }
        EXPECT_FALSE(readOk);
        ASSERT_EQ(log_lines().size(), 1u) << log_text();
        std::string expected = c.line;
        const size_t at = expected.find("%s");
        if (at != std::string::npos) {
            expected.replace(at, 2, path);
            EXPECT_EQ(log_lines()[0], expected);
        } else {
            EXPECT_EQ(log_lines()[0].rfind(expected, 0), 0u) << log_lines()[0];
        }
    }
    clear_log();
    EXPECT_EQ(import(dir() + "/none.stl"), nullptr);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[WARNING][ASSETDB] Failed to open STL file: " + dir() + "/none.stl"});
}

TEST_F(StlImporterTest, FacetsBecomeUnsharedVertices) {
    const std::string path = write_file("two.stl", stl_bytes({kFacet, kUpFacet}, 2));
    MeshAsset* mesh = import(path);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->vertices.size(), 6u);
    EXPECT_EQ(indices_of(*mesh), (std::vector<u32>{0, 1, 2, 3, 4, 5}));
    ASSERT_EQ(mesh->submeshes.size(), 1u);
    EXPECT_EQ(mesh->submeshes[0].first, 0u);
    EXPECT_EQ(mesh->submeshes[0].end, 2u);
    EXPECT_EQ(mesh->submeshes[0].count, 2u);
    EXPECT_EQ(mesh->materials[0], id_of("default", EAssetType::Material));
    // (x, y, z) -> (-z, y, x); the stored normal unchanged otherwise, zero kept.
    EXPECT_EQ(mesh->vertices[0].position, float3(-3, 2, 1));
    EXPECT_EQ(mesh->vertices[2].position, float3(-9, 8, 7));
    EXPECT_EQ(mesh->vertices[0].normal, float3(0, 0, 0));
    EXPECT_EQ(mesh->vertices[4].normal, float3(-2, 0, 0));
    const float2 uvs[3] = {float2(0, 0), float2(1, 0), float2(0, 1)};
    for (u32 k = 0; k < 6; ++k) {
        EXPECT_EQ(mesh->vertices[k].uv, uvs[k % 3]);
        EXPECT_EQ(mesh->vertices[k].color, 0u);
        EXPECT_EQ(mesh->vertices[k].tangent, float3(0, 0, 0));
    }
    EXPECT_FALSE(mesh->hasVertexColors);  // drawn white
    // Converted: (x, y, z) -> (y, z, x).
    MeshAsset* converted = import(path, true);
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->vertices[0].position, float3(2, 3, 1));
    EXPECT_EQ(converted->vertices[4].normal, float3(0, 2, 0));
}

// Through the database: smoothing welds the facets' shared corners where
// their facets give them the same uv (each facet lays (0, 0), (1, 0), (0, 1)
// on its corners), and gives all of them one normal.
TEST_F(StlImporterTest, LoadsAsASmoothedPackedMesh) {
    // Two facets of one square sharing an edge.
    const Facet a = {{0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 1, 0}};
    const Facet b = {{0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 0}};
    const std::string path = write_file("square.stl", stl_bytes({a, b}, 2));
    const AssetId id = load_mesh_asset(path, MeshLoadFlags::Smooth);
    ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
    const MeshAsset& mesh = *static_cast<const MeshAsset*>(db().get_payload(id));
    // (0, 0, 0) is the first corner of both facets; (1, 1, 0) the third of
    // one and the second of the other, so it stays two vertices.
    EXPECT_EQ(mesh.vertices.size(), 5u);
    for (const RenderVertex& v : mesh.vertices) EXPECT_TRUE(nearly_equal(v.normal, float3(-1, 0, 0), 1e-6f));
    EXPECT_TRUE(mesh_asset_is_consistent(mesh, true));
    EXPECT_EQ(mesh.indices.size(), kMeshletIndexCount);
}

// One bad facet must not take the rest with it: facets with a non-finite or
// out-of-range corner are dropped with one line, and smoothing quantises over
// the usable positions only (an infinite extent used to weld a whole axis).
TEST_F(StlImporterTest, FacetsWithUnusablePositionsAreDroppedAndTheRestSmooths) {
    // A flat 2 x 2 grid of squares, two facets each, normal +z.
    std::vector<Facet> grid;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const float x0 = float(x), y0 = float(y), x1 = x0 + 1, y1 = y0 + 1;
            grid.push_back({{0, 0, 1, x0, y0, 0, x1, y0, 0, x1, y1, 0}});
            grid.push_back({{0, 0, 1, x0, y0, 0, x1, y1, 0, x0, y1, 0}});
        }
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<const char*, Facet>> bad = {
        {"nan", {{0, 0, 1, nan, 0, 0, 1, 0, 0, 0, 1, 0}}},
        {"infinite", {{0, 0, 1, 0, 0, 0, inf, 0, 0, 0, 1, 0}}},
        {"huge", {{0, 0, 1, 3e38f, 0, 0, -3e38f, 0, 0, 0, 3e38f, 0}}},
    };
    for (const auto& [name, facet] : bad) {
        SCOPED_TRACE(name);
        std::vector<Facet> facets = grid;
        facets.insert(facets.begin() + 3, facet);
        const std::string path = write_file(std::string(name) + ".stl", stl_bytes(facets, u32(facets.size())));
        clear_log();
        const AssetId id = load_mesh_asset(path, MeshLoadFlags::Smooth);
        ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
        EXPECT_EQ(log_lines(), std::vector<std::string>{"[WARNING][ASSETDB] Mesh asset: 1 of 9 triangles have non-finite "
                                                        "or out-of-range positions and were dropped: " + path});
        const MeshAsset& mesh = *static_cast<const MeshAsset*>(db().get_payload(id));
        EXPECT_TRUE(mesh_asset_is_consistent(mesh, true));
        // The grid's nine corners (each welded per uv its facets give it), and
        // all eight facets with their area.
        std::set<u32> used(mesh.indices.begin(), mesh.indices.end());
        std::set<std::pair<float, float>> corners;
        for (u32 i : used) corners.insert({mesh.vertices[i].position.z, mesh.vertices[i].position.y});
        EXPECT_EQ(corners.size(), 9u);
        EXPECT_EQ(used.size(), 16u);
        u32 triangles = 0;
        float area = 0.0f;
        for (u32 i = 0; i + 2 < mesh.indices.size(); i += 3) {
            const float3 a = mesh.vertices[mesh.indices[i]].position, b = mesh.vertices[mesh.indices[i + 1]].position,
                         c = mesh.vertices[mesh.indices[i + 2]].position;
            const float twice = float3_length(float3_cross(b - a, c - a));
            if (twice > 0.0f) ++triangles;
            area += 0.5f * twice;
        }
        EXPECT_EQ(triangles, 8u);
        EXPECT_FLOAT_EQ(area, 4.0f);
        for (u32 i : used) EXPECT_TRUE(nearly_equal(mesh.vertices[i].normal, float3(-1, 0, 0), 1e-6f));  // +z mapped
        db().release(id, true);
    }
}

// Every mesh format refuses a path that is not a regular file without waiting
// on it; an MTL library that is a pipe is only missing.
TEST_F(StlImporterTest, PipesAndDirectoriesAreRefusedWithoutWaiting) {
    for (const char* name : {"p.stl", "p.obj", "p.gltf", "p.glb"}) {
        SCOPED_TRACE(name);
        const std::string pipe = dir() + "/" + name;
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        const std::string folder = dir() + "/folder_" + name;
        std::filesystem::create_directories(folder);
        for (const std::string& path : {pipe, folder}) {
            clear_log();
            bool readOk = true;
            EXPECT_EQ(import(path, false, &readOk), nullptr);
            EXPECT_FALSE(readOk);
            EXPECT_EQ(log_lines().size(), 1u) << log_text();
        }
    }
    ASSERT_EQ(::mkfifo((dir() + "/lib.mtl").c_str(), 0600), 0);
    clear_log();
    MeshAsset* mesh = import(write_file("m.obj", "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(logged_containing("Material file [ lib.mtl ] not found")) << log_text();
}
