// OBJ files as exporters write them: an "mtllib" name with spaces, and a
// texture offset ("-o") that the engine does not apply.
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
    } cases[] = {
        {"with a space", "mtllib my mats.mtl\n", float3(1, 0, 0)},
        {"indented, tab, trailing blanks, CRLF", "  mtllib\tmy mats.mtl \t\r\n", float3(1, 0, 0)},
        {"two spaces in a row", "mtllib two  spaces.mtl\n", float3(1, 0, 0)},
        {"escaped by the file", "mtllib my\\ mats.mtl\n", float3(1, 0, 0)},
        {"across a read", "#" + std::string(65530, 'x') + "\nmtllib my mats.mtl\n", float3(1, 0, 0)},
        {"after a line longer than three reads", "#" + std::string(200000, 'x') + "\nmtllib my mats.mtl\n",
         float3(1, 0, 0)},
        // No file of the whole name: the pieces, of which mats.mtl exists.
        {"pieces", "mtllib other mats.mtl\n", float3(0, 0, 1)},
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
        const void* m = db().get_payload(id_of("mtl:red:" + dir() + "/" + sub, EAssetType::Material));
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
    const std::string name = "mtl:m:" + dir();
    EXPECT_EQ(material(id_of(name, EAssetType::Material)).albedoTexture, id_of(dir() + "/tex.png", EAssetType::Texture));
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  "[WARNING][ASSETDB] Material '" + name + "': the offset (-o 0.5 0.25 0) of map_Kd tex.png is not applied.",
                  "[WARNING][ASSETDB] Material '" + name + "': the offset (-o 0.125 0 0) of norm tex.png is not applied.",
              }));
}
