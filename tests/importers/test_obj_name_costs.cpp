// What the names of an OBJ file and its MTL library cost: a name followed by
// many " #" has a reading for each (see obj_names.h), and all of them are
// looked for at about the cost of the line, in time and in memory, whatever
// their number.
#include <string>
#include <vector>

#include "core/platform.h"
#include "core/string_cache.h"
#include "importers/obj_importer.h"
#include "mesh_file_support.h"
#include "test_image_support.h"

namespace {

using ObjNameCostTest = MeshFileTest;

std::string hashes(int count) {
    std::string text;
    for (int k = 0; k < count; ++k) text += " #";
    return text;
}

// The text with each "<#>" replaced by `with`.
std::string filled(std::string text, const std::string& with) {
    for (size_t at = text.find("<#>"); at != std::string::npos; at = text.find("<#>", at + with.size()))
        text.replace(at, 3, with);
    return text;
}

}  // namespace

// A line of thousands of " #" after a name that names a library, a material or
// a texture: each line was read with one lookup of each reading's whole text
// (its readings' summed lengths, the square of its own: 25 s for 32,000 " #"
// after "mtllib"), and the readings of "newmtl" names were kept (3 GB), those
// of texture names in the string cache for good (2 GB). Now a line four times
// as long costs at most four times the file lookups, the line holds no more
// memory than about its size, the string cache gains no more entries than for
// the same file without the " #", and every name is read as before.
TEST_F(ObjNameCostTest, ALineOfManyHashesCostsAsMuchAsItsText) {
    write_file("tex.png", png_file(255, 0, 0));
    const char* kFace = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const struct Case {
        const char* name;
        std::string mtl;       // the library's text, "<#>" the " #"
        std::string obj;       // the OBJ text before its one face
        std::string material;  // the material the face takes
        bool textured;         // with tex.png as its albedo texture
    } cases[] = {
        {"mtllib", "newmtl red\nKd 1 0 0\n", "mtllib lib.mtl<#>\nusemtl red\n", "red", false},
        {"newmtl and usemtl", "newmtl red<#>\nKd 1 0 0\n", "mtllib lib.mtl\nusemtl red<#> # x\n", "red<#>", false},
        {"newmtl and a shorter usemtl", "newmtl red<#>\nKd 1 0 0\n", "mtllib lib.mtl\nusemtl red\n", "red<#>", false},
        {"map_Kd", "newmtl red\nKd 1 0 0\nmap_Kd -s 1 1 1 ../tex.png<#>\n", "mtllib lib.mtl\nusemtl red\n", "red",
         true},
    };
    // The first import of a material with a texture and of one without
    // interns what every one does.
    write_file("first/lib.mtl", "newmtl w\nmap_Kd ../tex.png\nnewmtl v\n");
    load_mesh_asset(write_file("first/m.obj", std::string("mtllib lib.mtl\nusemtl v\n") + kFace));
    StringCache& cache = *Singleton<StringCache>::get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int counts[] = {0, 2000, 8000};
        u32 entries[3];
        u64 lookups[3];
        std::string last, lastDir;
        for (int k = 0; k < 3; ++k) {
            const std::string sub = std::string("c") + std::to_string(&c - cases) + "_" + std::to_string(counts[k]);
            const std::string line = hashes(counts[k]);
            write_file(sub + "/lib.mtl", filled(c.mtl, line));
            last = write_file(sub + "/m.obj", filled(c.obj, line) + kFace);
            lastDir = dir() + "/" + sub;
            clear_log();
            const u32 held = cache.size();
            const u64 looked = file_lookup_testing::bytes_looked_up();
            const AssetId mesh = load_mesh_asset(last);
            lookups[k] = file_lookup_testing::bytes_looked_up() - looked;
            entries[k] = cache.size() - held;
            ASSERT_EQ(db().get_record(mesh).status, EAssetStatus::Ready) << log_text();
            EXPECT_TRUE(log_lines().empty()) << log_text();
            const MeshAsset& m = *static_cast<const MeshAsset*>(db().get_payload(mesh));
            ASSERT_EQ(m.materials.size(), 1u);
            EXPECT_EQ(m.materials[0], mtl_material_id(filled(c.material, line), sub + "/lib.mtl", sub));
            const MaterialData& data = material(m.materials[0]);
            EXPECT_EQ(data.albedoColor, float4(1, 0, 0, 1));
            EXPECT_EQ(data.albedoTexture, c.textured ? make_asset_id((dir() + "/" + sub + "/../tex.png").c_str(),
                                                                     EAssetType::Texture, TextureFlags::Srgb)
                                                     : AssetId(0));
        }
        EXPECT_EQ(entries[1], entries[0]);
        EXPECT_EQ(entries[2], entries[0]);
        EXPECT_LE(lookups[2], 4 * lookups[1]) << lookups[1];
        const i64 growth = peak_growth_in_child([&] {
            AssetBlob buffer{};
            const ImporterEntryPoints& e = importer_entry_points();
            if (e.read_obj_file(last.c_str(), lastDir.c_str(), buffer) &&
                e.import_obj_mesh(lastDir.c_str(), false, buffer))
                destroy_mesh_asset(reinterpret_cast<MeshAsset*>(buffer.data));
        });
        ASSERT_GE(growth, 0) << "no peak of the child's resident memory";
        EXPECT_LT(growth, i64(16) << 20);
    }
}
