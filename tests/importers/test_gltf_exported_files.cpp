// glTF files as exporters write them, valid by the format's rules: triangle
// strips and fans, points and lines, normalized texture coordinates, sparse
// accessors, the default scene among several, percent-encoded and embedded
// image URIs in JSON files, samplers, and one line for what is not applied
// (a required extension, a texture coordinate set other than 0).
#include <cmath>
#include <string>
#include <vector>

#include "importers/gltf_importer.h"
#include "mesh_file_support.h"
#include "test_image_support.h"

namespace {

using GltfExportedFileTest = MeshFileTest;

// The engine's axes: a file's (x, y, z) is (-z, y, x).
float3 mapped(const float3& p) { return float3(-p.z, p.y, p.x); }

// Two quads side by side as six points of a strip: 0 2 4 along the bottom,
// 1 3 5 along the top.
const std::vector<float3> kStripPoints = {float3(0, 0, 0), float3(0, 1, 0), float3(1, 0, 0),
                                          float3(1, 1, 0), float3(2, 0, 0), float3(2, 1, 0)};

std::vector<float> flat(const std::vector<float3>& points) {
    std::vector<float> out;
    for (const float3& p : points) out.insert(out.end(), {p.x, p.y, p.z});
    return out;
}

// A one-primitive mesh over the points, with `primitiveMore` (mode, indices)
// added to the primitive.
std::string one_primitive(GltfWriter& w, const std::vector<float3>& points, const std::string& primitiveMore) {
    const int pos = w.add_data(flat(points), kGltfFloat, points.size(), "VEC3");
    w.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"NORMAL\":" +
                       std::to_string(pos) + "}" + primitiveMore + "}]}");
    return w.json();
}

// The triangles of the mesh as source points (by the inverse of the mapping).
std::vector<std::vector<float3>> source_triangles(const MeshAsset& mesh) {
    std::vector<std::vector<float3>> out;
    for (const std::vector<float3>& t : triangle_positions(mesh)) {
        out.push_back({});
        for (const float3& p : t) out.back().push_back(float3(p.z, p.y, -p.x));
    }
    return out;
}

std::vector<std::vector<float3>> triangles_of(const std::vector<float3>& points, const std::vector<u32>& corners) {
    std::vector<std::vector<float3>> out;
    for (size_t i = 0; i + 2 < corners.size(); i += 3)
        out.push_back({points[corners[i]], points[corners[i + 1]], points[corners[i + 2]]});
    return out;
}

}  // namespace

// A strip and a fan are the triangles they stand for, indexed or not, in
// glTF's order and winding (every second strip triangle turned over): all of
// them, none dropped as trailing indices of a list.
TEST_F(GltfExportedFileTest, StripsAndFansAreTheTrianglesTheyStandFor) {
    const std::vector<float3> quad = {float3(0, 0, 0), float3(1, 0, 0), float3(1, 1, 0), float3(0, 1, 0)};
    const struct Case {
        const char* name;
        int mode;
        const std::vector<float3>& points;
        std::vector<u16> indices;  // empty: not indexed
        std::vector<u32> expected;
    } cases[] = {
        {"strip", 5, kStripPoints, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4}},
        {"strip not indexed", 5, kStripPoints, {}, {0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4}},
        {"strip of five", 5, kStripPoints, {0, 1, 2, 3, 4}, {0, 1, 2, 1, 3, 2, 2, 3, 4}},
        {"fan", 6, quad, {0, 1, 2, 3}, {1, 2, 0, 2, 3, 0}},
        {"fan not indexed", 6, quad, {}, {1, 2, 0, 2, 3, 0}},
        {"fan from the middle index", 6, quad, {2, 3, 0, 1}, {3, 0, 2, 0, 1, 2}},
        {"strip of two", 5, kStripPoints, {0, 1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GltfWriter w;
        std::string more = ",\"mode\":" + std::to_string(c.mode);
        if (!c.indices.empty())
            more += ",\"indices\":" + std::to_string(w.add_data(c.indices, kGltfU16, c.indices.size(), "SCALAR"));
        clear_log();
        MeshAsset* mesh = import(write_file("strip.gltf", one_primitive(w, c.points, more)));
        ASSERT_NE(mesh, nullptr) << log_text();
        EXPECT_EQ(source_triangles(*mesh), triangles_of(c.points, c.expected));
        EXPECT_EQ(mesh->submeshes[0].count, c.expected.size() / 3);
        EXPECT_TRUE(log_lines().empty()) << log_text();
    }

    // A node that mirrors the strip turns every triangle over, as for lists.
    GltfWriter w;
    one_primitive(w, kStripPoints, ",\"mode\":5");
    w.nodes = {"{\"mesh\":0,\"scale\":[-1,1,1]}"};
    w.scenes = {"{\"nodes\":[0]}"};
    MeshAsset* mirrored = import(write_file("mirrored.gltf", w.json()));
    ASSERT_NE(mirrored, nullptr);
    std::vector<float3> flipped;
    for (const float3& p : kStripPoints) flipped.push_back(float3(-p.x, p.y, p.z));
    EXPECT_EQ(source_triangles(*mirrored), triangles_of(flipped, {0, 2, 1, 1, 2, 3, 2, 4, 3, 3, 4, 5}));
}

// Points and lines are left out (a filled triangle is not what they draw),
// with one line per mode for the file; the triangles beside them stay.
TEST_F(GltfExportedFileTest, PointsAndLinesAreLeftOutWithOneLinePerMode) {
    GltfWriter w;
    const int pos = w.add_data(flat(kStripPoints), kGltfFloat, 6, "VEC3");
    std::string primitives;
    for (int mode : {0, 1, 1, 2, 3, 4, 9, 12}) {
        primitives += std::string(primitives.empty() ? "" : ",") + "{\"attributes\":{\"POSITION\":" +
                      std::to_string(pos) + ",\"NORMAL\":" + std::to_string(pos) + "},\"mode\":" + std::to_string(mode) + "}";
    }
    w.meshes = {"{\"primitives\":[" + primitives + "]}"};
    // Two nodes: the lines are said once, not once per instance.
    w.nodes = {"{\"mesh\":0}", "{\"mesh\":0,\"translation\":[0,0,5]}"};
    w.scenes = {"{\"nodes\":[0,1]}"};
    const std::string path = write_file("lines.gltf", w.json());
    MeshAsset* mesh = import(path);
    ASSERT_NE(mesh, nullptr) << log_text();
    EXPECT_EQ(mesh->submeshes[0].count, 4u);  // the list's two triangles, twice
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "[WARNING][ASSETDB] Primitives of mode 0 (POINTS) are left out: only triangles are drawn: " + path,
                               "[WARNING][ASSETDB] Primitives of mode 1 (LINES) are left out: only triangles are drawn: " + path,
                               "[WARNING][ASSETDB] Primitives of mode 2 (LINE_LOOP) are left out: only triangles are drawn: " + path,
                               "[WARNING][ASSETDB] Primitives of mode 3 (LINE_STRIP) are left out: only triangles are drawn: " + path,
                               "[WARNING][ASSETDB] Primitives of mode 9 (unknown) are left out: only triangles are drawn: " + path,
                           }));
}

// TEXCOORD_0 as normalized unsigned bytes or shorts (core glTF) is read to
// [0, 1] like the floats; integers that are not normalized are not a glTF
// texture coordinate and stay out, as before, without a line.
TEST_F(GltfExportedFileTest, NormalizedTextureCoordinatesAreRead) {
    const struct Case {
        const char* name;
        int componentType;
        bool normalized;
        std::vector<u16> values;  // two per vertex, bytes as their low 8 bits
        float2 expected[3];
    } cases[] = {
        {"bytes", kGltfU8, true, {0, 255, 255, 0, 51, 204}, {float2(0, 1), float2(1, 0), float2(0.2f, 0.8f)}},
        {"shorts", kGltfU16, true, {0, 65535, 65535, 0, 13107, 52428},
         {float2(0, 1), float2(1, 0), float2(0.2f, 0.8f)}},
        {"bytes not normalized", kGltfU8, false, {0, 255, 255, 0, 51, 204}, {float2(0, 0), float2(0, 0), float2(0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GltfWriter w;
        const int pos = w.add_data(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}, kGltfFloat, 3, "VEC3");
        int uv;
        if (c.componentType == kGltfU8) {
            std::vector<u8> bytes(c.values.begin(), c.values.end());
            uv = w.add_accessor(w.add_view(bytes), kGltfU8, 3, "VEC2", c.normalized ? ",\"normalized\":true" : "");
        } else {
            uv = w.add_accessor(w.add_view(c.values), kGltfU16, 3, "VEC2", c.normalized ? ",\"normalized\":true" : "");
        }
        w.meshes = {"{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"NORMAL\":" +
                    std::to_string(pos) + ",\"TEXCOORD_0\":" + std::to_string(uv) + "}}]}"};
        clear_log();
        MeshAsset* mesh = import(write_file("uv.gltf", w.json()));
        ASSERT_NE(mesh, nullptr) << log_text();
        ASSERT_EQ(mesh->vertices.size(), 3u);
        for (u32 v = 0; v < 3; ++v)
            EXPECT_TRUE(nearly_equal(mesh->vertices[v].uv, c.expected[v], 1e-6f)) << "vertex " << v;
        EXPECT_TRUE(log_lines().empty()) << log_text();
    }
}

// A sparse accessor's values are written over its elements (over zeros when
// it has no buffer view), for positions, texture coordinates and colours
// alike; sparse indices or values outside their views, an index past the
// accessor's elements, indices that do not increase (as glTF requires) or
// more zeros than the limit make the accessor invalid
// with its line. Their byteOffsets count as the file gives them, in JSON and
// binary files: one that is negative, past 32 bits or not an integer lies
// outside the view, whichever way the parser keeps it.
TEST_F(GltfExportedFileTest, SparseAccessorsHaveTheirValuesApplied) {
    const std::vector<float3> base = {float3(1, 0, 0), float3(0, 1, 0), float3(0, 0, 1)};
    const struct Case {
        const char* name;
        bool withBase;             // the accessor has the base positions' view
        std::vector<u8> indices;   // the sparse element indices (unsigned bytes)
        std::vector<float3> values;
        std::string indicesMore;   // further members of sparse.indices
        std::string valuesMore;    // further members of sparse.values
        std::vector<float3> expected;  // the positions; empty: invalid
        u32 count = 3;                 // the accessor's elements
    } cases[] = {
        {"one element moved", true, {1}, {float3(5, 6, 7)}, "", "", {base[0], float3(5, 6, 7), base[2]}},
        {"over zeros", false, {0, 2}, {float3(1, 2, 3), float3(4, 5, 6)}, "", "",
         {float3(1, 2, 3), float3(0, 0, 0), float3(4, 5, 6)}},
        {"zero offsets given", true, {1}, {float3(5, 6, 7)}, ",\"byteOffset\":0", ",\"byteOffset\":0",
         {base[0], float3(5, 6, 7), base[2]}},
        {"index past the elements", true, {3}, {float3(5, 6, 7)}, "", "", {}},
        {"indices that do not increase", true, {2, 1}, {float3(5, 6, 7), float3(1, 1, 1)}, "", "", {}},
        {"indices past their view", true, {1}, {float3(5, 6, 7)}, ",\"byteOffset\":4", "", {}},
        {"values past their view", true, {1}, {float3(5, 6, 7)}, "", ",\"byteOffset\":12", {}},
        {"index type float", true, {1}, {float3(5, 6, 7)}, ",\"componentType\":5126", "", {}},
        {"negative indices offset", true, {1}, {float3(5, 6, 7)}, ",\"byteOffset\":-4", "", {}},
        {"negative values offset", true, {1}, {float3(5, 6, 7)}, "", ",\"byteOffset\":-12", {}},
        {"indices offset of 2^32", true, {1}, {float3(5, 6, 7)}, ",\"byteOffset\":4294967296", "", {}},
        {"values offset of 2^32", true, {1}, {float3(5, 6, 7)}, "", ",\"byteOffset\":4294967296", {}},
        {"fractional offset", true, {1}, {float3(5, 6, 7)}, ",\"byteOffset\":0.5", "", {}},
        {"offset as text", true, {1}, {float3(5, 6, 7)}, "", ",\"byteOffset\":\"0\"", {}},
        // Zeros that nothing in the file backs: a few bytes could claim gigabytes.
        {"over more zeros than the limit", false, {0, 2}, {float3(1, 2, 3), float3(4, 5, 6)}, "", "", {},
         kMaxGltfSparseZeroElements + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GltfWriter w;
        const int baseView = w.add_view(flat(base));
        const int indexView = w.add_view(c.indices);
        const int valueView = w.add_view(flat(c.values));
        std::string indices = "{\"bufferView\":" + std::to_string(indexView) + ",\"componentType\":5121";
        if (c.indicesMore.find("componentType") != std::string::npos)
            indices = "{\"bufferView\":" + std::to_string(indexView);
        const std::string sparse = ",\"sparse\":{\"count\":" + std::to_string(c.indices.size()) + ",\"indices\":" +
                                   indices + c.indicesMore + "},\"values\":{\"bufferView\":" +
                                   std::to_string(valueView) + c.valuesMore + "}}";
        w.accessors.push_back(std::string("{") + (c.withBase ? "\"bufferView\":" + std::to_string(baseView) + "," : "") +
                              "\"componentType\":5126,\"count\":" + std::to_string(c.count) + ",\"type\":\"VEC3\"" +
                              sparse + "}");
        w.meshes = {"{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}"};
        for (const bool binary : {false, true}) {
            SCOPED_TRACE(binary ? "binary" : "JSON");
            clear_log();
            MeshAsset* mesh = import(binary ? write_file("sparse.glb", w.glb()) : write_file("sparse.gltf", w.json()));
            ASSERT_NE(mesh, nullptr) << log_text();
            std::vector<std::string> lines;
            for (const std::string& l : log_lines())
                if (l.find("missing normals") == std::string::npos) lines.push_back(l);
            if (c.expected.empty()) {
                EXPECT_EQ(mesh->vertices.size(), 0u);
                EXPECT_EQ(lines, (std::vector<std::string>{
                                     "[WARNING][ASSETDB] Invalid position accessor 0 in mesh 0: primitive skipped"}));
                continue;
            }
            EXPECT_TRUE(lines.empty()) << log_text();
            ASSERT_EQ(mesh->vertices.size(), 3u);
            for (u32 v = 0; v < 3; ++v)
                EXPECT_EQ(mesh->vertices[v].position, mapped(c.expected[v])) << "vertex " << v;
        }
    }

    // Texture coordinates and colours take their sparse values too (normalized
    // unsigned bytes here).
    GltfWriter w;
    const int pos = w.add_data(flat(base), kGltfFloat, 3, "VEC3");
    const int index = w.add_view(std::vector<u16>{2, 0});
    const int uvValues = w.add_view(std::vector<u8>{255, 0, 0, 255});
    const int colourValues = w.add_view(std::vector<u8>{255, 0, 0, 0, 0, 255});
    const std::string sparse = ",\"sparse\":{\"count\":1,\"indices\":{\"bufferView\":" + std::to_string(index) +
                               ",\"componentType\":5123},\"values\":{\"bufferView\":";
    w.accessors.push_back("{\"componentType\":5121,\"normalized\":true,\"count\":3,\"type\":\"VEC2\"" + sparse +
                          std::to_string(uvValues) + "}}}");
    w.accessors.push_back("{\"componentType\":5121,\"normalized\":true,\"count\":3,\"type\":\"VEC3\"" + sparse +
                          std::to_string(colourValues) + "}}}");
    w.meshes = {"{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"NORMAL\":" +
                std::to_string(pos) + ",\"TEXCOORD_0\":1,\"COLOR_0\":2}}]}"};
    clear_log();
    MeshAsset* mesh = import(write_file("sparse_attributes.gltf", w.json()));
    ASSERT_NE(mesh, nullptr) << log_text();
    ASSERT_EQ(mesh->vertices.size(), 3u);
    EXPECT_EQ(mesh->vertices[2].uv, float2(1, 0));
    EXPECT_EQ(mesh->vertices[0].uv, float2(0, 0));
    EXPECT_EQ(mesh->vertices[2].color, 0xFF0000FFu);
    EXPECT_EQ(mesh->vertices[0].color, 0xFF000000u);
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

// Only the default scene is instanced: the one "scene" names, the first when
// the file names none. A file without scenes keeps every mesh once.
TEST_F(GltfExportedFileTest, OnlyTheDefaultSceneIsInstanced) {
    const struct Case {
        const char* name;
        std::string scene;  // the top-level member, or empty
        float x;            // where the one instance lies
    } cases[] = {
        {"second named", "\"scene\":1,", 20},
        {"first named", "\"scene\":0,", 10},
        {"none named", "", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GltfWriter w;
        one_primitive(w, {float3(0, 0, 0), float3(1, 0, 0), float3(0, 1, 0)}, "");
        w.nodes = {"{\"mesh\":0,\"translation\":[10,0,0]}", "{\"mesh\":0,\"translation\":[20,0,0]}"};
        w.scenes = {"{\"nodes\":[0]}", "{\"nodes\":[1]}"};
        w.extra = c.scene;
        MeshAsset* mesh = import(write_file("scenes.gltf", w.json()));
        ASSERT_NE(mesh, nullptr) << log_text();
        ASSERT_EQ(mesh->vertices.size(), 3u);
        EXPECT_EQ(mesh->vertices[0].position, mapped(float3(c.x, 0, 0)));
    }
}

// Image URIs are percent-decoded into file names ("my%20tex.png" is the file
// "my tex.png"), '+' staying itself; an image held in a JSON file as a data
// URI becomes a texture named after the file, as in a binary file.
TEST_F(GltfExportedFileTest, ImageUrisAreDecodedAndDataUrisEmbedded) {
    write_file("my tex.png", png_file(255, 0, 0));
    write_file("a+b.png", png_file(0, 255, 0));
    write_file("100%.png", png_file(0, 0, 255));
    const std::string png = png_file(9, 9, 9);
    GltfWriter w;
    one_primitive(w, {float3(0, 0, 0), float3(1, 0, 0), float3(0, 1, 0)}, ",\"material\":0");
    w.images = {"{\"uri\":\"my%20tex.png\"}", "{\"uri\":\"a+b.png\"}", "{\"uri\":\"100%.png\"}",
                "{\"uri\":\"data:image/png;base64," + base64(png) + "\"}",
                "{\"uri\":\"data:image/png;base64," + base64(png) + "\"}"};
    w.textures = {"{\"source\":0}", "{\"source\":1}", "{\"source\":2}", "{\"source\":3}"};
    w.materials = {"{\"name\":\"m\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0},"
                   "\"metallicRoughnessTexture\":{\"index\":1}},\"normalTexture\":{\"index\":2},"
                   "\"emissiveTexture\":{\"index\":3}}"};
    const std::string path = write_file("uris.gltf", w.json());
    const AssetId mesh = load_mesh_asset(path);
    ASSERT_EQ(db().get_record(mesh).status, EAssetStatus::Ready) << log_text();
    const MaterialData& m = material(gltf_material_id("m", "uris.gltf", 0));
    // Colour maps are decoded as sRGB, data maps as linear.
    const auto srgb = [](const std::string& name) {
        return make_asset_id(name.c_str(), EAssetType::Texture, TextureFlags::Srgb);
    };
    EXPECT_EQ(m.albedoTexture, srgb(dir() + "/my tex.png"));
    EXPECT_EQ(m.armTexture, id_of(dir() + "/a+b.png", EAssetType::Texture));
    EXPECT_EQ(m.normalTexture, id_of(dir() + "/100%.png", EAssetType::Texture));
    const AssetId embedded = srgb(path + "_embed_image_3.png");
    EXPECT_EQ(m.emissionTexture, embedded);
    EXPECT_EQ(db().get_record(embedded).status, EAssetStatus::Ready);
    // The embedded image no material used went with the model.
    EXPECT_EQ(db().get_record(id_of(path + "_embed_image_4.png", EAssetType::Texture)).status, EAssetStatus::Failed);
    EXPECT_EQ(db().get_record(srgb(path + "_embed_image_4.png")).status, EAssetStatus::Failed);
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

// A texture's glTF sampler picks the material's sampler where the engine's
// samplers (one a material, u and v wrapped alike) express its wrap modes;
// where they cannot, one line names the texture.
TEST_F(GltfExportedFileTest, SamplersFollowTheWrapModesTheEngineExpresses) {
    constexpr int kRepeat = 10497, kClamp = 33071, kMirror = 33648;
    const struct Case {
        const char* name;
        std::vector<int> wraps;  // wrapS, wrapT of sampler 0 (and of sampler 1)
        std::vector<int> samplers;  // of texture 0 (base colour) and texture 1 (normal); -1 none
        const char* sampler;
        std::string line;  // the one line, with %D for the directory
    } cases[] = {
        {"no sampler", {}, {-1, -1}, "default_sampler", ""},
        {"repeat", {kRepeat, kRepeat}, {0, 0}, "default_sampler", ""},
        {"clamp", {kClamp, kClamp}, {0, 0}, "linear_clamp_sampler", ""},
        {"mirror", {kMirror, kMirror}, {0, 0}, "linear_mirror_sampler", ""},
        {"clamp on the normal map only", {kClamp, kClamp}, {-1, 0}, "default_sampler",
         "[WARNING][ASSETDB] glTF material 'm' in %D: the wrap mode 33071 of normalTexture (texture 1, b.png) is not "
         "applied: one sampler (default_sampler) serves every texture of a material."},
        {"clamp in u, repeat in v", {kClamp, kRepeat}, {0, -1}, "default_sampler",
         "[WARNING][ASSETDB] glTF material 'm' in %D: the wrap modes of baseColorTexture (texture 0, a.png), 33071 in "
         "u and 10497 in v, are not applied: the engine's samplers wrap u and v alike."},
        {"mismatched first, clamp after", {kMirror, kRepeat, kClamp, kClamp}, {0, 1}, "linear_clamp_sampler",
         "[WARNING][ASSETDB] glTF material 'm' in %D: the wrap modes of baseColorTexture (texture 0, a.png), 33648 in "
         "u and 10497 in v, are not applied: the engine's samplers wrap u and v alike."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GltfWriter w;
        one_primitive(w, {float3(0, 0, 0), float3(1, 0, 0), float3(0, 1, 0)}, ",\"material\":0");
        w.images = {"{\"uri\":\"a.png\"}", "{\"uri\":\"b.png\"}"};
        for (int t = 0; t < 2; ++t)
            w.textures.push_back("{\"source\":" + std::to_string(t) +
                                 (c.samplers[t] >= 0 ? ",\"sampler\":" + std::to_string(c.samplers[t]) : "") + "}");
        std::vector<std::string> samplers;
        for (size_t s = 0; s + 1 < c.wraps.size(); s += 2)
            samplers.push_back("{\"wrapS\":" + std::to_string(c.wraps[s]) + ",\"wrapT\":" + std::to_string(c.wraps[s + 1]) + "}");
        if (!samplers.empty()) w.extra = "\"samplers\":" + GltfWriter::list(samplers) + ",";
        w.materials = {"{\"name\":\"m\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}},"
                       "\"normalTexture\":{\"index\":1}}"};
        // Each case in a directory of its own, so that no case reads another's file.
        const std::string sub = std::string("s_") + std::to_string(&c - cases);
        write_file(sub + "/a.png", png_file(255, 0, 0));
        write_file(sub + "/b.png", png_file(0, 255, 0));
        const AssetId mesh = load_mesh_asset(write_file(sub + "/samplers.gltf", w.json()));
        ASSERT_EQ(db().get_record(mesh).status, EAssetStatus::Ready) << log_text();
        const MaterialData& m = material(gltf_material_id("m", sub + "/samplers.gltf", 0));
        EXPECT_EQ(m.sampler, id_of(c.sampler, EAssetType::Sampler));
        std::string line = c.line;
        if (const size_t at = line.find("%D"); at != std::string::npos) line.replace(at, 2, dir() + "/" + sub);
        EXPECT_EQ(log_lines(), line.empty() ? std::vector<std::string>{} : std::vector<std::string>{line});
        db().release(mesh, true);
        clear_log();
    }
}

// What the importer does not apply is said in one line each: an extension the
// file requires (KHR_materials_anisotropy is applied and not said), and a
// texture that asks for a texture coordinate set other than 0.
TEST_F(GltfExportedFileTest, WhatIsNotAppliedIsSaid) {
    write_file("b/a.png", png_file(255, 0, 0));
    write_file("j/a.png", png_file(255, 0, 0));
    GltfWriter w;
    one_primitive(w, {float3(0, 0, 0), float3(1, 0, 0), float3(0, 1, 0)}, ",\"material\":0");
    w.images = {"{\"uri\":\"a.png\"}"};
    w.textures = {"{\"source\":0}"};
    w.materials = {"{\"name\":\"m\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0,\"texCoord\":1}}}"};
    w.extra = "\"extensionsUsed\":[\"KHR_texture_transform\",\"KHR_materials_anisotropy\",\"KHR_lights_punctual\"],"
              "\"extensionsRequired\":[\"KHR_texture_transform\",\"KHR_materials_anisotropy\"],";
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary);
        const std::string path = binary ? write_file("b/t.glb", w.glb()) : write_file("j/t.gltf", w.json());
        const std::string directory = dir() + (binary ? "/b" : "/j");
        const AssetId mesh = load_mesh_asset(path);
        ASSERT_EQ(db().get_record(mesh).status, EAssetStatus::Ready) << log_text();
        EXPECT_EQ(material(gltf_material_id("m", binary ? "b/t.glb" : "j/t.gltf", 0)).albedoTexture,
                  make_asset_id((directory + "/a.png").c_str(), EAssetType::Texture, TextureFlags::Srgb));
        EXPECT_EQ(log_lines(),
                  (std::vector<std::string>{
                      "[WARNING][ASSETDB] The file requires the glTF extension KHR_texture_transform, which is not "
                      "applied: " + path,
                      "[WARNING][ASSETDB] glTF material 'm' in " + directory +
                          ": baseColorTexture (texture 0, a.png) uses texture coordinate set 1, which is not applied: "
                          "set 0 is used.",
                  }));
        clear_log();
    }
}
