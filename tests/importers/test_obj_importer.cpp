// OBJ files with MTL libraries: shared vertices, sub-meshes per material,
// attributes, materials and their ARM textures, and faces that point outside
// the file's arrays.
#include <cmath>
#include <fstream>
#include <limits>

#include "assetdb/texture_asset.h"
#include "importers/obj_importer.h"
#include "mesh_file_support.h"
#include "test_image_support.h"

namespace {

using ObjImporterTest = MeshFileTest;

// The position statement of vertex k: (k, k * k, 0).
std::string numbered_vertex(int k) { return "v " + std::to_string(k) + " " + std::to_string(k * k) + " 0\n"; }

// Triangles of numbered vertices as the import places them: (-z, y, x).
std::vector<std::vector<float3>> numbered_triangles(const std::vector<std::vector<int>>& triangles) {
    std::vector<std::vector<float3>> positions;
    for (const std::vector<int>& t : triangles) {
        positions.push_back({});
        for (int k : t) positions.back().push_back(float3(0, float(k * k), float(k)));
    }
    return positions;
}

// Our own lines of the import (the parser's are left out).
std::vector<std::string> engine_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> ours;
    for (const std::string& l : lines)
        if (l.find("TinyObjReader") == std::string::npos) ours.push_back(l);
    return ours;
}

const std::vector<std::string> kDroppedLine = {"[WARNING][ASSETDB] OBJ face with an attribute index out of range: dropped."};

}  // namespace

TEST_F(ObjImporterTest, VerticesAreSharedPerShapeAndAttributeTriple) {
    const std::string obj =
        "v 1 2 3 0.5 0.5 0.5\nv 0 1 0 1 1 1\nv 0 0 1 1 1 1\nv 5 5 5 1 1 1\n"
        "vn 0 0 1\nvn 0 1 0\nvt 0.25 0.2\n"
        "o first\n"
        "f 1/1/1 2/1/1 3/1/1\n"
        "f 1/1/2 3/1/1 4/1/1\n"          // corner 1 again with another normal: a new vertex
        "f 1/1/1 2/1/1 3/1/1\n"          // the same triples: shared
        "o second\n"
        "f 1/1/1 2/1/1 3/1/1\n"          // the same triples in another shape: new vertices
        "f 1 2 3 4\n";                   // a quad: two triangles, no normals or uvs
    MeshAsset* mesh = import(write_file("a.obj", obj));
    ASSERT_NE(mesh, nullptr) << log_text();
    EXPECT_EQ(mesh->vertices.size(), 5u + 3u + 4u);
    EXPECT_EQ(mesh->indices.size(), 3u * 6u);
    ASSERT_EQ(mesh->submeshes.size(), 1u);
    EXPECT_EQ(mesh->materials[0], id_of("default", EAssetType::Material));
    const RenderVertex& v = mesh->vertices[0];
    EXPECT_EQ(v.position, float3(-3, 2, 1));
    EXPECT_EQ(v.normal, float3(-1, 0, 0));
    EXPECT_FLOAT_EQ(v.uv.x, 0.25f);
    EXPECT_FLOAT_EQ(v.uv.y, 0.8f);
    // Colour 0.5 is stored as its linear value 0.2140: 54 per channel.
    EXPECT_EQ(v.color, 54u | 54u << 8 | 54u << 16 | 255u << 24);
    EXPECT_EQ(mesh->vertices[1].color, 0xFFFFFFFFu);
    // The quad's corners have no normal: the file has normals, so they stay zero.
    EXPECT_EQ(mesh->vertices[8].normal, float3(0, 0, 0));
    EXPECT_EQ(mesh->vertices[8].uv, float2(0, 0));
    EXPECT_TRUE(log_lines().empty()) << log_text();

    // No "vn" at all: normals are generated; conversion maps (x, y, z) -> (y, z, x).
    MeshAsset* plain = import(write_file("b.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"), true);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->vertices[1].position, float3(0, 0, 1));
    EXPECT_TRUE(nearly_equal(plain->vertices[0].normal, float3(0, 1, 0), 1e-6f));
    EXPECT_EQ(plain->vertices[0].color, 0xFFFFFFFFu);
}

// The file's sRGB colours are stored as linear bytes, clamped to [0, 1] first:
// a value outside the range once kept only the low byte of its conversion
// (-0.5 read as 247, 1.5 as 134). The mesh has vertex colours, black included.
TEST_F(ObjImporterTest, VertexColoursAreClampedToTheUnitRange) {
    const struct {
        const char* rgb;  // of the first vertex, as written in the file
        u32 color;
    } cases[] = {
        {"0.5 0.5 0.5", 0xFF363636u},
        {"-0.5 1.5 0.5", 0xFF36FF00u},
        {"-2 100 1", 0xFFFFFF00u},
        {"1e39 -1e39 0", 0xFF0000FFu},  // beyond a float: infinite
        {"0 0 0", 0xFF000000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rgb);
        const std::string obj = std::string("v 0 0 0 ") + c.rgb + "\nv 1 0 0 1 1 1\nv 0 1 0 1 1 1\nf 1 2 3\n";
        MeshAsset* mesh = import(write_file("c.obj", obj));
        ASSERT_NE(mesh, nullptr) << log_text();
        EXPECT_EQ(mesh->vertices[0].color, c.color) << std::hex << mesh->vertices[0].color;
        EXPECT_TRUE(mesh->hasVertexColors);
    }
}

// A number whose exponent no float holds reads as the float it is, in every
// statement that holds numbers: the parser's own reading overflowed an int
// from an exponent of 2147483648 on (undefined behaviour), read a larger one
// as 0 and 0e442 or more as NaN, and many digits overflowed its mantissa.
// Short numbers read as they always did.
TEST_F(ObjImporterTest, NumbersBeyondEveryFloatReadAsTheFloatTheyAre) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct Case {
        std::string word;
        float value;
    } cases[] = {
        {"1e2147483648", inf},
        {"-1e2147483648", -inf},
        {"1e-2147483648", 0.0f},
        {"0e99999", 0.0f},
        {"0e2147483648", 0.0f},
        {"-0e500", -0.0f},
        {"1e9999999999", inf},
        {"-2.5e-99999", -0.0f},
        {"1" + std::string(300, '0') + "e-300", 1.0f},
        {"0." + std::string(300, '0') + "25e301", 2.5f},
        {"1e39", inf},
        {"1.5e2", 150.0f},
        {"3e38", 3e38f},
        {".5e-1", 0.05f},
    };
    auto same = [](float a, float b) { return a == b && std::signbit(a) == std::signbit(b); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word.substr(0, 40));
        const std::string obj = "v " + c.word + " 0 0\nv 1 0 0 " + c.word + "\nv 0 1 0\nvt " + c.word + " 0\nvn 0 0 " +
                                c.word + "\nvw 0 " + (c.word[0] == '-' ? c.word.substr(1) : c.word) + " " + c.word +
                                "\nf 1/1/1 2/1/1 3/1/1\n";
        clear_log();
        MeshAsset* mesh = import(write_file("n.obj", obj));
        ASSERT_NE(mesh, nullptr) << log_text();
        EXPECT_TRUE(log_lines().empty()) << log_text();
        const RenderVertex& v = mesh->vertices[0];
        EXPECT_TRUE(same(v.position.z, c.value)) << v.position.z;
        EXPECT_TRUE(same(v.uv.x, c.value)) << v.uv.x;
        EXPECT_TRUE(same(v.normal.x, -c.value)) << v.normal.x;
        // A fourth number is a weight, whatever its size.
        EXPECT_EQ(mesh->vertices[1].color, 0xFFFFFFFFu);
        EXPECT_EQ(mesh->vertices[1].position, float3(0, 0, 1));
    }
    // In the MTL library: the numbers of a statement and an option's, not a
    // texture's file name.
    write_file("1e2147483648.png", png_file(255, 0, 0));
    write_file("lib.mtl", "newmtl m\nKd 0e99999 0.5 1e2147483648\nmap_Kd -s 0e99999 2 1 1e2147483648.png\n");
    const AssetId mesh =
        load_mesh_asset(write_file("m.obj", "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1 2 3\n"));
    ASSERT_EQ(db().get_record(mesh).status, EAssetStatus::Ready) << log_text();
    const MaterialData& m = material(mtl_material_id("m", "lib.mtl"));
    EXPECT_EQ(m.albedoColor, float4(0, 0.5f, inf, 1));
    EXPECT_EQ(m.uvScale, float2(0, 2));
    EXPECT_EQ(m.albedoTexture,
              make_asset_id((dir() + "/1e2147483648.png").c_str(), EAssetType::Texture, TextureFlags::Srgb));
}

// Tag lines ("t name ints/reals/strings") cost no more than their text: the
// parser sized each tag's arrays from the counts it gives and copied every
// tag read so far into each group that followed, so that 80 such lines and
// 60 groups of one face (2.2 kB) took 1.5 GB. Nothing reads tags.
TEST_F(ObjImporterTest, TagLinesCostNoMoreThanTheirText) {
    std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (int k = 0; k < 80; ++k) obj += "t a 9999/9999/9999\n";
    for (int k = 0; k < 60; ++k) obj += "g g" + std::to_string(k) + "\nf 1 2 3\n";
    const std::string path = write_file("tags.obj", obj);
    clear_log();
    MeshAsset* mesh = import(path);
    ASSERT_NE(mesh, nullptr) << log_text();
    EXPECT_EQ(mesh->indices.size(), 3u * 60u);
    EXPECT_TRUE(log_lines().empty()) << log_text();
    const i64 growth = peak_growth_in_child([&] {
        AssetBlob buffer{};
        const ImporterEntryPoints& e = importer_entry_points();
        if (e.read_obj_file(path.c_str(), dir().c_str(), buffer) && e.import_obj_mesh(dir().c_str(), false, buffer))
            destroy_mesh_asset(reinterpret_cast<MeshAsset*>(buffer.data));
    });
    ASSERT_GE(growth, 0) << "no peak of the child's resident memory";
    EXPECT_LT(growth, i64(64) << 20);
}

TEST_F(ObjImporterTest, FacesLandInTheSubMeshOfTheirMaterial) {
    write_file("lib.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    const std::string obj = "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                            "usemtl blue\nf 1 2 3\nusemtl nothing\nf 1 2 3\nusemtl red\nf 1 2 3\nusemtl blue\nf 1 2 3\n";
    MeshAsset* mesh = import(write_file("m.obj", obj));
    ASSERT_NE(mesh, nullptr) << log_text();
    ASSERT_EQ(mesh->submeshes.size(), 2u);
    // Red: the undefined material's face and its own; blue: two.
    EXPECT_EQ(mesh->submeshes[0].count, 2u);
    EXPECT_EQ(mesh->submeshes[1].first, 2u);
    EXPECT_EQ(mesh->submeshes[1].count, 2u);
    EXPECT_EQ(mesh->materials[0], mtl_material_id("red", "lib.mtl"));
    EXPECT_EQ(mesh->materials[1], mtl_material_id("blue", "lib.mtl"));
    const MaterialData& red = material(mesh->materials[0]);
    EXPECT_EQ(red.albedoColor, float4(1, 0, 0, 1));
}

TEST_F(ObjImporterTest, MaterialsConvertTheirStatements) {
    write_file("albedo.png", png_file(200, 100, 50));
    write_file("arm.png", png_file(255, 128, 64));
    write_file("ao.png", png_file(10, 20, 30));
    write_file("rough.png", png_file(40, 50, 60));
    write_file("metal.png", png_file(70, 80, 90));
    write_file("normal.png", png_file(128, 128, 255));
    write_file("lib.mtl",
               "newmtl full\nKd 0.5 0.25 1\nd 0.5\nPr 0.25\nPm 0.75\nKe 1 2 3\nmap_Kd -s 2 3 1 albedo.png\nmap_d a.png\n"
               "bump normal.png\nmap_Ka arm.png\nmap_Pr arm.png\nmap_Pm arm.png\n"
               "newmtl bare\n"
               "newmtl mapped\nmap_Pm metal.png\nmap_Ka ao.png\nmap_Pr rough.png\nmap_d a.png\nnorm missing.png\n"
               "newmtl given\nPm 0.5\nmap_Pm metal.png\nmap_Ka ao.png\nPr -3\n");
    std::string obj = "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (const char* name : {"full", "bare", "mapped", "given"}) obj += std::string("usemtl ") + name + "\nf 1 2 3\n";
    const AssetId mesh = load_mesh_asset(write_file("m.obj", obj));
    ASSERT_EQ(db().get_record(mesh).status, EAssetStatus::Ready) << log_text();
    auto texture_id = [&](const char* file) { return id_of(dir() + "/" + file, EAssetType::Texture); };
    const AssetId sampler = id_of("default_sampler", EAssetType::Sampler);

    const MaterialData& full = material(mtl_material_id("full", "lib.mtl"));
    EXPECT_EQ(full.albedoColor, float4(0.5f, 0.25f, 1, 0.5f));
    EXPECT_EQ(full.perceptualRoughness, 0.25f);
    EXPECT_EQ(full.metalness, 0.75f);
    EXPECT_EQ(full.emission, float3(1, 2, 3));
    EXPECT_EQ(full.albedoTexture, make_asset_id((dir() + "/albedo.png").c_str(), EAssetType::Texture, TextureFlags::Srgb));
    EXPECT_EQ(db().get_record(full.albedoTexture).flags & 4u, 4u);  // sRGB
    EXPECT_EQ(full.uvScale, float2(2, 3));
    EXPECT_EQ(full.normalTexture, texture_id("normal.png"));
    EXPECT_EQ(full.armTexture, texture_id("arm.png"));  // one file for all three
    EXPECT_EQ(full.opacity, EMaterialOpacity::Transparent);
    EXPECT_EQ(full.clipping, EMaterialClipping::Off);
    EXPECT_EQ(full.sampler, sampler);

    const MaterialData& bare = material(mtl_material_id("bare", "lib.mtl"));
    EXPECT_EQ(bare.perceptualRoughness, 1.0f);
    EXPECT_EQ(bare.metalness, 0.0f);
    EXPECT_EQ(bare.armTexture, 0u);
    EXPECT_EQ(bare.albedoColor, float4(0, 0, 0, 1));
    EXPECT_EQ(bare.opacity, EMaterialOpacity::Opaque);
    EXPECT_EQ(bare.clipping, EMaterialClipping::Off);

    const MaterialData& mapped = material(mtl_material_id("mapped", "lib.mtl"));
    EXPECT_EQ(mapped.metalness, 1.0f);  // "Pm" missing, "map_Pm" given
    EXPECT_EQ(mapped.clipping, EMaterialClipping::On);
    EXPECT_EQ(mapped.normalTexture, 0u);
    const std::string armName =
        arm_texture_name(false, texture_id("ao.png"), texture_id("rough.png"), texture_id("metal.png"));
    EXPECT_EQ(armName.rfind("arm__:", 0), 0u);
    EXPECT_EQ(armName.size(), 56u);
    EXPECT_EQ(mapped.armTexture, id_of(armName, EAssetType::Texture));
    const TextureAsset* arm = static_cast<const TextureAsset*>(db().get_payload(mapped.armTexture));
    ASSERT_NE(arm, nullptr);
    u32 texel;
    std::memcpy(&texel, arm->pixels.data(), 4);
    EXPECT_EQ(texel, 10u | 50u << 8 | 90u << 16 | 255u << 24);

    const MaterialData& given = material(mtl_material_id("given", "lib.mtl"));
    EXPECT_EQ(given.metalness, 0.5f);
    EXPECT_EQ(given.perceptualRoughness, 1.0f);  // a negative value counts as missing
    EXPECT_EQ(given.armTexture,
              id_of(arm_texture_name(true, texture_id("ao.png"), 0, texture_id("metal.png")), EAssetType::Texture));
}

TEST_F(ObjImporterTest, MissingValuesAreMarkedInTheMtlText) {
    EXPECT_EQ(mark_missing_mtl_values("newmtl a\nPr 0.5\n  newmtl\tb\r\nKd 1 1 1"),
              "newmtl a\nPr -1\nPm -1\nPr 0.5\n  newmtl\tb\r\nPr -1\nPm -1\nKd 1 1 1\n");
    EXPECT_EQ(mark_missing_mtl_values("newmtlx\n# newmtl c\n"), "newmtlx\n# newmtl c\n");
    EXPECT_EQ(mark_missing_mtl_values(""), "");
}

TEST_F(ObjImporterTest, FacesOutsideTheArraysAreDroppedWithOneLine) {
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvt 0 0\n"
                            "f 1 2 3\nf 1 2 99\nf 1/5 2 3\nf 1//7 2 3\nf -9 2 3\nf 1 2 3\n";
    clear_log();
    MeshAsset* mesh = import(write_file("bad.obj", obj));
    ASSERT_NE(mesh, nullptr) << log_text();
    EXPECT_EQ(mesh->indices.size(), 6u);
    EXPECT_EQ(mesh->vertices.size(), 3u);
    EXPECT_EQ(engine_lines(log_lines()), kDroppedLine);

    clear_log();
    EXPECT_EQ(import(dir() + "/none.obj"), nullptr);
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0].rfind("[WARNING][ASSETDB] TinyObjReader: ", 0), 0u);
}

// A relative (negative) index counts back from the elements given before its
// line, whatever the object; one that reaches before the first lies outside
// its array like any other, in every form of corner: the face goes with the
// one line and the rest of the file stays (a texture coordinate or normal
// index one before the first reads as none). A line or point statement with
// such an index leaves the faces alone. Every parser version reads them so.
TEST_F(ObjImporterTest, RelativeIndicesCountBackFromTheElementsBeforeTheirLine) {
    const auto v = numbered_vertex;
    const std::string three = v(1) + v(2) + v(3) + "vt 0.5 0.25\nvt 1 0\nvn 0 0 1\n";
    const struct Case {
        const char* name;
        std::string obj;
        std::vector<std::vector<int>> triangles;  // those kept, by vertex number
        bool dropped;                             // the line says a face was dropped
    } cases[] = {
        {"inside", three + "f -3 -2 -1\n", {{1, 2, 3}}, false},
        {"every form inside", three + "f -3/-2/-1 -2/-1 -1//-1\n", {{1, 2, 3}}, false},
        {"position before the first", three + "f -4 -2 -1\nf 1 2 3\n", {{1, 2, 3}}, true},
        {"texture coordinate before the first", three + "f 1/-4 2/1 3/1\nf 1 2 3\n", {{1, 2, 3}}, true},
        {"normal before the first", three + "f 1//-3 2//1 3//1\nf 1 2 3\n", {{1, 2, 3}}, true},
        {"texture coordinate and normal one before the first", three + "f 1/-3/-2 2/1/1 3/-3\n", {{1, 2, 3}}, false},
        {"normal of a full corner before the first", three + "f 1/1/-9 2/1/1 3/1/1\nf 1 2 3\n", {{1, 2, 3}}, true},
        {"counted at its line", three + "f -3 -2 -4\n" + v(4) + "f -3 -2 -4\n", {{2, 3, 1}}, true},
        {"in a second object", "o a\n" + three + "f 1 2 3\no b\n" + v(4) + v(5) + v(6) + "f -3 -2 -1\nf -7 -2 -1\n",
         {{1, 2, 3}, {4, 5, 6}}, true},
        {"tabs and CRLF", three + "f\t-9\t2\t3\r\nf\t1\t2\t3\r\n", {{1, 2, 3}}, true},
        {"blanks after the keyword", three + "f \t -9 2 3\nf 1 2 3\n", {{1, 2, 3}}, true},
        // (The parser reads the first index of these twice after two blanks.)
        {"a line and a point", three + "l  -9 1\np  -9\nl -9 1\np -9\nf 1 2 3\n", {{1, 2, 3}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_log();
        MeshAsset* mesh = import(write_file("relative.obj", c.obj));
        ASSERT_NE(mesh, nullptr) << log_text();
        EXPECT_EQ(triangle_positions(*mesh), numbered_triangles(c.triangles));
        EXPECT_EQ(engine_lines(log_lines()), c.dropped ? kDroppedLine : std::vector<std::string>{});
    }
    // One before the first reads as none: the first corner has neither (the
    // second takes the file's first of each).
    MeshAsset* bare = import(write_file("none.obj", three + "f 1/-3/-2 2/1/1 3/-3\n"));
    ASSERT_NE(bare, nullptr) << log_text();
    ASSERT_EQ(bare->vertices.size(), 3u);
    EXPECT_EQ(bare->vertices[0].uv, float2(0, 0));
    EXPECT_EQ(bare->vertices[0].normal, float3(0, 0, 0));
    EXPECT_EQ(bare->vertices[1].uv, float2(0.5f, 0.75f));
    EXPECT_EQ(bare->vertices[1].normal, float3(-1, 0, 0));
}

// A face with any index outside its array goes whole, however many corners
// it has (a face of five or more once kept the triangles of its other
// corners); so does one with an index beyond 32 bits (it once wrapped to a
// small one: 4294967297 read as 1, -4294967297 as -1), a vertex index of 0 or
// one that is not a number, in every part of a corner. Faces keep their
// corners as the blanks separate them: an empty part ("1/", "1//") is none,
// and does not take the next corner's number for its own (some parser
// versions refused the file over the 0 written for it).
TEST_F(ObjImporterTest, FacesWithAnIndexOutsideTheirArraysGoWhole) {
    std::string six;
    for (int k = 1; k <= 6; ++k) six += numbered_vertex(k);
    six += "vt 0.5 0.25\nvn 0 0 1\n";
    const struct Case {
        const char* name;
        std::string face;                         // after the six positions
        std::vector<std::vector<int>> triangles;  // those kept, by vertex number
        bool dropped;                             // the line says a face was dropped
    } cases[] = {
        {"triangle", "f 1 2 9\n", {}, true},
        {"quad", "f 1 2 3 9\n", {}, true},
        {"pentagon", "f 1 2 3 4 9\n", {}, true},
        {"hexagon, first corner", "f 9 1 2 3 4 5\n", {}, true},
        {"hexagon, texture coordinate", "f 1 2 3 4 5 6/7\n", {}, true},
        {"hexagon, normal", "f 1//1 2//1 3//1 4//9 5//1 6//1\n", {}, true},
        {"beyond 32 bits", "f 4294967297 2 3\n", {}, true},
        {"beyond 32 bits, relative", "f -4294967297 2 3\n", {}, true},
        {"beyond 32 bits, texture coordinate", "f 1/4294967297 2 3\n", {}, true},
        {"beyond 32 bits, relative normal", "f 1//-4294967297 2 3\n", {}, true},
        {"beyond 64 bits", "f 1 2 36893488147419103233\n", {}, true},
        {"vertex 0", "f 0 1 2\n", {}, true},
        {"vertex not a number", "f 1 x 2\n", {}, true},
        {"four parts", "f 1/1/1/1 2 3\n", {}, true},
        {"an empty normal, then a relative corner", "f 1// -9 2 3\n", {}, true},
        {"an empty texture coordinate, then a relative corner", "f 1/ -6 2 3\n", {{1, 1, 2}, {1, 2, 3}}, false},
        {"empty parts", "f 1/ 2// 3/1/\n", {{1, 2, 3}}, false},
        {"smallest 32-bit index", "f 1 2 -6 -2147483648\nf 1 2 3\n", {{1, 2, 3}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_log();
        MeshAsset* mesh = import(write_file("outside.obj", six + c.face + "f 4 5 6\n"));
        ASSERT_NE(mesh, nullptr) << log_text();
        std::vector<std::vector<int>> expected = c.triangles;
        expected.push_back({4, 5, 6});
        EXPECT_EQ(triangle_positions(*mesh), numbered_triangles(expected));
        EXPECT_EQ(engine_lines(log_lines()), c.dropped ? kDroppedLine : std::vector<std::string>{});
    }
}

// A statement reads the same wherever its words lie on its line: moved along
// by blanks after its keyword, through the first 128 bytes of the line and
// past them, with every line end, and at the end of the file without one;
// so do numbers with an exponent, short or long.
TEST_F(ObjImporterTest, StatementsReadTheSameWhereverTheirWordsLie) {
    auto file = [](const std::string& gap, const std::string& end) {
        std::string obj;
        for (int k = 1; k <= 5; ++k)
            obj += "v" + gap + std::to_string(k) + " " + std::to_string(k * k) +
                   (k == 5 ? " 0 0.5" : k == 2 ? " 2.5e-1" : k == 3 ? " -0e500" : " 0") + end;
        obj += "vt" + gap + "0.5 0.25" + end + "vt" + gap + "1 0E+00" + end + "vn" + gap + "0 0 1" + end;
        for (const char* corners :
             {"1/1/1 2/1/1 3/1/1", "-5//-1 -4//-1 -3//-1", "2/-2 3 4", "3/-3 4 5", "1 2 3 4 5", "01 2 3", "4//1 5 3",
              "123456789 2 3", "1 2 4294967297", "1 2 0", "2/1/1/1 3 4", "1/ 2// 3/1/", "1///1 2 3", "1//1 2/ 3"})
            obj += "f" + gap + corners + end;
        return obj.substr(0, obj.size() - end.size());
    };
    clear_log();
    const MeshAsset* expected = import(write_file("a.obj", file(" ", "\n")));
    ASSERT_NE(expected, nullptr) << log_text();
    ASSERT_EQ(expected->indices.size(), 3u * 11u);  // nine faces kept (a pentagon among them), five dropped
    const std::vector<std::string> lines = engine_lines(log_lines());
    EXPECT_EQ(lines, kDroppedLine);
    for (const char* end : {"\n", "\r\n", "\r"})
        for (const size_t gap : {2, 14, 15, 16, 46, 52, 53, 62, 63, 64, 100, 106, 107, 112, 113, 118, 119, 127, 200}) {
            SCOPED_TRACE(testing::Message() << gap << " blanks, line end " << int(end[0]) << " " << int(end[1]));
            clear_log();
            const MeshAsset* mesh = import(write_file("a.obj", file(std::string(gap, ' '), end)));
            ASSERT_NE(mesh, nullptr) << log_text();
            ASSERT_EQ(mesh->vertices.size(), expected->vertices.size());
            EXPECT_EQ(std::memcmp(mesh->vertices.data(), expected->vertices.data(),
                                  expected->vertices.size() * sizeof(RenderVertex)), 0);
            EXPECT_EQ(triangle_positions(*mesh), triangle_positions(*expected));
            EXPECT_EQ(engine_lines(log_lines()), lines);
        }
}

// A file that the parser refuses says why: the line of the cause, not that
// of an index that the import reads (one parser version refused relative
// indices reaching one before the first, and the file was read again).
TEST_F(ObjImporterTest, ARefusedFileNamesTheLineOfItsCause) {
    const std::string path = write_file("refused.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/-1 2 3\nvw 0 -1 0.5\nf 1 2 3\n");
    clear_log();
    bool readOk = true;
    EXPECT_EQ(import(path, false, &readOk), nullptr);
    EXPECT_FALSE(readOk);
    ASSERT_EQ(log_lines().size(), 1u) << log_text();
    EXPECT_NE(log_lines()[0].find("`vw' line"), std::string::npos) << log_lines()[0];
    EXPECT_NE(log_lines()[0].find("line 5"), std::string::npos) << log_lines()[0];
}

// A file that parses to no face at all is refused with one line naming it,
// instead of loading as an empty mesh.
TEST_F(ObjImporterTest, FilesWithoutFacesAreRefusedWithOneLine) {
    std::string garbage;
    for (u32 i = 0; i < 512; ++i) garbage += char((i * 97 + 13) & 0xFF);
    const std::vector<std::pair<const char*, std::string>> files = {
        {"empty.obj", ""},
        {"garbage.obj", garbage},
        {"vertices.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n# no face\n"},
        {"line.obj", "v 0 0 0\nv 1 0 0\nl 1 2\n"},
    };
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        const std::string path = write_file(name, content);
        clear_log();
        bool readOk = true;
        EXPECT_EQ(import(path, false, &readOk), nullptr);
        EXPECT_FALSE(readOk);
        EXPECT_EQ(log_lines(), std::vector<std::string>{"[WARNING][ASSETDB] OBJ file holds no faces: " + path});
    }
    // Through the database the mesh asset fails.
    const AssetId id = load_mesh_asset(dir() + "/garbage.obj");
    EXPECT_EQ(db().get_record(id).status, EAssetStatus::Failed);
    db().release(id, true);
}

// Texture options whose type is given are compared with the albedo scale.
TEST_F(ObjImporterTest, InconsistentUvScalesAreReportedOnce) {
    write_file("lib.mtl", "newmtl odd\nmap_Kd -s 2 2 1 a.png\nnorm -type sphere -s 1 1 1 n.png\nmap_Ka -type sphere a.png\n"
                          "newmtl even\nmap_Kd -s 2 2 1 a.png\nnorm -type sphere -s 2 2 1 n.png\nmap_Ka -s 5 5 1 a.png\n");
    const std::string obj = "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl odd\nf 1 2 3\nusemtl even\nf 1 2 3\n";
    clear_log();
    MeshAsset* mesh = import(write_file("m.obj", obj));
    ASSERT_NE(mesh, nullptr);
    std::vector<std::string> lines;
    for (const std::string& l : log_lines())
        if (l.find("UV scale") != std::string::npos) lines.push_back(l);
    EXPECT_EQ(lines, std::vector<std::string>{"[WARNING][ASSETDB] Material 'mtl:odd:" + dir() + "/lib.mtl:" + dir() +
                                              "' has inconsistent UV scale values across its textures. Using albedo "
                                              "texture scale."});
    EXPECT_EQ(material(mesh->materials[0]).uvScale, float2(2, 2));
}

TEST_F(ObjImporterTest, DebugWriterListsVerticesAndTriangles) {
    MeshAsset& mesh = mesh_of({float3(1, 2, 3), float3(4, 5, 6), float3(7, 8, 9)}, {0, 1, 2});
    for (RenderVertex& v : mesh.vertices) v.color = 0xFF0000FFu;
    ASSERT_TRUE(write_debug_obj("debug.obj", (dir() + "/").c_str(), mesh));
    std::ifstream file(dir() + "/debug.obj");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "v 1.000000 2.000000 3.000000 1.000000 0.000000 0.000000\n"
                    "v 4.000000 5.000000 6.000000 1.000000 0.000000 0.000000\n"
                    "v 7.000000 8.000000 9.000000 1.000000 0.000000 0.000000\nf 1 2 3\n");
    clear_log();
    EXPECT_FALSE(write_debug_obj("x.obj", (dir() + "/none/").c_str(), mesh));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[ERROR][ASSETDB] Unable to write to. " + dir() + "/none/x.obj"});
}
