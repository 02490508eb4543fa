#pragma once
// Shared fixture of the importer tests: memory globals with the tracking
// allocator, a registered thread, the string cache, the asset database, a
// logger that keeps every line, and mesh building helpers.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "assetdb/asset_db.h"
#include "core/linear_allocator.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "importers/mesh_asset.h"

class CapturingLogger final : public Logger {
public:
    CapturingLogger() { set_level_mask(0xFF); }
    void log_v(LogLevel level, const char* tag, const char* format, va_list args) override {
        char text[4096];
        std::vsnprintf(text, sizeof(text), format, args);
        lines.push_back(std::string("[") + log_level_name(level) + "][" + tag + "] " + text);
    }
    std::vector<std::string> lines;
};

class ImportersTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_globals::override_logger(&mLog);
        memory_globals::init(SystemAllocatorType::Track);
        memory_globals::register_thread();
        Singleton<StringCache>::create(memory_globals::default_allocator());
        ASSERT_TRUE(create_asset_db(heap()));
    }
    void TearDown() override {
        for (MeshAsset* mesh : mMeshes) destroy_mesh_asset(mesh);
        if (Singleton<AssetDB>::exists()) destroy_asset_db();
        // Every temporary went back: the scratch memory is rewound.
        EXPECT_EQ(memory_globals::thread_linear_allocator()->offset(), 0u);
        Singleton<StringCache>::destroy();
        memory_globals::unregister_thread();
        EXPECT_TRUE(memory_globals::has_no_leaks());
        memory_globals::shutdown();
        log_globals::reset_logger();
    }

public:
    Allocator& heap() { return *memory_globals::default_allocator(); }
    AssetDB& db() { return *AssetDB::instance(); }
    std::vector<std::string>& log_lines() { return mLog.lines; }
    void clear_log() { mLog.lines.clear(); }
    std::string log_text() const {
        std::string all;
        for (const std::string& line : mLog.lines) all += line + "\n";
        return all;
    }
    bool logged(const std::string& line) const {
        for (const std::string& l : mLog.lines)
            if (l == line) return true;
        return false;
    }
    bool logged_containing(const std::string& part) const {
        for (const std::string& l : mLog.lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

    // A mesh owned by the fixture (destroyed at tear-down).
    MeshAsset& new_mesh() {
        MeshAsset* mesh = create_mesh_asset(&heap());
        mMeshes.push_back(mesh);
        return *mesh;
    }
    // A mesh of the given positions and plain triangles, one sub-mesh.
    MeshAsset& mesh_of(const std::vector<float3>& positions, const std::vector<u32>& indices) {
        MeshAsset& mesh = new_mesh();
        mesh.vertices.resize(u32(positions.size()));
        for (u32 i = 0; i < positions.size(); ++i) mesh.vertices[i].position = positions[i];
        set_indices(mesh, indices);
        const u32 t = u32(indices.size() / 3);
        mesh.submeshes.push_back(SubMesh{0, t, t});
        mesh.materials.push_back(0);
        return mesh;
    }
    static void set_indices(MeshAsset& mesh, const std::vector<u32>& indices) {
        mesh.indices.resize(u32(indices.size()));
        for (u32 i = 0; i < indices.size(); ++i) mesh.indices[i] = indices[i];
    }
    static std::vector<u32> indices_of(const MeshAsset& mesh) {
        return std::vector<u32>(mesh.indices.begin(), mesh.indices.end());
    }

private:
    CapturingLogger mLog;
    std::vector<MeshAsset*> mMeshes;
};

// A grid of w x h quads in the XZ plane (two triangles each, counter-clockwise
// seen from +Y), vertices row by row with uv = (x / w, z / h).
inline void make_grid(MeshAsset& mesh, u32 w, u32 h) {
    mesh.vertices.resize((w + 1) * (h + 1));
    for (u32 z = 0; z <= h; ++z)
        for (u32 x = 0; x <= w; ++x) {
            RenderVertex& v = mesh.vertices[z * (w + 1) + x];
            v.position = float3(float(x), 0.0f, float(z));
            v.uv = float2(float(x) / float(w), float(z) / float(h));
        }
    mesh.indices.resize(6 * w * h);
    u32 k = 0;
    for (u32 z = 0; z < h; ++z)
        for (u32 x = 0; x < w; ++x) {
            const u32 a = z * (w + 1) + x, b = a + 1, c = a + w + 1, d = c + 1;
            const u32 tri[6] = {a, c, b, b, c, d};
            for (u32 t = 0; t < 6; ++t) mesh.indices[k++] = tri[t];
        }
    mesh.submeshes.clear();
    mesh.submeshes.push_back(SubMesh{0, 2 * w * h, 2 * w * h});
    mesh.materials.clear();
    mesh.materials.push_back(0);
}
