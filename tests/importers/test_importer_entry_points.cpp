// This library's importers behind the asset system's entry points: primitives
// and gaussian fields loaded through the asset database end as the generators
// and importers made them.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "assetdb/gaussian_field_loader.h"
#include "assetdb/mesh_loader.h"
#include "importers/entry_points.h"
#include "importers/primitives.h"
#include "splat_files.h"
#include "test_support.h"

namespace {

// Each test gets this library's importer table and the mesh, primitive and gaussian-field loaders.
// Files a test writes go in a per-test temporary directory.
class ImporterEntryPointsTest : public ImportersTest {
protected:
    // The base fixture is set up first. The entry-point table is filled before the loaders are
    // registered.
    void SetUp() override {
        ImportersTest::SetUp();
        register_importer_entry_points();
        register_mesh_loader();
        register_primitive_loader();
        register_gaussian_field_loader();
    }
    // The table is reset to an empty ImporterEntryPoints before the base tear-down, so a later
    // test does not find this library's functions in it. The temporary directory is removed last.
    void TearDown() override {
        set_importer_entry_points(ImporterEntryPoints{});
        ImportersTest::TearDown();
        if (!mDir.empty()) std::filesystem::remove_all(mDir);
    }
    // Acquires by name with no variant and an empty blob. Primitives are named by shape, and
    // gaussian fields by the path write_file returned.
    AssetId load(const std::string& name, EAssetType type, u32 flags = 0) {
        return db().acquire(name.c_str(), type, kNoVariant, AssetBlob{}, flags, true);
    }
    // The directory is created on the first write of a test. It is named after the test and the
    // process id, so runs in separate processes do not share it. The returned full path is what
    // load() takes as the asset name.
    std::string write_file(const std::string& name, const std::string& content) {
        if (mDir.empty()) {
            mDir = (std::filesystem::temp_directory_path() /
                    ("kiv_importers_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                     "_" + std::to_string(getpid())))
                       .string();
            std::filesystem::create_directories(mDir);
        }
        const std::string path = mDir + "/" + name;
        // The unnamed stream closes at the end of the statement, so the file is complete before
        // any load reads it.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string mDir;
};

}  // namespace

TEST_F(ImporterEntryPointsTest, TheTableHoldsWhatThisLibraryHas) {
    const ImporterEntryPoints& e = importer_entry_points();
    EXPECT_NE(e.generate_box_mesh, nullptr);
    EXPECT_NE(e.generate_capsule_mesh, nullptr);
    EXPECT_NE(e.smooth_mesh, nullptr);
    EXPECT_NE(e.evaluate_mesh_tangents, nullptr);
    EXPECT_NE(e.repack_mesh_as_meshlets, nullptr);
    EXPECT_NE(e.import_ply_gaussian_splats, nullptr);
    EXPECT_NE(e.import_spz_gaussian_splats, nullptr);
    EXPECT_NE(e.load_image_from_memory, nullptr);
    EXPECT_NE(e.image_failure_reason, nullptr);
    EXPECT_NE(e.load_gltf_material, nullptr);
    EXPECT_NE(e.load_obj_material, nullptr);
    // A record size of zero would mean no OBJ material layout is given, so this is checked like a
    // pointer.
    EXPECT_NE(e.obj_material_record_size, 0u);
    for (ReadMeshFileFn read : {e.read_gltf_file, e.read_obj_file, e.read_stl_file}) EXPECT_NE(read, nullptr);
    for (ImportMeshFn import : {e.import_gltf_mesh, e.import_obj_mesh, e.import_stl_mesh}) EXPECT_NE(import, nullptr);
    EXPECT_NE(e.import_urdf, nullptr);
}

// The parameters each lambda passes must match the primitive loader's. Otherwise vertex counts and
// bytes differ even when both paths are correct.
TEST_F(ImporterEntryPointsTest, PrimitivesLoadAsPackedGeneratedShapes) {
    const struct {
        const char* name;
        void (*generate)(MeshAsset&);
    } shapes[] = {
        {"box", [](MeshAsset& m) { generate_box_mesh(m, 1.0f); }},
        {"sphere", [](MeshAsset& m) { generate_sphere_mesh(m, 1.0f, 128); }},
        {"plane", [](MeshAsset& m) { generate_plane_mesh(m, 1.0f, 1.0f); }},
        {"cylinder", [](MeshAsset& m) { generate_cylinder_mesh(m, 1.0f, 2.0f, 64); }},
        {"capsule", [](MeshAsset& m) { generate_capsule_mesh(m, 1.0f, 2.0f, 64); }},
    };
    const AssetId defaultMaterial = make_asset_id("default", EAssetType::Material, kNoVariant);
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const AssetId id = load(shape.name, EAssetType::Primitive);
        ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
        const MeshAsset& mesh = *static_cast<const MeshAsset*>(db().get_payload(id));
        // The same shape made directly, then packed the same way.
        MeshAsset& direct = new_mesh();
        shape.generate(direct);
        direct.evaluate_tangents();
        ASSERT_TRUE(direct.repack_as_meshlets());
        EXPECT_EQ(mesh.vertices.size(), direct.vertices.size());
        EXPECT_EQ(indices_of(mesh), indices_of(direct));
        // Exact byte equality: the loader and the direct path must produce bit-identical vertices,
        // not just close ones.
        EXPECT_EQ(std::memcmp(mesh.vertices.data(), direct.vertices.data(), mesh.vertices.size() * sizeof(RenderVertex)),
                  0);
        EXPECT_TRUE(mesh_asset_is_consistent(mesh, true));
        EXPECT_EQ(mesh.materials.size(), 1u);
        EXPECT_EQ(mesh.materials[0], defaultMaterial);
        // The material is a dependency of the primitive, released with it.
        const Vector<AssetId>* deps = db().find_dependencies(id);
        ASSERT_NE(deps, nullptr);
        EXPECT_EQ(deps->size(), 1u);
        EXPECT_EQ((*deps)[0], defaultMaterial);
        // The status is checked only after release.
        EXPECT_EQ(db().release(id, true).status, EAssetStatus::Empty);
    }
    // Across all five shapes, nothing may be logged.
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(ImporterEntryPointsTest, GaussianFieldsLoadFromPlyAndSpzFiles) {
    PlyFileLayout layout;
    layout.properties = splat_properties(9);
    // Three identical PLY rows, each with 9 extra coefficients of 0.5.
    PlySplat splat{{1, 2, 3}, {0.5, 0.25, 0.125}, std::vector<double>(9, 0.5), 0, {0, 0, 0}, {1, 0, 0, 0}};
    layout.rows = {splat.row(), splat.row(), splat.row()};
    const std::string ply = write_file("cloud.ply", ply_file(layout));
    SpzPoint point;
    point.position[0] = 512;
    // The SPZ payload is gzipped, as the importer expects to decompress it.
    const std::string spz = write_file("cloud.spz", gzip(spz_payload(3, 1, 9, {point, point})));

    const AssetId plyId = load(ply, EAssetType::GaussianField);
    const AssetId spzId = load(spz, EAssetType::GaussianField);
    ASSERT_EQ(db().get_record(plyId).status, EAssetStatus::Ready) << log_text();
    ASSERT_EQ(db().get_record(spzId).status, EAssetStatus::Ready) << log_text();
    const GaussianField& fromPly = *static_cast<const GaussianField*>(db().get_payload(plyId));
    const GaussianField& fromSpz = *static_cast<const GaussianField*>(db().get_payload(spzId));
    ASSERT_EQ(fromPly.splats.size(), 3u);
    EXPECT_EQ(fromPly.splats[2].position.x, 2.0f);
    EXPECT_EQ(half_to_float(fromPly.splats[2].sh[3 * 3 + 2]), 0.5f);
    ASSERT_EQ(fromSpz.splats.size(), 2u);
    EXPECT_EQ(fromSpz.splats[1].position.x, 1.0f);

    // A corrupt file: the importer's line and the asset database's.
    std::string corrupt = gzip(spz_payload(3, 1, 9, {point}));
    // Flipping one bit mid-stream makes gzip decompression fail, as the first expected log line
    // shows.
    corrupt[corrupt.size() / 2] ^= 0x40;
    const std::string bad = write_file("bad.spz", corrupt);
    // Earlier lines are cleared, so only this load's two lines are compared, in this order.
    clear_log();
    const AssetRecord& record = db().get_record(load(bad, EAssetType::GaussianField));
    EXPECT_EQ(record.status, EAssetStatus::Failed);
    EXPECT_EQ(record.buffer.data, nullptr);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"[WARNING][SPZ Importer] Failed to decompress gzip data.",
                                                      "[ERROR][ASSETDB] Failed to parse gaussian splat from buffer: " +
                                                          bad}));
}
