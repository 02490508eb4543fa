// Mesh and primitive assets through the asset database, with stand-ins for the
// importers library: which reader, importer, generator and processing step each
// stage calls, with what, what a failure leaves behind, and the release.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "assetdb/asset_flags.h"
#include "assetdb/importer_entry_points.h"
#include "assetdb/mesh_asset.h"
#include "assetdb/mesh_loader.h"
#include "test_support.h"

namespace {

// What the stand-ins were asked to do, in order.
std::vector<std::string>* gCalls = nullptr;
// Makes stand_in_repack report failure; SetUp resets it for each test.
bool gRepackFails = false;
// Makes every generator leave its mesh empty.
bool gGeneratorLeavesEmpty = false;

// Only valid between SetUp and TearDown, while gCalls points at the fixture's mCalls.
void call(const std::string& text) { gCalls->push_back(text); }

// The stand-in readers' intermediate: the triangle count the file names.
struct Parsed {
    // Checked by stand_in_import to confirm that it received the block stand_in_read produced.
    u32 magic;
    u32 triangles;
};
constexpr u32 kParsedMagic = 0x9A25EDu;

// A mesh of n separate triangles, one sub-mesh, material 0.
MeshAsset* mesh_of_triangles(u32 n) {
    // Allocated from the database's allocator: the mesh-file test expects mesh->owner to be that
    // allocator.
    MeshAsset* mesh = create_mesh_asset(&AssetDB::instance()->allocator());
    mesh->vertices.resize(3 * n);
    mesh->indices.resize(3 * n);
    for (u32 i = 0; i < 3 * n; ++i) {
        // Vertex i of triangle t = i / 3 sits at (0,0,t), (1,0,t) or (0,1,t), so every triangle is
        // separate and has its own three vertices.
        mesh->vertices[i].position = float3(float(i % 3 == 1), float(i % 3 == 2), float(i / 3));
        mesh->vertices[i].normal = float3(0, 0, 1);
        mesh->indices[i] = i;
    }
    // Fields are first, end and count in triangles, the order expect_packed checks: {0, n, n}
    // covers all n.
    mesh->submeshes.push_back(SubMesh{0, n, n});
    mesh->materials.push_back(0);
    return mesh;
}

// Reads the file's text: "bad-read" fails, anything else is a triangle count.
bool stand_in_read(const char* kind, const char* path, const char* directory, AssetBlob& buffer) {
    // Records both the path and the directory the loader derived, so a test can check that the
    // directory is the path's parent.
    call(std::string("read ") + kind + " " + path + " in [" + directory + "]");
    std::ifstream file(path);
    std::string text;
    file >> text;
    if (text == "bad-read") return false;
    // "bad-import" is given 0 triangles, which makes the import step fail. The Parsed block is
    // allocated with new and freed by stand_in_import, so ownership passes through the buffer.
    Parsed* parsed = new Parsed{kParsedMagic, text == "bad-import" ? 0u : u32(std::atoi(text.c_str()))};
    buffer.data = reinterpret_cast<u8*>(parsed);
    buffer.size = sizeof(Parsed);
    return true;
}

// Consumes the intermediate on every path; 0 triangles ("bad-import") fails.
bool stand_in_import(const char* kind, const char* directory, bool convert, AssetBlob& buffer) {
    call(std::string("import ") + kind + " [" + directory + "] convert=" + (convert ? "1" : "0"));
    // A gtest EXPECT in a free function reports against whichever test is running.
    EXPECT_EQ(buffer.size, sizeof(Parsed));
    Parsed* parsed = reinterpret_cast<Parsed*>(buffer.data);
    EXPECT_EQ(parsed->magic, kParsedMagic);
    const u32 triangles = parsed->triangles;
    delete parsed;
    // The buffer is emptied before the failure return, so the loader never sees the freed
    // intermediate.
    buffer = AssetBlob{};
    if (triangles == 0) return false;
    buffer.data = reinterpret_cast<u8*>(mesh_of_triangles(triangles));
    // A size of sizeof(MeshAsset) is what marks the blob as a mesh; payload() and the loader's
    // stages check that size.
    buffer.size = sizeof(MeshAsset);
    return true;
}

// Packs each sub-mesh's triangles in blocks of 64 slots, padded with (0, 0, 0).
bool stand_in_repack(MeshAsset& mesh) {
    call("repack");
    if (gRepackFails) return false;
    Vector<u32> packed(mesh.owner);
    u32 slot = 0;
    for (SubMesh& s : mesh.submeshes) {
        // Rounds the triangle count up to a multiple of 64: 70 gives (70 + 63) / 64 * 64 = 128,
        // two meshlets.
        const u32 slots = (s.count + 63) / 64 * 64;
        packed.resize(3 * (slot + slots));
        for (u32 t = 0; t < s.count; ++t)
            for (u32 c = 0; c < 3; ++c) packed[3 * (slot + t) + c] = mesh.indices[3 * (s.first + t) + c];
        // Sub-meshes become contiguous slot ranges starting at 0, which expect_packed checks.
        s = SubMesh{slot, slot + slots, slots};
        slot += slots;
    }
    mesh.indices = packed;
    return true;
}

// Unless gGeneratorLeavesEmpty is set, the mesh gets one triangle copied from a temporary, which
// is then destroyed. After repacking, each primitive therefore holds 64 slots.
void generated(MeshAsset& mesh, const std::string& what) {
    call(what);
    if (gGeneratorLeavesEmpty) return;
    MeshAsset* shape = mesh_of_triangles(1);
    mesh.vertices = shape->vertices;
    mesh.indices = shape->indices;
    mesh.submeshes = shape->submeshes;
    mesh.materials = shape->materials;
    destroy_mesh_asset(shape);
}

// Keeps the first three characters of to_string: 1.0f prints as "1.000000", giving "1.0", and 2
// gives "2.0".
std::string args(float a) { return std::to_string(a).substr(0, 3); }

// Every lambda captures nothing, so each converts to the function pointer its field expects; each
// fixes the kind text its calls record.
ImporterEntryPoints stand_ins() {
    ImporterEntryPoints e;
    e.read_gltf_file = [](const char* p, const char* d, AssetBlob& b) { return stand_in_read("gltf", p, d, b); };
    e.read_obj_file = [](const char* p, const char* d, AssetBlob& b) { return stand_in_read("obj", p, d, b); };
    e.read_stl_file = [](const char* p, const char* d, AssetBlob& b) { return stand_in_read("stl", p, d, b); };
    e.import_gltf_mesh = [](const char* d, bool c, AssetBlob& b) { return stand_in_import("gltf", d, c, b); };
    e.import_obj_mesh = [](const char* d, bool c, AssetBlob& b) { return stand_in_import("obj", d, c, b); };
    e.import_stl_mesh = [](const char* d, bool c, AssetBlob& b) { return stand_in_import("stl", d, c, b); };
    e.generate_box_mesh = [](MeshAsset& m, float s) { generated(m, "box " + args(s)); };
    e.generate_sphere_mesh = [](MeshAsset& m, float r, u32 n) {
        generated(m, "sphere " + args(r) + " " + std::to_string(n));
    };
    e.generate_plane_mesh = [](MeshAsset& m, float w, float d) { generated(m, "plane " + args(w) + " " + args(d)); };
    e.generate_cylinder_mesh = [](MeshAsset& m, float r, float h, i32 n) {
        generated(m, "cylinder " + args(r) + " " + args(h) + " " + std::to_string(n));
    };
    e.generate_capsule_mesh = [](MeshAsset& m, float r, float h, u32 n) {
        generated(m, "capsule " + args(r) + " " + args(h) + " " + std::to_string(n));
    };
    e.smooth_mesh = [](MeshAsset&) { call("smooth"); };
    // Setting every tangent to +x lets a test see that this step ran.
    e.evaluate_mesh_tangents = [](MeshAsset& m) {
        call("tangents");
        for (RenderVertex& v : m.vertices) v.tangent = float3(1, 0, 0);
    };
    e.repack_mesh_as_meshlets = stand_in_repack;
    return e;
}

class MeshAssetStagesTest : public AssetDBTest {
protected:
    void SetUp() override {
        AssetDBTest::SetUp();
        // The flags are reset here, so a failure switched on by one test does not carry into the
        // next.
        gCalls = &mCalls;
        gRepackFails = false;
        gGeneratorLeavesEmpty = false;
        set_importer_entry_points(stand_ins());
        register_mesh_loader();
        register_primitive_loader();
    }
    // The empty table is installed before the base teardown, so no later test inherits these
    // functions; gCalls is cleared last.
    void TearDown() override {
        set_importer_entry_points(ImporterEntryPoints{});
        AssetDBTest::TearDown();
        gCalls = nullptr;
    }

    // flags are the asset's own flags; per-type flags are set separately with set_load_flags.
    AssetId load(const std::string& name, EAssetType type, u32 flags = 0) {
        return db().acquire(name.c_str(), type, kNoVariant, AssetBlob{}, flags, true);
    }
    // Returns null unless the blob has the MeshAsset size that marks a mesh.
    const MeshAsset* payload(AssetId id) {
        const AssetBlob& blob = db().get_data(id);
        if (blob.size != sizeof(MeshAsset)) return nullptr;
        return reinterpret_cast<const MeshAsset*>(blob.data);
    }
    // Every sub-mesh a whole number of meshlets, three indices a slot.
    static void expect_packed(const MeshAsset& mesh) {
        u32 slots = 0;
        for (const SubMesh& s : mesh.submeshes) {
            // Each sub-mesh must start where the previous one ended, beginning at slot 0.
            EXPECT_EQ(s.first, slots);
            EXPECT_EQ(s.count % 64, 0u);
            EXPECT_EQ(s.end - s.first, s.count);
            slots = s.end;
        }
        // Three indices per slot across every sub-mesh.
        EXPECT_EQ(mesh.indices.size(), 3 * slots);
    }

    std::vector<std::string> mCalls;
};

}  // namespace

TEST_F(MeshAssetStagesTest, AMeshFileRunsTheFiveStagesInOrder) {
    // The file's text "70" becomes 70 triangles through stand_in_read.
    const std::string path = write_temp_file("models/part.obj", "70");
    const AssetId id = load(path, EAssetType::Mesh);
    const AssetRecord& record = db().get_record(id);
    ASSERT_EQ(record.status, EAssetStatus::Ready) << log_text();
    // The record's stage is the string-cache id of the last stage that ran.
    EXPECT_EQ(record.stage, string_cache_add("repack_mesh_as_meshlets", 0, 0, false));
    // The directory passed to the reader and importer is the file's parent.
    const std::string dir = temp_dir() + "/models";
    // Smoothing is absent because no Smooth flag is set; tangents and repacking always run.
    EXPECT_EQ(mCalls, (std::vector<std::string>{"read obj " + path + " in [" + dir + "]",
                                                 "import obj [" + dir + "] convert=0", "tangents", "repack"}));

    const MeshAsset* mesh = payload(id);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->owner, &db().allocator());
    // 70 separate triangles at 3 vertices each give 210.
    EXPECT_EQ(mesh->vertices.size(), 210u);
    ASSERT_EQ(mesh->submeshes.size(), 1u);
    EXPECT_EQ(mesh->submeshes[0].count, 128u);  // 70 triangles in two meshlets
    expect_packed(*mesh);
    EXPECT_EQ(mesh->vertices[0].tangent.x, 1.0f);
    EXPECT_TRUE(log_lines().empty()) << log_text();

    // Released with unload: the mesh goes back (the fixture checks for leaks).
    EXPECT_EQ(db().release(id, true).status, EAssetStatus::Empty);
    // No record remains after the only reference is released.
    EXPECT_EQ(db().record_count(), 0u);
}

// own is the asset's flags and type is the per-type flags. OBJ and STL convert with ConvertAxis
// from either source, but ForceConvertAxis counts only as a type flag. glTF refuses ConvertAxis
// with a warning and converts only when forced, logging an info line. Smooth from either source
// adds the smoothing step.
TEST_F(MeshAssetStagesTest, AxisConversionAndSmoothingFollowTheFlags) {
    struct Case {
        const char* file;
        u32 own;
        u32 type;
        const char* kind;  // of the importer called
        bool convert;      // its argument
        bool smooth;
        const char* line;    // the one line logged, if any
    };
    using namespace MeshLoadFlags;
    const Case cases[] = {
        {"m.obj", 0, 0, "obj", false, false, nullptr},
        {"m.obj", ConvertAxis, 0, "obj", true, false, nullptr},
        {"m.obj", 0, ConvertAxis, "obj", true, false, nullptr},
        {"m.stl", 0, ForceConvertAxis, "stl", true, false, nullptr},
        {"m.stl", ForceConvertAxis, 0, "stl", false, false, nullptr},  // force counts only as a type flag
        {"m.stl", Smooth, 0, "stl", false, true, nullptr},
        {"m.gltf", 0, Smooth, "gltf", false, true, nullptr},
        {"m.glb", ConvertAxis, 0, "gltf", false, false,
         "[WARNING][ASSETDB] Mesh asset: %s - Direct aixs conversion not allowed for GLTF/GLB files."},
        {"m.glb", 0, ForceConvertAxis, "gltf", true, false,
         "[INFO][ASSETDB] Mesh asset: %s - Axis conversion has been forced on this GLTF/GLB file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " own " + std::to_string(c.own) + " type " + std::to_string(c.type));
        const std::string path = write_temp_file(c.file, "3");
        mCalls.clear();
        clear_log();
        // The type flags apply to the following Mesh loads, and each case replaces the previous
        // case's value.
        db().set_load_flags(c.type, EAssetType::Mesh);
        const AssetId id = load(path, EAssetType::Mesh, c.own);
        ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
        ASSERT_GE(mCalls.size(), 2u);
        // mCalls[0] is the read, so index 1 is the import, whose convert argument is checked here.
        EXPECT_EQ(mCalls[1], std::string("import ") + c.kind + " [" + temp_dir() + "] convert=" + (c.convert ? "1" : "0"));
        EXPECT_EQ(std::find(mCalls.begin(), mCalls.end(), "smooth") != mCalls.end(), c.smooth);
        if (c.line) {
            char expected[512];
            // %s in the expected line is filled with this case's path.
            std::snprintf(expected, sizeof(expected), c.line, path.c_str());
            EXPECT_EQ(log_lines(), std::vector<std::string>{expected});
        } else {
            EXPECT_TRUE(log_lines().empty()) << log_text();
        }
        // Paths repeat across cases; releasing lets the next case with the same path load anew
        // instead of only adding a reference.
        db().release(id, true);
    }
}

TEST_F(MeshAssetStagesTest, FailuresLeaveNothingBehind) {
    struct Case {
        const char* file;
        const char* content;
        EAssetResult result;
        const char* stage;
        const char* line;  // with the path for %s; null: only the stand-in's calls
    };
    const Case cases[] = {
        {"none.obj", nullptr, EAssetResult::URINotFound, "read_mesh", "[WARNING][ASSETDB] Mesh file does not exist: %s"},
        {"m.fbx", "3", EAssetResult::InvalidData, "read_mesh",
         "[WARNING][ASSETDB] Unsupported mesh file extension: .unknown for file: %s"},
        {"m.ply", "3", EAssetResult::InvalidData, "read_mesh",
         "[WARNING][ASSETDB] Unsupported mesh file extension: .ply for file: %s"},
        {"r.obj", "bad-read", EAssetResult::InvalidData, "read_mesh", nullptr},
        {"i.stl", "bad-import", EAssetResult::InvalidData, "load_mesh", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // With null content the file is never written, so the path does not exist.
        const std::string path = c.content ? write_temp_file(c.file, c.content) : temp_dir() + "/" + c.file;
        clear_log();
        const AssetId id = load(path, EAssetType::Mesh);
        const AssetRecord record = db().get_record(id);
        EXPECT_EQ(record.status, EAssetStatus::Failed);
        EXPECT_EQ(record.result, c.result);
        EXPECT_EQ(record.stage, string_cache_add(c.stage, 0, 0, false));
        EXPECT_EQ(record.buffer.data, nullptr);
        if (c.line) {
            char expected[512];
            std::snprintf(expected, sizeof(expected), c.line, path.c_str());
            EXPECT_EQ(log_lines(), std::vector<std::string>{expected});
        } else {
            EXPECT_TRUE(log_lines().empty()) << log_text();
        }
        // Failed records are released, so a later case with the same name would start fresh.
        db().release(id, true);
    }

    // The mesh exists when packing fails: it is destroyed, not left in a
    // Failed record that nothing would free.
    gRepackFails = true;
    clear_log();
    const std::string path = write_temp_file("p.obj", "5");
    const AssetRecord record = db().get_record(load(path, EAssetType::Mesh));
    EXPECT_EQ(record.status, EAssetStatus::Failed);
    // A packing failure is reported as OutOfMemory with one error line.
    EXPECT_EQ(record.result, EAssetResult::OutOfMemory);
    EXPECT_EQ(record.buffer.data, nullptr);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[ERROR][ASSETDB] Out of memory while creating the meshlets of: " +
                                                    path});
}

TEST_F(MeshAssetStagesTest, MissingImportersFailWithOneLine) {
    const std::string obj = write_temp_file("m.obj", "3");
    const std::string glb = write_temp_file("m.glb", "3");

    // No readers or importers at all (as before the file importers exist).
    ImporterEntryPoints entries = stand_ins();
    // A missing reader, or below a reader whose importer is missing, stops the load before any
    // call is made, as the empty mCalls confirms.
    entries.read_obj_file = nullptr;
    entries.import_gltf_mesh = nullptr;  // a reader without its importer is not used either
    set_importer_entry_points(entries);
    for (const std::string& path : {obj, glb}) {
        clear_log();
        mCalls.clear();
        const AssetRecord record = db().get_record(load(path, EAssetType::Mesh));
        EXPECT_EQ(record.status, EAssetStatus::Failed);
        EXPECT_EQ(record.result, EAssetResult::InvalidData);
        EXPECT_EQ(record.buffer.data, nullptr);
        EXPECT_TRUE(mCalls.empty());
        ASSERT_EQ(log_lines().size(), 1u);
        // The message names the file's extension and then its path.
        EXPECT_EQ(log_lines()[0], std::string("[ERROR][ASSETDB] No importer for ") + (path == obj ? ".obj" : ".glb") +
                                      " files is available to load mesh: " + path);
    }

    // Processing steps: the mesh made by the importer is destroyed.
    const struct {
        void (*clear)(ImporterEntryPoints&);
        u32 flags;
        const char* line;
    } steps[] = {
        {[](ImporterEntryPoints& e) { e.smooth_mesh = nullptr; }, MeshLoadFlags::Smooth,
         "[ERROR][ASSETDB] No mesh smoothing is available for mesh asset: "},
        {[](ImporterEntryPoints& e) { e.evaluate_mesh_tangents = nullptr; }, 0,
         "[ERROR][ASSETDB] No tangent evaluation is available for mesh asset: "},
        {[](ImporterEntryPoints& e) { e.repack_mesh_as_meshlets = nullptr; }, 0,
         "[ERROR][ASSETDB] No meshlet packing is available for mesh asset: "},
    };
    for (const auto& step : steps) {
        entries = stand_ins();
        step.clear(entries);
        set_importer_entry_points(entries);
        // &step - steps is the step's index, giving s0.stl, s1.stl and s2.stl. These Failed
        // records are not released, so a repeated name would find the earlier record.
        const std::string path = write_temp_file("s" + std::to_string(&step - steps) + ".stl", "4");
        clear_log();
        const AssetRecord record = db().get_record(load(path, EAssetType::Mesh, step.flags));
        EXPECT_EQ(record.status, EAssetStatus::Failed);
        EXPECT_EQ(record.buffer.data, nullptr);
        EXPECT_EQ(log_lines(), std::vector<std::string>{step.line + path});
    }

    // A primitive without its generator.
    entries = stand_ins();
    entries.generate_capsule_mesh = nullptr;
    set_importer_entry_points(entries);
    clear_log();
    // Any name lookup passes, but without its generator the capsule fails with InvalidData and one
    // error line.
    EXPECT_EQ(db().get_record(load("capsule", EAssetType::Primitive)).result, EAssetResult::InvalidData);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[ERROR][ASSETDB] No generator is available for primitive: capsule"});
}

TEST_F(MeshAssetStagesTest, ProcessingStagesRefuseAMissingMesh) {
    struct Case {
        AssetStageFn stage;
        const char* line;
    };
    const Case cases[] = {
        {smooth_mesh, "[ERROR][ASSETDB] Invalid mesh asset for smoothing: x.obj"},
        {evaluate_mesh_tangents, "[ERROR][ASSETDB] Invalid mesh asset for tangent evaluation: x.obj"},
        {repack_mesh_as_meshlets, "[ERROR][ASSETDB] Invalid mesh asset for meshlet creation: x.obj"},
    };
    u64 notAMesh = 0;
    for (const Case& c : cases) {
        // Neither the empty blob nor the 8-byte one has a MeshAsset's size, so each stage must
        // reject both.
        for (const AssetBlob blob : {AssetBlob{}, AssetBlob{sizeof(notAMesh), reinterpret_cast<u8*>(&notAMesh)}}) {
            AssetRecord record = kAssetRecordNotFound;
            record.type = EAssetType::Mesh;
            record.buffer = blob;
            clear_log();
            // Smooth is passed so the smoothing stage does not skip its work before checking the
            // mesh.
            EXPECT_EQ(c.stage("x.obj", &record, MeshLoadFlags::Smooth, 0), EAssetResult::InvalidData);
            EXPECT_EQ(log_lines(), std::vector<std::string>{c.line});
            // The stage neither frees nor clears a buffer it has rejected.
            EXPECT_EQ(record.buffer.data, blob.data);  // not ours to free
        }
    }
    // No entry-point function was reached by any rejected call.
    EXPECT_TRUE(mCalls.empty());
}

TEST_F(MeshAssetStagesTest, PrimitivesByNameWithTheirParameters) {
    const struct {
        const char* name;
        const char* call;
    } shapes[] = {
        {"box", "box 1.0"},
        {"sphere", "sphere 1.0 128"},
        {"plane", "plane 1.0 1.0"},
        {"cylinder", "cylinder 1.0 2.0 64"},
        {"capsule", "capsule 1.0 2.0 64"},
    };
    db().set_load_flags(MeshLoadFlags::Smooth, EAssetType::Primitive);  // never read
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        mCalls.clear();
        const AssetId id = load(shape.name, EAssetType::Primitive, MeshLoadFlags::Smooth);
        ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
        // No "smooth" call, even with Smooth in both the type's and the asset's flags: primitives
        // are generated, given tangents and repacked.
        EXPECT_EQ(mCalls, (std::vector<std::string>{shape.call, "tangents", "repack"}));
        const MeshAsset* mesh = payload(id);
        ASSERT_NE(mesh, nullptr);
        expect_packed(*mesh);
        // One generated triangle fills one meshlet of 64 slots.
        EXPECT_EQ(mesh->submeshes[0].count, 64u);
    }
    EXPECT_TRUE(log_lines().empty()) << log_text();

    // Names compare exactly; nothing is generated or allocated for the others.
    for (const char* name : {"Box", "cube", "box ", "spheres", ""}) {
        SCOPED_TRACE(name);
        mCalls.clear();
        clear_log();
        const AssetRecord& record = db().get_record(load(name, EAssetType::Primitive));
        EXPECT_EQ(record.status, EAssetStatus::Failed);
        EXPECT_EQ(record.result, EAssetResult::InvalidData);
        EXPECT_EQ(record.buffer.data, nullptr);
        EXPECT_TRUE(mCalls.empty());
        EXPECT_EQ(log_lines(), std::vector<std::string>{std::string("[WARNING][ASSETDB] Unknown primitive type: ") + name +
                                                        ". Supported types: box, sphere, plane, cylinder and capsule."});
    }
}

TEST_F(MeshAssetStagesTest, AGeneratorWithoutMemoryFailsThePrimitive) {
    gGeneratorLeavesEmpty = true;
    // An empty generated mesh fails as OutOfMemory, and no tangent or repack step runs after the
    // generator.
    const AssetRecord record = db().get_record(load("box", EAssetType::Primitive));
    EXPECT_EQ(record.status, EAssetStatus::Failed);
    EXPECT_EQ(record.result, EAssetResult::OutOfMemory);
    EXPECT_EQ(record.buffer.data, nullptr);
    EXPECT_EQ(mCalls, std::vector<std::string>{"box 1.0"});
}

TEST_F(MeshAssetStagesTest, ReleaseDestroysOnlyTheMeshOfALoadedRecord) {
    AssetRecord record = kAssetRecordNotFound;
    MeshAsset* mesh = mesh_of_triangles(2);
    record.buffer = AssetBlob{u32(sizeof(MeshAsset)), reinterpret_cast<u8*>(mesh)};
    // In these three states release_mesh_asset returns Success without touching the buffer.
    for (EAssetStatus status : {EAssetStatus::Created, EAssetStatus::Failed, EAssetStatus::Loading}) {
        record.status = status;
        EXPECT_EQ(release_mesh_asset("m", &record), EAssetResult::Success);
        EXPECT_EQ(record.buffer.data, reinterpret_cast<u8*>(mesh));
    }
    // A block that cannot be a mesh is reported and left alone.
    record.status = EAssetStatus::Ready;
    record.buffer.size = 8;
    clear_log();
    release_mesh_asset("m", &record);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[ERROR][KIV][ASSERT_FAILURE] Incorrect buffer for mesh asset"});
    EXPECT_EQ(record.buffer.data, reinterpret_cast<u8*>(mesh));

    // Only this case destroys the mesh, returning its memory and zeroing both the data pointer and
    // the size.
    record.status = EAssetStatus::Complete;
    record.buffer.size = sizeof(MeshAsset);
    EXPECT_EQ(release_mesh_asset("m", &record), EAssetResult::Success);
    EXPECT_EQ(record.buffer.data, nullptr);
    EXPECT_EQ(record.buffer.size, 0u);
}

TEST_F(MeshAssetStagesTest, MeshDirectoryIsTheParentPath) {
    const struct {
        const char* path;
        const char* directory;
    } cases[] = {
        {"a/b/c.obj", "a/b"}, {"c.obj", ""}, {"/c.obj", "/"}, {"a\\b\\c.stl", "a\\b"}, {"./c.obj", "."},
        {"a//c.obj", "a"},    {"", ""},
    };
    for (const auto& c : cases) {
        // mesh_directory writes the parent path of each case into out.
        String out(&heap());
        mesh_directory(c.path, out);
        EXPECT_STREQ(out.c_str(), c.directory) << c.path;
    }
}
