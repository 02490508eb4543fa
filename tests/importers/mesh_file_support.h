#pragma once
// Mesh file tests: the asset types that mesh files need (mesh, material,
// sampler, texture) over this library's importers, files written into a
// per-test directory, and a small glTF writer.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "assetdb/asset_flags.h"
#include "assetdb/material_loader.h"
#include "assetdb/mesh_loader.h"
#include "assetdb/sampler_loader.h"
#include "assetdb/texture_loader.h"
#include "importers/entry_points.h"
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
        const std::string ext = std::filesystem::path(path).extension().string();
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

inline std::string base64(const std::string& bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const u32 v = u32(u8(bytes[i])) << 16 | u32(u8(bytes[i + 1])) << 8 | u8(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
    }
    if (i + 1 == bytes.size()) {
        const u32 v = u32(u8(bytes[i])) << 16;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const u32 v = u32(u8(bytes[i])) << 16 | u32(u8(bytes[i + 1])) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// A glTF document with one buffer: parts are added as JSON texts, binary data
// through add_view / add_accessor.
struct GltfWriter {
    std::string bin;
    std::vector<std::string> views, accessors, meshes, nodes, materials, images, textures, scenes;
    std::string extra;  // further top-level members, each followed by ','

    template <class T>
    int add_view(const std::vector<T>& values, int stride = 0) {
        return add_view_bytes(std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)),
                              stride);
    }
    int add_view_bytes(const std::string& bytes, int stride = 0) {
        while (bin.size() % 4) bin += '\0';
        std::string v = "{\"buffer\":0,\"byteOffset\":" + std::to_string(bin.size()) +
                        ",\"byteLength\":" + std::to_string(bytes.size());
        if (stride) v += ",\"byteStride\":" + std::to_string(stride);
        views.push_back(v + "}");
        bin += bytes;
        return int(views.size()) - 1;
    }
    int add_accessor(int view, int componentType, size_t count, const char* type, const std::string& more = "") {
        accessors.push_back("{\"bufferView\":" + std::to_string(view) + ",\"componentType\":" +
                            std::to_string(componentType) + ",\"count\":" + std::to_string(count) + ",\"type\":\"" +
                            type + "\"" + more + "}");
        return int(accessors.size()) - 1;
    }
    template <class T>
    int add_data(const std::vector<T>& values, int componentType, size_t count, const char* type) {
        return add_accessor(add_view(values), componentType, count, type);
    }

    static std::string list(const std::vector<std::string>& items) {
        std::string out = "[";
        for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
        return out + "]";
    }
    // The JSON text; the buffer as a data URI, or (binary) without a URI.
    std::string json(bool binary = false) const {
        std::string j = "{\"asset\":{\"version\":\"2.0\"}," + extra;
        auto member = [&](const char* name, const std::vector<std::string>& items) {
            if (!items.empty()) j += std::string("\"") + name + "\":" + list(items) + ",";
        };
        member("scenes", scenes);
        member("nodes", nodes);
        member("meshes", meshes);
        member("materials", materials);
        member("textures", textures);
        member("images", images);
        member("accessors", accessors);
        member("bufferViews", views);
        if (!bin.empty()) {
            j += "\"buffers\":[{\"byteLength\":" + std::to_string(bin.size());
            if (!binary) j += ",\"uri\":\"data:application/octet-stream;base64," + base64(bin) + "\"";
            j += "}],";
        }
        j.back() = '}';
        return j;
    }
    // The binary container: header, JSON chunk and (when there is data) BIN chunk.
    std::string glb() const {
        std::string text = json(true);
        while (text.size() % 4) text += ' ';
        std::string data = bin;
        while (data.size() % 4) data += '\0';
        std::string out = "glTF";
        auto u32le = [&](u32 v) { out.append(reinterpret_cast<const char*>(&v), 4); };
        const u32 total = u32(12 + 8 + text.size() + (data.empty() ? 0 : 8 + data.size()));
        u32le(2);
        u32le(total);
        u32le(u32(text.size()));
        u32le(0x4E4F534A);
        out += text;
        if (!data.empty()) {
            u32le(u32(data.size()));
            u32le(0x004E4942);
            out += data;
        }
        return out;
    }
};

// Component types.
constexpr int kGltfU8 = 5121, kGltfU16 = 5123, kGltfU32 = 5125, kGltfFloat = 5126, kGltfDouble = 5130;
