// What names the assets that mesh files make: a material is one material of
// one file (a glTF material by its file and index, an MTL material by the MTL
// file and its name), a texture is one image decoded one way (its colour space
// part of its key, glTF emissive maps sRGB like base colours), and a mesh is
// one file loaded with one set of choices (axis conversion, smoothing). Files
// of one folder named alike by their tools once gave every mesh the data of
// the first one loaded.
#include <algorithm>
#include <cstdio>

#include "asset_model/scene_asset.h"
#include "assetdb/scene_loader.h"
#include "assetdb/texture_asset.h"
#include "core/string_cache.h"
#include "mesh_file_support.h"
#include "test_image_support.h"

namespace {

using AssetIdentityTest = MeshFileTest;

// A glTF file of one triangle per material (primitive k uses material k).
std::string gltf_of(const std::vector<std::string>& materials, const std::vector<std::string>& images = {},
                    bool binary = false, const std::vector<std::string>& embedded = {}) {
    GltfWriter w;
    const int pos = w.add_data(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}, kGltfFloat, 3, "VEC3");
    const int uv = w.add_data(std::vector<float>{0, 0, 1, 0, 0, 1}, kGltfFloat, 3, "VEC2");
    std::string primitives;
    for (size_t k = 0; k < std::max<size_t>(materials.size(), 1); ++k)
        primitives += std::string(k ? "," : "") + "{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
                      ",\"TEXCOORD_0\":" + std::to_string(uv) + "},\"material\":" + std::to_string(k) + "}";
    w.meshes = {"{\"primitives\":[" + primitives + "]}"};
    w.materials = materials;
    for (const std::string& uri : images) w.images.push_back("{\"uri\":\"" + uri + "\"}");
    for (const std::string& bytes : embedded)
        w.images.push_back("{\"bufferView\":" + std::to_string(w.add_view_bytes(bytes)) +
                           ",\"mimeType\":\"image/png\"}");
    for (size_t i = 0; i < w.images.size(); ++i) w.textures.push_back("{\"source\":" + std::to_string(i) + "}");
    return binary ? w.glb() : w.json();
}

std::string colour_material(const char* name, float r, float g, float b) {
    char text[160];
    std::snprintf(text, sizeof(text), "{%s\"pbrMetallicRoughness\":{\"baseColorFactor\":[%g,%g,%g,1]}}",
                  name ? (std::string("\"name\":\"") + name + "\",").c_str() : "", r, g, b);
    return text;
}

const std::string kTriangleObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n";

}  // namespace

// The four cases of same-named materials, each once per file format and
// folder layout, and the one case where two meshes must share a material.
TEST_F(AssetIdentityTest, MaterialsOfDifferentFilesAreDifferentAssets) {
    const float4 red(1, 0, 0, 1), blue(0, 0, 1, 1);
    auto mesh_materials = [&](const std::string& file) {
        const AssetId id = load_mesh_asset(dir() + "/" + file);
        EXPECT_EQ(db().get_record(id).status, EAssetStatus::Ready) << file << "\n" << log_text();
        const MeshAsset* mesh = static_cast<const MeshAsset*>(db().get_payload(id));
        return mesh ? std::vector<AssetId>(mesh->materials.begin(), mesh->materials.end()) : std::vector<AssetId>{};
    };

    // One glTF file with two unnamed materials.
    write_file("pair.gltf", gltf_of({colour_material(nullptr, 1, 0, 0), colour_material(nullptr, 0, 0, 1)}));
    const std::vector<AssetId> pair = mesh_materials("pair.gltf");
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_NE(pair[0], pair[1]);
    EXPECT_EQ(pair[1], gltf_material_id("", "pair.gltf", 1));
    EXPECT_EQ(material(pair[0]).albedoColor, red);
    EXPECT_EQ(material(pair[1]).albedoColor, blue);

    // Two glTF files in one folder, naming their material alike or not at all.
    for (const char* name : {"Material", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(name ? name : "unnamed");
        const std::string stem = name ? "named" : "unnamed";
        write_file(stem + "_a.gltf", gltf_of({colour_material(name, 1, 0, 0)}));
        write_file(stem + "_b.gltf", gltf_of({colour_material(name, 0, 0, 1)}));
        const AssetId a = mesh_materials(stem + "_a.gltf").at(0), b = mesh_materials(stem + "_b.gltf").at(0);
        EXPECT_NE(a, b);
        EXPECT_EQ(material(a).albedoColor, red);
        EXPECT_EQ(material(b).albedoColor, blue);
    }

    // Two OBJ files in one folder, each with its own MTL file defining
    // "material_0"; two more naming one shared MTL file share its material.
    write_file("a.mtl", "newmtl material_0\nKd 1 0 0\n");
    write_file("b.mtl", "newmtl material_0\nKd 0 0 1\n");
    write_file("shared.mtl", "newmtl material_0\nKd 0 1 0\n");
    for (const char* stem : {"a", "b"})
        write_file(std::string(stem) + ".obj", "mtllib " + std::string(stem) + ".mtl\n" + kTriangleObj +
                                                   "usemtl material_0\nf 1/1 2/2 3/3\n");
    for (const char* stem : {"c", "d"})
        write_file(std::string(stem) + ".obj",
                   "mtllib shared.mtl\n" + kTriangleObj + "usemtl material_0\nf 1/1 2/2 3/3\n");
    const AssetId a = mesh_materials("a.obj").at(0), b = mesh_materials("b.obj").at(0);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, mtl_material_id("material_0", "a.mtl"));
    EXPECT_EQ(material(a).albedoColor, red);
    EXPECT_EQ(material(b).albedoColor, blue);
    const AssetId c = mesh_materials("c.obj").at(0), d = mesh_materials("d.obj").at(0);
    EXPECT_EQ(c, d);
    EXPECT_EQ(c, mtl_material_id("material_0", "shared.mtl"));
    EXPECT_EQ(material(c).albedoColor, float4(0, 1, 0, 1));
}

// The texture folder stays the mesh file's, also for a material name with ':'
// in it, and for an MTL file in a folder below the OBJ file's.
TEST_F(AssetIdentityTest, TexturesAreStillFoundBesideTheMeshFile) {
    write_file("wood.png", png_file(200, 100, 50));
    write_file("lib/wood.mtl", "newmtl Wood:Oak\nmap_Kd wood.png\n");
    write_file("w.obj", "mtllib lib/wood.mtl\n" + kTriangleObj + "usemtl Wood:Oak\nf 1/1 2/2 3/3\n");
    write_file("w.gltf", gltf_of({"{\"name\":\"Wood:Oak\","
                                  "\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}"},
                                 {"wood.png"}));
    const AssetId texture = make_asset_id((dir() + "/wood.png").c_str(), EAssetType::Texture, TextureFlags::Srgb);
    for (const char* file : {"w.obj", "w.gltf"}) {
        SCOPED_TRACE(file);
        const AssetId id = load_mesh_asset(dir() + "/" + file);
        ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
        const AssetId m = static_cast<const MeshAsset*>(db().get_payload(id))->materials[0];
        EXPECT_EQ(material(m).albedoTexture, texture);
    }
    EXPECT_EQ(decode_asset_id(mtl_material_id("Wood%3AOak", "lib/wood.mtl")).name,
              "mtl:Wood%3AOak:" + dir() + "/lib/wood.mtl:" + dir());
}

// One image used as a linear map by a material listed first and as colour by
// the next: each use decodes it its own way. The albedo once came out linear,
// a grey 128 shown as 188.
TEST_F(AssetIdentityTest, AnImageUsedAsColourAndAsLinearDataIsTwoTextures) {
    const std::string grey = png_file(128, 128, 128);
    write_file("grey.png", grey);
    const std::string linearFirst = "{\"name\":\"linear\",\"normalTexture\":{\"index\":0},"
                                    "\"pbrMetallicRoughness\":{\"metallicRoughnessTexture\":{\"index\":0}}}";
    const std::string colourNext = "{\"name\":\"colour\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}},"
                                   "\"emissiveTexture\":{\"index\":0}}";
    write_file("g.gltf", gltf_of({linearFirst, colourNext}, {"grey.png"}));
    write_file("g.glb", gltf_of({linearFirst, colourNext}, {}, true, {grey}));
    write_file("g.mtl", "newmtl linear\nmap_Pm grey.png\nnorm grey.png\nnewmtl colour\nmap_Kd grey.png\n");
    write_file("g.obj",
               "mtllib g.mtl\n" + kTriangleObj + "usemtl linear\nf 1/1 2/2 3/3\nusemtl colour\nf 1/1 2/2 3/3\n");
    auto format = [&](AssetId id) {
        const TextureAsset* t = static_cast<const TextureAsset*>(db().get_payload(id));
        return t ? t->format : ETextureFormat::None;
    };
    for (const char* file : {"g.gltf", "g.glb", "g.obj"}) {
        SCOPED_TRACE(file);
        const AssetId id = load_mesh_asset(dir() + "/" + file);
        ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
        const MeshAsset& mesh = *static_cast<const MeshAsset*>(db().get_payload(id));
        const MaterialData& linear = material(mesh.materials[0]);
        const MaterialData& colour = material(mesh.materials[1]);
        ASSERT_NE(linear.normalTexture, 0u);
        ASSERT_NE(colour.albedoTexture, 0u);
        EXPECT_NE(colour.albedoTexture, linear.normalTexture);
        EXPECT_EQ(format(linear.normalTexture), ETextureFormat::RGBA8_UNorm);
        EXPECT_EQ(format(linear.armTexture), ETextureFormat::RGBA8_UNorm);
        EXPECT_EQ(format(colour.albedoTexture), ETextureFormat::RGBA8_SRGB);
        // glTF emissive maps are sRGB-encoded like base colours: the same texture.
        if (std::string(file) != "g.obj") {
            EXPECT_EQ(colour.emissionTexture, colour.albedoTexture);
        }
    }
}

// One mesh file instanced with and without axis conversion and smoothing, and
// inside a sub-scene that raises them: an asset per way of loading it.
TEST_F(AssetIdentityTest, MeshesAreKeyedByTheirLoadChoices) {
    // The key's variant: smoothing 1, conversion 2, as the stages read the
    // flags; a glTF file converts only when forced.
    const u32 smooth = MeshLoadFlags::Smooth, convert = MeshLoadFlags::ConvertAxis,
              force = MeshLoadFlags::ForceConvertAxis;
    const struct {
        EFileFormat format;
        u32 flags, typeFlags;
        i32 variant;
    } cases[] = {
        {EFileFormat::OBJ, 0, 0, kNoVariant},      {EFileFormat::OBJ, smooth, 0, 1},
        {EFileFormat::OBJ, convert, 0, 2},         {EFileFormat::OBJ, 0, convert | smooth, 3},
        {EFileFormat::STL, smooth, force, 3},      {EFileFormat::GLTF, convert, 0, kNoVariant},
        {EFileFormat::GLB, 0, force, 2},           {EFileFormat::GLTF, smooth, convert, 1},
        {EFileFormat::OBJ, 8, 16, kNoVariant},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mesh_variant(c.format, c.flags, c.typeFlags), c.variant) << c.flags << " " << c.typeFlags;

    // A bar along the file's z (the engine's x unconverted, y converted): two
    // faces folded by 17 degrees along it, a crease that smoothing rounds.
    write_file("bar.obj", "v 0 0 0\nv 0 0 4\nv 1 0 0\nv -1 0.3 0\nvn 0 1 0\nvn 0.287 0.958 0\n"
                          "f 1//1 2//1 3//1\nf 1//2 4//2 2//2\n");
    SceneAsset scene(heap());
    scene.instanceArray.resize(4);
    for (u32 i = 0; i < 4; ++i) {
        scene.instanceArray[i].type = EInstanceType::Mesh;
        scene.instanceArray[i].data.mesh.uri = string_cache_add("bar.obj", 0, 0, false);
    }
    scene.instanceArray[1].convertAxis = true;
    scene.instanceArray[2].smooth = true;
    scene.instanceArray[3].convertAxis = true;  // the same choices as instance 1: the same asset
    resolve_instance_references(scene, dir().c_str());
    AssetId ids[4];
    const MeshAsset* meshes[4];
    for (u32 i = 0; i < 4; ++i) {
        ids[i] = scene.instanceArray[i].data.mesh.uri;
        ASSERT_EQ(db().get_record(ids[i]).status, EAssetStatus::Ready) << i << log_text();
        meshes[i] = static_cast<const MeshAsset*>(db().get_payload(ids[i]));
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[0], ids[2]);
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_EQ(ids[1], ids[3]);
    // The bar's far end: unconverted (x, y, z) -> (-z, y, x), converted (y, z, x).
    EXPECT_EQ(meshes[0]->vertices[1].position, float3(-4, 0, 0));
    EXPECT_EQ(meshes[1]->vertices[1].position, float3(0, 4, 0));
    // Smoothed, the two faces' normals meet at the crease; unsmoothed they do not.
    auto crease_normals = [](const MeshAsset& m) {
        std::vector<float3> at;
        for (const RenderVertex& v : m.vertices)
            if (v.position == float3(0, 0, 0)) at.push_back(v.normal);
        return at;
    };
    const std::vector<float3> hard = crease_normals(*meshes[0]), soft = crease_normals(*meshes[2]);
    ASSERT_EQ(hard.size(), 2u);
    EXPECT_FALSE(nearly_equal(hard[0], hard[1], 1e-3f));
    ASSERT_FALSE(soft.empty());
    for (const float3& n : soft) EXPECT_TRUE(nearly_equal(n, soft[0], 1e-6f));
    EXPECT_FALSE(nearly_equal(soft[0], hard[0], 1e-3f));
    for (u32 i = 0; i < 4; ++i) db().release(ids[i], true);
}
