#pragma once
// Mesh file tests: the asset types that mesh files need (mesh, material,
// sampler, texture) over this library's importers, files written into a
// per-test directory, and a small glTF writer (gltf_writer.h).
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include "assetdb/asset_flags.h"
#include "assetdb/material_loader.h"
#include "assetdb/mesh_loader.h"
#include "assetdb/sampler_loader.h"
#include "assetdb/texture_loader.h"
#include "core/file_utils.h"
#include "importers/entry_points.h"
#include "gltf_writer.h"
#include "test_support.h"

// Exact comparisons of the math values, and their printing, for the tests.
inline bool operator==(const float2& a, const float2& b) { return a.x == b.x && a.y == b.y; }
inline bool operator==(const float3& a, const float3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator==(const float4& a, const float4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
inline void PrintTo(const float2& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ")"; }
inline void PrintTo(const float3& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ", " << v.z << ")"; }
inline void PrintTo(const float4& v, std::ostream* os) {
    *os << "(" << v.x << ", " << v.y << ", " << v.z << ", " << v.w << ")";
}

class MeshFileTest : public ImportersTest {
protected:
    void SetUp() override {
        ImportersTest::SetUp();
        register_importer_entry_points();
        register_mesh_loader();
        register_material_loader();
        register_sampler_loader();
        register_texture_loader();
        mDir = (std::filesystem::temp_directory_path() /
                ("kiv_mesh_files_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                 std::to_string(getpid())))
                   .string();
        std::filesystem::remove_all(mDir);
        std::filesystem::create_directories(mDir);
    }
    void TearDown() override {
        for (MeshAsset* mesh : mImported) destroy_mesh_asset(mesh);
        set_importer_entry_points(ImporterEntryPoints{});
        ImportersTest::TearDown();
        std::filesystem::remove_all(mDir);
    }

    std::string write_file(const std::string& name, const std::string& content) {
        const std::string path = mDir + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    const std::string& dir() const { return mDir; }

    // The format's read and import stages run directly: the plain mesh (owned
    // by the fixture), or null when either returned false. `readOk` tells
    // which one refused.
    MeshAsset* import(const std::string& path, bool convert = false, bool* readOk = nullptr) {
        const ImporterEntryPoints& e = importer_entry_points();
        ReadMeshFileFn read = e.read_stl_file;
        ImportMeshFn importFn = e.import_stl_mesh;
        const std::string ext = file_extension_lower(path.c_str());
        if (ext == ".gltf" || ext == ".glb") {
            read = e.read_gltf_file;
            importFn = e.import_gltf_mesh;
        } else if (ext == ".obj") {
            read = e.read_obj_file;
            importFn = e.import_obj_mesh;
        }
        AssetBlob buffer{};
        const bool ok = read(path.c_str(), mDir.c_str(), buffer);
        if (readOk) *readOk = ok;
        if (!ok) {
            EXPECT_EQ(buffer.data, nullptr);
            return nullptr;
        }
        if (!importFn(mDir.c_str(), convert, buffer)) {
            EXPECT_EQ(buffer.data, nullptr);
            return nullptr;
        }
        EXPECT_EQ(buffer.size, sizeof(MeshAsset));
        MeshAsset* mesh = reinterpret_cast<MeshAsset*>(buffer.data);
        mImported.push_back(mesh);
        EXPECT_TRUE(mesh_asset_is_consistent(*mesh, false));
        return mesh;
    }
    // The mesh asset through every stage of the database.
    AssetId load_mesh_asset(const std::string& path, u32 flags = 0) {
        return db().acquire(path.c_str(), EAssetType::Mesh, kNoVariant, AssetBlob{}, flags, true);
    }
    const MaterialData& material(AssetId id) { return *static_cast<const MaterialData*>(db().get_payload(id)); }
    AssetId id_of(const std::string& name, EAssetType type) { return make_asset_id(name.c_str(), type, kNoVariant); }
    // The material asset that the MTL file `mtl` defines under `name`, for the
    // OBJ files of the test directory or of its subdirectory `objDirectory`
    // (files are named relative to the test directory).
    AssetId mtl_material_id(const std::string& name, const std::string& mtl, const std::string& objDirectory = "") {
        const std::string directory = objDirectory.empty() ? mDir : mDir + "/" + objDirectory;
        return id_of("mtl:" + name + ":" + mDir + "/" + mtl + ":" + directory, EAssetType::Material);
    }
    // The material asset of material `index` (named `name`) of the glTF file `file`.
    AssetId gltf_material_id(const std::string& name, const std::string& file, i32 index) {
        return make_asset_id(("gltf:" + name + ":" + mDir + "/" + file + ":" + directory_of(file)).c_str(),
                             EAssetType::Material, index);
    }
    // The directory of a file named relative to the test directory.
    std::string directory_of(const std::string& file) const {
        const size_t slash = file.rfind('/');
        return slash == std::string::npos ? mDir : mDir + "/" + file.substr(0, slash);
    }

private:
    std::string mDir;
    std::vector<MeshAsset*> mImported;
};

// The triangles of a plain mesh as position triples.
inline std::vector<std::vector<float3>> triangle_positions(const MeshAsset& mesh) {
    std::vector<std::vector<float3>> out;
    for (u32 i = 0; i + 2 < mesh.indices.size(); i += 3)
        out.push_back({mesh.vertices[mesh.indices[i]].position, mesh.vertices[mesh.indices[i + 1]].position,
                       mesh.vertices[mesh.indices[i + 2]].position});
    return out;
}

// The growth of the peak resident memory of a child process while it runs
// `work`, in bytes; the child starts from this process's memory, without the
// pages of the heap that this process has freed (which `work` would otherwise
// use again unseen).
template <class Work>
i64 peak_growth_in_child(Work work) {
    auto resident = [](const char* field) -> i64 {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field)) * 1024;
        return -1;
    };
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        malloc_trim(0);
        // The peak starts again from what is resident now.
        std::ofstream("/proc/self/clear_refs") << "5";
        const i64 before = resident("VmRSS:");
        i64 growth = -1;
        if (before >= 0 && resident("VmHWM:") - before < (i64(4) << 20)) {
            work();
            growth = resident("VmHWM:") - before;
        }
        if (write(pipe_ends[1], &growth, sizeof(growth)) != sizeof(growth)) _exit(1);
        _exit(0);
    }
    close(pipe_ends[1]);
    i64 growth = -1;
    if (read(pipe_ends[0], &growth, sizeof(growth)) != sizeof(growth)) growth = -1;
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return growth;
}
