// glTF and GLB files: vertices, instances, sub-meshes, materials and embedded
// images, and malformed files that fail or skip with one line.
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "importers/gltf_importer.h"
#include "mesh_file_support.h"
#include "test_image_support.h"

namespace {

using GltfImporterTest = MeshFileTest;

// One triangle: positions (1,0,0) (0,1,0) (0,0,1), a +Z normal scaled by 2,
// uvs, u16 indices. Mesh 0 of the writer.
void add_triangle_mesh(GltfWriter& w, const std::string& primitiveMore = "", bool normals = true) {
    const int pos = w.add_data(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}, kGltfFloat, 3, "VEC3");
    const int nrm = w.add_data(std::vector<float>{0, 0, 2, 0, 0, 2, 0, 0, 2}, kGltfFloat, 3, "VEC3");
    const int uv = w.add_data(std::vector<float>{0.25f, 0.5f, 1, 0, 0, 1}, kGltfFloat, 3, "VEC2");
    const int idx = w.add_data(std::vector<u16>{0, 1, 2}, kGltfU16, 3, "SCALAR");
    std::string attributes = "\"POSITION\":" + std::to_string(pos) + ",\"TEXCOORD_0\":" + std::to_string(uv);
    if (normals) attributes += ",\"NORMAL\":" + std::to_string(nrm);
    w.meshes.push_back("{\"primitives\":[{\"attributes\":{" + attributes + "},\"indices\":" + std::to_string(idx) +
                       primitiveMore + "}]}");
}

bool near3(const float3& a, const float3& b) { return nearly_equal(a, b, 1e-5f); }

}  // namespace

TEST_F(GltfImporterTest, VerticesAreWorldSpaceAndMappedToTheEngineAxes) {
    GltfWriter w;
    add_triangle_mesh(w);
    // A translated and scaled node under a rotated parent (90 degrees about y).
    const float s = std::sqrt(0.5f);
    w.nodes = {"{\"children\":[1],\"rotation\":[0," + std::to_string(s) + ",0," + std::to_string(s) + "]}",
               "{\"mesh\":0,\"translation\":[1,2,3],\"scale\":[2,2,2]}"};
    w.scenes = {"{\"nodes\":[0]}"};
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary);
        const std::string path = binary ? write_file("tri.glb", w.glb()) : write_file("tri.gltf", w.json());
        MeshAsset* mesh = import(path);
        ASSERT_NE(mesh, nullptr) << log_text();
        ASSERT_EQ(mesh->vertices.size(), 3u);
        // Local: p * 2 + (1, 2, 3); parent: (x, y, z) -> (z, y, -x); engine: (x, y, z) -> (-z, y, x).
        auto expected = [](float3 p) {
            const float3 local = p * 2.0f + float3(1, 2, 3);
            const float3 world(local.z, local.y, -local.x);
            return float3(-world.z, world.y, world.x);
        };
        EXPECT_TRUE(near3(mesh->vertices[0].position, expected(float3(1, 0, 0))));
        EXPECT_TRUE(near3(mesh->vertices[2].position, expected(float3(0, 0, 1))));
        // The normal is rotated, normalised and mapped: +Z -> world +X... -> engine (0, 0, 1)... computed the same way.
        const float3 worldNormal(1, 0, 0);
        EXPECT_TRUE(near3(mesh->vertices[1].normal, float3(-worldNormal.z, worldNormal.y, worldNormal.x)));
        EXPECT_EQ(mesh->vertices[0].uv.x, 0.25f);
        EXPECT_EQ(mesh->vertices[0].uv.y, 0.5f);
        EXPECT_EQ(mesh->vertices[0].color, 0xFFFFFFFFu);
        EXPECT_EQ(indices_of(*mesh), (std::vector<u32>{0, 1, 2}));
        ASSERT_EQ(mesh->materials.size(), 1u);
        EXPECT_EQ(mesh->materials[0], id_of("default", EAssetType::Material));
        EXPECT_EQ(mesh->submeshes[0].count, 1u);
    }
    EXPECT_TRUE(log_lines().empty()) << log_text();

    // Forced conversion: (x, y, z) -> (y, z, x).
    w.nodes = {"{\"mesh\":0}"};
    MeshAsset* forced = import(write_file("forced.gltf", w.json()), true);
    ASSERT_NE(forced, nullptr);
    EXPECT_TRUE(near3(forced->vertices[0].position, float3(0, 0, 1)));
    EXPECT_TRUE(near3(forced->vertices[0].normal, float3(0, 1, 0)));
}

TEST_F(GltfImporterTest, InstancesFollowTheNodeGraph) {
    GltfWriter w;
    add_triangle_mesh(w);
    // Two nodes share the mesh; a matrix wins over a translation.
    w.nodes = {"{\"mesh\":0,\"translation\":[10,0,0]}",
               "{\"mesh\":0,\"translation\":[5,5,5],\"matrix\":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,7,1]}"};
    w.scenes = {"{\"nodes\":[0,1]}"};
    MeshAsset* mesh = import(write_file("two.gltf", w.json()));
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->vertices.size(), 6u);
    EXPECT_TRUE(near3(mesh->vertices[0].position, float3(0, 0, 11)));   // (11, 0, 0) mapped
    EXPECT_TRUE(near3(mesh->vertices[3].position, float3(-7, 0, 1)));   // (1, 0, 7) mapped
    EXPECT_EQ(mesh->submeshes[0].count, 2u);

    // No scene: every mesh once, untransformed. A node without a mesh in the
    // only scene gives the same.
    for (const std::vector<std::string>& scenes : {std::vector<std::string>{}, {"{\"nodes\":[0]}"}}) {
        GltfWriter plain;
        add_triangle_mesh(plain);
        add_triangle_mesh(plain);
        plain.nodes = {"{\"translation\":[1,1,1]}"};
        plain.scenes = scenes;
        MeshAsset* m = import(write_file("plain.gltf", plain.json()));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->vertices.size(), 6u);
        EXPECT_TRUE(near3(m->vertices[3].position, float3(0, 0, 1)));
    }

    // A cycle in the graph is cut where it closes (one line); a node reached
    // twice from acyclic parents counts twice.
    GltfWriter cyclic;
    add_triangle_mesh(cyclic);
    cyclic.nodes = {"{\"children\":[1,2]}", "{\"children\":[2,0]}", "{\"mesh\":0,\"children\":[2,-4,99]}"};
    cyclic.scenes = {"{\"nodes\":[0,7,-1]}"};
    clear_log();
    MeshAsset* c = import(write_file("cycle.gltf", cyclic.json()));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->vertices.size(), 6u);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "[WARNING][ASSETDB] Cycle in the node graph of a gltf file at node 2: skipped."}));
}

// A node transform that mirrors reverses the triangles' winding (corners 1
// and 2 swapped, which the uv of the mesh's second vertex shows): a negative
// determinant, or for a scale with a zero, an odd number of negative
// components, the zero counting as positive, as a flat instance's is raised;
// along a path of nodes, an odd number of mirroring ones.
TEST_F(GltfImporterTest, NodesThatMirrorReverseTheWindingAlsoWhenAScaleIsZero) {
    const struct {
        const char* name;
        std::vector<std::string> nodes;  // the first holds the mesh or the second, its child
        bool mirrored;
    } cases[] = {
        {"scale (-1, 1, 1)", {"{\"mesh\":0,\"scale\":[-1,1,1]}"}, true},
        {"scale (-1, 0, 1)", {"{\"mesh\":0,\"scale\":[-1,0,1]}"}, true},
        {"scale (1, 0, 1)", {"{\"mesh\":0,\"scale\":[1,0,1]}"}, false},
        {"scale (-1, 0, -1)", {"{\"mesh\":0,\"scale\":[-1,0,-1]}"}, false},
        {"a mirroring matrix", {"{\"mesh\":0,\"matrix\":[-1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]}"}, true},
        {"a matrix with a zero column", {"{\"mesh\":0,\"matrix\":[1,0,0,0,0,0,0,0,0,0,1,0,0,0,0,1]}"}, false},
        {"a mirroring parent over a flat child",
         {"{\"children\":[1],\"scale\":[-1,1,1]}", "{\"mesh\":0,\"scale\":[1,0,1]}"}, true},
        {"a mirroring parent over a mirroring flat child",
         {"{\"children\":[1],\"scale\":[-1,1,1]}", "{\"mesh\":0,\"scale\":[-1,0,1]}"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GltfWriter w;
        add_triangle_mesh(w);
        w.nodes = c.nodes;
        w.scenes = {"{\"nodes\":[0]}"};
        MeshAsset* mesh = import(write_file("node.gltf", w.json()));
        ASSERT_NE(mesh, nullptr);
        ASSERT_EQ(mesh->vertices.size(), 3u);
        // The file's third vertex has uv (0, 1), its second (1, 0).
        EXPECT_EQ(mesh->vertices[1].uv.y, c.mirrored ? 1.0f : 0.0f);
    }
}

TEST_F(GltfImporterTest, NodeGraphsWithExponentiallyManyPathsAreBounded) {
    // Node i has node i + 1 twice as its child: 2^40 paths to the last node.
    GltfWriter w;
    add_triangle_mesh(w);
    w.nodes.push_back("{\"mesh\":0,\"children\":[1,1]}");
    for (int i = 1; i < 40; ++i)
        w.nodes.push_back("{\"children\":[" + std::to_string(i + 1) + "," + std::to_string(i + 1) + "]}");
    w.nodes.push_back("{}");
    w.scenes = {"{\"nodes\":[0]}"};
    MeshAsset* mesh = import(write_file("dag.gltf", w.json()));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->vertices.size(), 3u);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "[WARNING][ASSETDB] More than 4194304 node visits in a gltf file; the rest are skipped."}));

    // With the mesh on the last node, the instances run out first.
    w.nodes.back() = "{\"mesh\":0}";
    clear_log();
    MeshAsset* many = import(write_file("dag_leaf.gltf", w.json()));
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(many->vertices.size(), 3u * kMaxGltfInstances);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "[WARNING][ASSETDB] More than 131072 mesh instances in a gltf file; the rest are skipped."}));
}

TEST_F(GltfImporterTest, PrimitivesLandInTheSubMeshOfTheirMaterial) {
    GltfWriter w;
    w.materials = {"{\"name\":\"red\"}", "{\"name\":\"blue\"}"};
    const int pos = w.add_data(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, kGltfFloat, 4, "VEC3");
    const int seven = w.add_data(std::vector<u8>{0, 1, 2, 2, 1, 3, 0}, kGltfU8, 7, "SCALAR");
    const int u32s = w.add_data(std::vector<u32>{0, 1, 2}, kGltfU32, 3, "SCALAR");
    const std::string p = "{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"NORMAL\":" + std::to_string(pos) + "}";
    w.meshes = {"{\"primitives\":[" + p + ",\"indices\":" + std::to_string(seven) + ",\"material\":1}," + p +
                ",\"indices\":" + std::to_string(u32s) + ",\"material\":-1}," + p + ",\"material\":9}," + p +
                ",\"indices\":" + std::to_string(u32s) + ",\"material\":0}]}"};
    MeshAsset* mesh = import(write_file("subs.gltf", w.json()));
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->submeshes.size(), 2u);
    // Sub-mesh 0: the -1 primitive, the non-indexed one (4 positions, 1
    // triangle), the material-0 one; sub-mesh 1: two triangles of 7 indices.
    EXPECT_EQ(mesh->submeshes[0].count, 3u);
    EXPECT_EQ(mesh->submeshes[1].first, 3u);
    EXPECT_EQ(mesh->submeshes[1].count, 2u);
    ASSERT_EQ(mesh->materials.size(), 2u);
    EXPECT_EQ(mesh->materials[0], gltf_material_id("red", "subs.gltf", 0));
    EXPECT_EQ(mesh->materials[1], gltf_material_id("blue", "subs.gltf", 1));
    // Each primitive shares only its own vertices.
    EXPECT_EQ(mesh->vertices.size(), 4u + 3u + 3u + 3u);
}

TEST_F(GltfImporterTest, MissingNormalsAreGeneratedWithOneWarning) {
    GltfWriter w;
    add_triangle_mesh(w, "", false);
    add_triangle_mesh(w, "", false);
    add_triangle_mesh(w);
    MeshAsset* mesh = import(write_file("n.gltf", w.json()));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"[WARNING][GTLF Importer] Some meshes in the gltf file had missing "
                                                     "normals, generating fallback normals."}));
    // Generated: the face normal of (1,0,0) (0,1,0) (0,0,1) mapped; given: +Z mapped.
    const float k = 1.0f / std::sqrt(3.0f);
    EXPECT_TRUE(near3(mesh->vertices[0].normal, float3(-k, k, k)));
    EXPECT_TRUE(near3(mesh->vertices[6].normal, float3(-1, 0, 0)));
}

TEST_F(GltfImporterTest, AccessorTypesAndStrides) {
    GltfWriter w;
    // Doubles, and floats interleaved with padding (stride 16).
    const int pos = w.add_data(std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}, kGltfDouble, 3, "VEC3");
    const int uv = w.add_accessor(w.add_view(std::vector<float>{0.5f, 0.25f, 9, 9, 1, 1, 9, 9, 0, 0, 9, 9}, 16),
                                  kGltfFloat, 3, "VEC2");
    const int shortNormals = w.add_data(std::vector<u16>{1, 2, 3, 4, 5, 6, 7, 8, 9}, kGltfU16, 3, "VEC3");
    w.meshes = {"{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"TEXCOORD_0\":" +
                std::to_string(uv) + ",\"NORMAL\":" + std::to_string(shortNormals) + "}}]}"};
    MeshAsset* mesh = import(write_file("types.gltf", w.json()));
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->vertices.size(), 3u);
    EXPECT_TRUE(near3(mesh->vertices[1].position, float3(-6, 5, 4)));
    EXPECT_EQ(mesh->vertices[1].uv.x, 1.0f);
    EXPECT_EQ(mesh->vertices[2].uv.x, 0.0f);
    // Normals of an unsupported type are dropped silently (and not generated).
    EXPECT_TRUE(near3(mesh->vertices[0].normal, float3(0, 0, 0)));
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

// COLOR_0 becomes the vertex colour (linear, as glTF stores it, rounded to
// 8 bits): floats (clamped to [0, 1], NaN to 0), normalized unsigned bytes and
// shorts, RGB (alpha 1) or RGBA, and the mesh has vertex colours. A primitive
// without it is white; an accessor of another type, one that cannot be read,
// or one with fewer colours than the primitive has vertices drops the colours
// with one line.
TEST_F(GltfImporterTest, VertexColoursComeFromColor0) {
    struct Case {
        const char* name;
        std::function<int(GltfWriter&)> colors;  // the accessor, or -1 for none
        u32 expected[3];                          // the three vertices' colour words
        bool hasColors;                           // MeshAsset::hasVertexColors
        std::string line;
    };
    const float nan = std::nanf(""), inf = INFINITY;
    const std::vector<Case> cases = {
        {"float rgba",
         [](GltfWriter& w) {
             return w.add_data(std::vector<float>{1, 0, 0, 1, 0, 0.5f, 0, 0.25f, 2, -1, 0.2f, 1}, kGltfFloat, 3, "VEC4");
         },
         {0xFF0000FFu, 0x40008000u, 0xFF3300FFu}, true, ""},
        {"float non-finite",
         [&](GltfWriter& w) {
             return w.add_data(std::vector<float>{nan, inf, -inf, 1, 1, nan, 1, inf, 0, 0, 0, 0}, kGltfFloat, 3,
                               "VEC4");
         },
         {0xFF00FF00u, 0xFFFF00FFu, 0u}, true, ""},
        {"normalized bytes rgb",
         [](GltfWriter& w) {
             return w.add_data(std::vector<u8>{255, 0, 0, 0, 128, 0, 1, 2, 3, 0}, kGltfU8, 3, "VEC3");
         },
         {0xFF0000FFu, 0xFF008000u, 0xFF030201u}, true, ""},
        {"normalized shorts rgba",
         [](GltfWriter& w) {
             return w.add_data(std::vector<u16>{65535, 0, 0, 65535, 0, 32768, 0, 0, 0, 0, 65535, 65535}, kGltfU16, 3,
                               "VEC4");
         },
         {0xFF0000FFu, 0x00008000u, 0xFFFF0000u}, true, ""},
        {"none", [](GltfWriter&) { return -1; }, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, false, ""},
        {"signed bytes",
         [](GltfWriter& w) { return w.add_data(std::vector<i8>{127, 0, 0, 0, 127, 0, 0, 0, 127, 0, 0, 0}, 5120, 3, "VEC4"); },
         {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, false,
         "[WARNING][ASSETDB] Unsupported vertex colour accessor 1 in mesh 0: colours dropped"},
        {"past its view",
         [](GltfWriter& w) { return w.add_accessor(w.add_view(std::vector<float>{1, 0, 0}), kGltfFloat, 3, "VEC3"); },
         {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, false,
         "[WARNING][ASSETDB] Invalid vertex colour accessor 1 in mesh 0: colours dropped"},
        // Two colours for three vertices: the third would turn white unseen.
        {"fewer than the positions",
         [](GltfWriter& w) { return w.add_data(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1}, kGltfFloat, 2, "VEC4"); },
         {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, false,
         "[WARNING][ASSETDB] Invalid vertex colour accessor 1 in mesh 0: colours dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GltfWriter w;
        const int pos = w.add_data(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}, kGltfFloat, 3, "VEC3");
        const int colors = c.colors(w);
        w.meshes = {"{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"NORMAL\":" +
                    std::to_string(pos) +
                    (colors >= 0 ? ",\"COLOR_0\":" + std::to_string(colors) : std::string()) + "}}]}"};
        clear_log();
        MeshAsset* mesh = import(write_file("colours.gltf", w.json()));
        ASSERT_NE(mesh, nullptr) << log_text();
        ASSERT_EQ(mesh->vertices.size(), 3u);
        for (u32 v = 0; v < 3; ++v) EXPECT_EQ(mesh->vertices[v].color, c.expected[v]) << std::hex << "vertex " << v;
        EXPECT_EQ(mesh->hasVertexColors, c.hasColors);
        EXPECT_EQ(log_lines(), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    }
}

// Black is a colour: a COLOR_0 of zeros everywhere keeps its zeros and the
// mesh its vertex colours through every stage of the database, smoothing
// included, and a primitive without COLOR_0 beside one with it has white
// vertices.
TEST_F(GltfImporterTest, BlackVertexColoursSurviveTheMeshStages) {
    GltfWriter w;
    const int pos = w.add_data(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}, kGltfFloat, 3, "VEC3");
    const int far = w.add_data(std::vector<float>{5, 0, 0, 6, 0, 0, 5, 1, 0}, kGltfFloat, 3, "VEC3");
    const int black = w.add_data(std::vector<float>(12, 0.0f), kGltfFloat, 3, "VEC4");
    w.meshes = {"{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"COLOR_0\":" +
                std::to_string(black) + "}},{\"attributes\":{\"POSITION\":" + std::to_string(far) + "}}]}"};
    const AssetId id = load_mesh_asset(write_file("black.gltf", w.json()), MeshLoadFlags::Smooth);
    ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
    const MeshAsset& mesh = *reinterpret_cast<const MeshAsset*>(db().get_data(id).data);
    EXPECT_TRUE(mesh.hasVertexColors);
    ASSERT_EQ(mesh.vertices.size(), 6u);
    for (const RenderVertex& v : mesh.vertices)
        EXPECT_EQ(v.color, v.position.z < 2.0f ? 0u : 0xFFFFFFFFu) << v.position.z;
}

// Content that the parser accepts but that points outside the model: the
// import skips what it touches with one line and reads nothing outside.
TEST_F(GltfImporterTest, MalformedContentIsSkippedWithOneLine) {
    struct Case {
        const char* name;
        std::string primitive;       // with %P (positions accessor) and %I (indices accessor)
        std::string accessorMore;    // more members of the index accessor
        std::string line;            // expected line (empty: none)
        u32 triangles;
    };
    const std::vector<Case> cases = {
        {"index type", "\"indices\":%I", ",\"byteOffset\":0", "", 1},
        {"indices past their view", "\"indices\":%I", ",\"byteOffset\":4",
         "[WARNING][ASSETDB] Invalid index accessor of primitive 0 of mesh 0 (instance 0): primitive skipped", 0},
        {"position accessor out of range", "\"indices\":%I,\"attributes\":{\"POSITION\":-5}", "",
         "[WARNING][ASSETDB] Invalid position accessor -5 in mesh 0: primitive skipped", 0},
        {"sparse positions", "\"indices\":%I,\"attributes\":{\"POSITION\":%S}", "", "", 1},
        {"huge count", "\"indices\":%H", "",
         "[WARNING][ASSETDB] Invalid index accessor of primitive 0 of mesh 0 (instance 0): primitive skipped", 0},
        {"unsupported index type", "\"indices\":%F", "", "[WARNING][ASSETDB] Unsupported index component type: 5126", 0},
        {"unsupported position type", "\"indices\":%I,\"attributes\":{\"POSITION\":%I}", "",
         "[WARNING][ASSETDB] Unsupported position component type: 5123", 0},
        {"indices beyond the positions", "\"indices\":%B", "",
         "[WARNING][ASSETDB] Index 70000 of primitive 0 of mesh 0 is past its 3 vertices: primitive skipped: %PATH", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GltfWriter w;
        const int pos = w.add_data(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}, kGltfFloat, 3, "VEC3");
        const int idxView = w.add_view(std::vector<u16>{0, 1, 2, 0});
        const int idx = w.add_accessor(idxView, kGltfU16, 3, "SCALAR", c.accessorMore);
        const int huge = w.add_accessor(idxView, kGltfU16, 4000000000ull, "SCALAR");
        const int sparse = w.add_accessor(0, kGltfFloat, 3, "VEC3",
                                          ",\"sparse\":{\"count\":1,\"indices\":{\"bufferView\":1,\"componentType\":5123},"
                                          "\"values\":{\"bufferView\":0}}");
        const int floats = w.add_accessor(0, kGltfFloat, 3, "SCALAR");
        const int beyond = w.add_data(std::vector<u32>{0, 1, 70000}, kGltfU32, 3, "SCALAR");
        std::string primitive = c.primitive;
        auto put = [&](const std::string& key, int value) {
            for (size_t at; (at = primitive.find(key)) != std::string::npos;) primitive.replace(at, key.size(), std::to_string(value));
        };
        put("%I", idx);
        put("%H", huge);
        put("%S", sparse);
        put("%F", floats);
        put("%B", beyond);
        if (primitive.find("attributes") == std::string::npos)
            primitive += ",\"attributes\":{\"POSITION\":" + std::to_string(pos) + "}";
        w.meshes = {"{\"primitives\":[{" + primitive + "}]}"};
        clear_log();
        bool readOk = false;
        const std::string path = write_file("bad.gltf", w.json());
        std::string line = c.line;
        if (const size_t at = line.find("%PATH"); at != std::string::npos) line.replace(at, 5, path);
        MeshAsset* mesh = import(path, false, &readOk);
        ASSERT_TRUE(readOk) << log_text();
        ASSERT_NE(mesh, nullptr) << log_text();
        std::vector<std::string> lines;
        for (const std::string& l : log_lines())
            if (l.find("missing normals") == std::string::npos) lines.push_back(l);
        if (line.empty())
            EXPECT_TRUE(lines.empty()) << log_text();
        else
            EXPECT_EQ(lines, std::vector<std::string>{line});
        EXPECT_EQ(mesh->indices.size(), 3 * c.triangles);
        for (const RenderVertex& v : mesh->vertices) EXPECT_TRUE(std::isfinite(v.position.x));
    }
}

// Files the parser refuses: the read fails with the parser's text and stores nothing.
TEST_F(GltfImporterTest, UnreadableFilesFailWithTheParsersText) {
    GltfWriter w;
    add_triangle_mesh(w);
    const std::string glb = w.glb();
    std::string badChunk = glb;
    badChunk[12] = char(0xF0);  // JSON chunk longer than the file
    std::string badBin = glb;
    const size_t binHeader = 20 + (w.json(true).size() + 3) / 4 * 4;
    badBin[binHeader] = char(0xFF);  // BIN chunk longer than the file
    badBin[binHeader + 1] = char(0xFF);
    GltfWriter badIndices;
    add_triangle_mesh(badIndices, ",\"material\":0");
    badIndices.meshes[0] = "{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":77}]}";
    // A buffer without a uri and of byte length 0 over a BIN chunk: the parser
    // throws (a range check on the empty buffer) instead of refusing it.
    std::string emptyBuffer = glb;
    const std::string length = "\"buffers\":[{\"byteLength\":" + std::to_string(w.bin.size());
    const size_t lengthAt = emptyBuffer.find(length);
    ASSERT_NE(lengthAt, std::string::npos);
    emptyBuffer.replace(lengthAt + length.size() - std::to_string(w.bin.size()).size(),
                        std::to_string(w.bin.size()).size(), "0" + std::string(std::to_string(w.bin.size()).size() - 1, ' '));
    std::string deep = "{\"asset\":{\"version\":\"2.0\"},\"extras\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
    struct Case {
        const char* file;
        std::string content;
        const char* part;  // of the one warning
    };
    const std::vector<Case> cases = {
        {"truncated.glb", glb.substr(0, glb.size() - 7), "TinyGLTF: "},
        {"short.glb", glb.substr(0, 19), "TinyGLTF: Too short data size for glTF Binary."},
        {"chunk.glb", badChunk, "TinyGLTF: Invalid glTF binary."},
        {"bin.glb", badBin, "TinyGLTF: "},
        {"throws.glb", emptyBuffer, "TinyGLTF: Malformed file ("},
        {"empty.gltf", "", "TinyGLTF: "},
        {"deep.gltf", deep, "TinyGLTF: JSON nested deeper than 256 levels"},
        {"noversion.gltf", "{\"asset\":{}}", "TinyGLTF: "},
        {"indices.gltf", badIndices.json(), "TinyGLTF: primitive indices accessor out of bounds"},
        // A JSON file under a ".glb" name and a binary one under ".gltf".
        {"json.glb", w.json(), "TinyGLTF: Invalid magic."},
        {"binary.gltf", glb, "TinyGLTF: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = write_file(c.file, c.content);
        clear_log();
        bool readOk = true;
        EXPECT_EQ(import(path, false, &readOk), nullptr);
        EXPECT_FALSE(readOk);
        ASSERT_EQ(log_lines().size(), 1u) << log_text();
        EXPECT_EQ(log_lines()[0].rfind(std::string("[WARNING][ASSETDB] ") + c.part, 0), 0u) << log_lines()[0];
    }
}

// The file's own name tells JSON from binary, whatever its folders are
// called and in any case: a JSON file in a folder whose name holds ".glb" was
// parsed as binary and refused with "Invalid magic.".
TEST_F(GltfImporterTest, TheFilesOwnNameTellsJsonFromBinary) {
    GltfWriter w;
    add_triangle_mesh(w);
    const struct {
        const char* file;
        std::string content;
    } cases[] = {
        {"assets.glb_dir/model.gltf", w.json()},
        {"a.glb/model.gltf", w.json()},
        {"a.glb.dir/inner.gltf", w.json()},
        {"b.glb_dir/model.glb", w.glb()},
        {"Model.GLB", w.glb()},
        {"Model.GlTf", w.json()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        clear_log();
        MeshAsset* mesh = import(write_file(c.file, c.content));
        ASSERT_NE(mesh, nullptr) << log_text();
        EXPECT_EQ(mesh->vertices.size(), 3u);
        EXPECT_TRUE(log_lines().empty()) << log_text();
    }
}

TEST_F(GltfImporterTest, MaterialsConvertTheirFields) {
    write_file("albedo.png", [] {
        const u8 px[4] = {255, 0, 0, 255};
        const Bytes png = write_png(1, 1, 4, px);
        return std::string(png.begin(), png.end());
    }());
    GltfWriter w;
    add_triangle_mesh(w, ",\"material\":0");
    w.images = {"{\"uri\":\"albedo.png\"}", "{\"uri\":\"missing.png\"}"};
    w.textures = {"{\"source\":0}", "{\"source\":1}", "{\"source\":5}"};
    w.materials = {
        "{\"name\":\"a\",\"doubleSided\":true,\"alphaMode\":\"MASK\",\"alphaCutoff\":0.25,"
        "\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.5,0.25,1,0.75],\"metallicFactor\":0.5,\"roughnessFactor\":0.125,"
        "\"baseColorTexture\":{\"index\":0},\"metallicRoughnessTexture\":{\"index\":2}},"
        "\"normalTexture\":{\"index\":1},\"emissiveTexture\":{\"index\":0},\"emissiveFactor\":[1,2,3],"
        "\"extensions\":{\"KHR_materials_anisotropy\":{\"anisotropyStrength\":2,\"anisotropyRotation\":1.5707964}}}",
        "{\"name\":\"b\",\"alphaMode\":\"MASK\",\"alphaCutoff\":-1,"
        "\"extensions\":{\"KHR_materials_anisotropy\":{\"anisotropyStrength\":0.5,\"anisotropyRotation\":1}}}",
        "{\"name\":\"c\",\"alphaMode\":\"BLEND\",\"emissiveTexture\":{\"index\":0},"
        "\"extensions\":{\"KHR_materials_anisotropy\":{\"anisotropyStrength\":\"x\"}}}",
    };
    const std::string path = write_file("mats.gltf", w.json());
    const AssetId mesh = load_mesh_asset(path);
    ASSERT_EQ(db().get_record(mesh).status, EAssetStatus::Ready) << log_text();

    // Colour data (base colour and emission) is decoded as sRGB, under that variant.
    const AssetId albedo = make_asset_id((dir() + "/albedo.png").c_str(), EAssetType::Texture, TextureFlags::Srgb);
    const AssetId sampler = id_of("default_sampler", EAssetType::Sampler);
    const MaterialData& a = material(gltf_material_id("a", "mats.gltf", 0));
    EXPECT_EQ(a.sidedness, EMaterialSidedness::Double);
    EXPECT_EQ(a.clipping, EMaterialClipping::On);
    EXPECT_EQ(a.opacity, EMaterialOpacity::Opaque);
    EXPECT_EQ(a.cutOff, 0.25f);
    EXPECT_EQ(a.albedoColor.y, 0.25f);
    EXPECT_EQ(a.albedoColor.w, 0.75f);
    EXPECT_EQ(a.metalness, 0.5f);
    EXPECT_EQ(a.perceptualRoughness, 0.125f);
    EXPECT_EQ(a.emission.z, 3.0f);
    EXPECT_EQ(a.albedoTexture, albedo);
    EXPECT_EQ(a.emissionTexture, albedo);
    EXPECT_EQ(a.normalTexture, 0u);  // the file is missing
    EXPECT_EQ(a.armTexture, 0u);     // the texture names no image of the model
    EXPECT_EQ(a.features, EMaterialFeatures::Anisotropy);
    EXPECT_FLOAT_EQ(a.anisotropy, -0.95f);
    EXPECT_EQ(a.sampler, sampler);
    EXPECT_EQ(a.properties, 0u);

    const MaterialData& b = material(gltf_material_id("b", "mats.gltf", 1));
    EXPECT_EQ(b.cutOff, 0.5f);
    EXPECT_EQ(b.metalness, 1.0f);  // glTF's default
    EXPECT_FLOAT_EQ(b.anisotropy, 0.5f);
    const MaterialData& c = material(gltf_material_id("c", "mats.gltf", 2));
    EXPECT_EQ(c.opacity, EMaterialOpacity::Transparent);
    EXPECT_EQ(c.features, EMaterialFeatures::Standard);
    // The parser supplies an emissive factor of (0, 0, 0).
    EXPECT_EQ(c.emission.x, 0.0f);
    EXPECT_EQ(c.emissionTexture, albedo);

    // Textures and materials go with the mesh.
    db().release(mesh, true);
    EXPECT_EQ(db().get_record(albedo).status, EAssetStatus::Failed);
    EXPECT_EQ(db().get_record(gltf_material_id("a", "mats.gltf", 0)).status, EAssetStatus::Failed);
}

TEST_F(GltfImporterTest, EmbeddedImagesBecomeTexturesNamedAfterTheFile) {
    EXPECT_EQ(gltf_embedded_image_name("/d/m.glb", 1, "wood", "image/png"), "/d/m.glb_embed_image_1_wood.png");
    EXPECT_EQ(gltf_embedded_image_name("/d/m.glb", 0, "", "image/webp"), "/d/m.glb_embed_image_0.");
    EXPECT_EQ(gltf_embedded_image_name("m.glb", 2, "", "image/jpeg"), "m.glb_embed_image_2.jpg");

    const u8 px[8] = {10, 20, 30, 255, 40, 50, 60, 255};
    const Bytes png = write_png(2, 1, 4, px);
    GltfWriter w;
    add_triangle_mesh(w, ",\"material\":0");
    const int used = w.add_view_bytes(std::string(png.begin(), png.end()));
    const int unused = w.add_view_bytes(std::string(png.begin(), png.end()));
    w.images = {"{\"bufferView\":" + std::to_string(used) + ",\"mimeType\":\"image/png\",\"name\":\"wood\"}",
                "{\"bufferView\":" + std::to_string(unused) + ",\"mimeType\":\"image/png\"}",
                "{\"uri\":\"data:image/png;base64," + base64(std::string(png.begin(), png.end())) + "\"}"};
    w.textures = {"{\"source\":0}", "{\"source\":2}"};
    w.materials = {"{\"name\":\"wood\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}},"
                   "\"normalTexture\":{\"index\":1}}"};
    const std::string path = write_file("scene.glb", w.glb());
    const AssetId mesh = load_mesh_asset(path);
    ASSERT_EQ(db().get_record(mesh).status, EAssetStatus::Ready) << log_text();

    const AssetId wood = make_asset_id((path + "_embed_image_0_wood.png").c_str(), EAssetType::Texture, TextureFlags::Srgb);
    // A data URI's MIME type comes from the URI.
    const AssetId dataUri = id_of(path + "_embed_image_2.png", EAssetType::Texture);
    const MaterialData& m = material(gltf_material_id("wood", "scene.glb", 0));
    EXPECT_EQ(m.albedoTexture, wood);
    EXPECT_EQ(m.normalTexture, dataUri);
    const TextureAsset* texture = static_cast<const TextureAsset*>(db().get_payload(wood));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width, 2u);
    EXPECT_EQ(db().get_record(dataUri).status, EAssetStatus::Ready);
    // The image no material used pointed into the model: it is gone with it.
    EXPECT_EQ(db().get_record(id_of(path + "_embed_image_1.png", EAssetType::Texture)).status, EAssetStatus::Failed);
    EXPECT_TRUE(log_lines().empty()) << log_text();

    // An image view outside its buffer fails the read.
    GltfWriter bad = w;
    bad.views[size_t(unused)] = "{\"buffer\":0,\"byteOffset\":" + std::to_string(bad.bin.size() - 4) + ",\"byteLength\":64}";
    clear_log();
    EXPECT_EQ(import(write_file("bad.glb", bad.glb())), nullptr);
    ASSERT_EQ(log_lines().size(), 1u) << log_text();
    EXPECT_NE(log_lines()[0].find("image[1] bufferView lies outside its buffer."), std::string::npos);
    // The texture registered before the failure went with the model.
    EXPECT_EQ(db().get_record(id_of(dir() + "/bad.glb_embed_image_0_wood.png", EAssetType::Texture)).status,
              EAssetStatus::Failed);
}

// Buffers in files beside the glTF file; a URI that names no regular file
// (a directory, a pipe) fails the read at once.
TEST_F(GltfImporterTest, ExternalBuffersAreRegularFilesOnly) {
    GltfWriter w;
    add_triangle_mesh(w);
    write_file("data/tri.bin", w.bin);
    std::string json = w.json(true);
    const std::string sized = "\"buffers\":[{\"byteLength\":" + std::to_string(w.bin.size());
    const size_t at = json.find(sized);
    ASSERT_NE(at, std::string::npos);
    auto with_uri = [&](const std::string& uri) {
        std::string j = json;
        j.insert(at + sized.size(), ",\"uri\":\"" + uri + "\"");
        return j;
    };
    MeshAsset* mesh = import(write_file("external.gltf", with_uri("data/tri.bin")));
    ASSERT_NE(mesh, nullptr) << log_text();
    EXPECT_EQ(mesh->vertices.size(), 3u);

    ASSERT_EQ(::mkfifo((dir() + "/pipe.bin").c_str(), 0600), 0);
    for (const char* uri : {"data", "pipe.bin", "missing.bin"}) {
        SCOPED_TRACE(uri);
        clear_log();
        bool readOk = true;
        EXPECT_EQ(import(write_file("bad.gltf", with_uri(uri)), false, &readOk), nullptr);
        EXPECT_FALSE(readOk);
        ASSERT_EQ(log_lines().size(), 1u) << log_text();
        EXPECT_EQ(log_lines()[0].rfind("[WARNING][ASSETDB] TinyGLTF: ", 0), 0u) << log_lines()[0];
    }
}
