// OBJ files as exporters write them: "mtllib" names with spaces and several
// libraries, material names with spaces, a byte-order mark, vertex weights,
// zero indices, faces of many corners, and a texture offset ("-o") that the
// engine does not apply. Each reads alike whichever parser version is
// installed.
#include <cmath>
#include <string>

#include "importers/obj_importer.h"
#include "mesh_file_support.h"
#include "test_image_support.h"

namespace {

using ObjExportedFileTest = MeshFileTest;

const char* kRedMaterial = "newmtl red\nKd 1 0 0\n";
const char* kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n";

}  // namespace

// The parser splits "mtllib" names at every space: a name with spaces is read
// whole when such a file exists (whatever the spaces about it and the line's
// end, and where lines run across the reader's 64 KiB reads); otherwise
// the pieces are tried as before. A name that escapes its spaces itself is
// left to the parser.
TEST_F(ObjExportedFileTest, MtllibNamesWithSpacesAreReadWhole) {
    const struct Case {
        const char* name;
        std::string head;  // the OBJ text before the triangle
        float3 albedo;
        const char* library;  // the MTL file that gives the material
    } cases[] = {
        {"with a space", "mtllib my mats.mtl\n", float3(1, 0, 0), "my mats.mtl"},
        {"indented, tab, trailing blanks, CRLF", "  mtllib\tmy mats.mtl \t\r\n", float3(1, 0, 0), "my mats.mtl"},
        {"two spaces in a row", "mtllib two  spaces.mtl\n", float3(1, 0, 0), "two  spaces.mtl"},
        {"escaped by the file", "mtllib my\\ mats.mtl\n", float3(1, 0, 0), "my mats.mtl"},
        {"across a read", "#" + std::string(65530, 'x') + "\nmtllib my mats.mtl\n", float3(1, 0, 0), "my mats.mtl"},
        {"after a line longer than three reads", "#" + std::string(200000, 'x') + "\nmtllib my mats.mtl\n",
         float3(1, 0, 0), "my mats.mtl"},
        // No file of the whole name: the pieces, of which mats.mtl exists.
        {"pieces", "mtllib other mats.mtl\n", float3(0, 0, 1), "mats.mtl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sub = std::string("o") + std::to_string(&c - cases);
        write_file(sub + "/my mats.mtl", kRedMaterial);
        write_file(sub + "/two  spaces.mtl", kRedMaterial);
        write_file(sub + "/mats.mtl", "newmtl red\nKd 0 0 1\n");
        clear_log();
        const AssetId mesh = load_mesh_asset(write_file(sub + "/m.obj", c.head + kTriangle));
        ASSERT_EQ(db().get_record(mesh).status, EAssetStatus::Ready) << log_text();
        const void* m = db().get_payload(mtl_material_id("red", sub + "/" + c.library, sub));
        ASSERT_NE(m, nullptr) << "no library gave the material";
        EXPECT_EQ(static_cast<const MaterialData*>(m)->albedoColor, float4(c.albedo.x, c.albedo.y, c.albedo.z, 1.0f));
        for (const std::string& line : log_lines())
            EXPECT_EQ(line.find("Failed to load material file"), std::string::npos) << line;
    }
}

// A texture offset ("-o u v w") is not applied: one line per texture names
// the material, the statement and the file; the texture still loads.
TEST_F(ObjExportedFileTest, TextureOffsetsAreSaid) {
    write_file("tex.png", png_file(255, 0, 0));
    write_file("o.mtl", "newmtl m\nmap_Kd -o 0.5 0.25 0 tex.png\nnorm -s 1 1 1 -o 0.125 0 0 tex.png\nbump -o 0 0 0 tex.png\n");
    const AssetId mesh = load_mesh_asset(write_file("o.obj", "mtllib o.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1 2 3\n"));
    ASSERT_EQ(db().get_record(mesh).status, EAssetStatus::Ready) << log_text();
    const std::string name = "mtl:m:" + dir() + "/o.mtl:" + dir();
    EXPECT_EQ(material(mtl_material_id("m", "o.mtl")).albedoTexture,
              make_asset_id((dir() + "/tex.png").c_str(), EAssetType::Texture, TextureFlags::Srgb));
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  "[WARNING][ASSETDB] Material '" + name + "': the offset (-o 0.5 0.25 0) of map_Kd tex.png is not applied.",
                  "[WARNING][ASSETDB] Material '" + name + "': the offset (-o 0.125 0 0) of norm tex.png is not applied.",
              }));
}

// A UTF-8 byte-order mark (as Windows tools write) is not part of the first
// statement, in the OBJ file and in its library: the file reads as without it
// (the first position was lost, so "f 1 2 3" read positions 2, 3 and 4).
TEST_F(ObjExportedFileTest, AByteOrderMarkIsSkipped) {
    const std::string bom = "\xEF\xBB\xBF";
    write_file("plain.mtl", kRedMaterial);
    write_file("marked.mtl", bom + kRedMaterial);
    const std::string body = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nusemtl red\nf 1 2 3\nf 2 4 3\n";
    MeshAsset* plain = import(write_file("plain.obj", "mtllib plain.mtl\n" + body));
    ASSERT_NE(plain, nullptr) << log_text();
    ASSERT_EQ(plain->indices.size(), 6u);
    for (const std::string& head : {bom + body.substr(0, 8) + "mtllib marked.mtl\n" + body.substr(8),
                                    bom + "mtllib marked.mtl\n" + body}) {
        SCOPED_TRACE(head.substr(3, 20));
        clear_log();
        MeshAsset* marked = import(write_file("marked.obj", head));
        ASSERT_NE(marked, nullptr) << log_text();
        EXPECT_EQ(triangle_positions(*marked), triangle_positions(*plain));
        ASSERT_EQ(marked->materials.size(), 1u);
        EXPECT_EQ(marked->materials[0], mtl_material_id("red", "marked.mtl"));
        EXPECT_EQ(material(marked->materials[0]).albedoColor, float4(1, 0, 0, 1));
        EXPECT_TRUE(log_lines().empty()) << log_text();
    }
}

// Every library that "mtllib" names is read, in order, each once (the parser
// stopped at the first that loaded, and faces of the second's materials got
// the first's material 0 with a "not found" line).
TEST_F(ObjExportedFileTest, EveryLibraryNamedIsRead) {
    write_file("a.mtl", kRedMaterial);
    write_file("b.mtl", "newmtl blue\nKd 0 0 1\n");
    write_file("c.mtl", "newmtl green\nKd 0 1 0\n");
    const std::string obj = "mtllib a.mtl b.mtl\nmtllib b.mtl  c.mtl a.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                            "usemtl green\nf 1 2 3\nusemtl blue\nf 1 2 3\nusemtl red\nf 1 2 3\n";
    clear_log();
    MeshAsset* mesh = import(write_file("m.obj", obj));
    ASSERT_NE(mesh, nullptr) << log_text();
    EXPECT_EQ(std::vector<AssetId>(mesh->materials.begin(), mesh->materials.end()),
              (std::vector<AssetId>{mtl_material_id("red", "a.mtl"), mtl_material_id("blue", "b.mtl"),
                                    mtl_material_id("green", "c.mtl")}));
    ASSERT_EQ(mesh->submeshes.size(), 3u);
    for (const SubMesh& sub : mesh->submeshes) EXPECT_EQ(sub.count, 1u);
    EXPECT_EQ(material(mesh->materials[2]).albedoColor, float4(0, 1, 0, 1));
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

// A material's name is the rest of its "newmtl" line without the blanks about
// it, spaces and all, and "usemtl" names it the same way (one parser version
// kept "newmtl" names whole but cut "usemtl" names at their first space, the
// other cut both).
TEST_F(ObjExportedFileTest, MaterialNamesKeepTheirSpaces) {
    write_file("lib.mtl", "newmtl My Red\nKd 1 0 0\nnewmtl  My  Blue \t\r\nKd 0 0 1\nnewmtl 100%20\nKd 0 1 0\n"
                          "newmtl My\nKd 1 1 1\n");
    const std::string obj = "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                            "usemtl My  Blue\nf 1 2 3\nusemtl\tMy Red \nf 1 2 3\nf 1 2 3\nusemtl 100%20\nf 1 2 3\n"
                            "usemtl My Green\nf 1 2 3\n";
    clear_log();
    MeshAsset* mesh = import(write_file("m.obj", obj));
    ASSERT_NE(mesh, nullptr) << log_text();
    EXPECT_EQ(std::vector<AssetId>(mesh->materials.begin(), mesh->materials.end()),
              (std::vector<AssetId>{mtl_material_id("My Red", "lib.mtl"), mtl_material_id("My  Blue", "lib.mtl"),
                                    // (The asset name escapes '%'.)
                                    mtl_material_id("100%2520", "lib.mtl"), mtl_material_id("My", "lib.mtl")}));
    ASSERT_EQ(mesh->submeshes.size(), 4u);
    // "My Green" is not defined: its face lands in sub-mesh 0 with the parser's line.
    EXPECT_EQ(mesh->submeshes[0].count, 3u);
    EXPECT_EQ(mesh->submeshes[1].count, 1u);
    EXPECT_EQ(mesh->submeshes[2].count, 1u);
    EXPECT_EQ(mesh->submeshes[3].count, 0u);
    EXPECT_EQ(material(mesh->materials[1]).albedoColor, float4(0, 0, 1, 1));
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"[WARNING][ASSETDB] TinyObjReader: material [ 'My Green' ] not found in .mtl\n"});
}

// A '#' after a blank may start a comment (exporters and hand edits write
// them) or belong to a name (a converter names its materials "Material #1",
// colour-group writers "#ff0000", and files are named so): a name is read as
// written first, and only where that names no material of the libraries read,
// or no file, is the text from a " #" on a comment, the longest reading
// first. A material's name is the whole rest of its "newmtl" line, which a
// "usemtl" name without the comment still finds.
TEST_F(ObjExportedFileTest, ANameIsReadAsWrittenBeforeACommentIsTakenOff) {
    const struct Case {
        const char* name;
        std::string mtl;       // the library's text, after a first material "other"
        std::string library;   // its file, beside a.mtl (which gives "blue")
        std::string mtllib;    // the statement that names it
        std::string usemtl;    // the statement before the face
        const char* material;  // that the face takes (the library's last)
    } cases[] = {
        {"usemtl", "newmtl Material.001\n", "lib.mtl", "mtllib lib.mtl", "usemtl Material.001 # note", "Material.001"},
        {"usemtl, a tab and inner spaces", "newmtl My Material\n", "lib.mtl", "mtllib lib.mtl",
         "usemtl My Material\t#note", "My Material"},
        {"mtllib", "newmtl red\n", "lib.mtl", "mtllib lib.mtl # note", "usemtl red", "red"},
        {"newmtl", "newmtl red # note\n", "lib.mtl", "mtllib lib.mtl", "usemtl red", "red # note"},
        {"newmtl and usemtl", "newmtl red # note\n", "lib.mtl", "mtllib lib.mtl", "usemtl red # other", "red # note"},
        {"a '#' inside the name", "newmtl Mat#1\n", "lib.mtl", "mtllib lib.mtl", "usemtl Mat#1 # note", "Mat#1"},
        {"a name with ' #'", "newmtl Material\nKd 0 1 0\nnewmtl Material #1\n", "lib.mtl", "mtllib lib.mtl",
         "usemtl Material #1", "Material #1"},
        {"a name with ' #' and a comment", "newmtl Material\nKd 0 1 0\nnewmtl Material #1\n", "lib.mtl",
         "mtllib lib.mtl", "usemtl Material #1 # note", "Material #1"},
        {"a name with ' #' alone", "newmtl Material #1\n", "lib.mtl", "mtllib lib.mtl", "usemtl Material #1",
         "Material #1"},
        {"a name that starts with '#'", "newmtl #ff0000\n", "lib.mtl", "mtllib lib.mtl", "usemtl #ff0000", "#ff0000"},
        {"a library that starts with '#'", "newmtl red\n", "#1.mtl", "mtllib #1.mtl", "usemtl red", "red"},
        {"a library with ' #' and a comment", "newmtl red\n", "my #1.mtl", "mtllib my #1.mtl # note", "usemtl red",
         "red"},
        {"two libraries, the second's name with '#'", "newmtl red\n", "#1.mtl", "mtllib a.mtl #1.mtl", "usemtl red",
         "red"},
        {"two libraries and a comment", "newmtl red\n", "lib.mtl", "mtllib a.mtl lib.mtl # note", "usemtl red", "red"},
        {"a comment alone", "newmtl red\n", "lib.mtl", "mtllib # note\nmtllib\t#\nmtllib lib.mtl", "usemtl red",
         "red"},
        {"a library that starts with '#' and a comment", "newmtl red\n", "#1.mtl", "mtllib #1.mtl # note",
         "usemtl red", "red"},
        // The backslash before the blank takes it in the text as written, and
        // is itself the name's last character once the comment is off.
        {"a library whose name ends in a backslash", "newmtl red\n", "lib\\", "mtllib lib\\ # note", "usemtl red",
         "red"},
        {"in a folder", "newmtl red\n", "f/lib\\", "mtllib f/lib\\ # note", "usemtl red", "red"},
        {"after another library", "newmtl red\n", "f/lib\\", "mtllib a.mtl f/lib\\ # note", "usemtl red", "red"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sub = std::string("n") + std::to_string(&c - cases);
        write_file(sub + "/a.mtl", "newmtl blue\nKd 0 0 1\n");
        write_file(sub + "/" + c.library, "newmtl other\nKd 0 1 0\n" + c.mtl + "Kd 1 0 0\n");
        clear_log();
        const AssetId id = load_mesh_asset(
            write_file(sub + "/m.obj", c.mtllib + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\n" + c.usemtl + "\nf 1 2 3\n"));
        ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
        const MeshAsset& mesh = *static_cast<const MeshAsset*>(db().get_payload(id));
        const AssetId taken = mtl_material_id(c.material, sub + "/" + c.library, sub);
        // The one sub-mesh that holds the face.
        u32 used = 0;
        for (u32 i = 0; i < mesh.submeshes.size(); ++i) {
            if (mesh.submeshes[i].count == 0) continue;
            ++used;
            EXPECT_EQ(mesh.materials[i], taken);
            EXPECT_EQ(material(mesh.materials[i]).albedoColor, float4(1, 0, 0, 1));
        }
        EXPECT_EQ(used, 1u);
        EXPECT_TRUE(log_lines().empty()) << log_text();
    }
}

// Materials whose names differ only after a " #" are as many materials, each
// face with its own (all three took the first, silently).
TEST_F(ObjExportedFileTest, MaterialsNamedAlikeUpToAHashAreToldApart) {
    const std::vector<std::vector<std::string>> libraries = {
        {"Material #1", "Material #2", "Material #3"},
        {"#ff0000", "#00ff00", "#0000ff"},
        {"red # a", "red # b", "red # c"},
    };
    const float4 colours[] = {float4(1, 0, 0, 1), float4(0, 1, 0, 1), float4(0, 0, 1, 1)};
    for (const std::vector<std::string>& names : libraries) {
        SCOPED_TRACE(names[0]);
        std::string mtl, obj = "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n";
        for (size_t i = 0; i < 3; ++i) {
            mtl += "newmtl " + names[i] + "\nKd " + std::to_string(colours[i].x) + " " + std::to_string(colours[i].y) +
                   " " + std::to_string(colours[i].z) + "\n";
            obj += "usemtl " + names[i] + "\nf 1 2 3\n";
        }
        write_file("lib.mtl", mtl);
        clear_log();
        MeshAsset* mesh = import(write_file("m.obj", obj));
        ASSERT_NE(mesh, nullptr) << log_text();
        ASSERT_EQ(mesh->submeshes.size(), 3u);
        for (u32 i = 0; i < 3; ++i) {
            EXPECT_EQ(mesh->submeshes[i].count, 1u);
            EXPECT_EQ(mesh->materials[i], mtl_material_id(names[i], "lib.mtl"));
            EXPECT_EQ(material(mesh->materials[i]).albedoColor, colours[i]);
        }
        EXPECT_TRUE(log_lines().empty()) << log_text();
    }
}

// A "usemtl" name that names no material, as written or without a comment,
// nor one material alone once comments are taken off theirs, is said as it is
// read (the shortest that is not empty), and its face takes the first
// material.
TEST_F(ObjExportedFileTest, AMaterialNameThatNamesNoneIsSaid) {
    const struct Case {
        std::string mtl;
        std::string usemtl;
        const char* said;
    } cases[] = {
        {"newmtl other\n", "usemtl #ff0000", "#ff0000"},
        {"newmtl other\n", "usemtl Material.001 # note", "Material.001"},
        {"newmtl red # a\nnewmtl red # b\n", "usemtl red", "red"},
        {"newmtl Material #1\nnewmtl Material #2\n", "usemtl Material", "Material"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usemtl);
        write_file("lib.mtl", c.mtl);
        clear_log();
        MeshAsset* mesh =
            import(write_file("m.obj", "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n" + c.usemtl + "\nf 1 2 3\n"));
        ASSERT_NE(mesh, nullptr) << log_text();
        EXPECT_EQ(mesh->submeshes[0].count, 1u);
        EXPECT_EQ(log_lines(), std::vector<std::string>{"[WARNING][ASSETDB] TinyObjReader: material [ '" +
                                                        std::string(c.said) + "' ] not found in .mtl\n"});
    }
}

// The parser's line about a material that gives both "d" and "Tr" (as one
// widely used exporter writes every material) names it as the library does.
TEST_F(ObjExportedFileTest, TheParsersLinesNameMaterialsAsWritten) {
    for (const std::string name : {"Material #25", "My  Material", "100%"}) {
        SCOPED_TRACE(name);
        write_file("lib.mtl", "newmtl " + name + "\n\td 1.0000\n\tTr 0.0000\n");
        clear_log();
        MeshAsset* mesh = import(write_file("m.obj", "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl " + name +
                                                         "\nf 1 2 3\n"));
        ASSERT_NE(mesh, nullptr) << log_text();
        EXPECT_EQ(mesh->materials[0], mtl_material_id(name == "100%" ? "100%25" : name, "lib.mtl"));
        ASSERT_EQ(log_lines().size(), 1u) << log_text();
        EXPECT_NE(log_lines()[0].find("Both `d` and `Tr` parameters defined for \"" + name + "\"."), std::string::npos)
            << log_lines()[0];
    }
}

// A texture's file name is read as written where that file exists, else
// without a comment, the longest reading first; after its options or alone,
// with spaces inside.
TEST_F(ObjExportedFileTest, ATextureNameIsReadAsWrittenBeforeACommentIsTakenOff) {
    const struct Texture {
        const char* statement;
        std::vector<std::string> files;  // written beside the library
        const char* file;                // the texture
    } textures[] = {
        {"map_Kd tex.png # note", {"tex.png"}, "tex.png"},
        {"map_Kd -s 1 1 1 tex.png\t#note", {"tex.png"}, "tex.png"},
        {"map_Kd my tex.png # note", {"my tex.png"}, "my tex.png"},
        {"map_Kd tex.png", {"tex.png"}, "tex.png"},
        {"map_Kd wood #1.png", {"wood #1.png", "wood"}, "wood #1.png"},
        {"map_Kd -s 1 1 1 #1.png", {"#1.png"}, "#1.png"},
        {"map_Kd wood #1.png # note", {"wood #1.png", "wood"}, "wood #1.png"},
        {"map_Kd wood.png #1", {"wood.png"}, "wood.png"},
        // A name that starts with '#' is a comment whole where it names no file.
        {"map_Kd # a.png #b.png", {"# a.png"}, "# a.png"},
        {"map_Kd # note", {}, nullptr},
        {"map_Kd -s 1 1 1 #1.png # note", {}, nullptr},
    };
    for (const Texture& t : textures) {
        SCOPED_TRACE(t.statement);
        const std::string sub = std::string("t") + std::to_string(&t - textures);
        write_file(sub + "/lib.mtl", std::string("newmtl m\n") + t.statement + "\n");
        for (const std::string& file : t.files) write_file(sub + "/" + file, png_file(255, 0, 0));
        clear_log();
        const AssetId mesh =
            load_mesh_asset(write_file(sub + "/m.obj", "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1 2 3\n"));
        ASSERT_EQ(db().get_record(mesh).status, EAssetStatus::Ready) << log_text();
        EXPECT_EQ(material(mtl_material_id("m", sub + "/lib.mtl", sub)).albedoTexture,
                  t.file ? make_asset_id((dir() + "/" + sub + "/" + t.file).c_str(), EAssetType::Texture,
                                         TextureFlags::Srgb)
                         : AssetId(0));
        EXPECT_TRUE(log_lines().empty()) << log_text();
    }
}

// A fourth number of a "v" statement is the vertex's weight, not a colour
// (one parser version read it as red): only six numbers give a colour.
TEST_F(ObjExportedFileTest, AFourthVertexNumberIsAWeight) {
    const struct Case {
        const char* numbers;  // of the first vertex
        u32 color;
    } cases[] = {
        {"0 0 0 0.5", 0xFFFFFFFFu},
        {"0 0 0\t.5e0  ", 0xFFFFFFFFu},
        {"0 0 0 0.5 x", 0xFFFFFFFFu},
        {"0 0 0 0.5 0.5", 0xFFFFFFFFu},
        {"0 0 0 1 0 0", 0xFF0000FFu},
        {"0 0 0 1 0 0 0.5", 0xFF0000FFu},
        {"0 0 0 x 0 0", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.numbers);
        MeshAsset* mesh = import(write_file("w.obj", std::string("v ") + c.numbers + "\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
        ASSERT_NE(mesh, nullptr) << log_text();
        EXPECT_EQ(mesh->vertices[0].position, float3(0, 0, 0));
        EXPECT_EQ(mesh->vertices[0].color, c.color) << std::hex << mesh->vertices[0].color;
    }
}

// A texture coordinate or normal index of 0 (which some exporters write for
// "none") reads as none; one parser version refused the file for it.
TEST_F(ObjExportedFileTest, ZeroTextureAndNormalIndicesReadAsNone) {
    clear_log();
    MeshAsset* mesh = import(
        write_file("z.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.5 0.25\nvn 0 0 1\nf 1/0/0 2/0/1 3/1/0\nf 1/0 2//0 3\n"));
    ASSERT_NE(mesh, nullptr) << log_text();
    ASSERT_EQ(mesh->indices.size(), 6u);
    ASSERT_EQ(mesh->vertices.size(), 5u);
    EXPECT_EQ(mesh->vertices[0].uv, float2(0, 0));
    EXPECT_EQ(mesh->vertices[0].normal, float3(0, 0, 0));
    EXPECT_EQ(mesh->vertices[1].normal, float3(-1, 0, 0));
    EXPECT_EQ(mesh->vertices[2].uv, float2(0.5f, 0.75f));
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

namespace {

// Twice the area vector of each triangle of a mesh.
std::vector<float3> triangle_area_vectors(const MeshAsset& mesh) {
    std::vector<float3> out;
    for (u32 i = 0; i + 2 < mesh.indices.size(); i += 3) {
        const float3 a = mesh.vertices[mesh.indices[i]].position;
        const float3 b = mesh.vertices[mesh.indices[i + 1]].position;
        const float3 c = mesh.vertices[mesh.indices[i + 2]].position;
        const float3 e = b - a, f = c - a;
        out.push_back(float3(e.y * f.z - e.z * f.y, e.z * f.x - e.x * f.z, e.x * f.y - e.y * f.x));
    }
    return out;
}

}  // namespace

// Faces of five or more corners are cut into triangles in their plane that
// keep their outline and winding: a convex one into the fan of its first
// corner, a concave one (here a U, whose first corner cannot see the inner
// corners) into triangles that all face the same way and add up to its area.
// A face of more corners than the parser keeps in one face (255) is cut the
// same way. Every parser version gives the same triangles.
TEST_F(ObjExportedFileTest, FacesOfManyCornersKeepTheirOutline) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, float>> outline;  // in the face's plane
        bool xz;                                       // in the x-z plane (else x-y)
        float area;
    };
    std::vector<std::pair<float, float>> circle;
    for (int k = 0; k < 300; ++k) circle.push_back({std::cos(k * 6.2831853f / 300), std::sin(k * 6.2831853f / 300)});
    const Case cases[] = {
        {"convex pentagon", {{0, 0}, {2, 0}, {3, 1}, {1, 2}, {-1, 1}}, false, 5.0f},
        {"U", {{0, 0}, {3, 0}, {3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, false, 5.0f},
        {"U in x-z, turned the other way", {{0, 0}, {0, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 2}, {3, 2}, {3, 0}}, true, 5.0f},
        {"300 corners", circle, false, 300 * 0.5f * std::sin(6.2831853f / 300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string obj, face = "f";
        for (size_t k = 0; k < c.outline.size(); ++k) {
            const std::string u = std::to_string(c.outline[k].first), v = std::to_string(c.outline[k].second);
            obj += "v " + u + (c.xz ? " 0 " + v : " " + v + " 0") + "\n";
            face += " " + std::to_string(k + 1);
        }
        clear_log();
        MeshAsset* mesh = import(write_file("many.obj", obj + face + "\n"));
        ASSERT_NE(mesh, nullptr) << log_text();
        const std::vector<float3> areas = triangle_area_vectors(*mesh);
        ASSERT_EQ(areas.size(), c.outline.size() - 2);
        float3 sum(0, 0, 0);
        for (const float3& a : areas) sum = sum + a;
        const float length = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
        EXPECT_NEAR(length / 2, c.area, 1e-3f * c.area);
        for (const float3& a : areas) EXPECT_GE(a.x * sum.x + a.y * sum.y + a.z * sum.z, 0.0f);
        if (&c == &cases[0]) {
            EXPECT_EQ(std::vector<u32>(mesh->indices.data(), mesh->indices.data() + mesh->indices.size()),
                      (std::vector<u32>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
        }
        EXPECT_TRUE(log_lines().empty()) << log_text();
    }
}
