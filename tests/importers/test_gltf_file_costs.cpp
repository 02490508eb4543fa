// What a glTF file costs follows from its data: files of a few hundred bytes
// that declare millions of vertices through a sparse accessor without a
// buffer view, primitives that share one accessor, or nodes that instance a
// mesh 131,072 times import with what they really make. Measured on the asset
// database's allocator, which every array the import sizes comes from.
#include <functional>
#include <string>
#include <vector>

#include "graphics/device_limits_testing.h"
#include "importers/gltf_importer.h"
#include "mesh_file_support.h"

namespace {

// Forwards to another allocator and keeps the most bytes it held at once (a
// block being reallocated counts twice until the copy is done).
class PeakAllocator final : public Allocator {
public:
    void* allocate(u64 size, u32 alignment) override {
        void* p = mInner->allocate(size, alignment);
        if (p) add(mInner->allocation_size(p));
        return p;
    }
    void* reallocate(void* p, u64 size, u32 alignment) override {
        const u64 old = p ? mInner->allocation_size(p) : 0;
        void* q = mInner->reallocate(p, size, alignment);
        if (!q) return nullptr;
        add(mInner->allocation_size(q));
        mLive -= old;
        return q;
    }
    void deallocate(void* p) override {
        if (p) mLive -= mInner->allocation_size(p);
        mInner->deallocate(p);
    }
    u64 allocation_size(void* p) override { return mInner->allocation_size(p); }

    void set_inner(Allocator* inner) { mInner = inner; }
    // From now on, the peak counts from what is held now.
    void restart() { mPeak = mLive; mStart = mLive; }
    u64 peak_growth() const { return mPeak - mStart; }

private:
    void add(u64 bytes) {
        mLive += bytes;
        if (mLive > mPeak) mPeak = mLive;
    }
    Allocator* mInner = nullptr;
    u64 mLive = 0, mPeak = 0, mStart = 0;
};

class GltfFileCostTest : public MeshFileTest {
protected:
    void SetUp() override {
        MeshFileTest::SetUp();
        if (HasFatalFailure()) return;
        mPeak.set_inner(&heap());
        destroy_asset_db();
        ASSERT_TRUE(create_asset_db(mPeak));
        register_mesh_loader();
        register_material_loader();
        register_sampler_loader();
        register_texture_loader();
    }
    void TearDown() override {
        MeshFileTest::TearDown();
        device_limits_testing::use_device_limits();
    }
    PeakAllocator mPeak;
};

std::string str(int v) { return std::to_string(v); }

// A POSITION accessor of `count` elements without a buffer view: zeros but
// for the sparse values (u32 element indices, increasing).
int sparse_zeros(GltfWriter& w, u32 count, const std::vector<u32>& indices, const std::vector<float>& values) {
    const int indexView = w.add_view(indices);
    const int valueView = w.add_view(values);
    w.accessors.push_back("{\"componentType\":5126,\"count\":" + std::to_string(count) +
                          ",\"type\":\"VEC3\",\"sparse\":{\"count\":" + std::to_string(indices.size()) +
                          ",\"indices\":{\"bufferView\":" + str(indexView) +
                          ",\"componentType\":5125},\"values\":{\"bufferView\":" + str(valueView) + "}}}");
    return int(w.accessors.size()) - 1;
}

// A mesh of `primitives` primitives drawing the positions without indices.
std::string primitives_mesh(int positions, int primitives, int mode = 4) {
    std::string list;
    for (int p = 0; p < primitives; ++p)
        list += std::string(p ? "," : "") + "{\"attributes\":{\"POSITION\":" + str(positions) + "},\"mode\":" + str(mode) + "}";
    return "{\"primitives\":[" + list + "]}";
}

// A grid of n x n vertices (two triangles a cell), u32 indices: mesh 0.
void add_grid(GltfWriter& w, u32 n) {
    std::vector<float> positions;
    std::vector<u32> indices;
    for (u32 j = 0; j < n; ++j)
        for (u32 i = 0; i < n; ++i) positions.insert(positions.end(), {float(i), float(j), 0.0f});
    for (u32 j = 0; j + 1 < n; ++j)
        for (u32 i = 0; i + 1 < n; ++i) {
            const u32 a = j * n + i;
            indices.insert(indices.end(), {a, a + 1, a + n, a + 1, a + n + 1, a + n});
        }
    const int p = w.add_data(positions, kGltfFloat, n * n, "VEC3");
    const int x = w.add_data(indices, kGltfU32, indices.size(), "SCALAR");
    w.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + str(p) + "},\"indices\":" + str(x) + "}]}");
}

}  // namespace

TEST_F(GltfFileCostTest, WhatAFileDeclaresCostsNoMoreThanWhatItsDataMakes) {
    constexpr u32 kZeros = 4194303;  // the elements a sparse accessor may imply
    const struct Case {
        const char* name;
        std::function<void(GltfWriter&)> make;
        u64 storageRange;    // 0: the device's own
        u32 vertices, triangles;
        u64 peakBytes;       // the most the import may hold at once
        std::string lines;   // the file's lines, one a line ("%PATH": the file)
    } cases[] = {
        // Every triangle has two corners or more at zeros the file only implies:
        // no area, and nothing of the 4 million elements is made, once or 8 times.
        {"8 primitives over a sparse accessor of implied zeros",
         [](GltfWriter& w) { w.meshes = {primitives_mesh(sparse_zeros(w, kZeros, {0}, {1, 2, 3}), 8)}; }, 0, 0, 0, 1 << 20, ""},
        {"a fan whose every triangle has the one given corner",
         [](GltfWriter& w) { w.meshes = {primitives_mesh(sparse_zeros(w, kZeros, {0}, {1, 2, 3}), 8, 6)}; }, 0, 0, 0, 1 << 20, ""},
        {"three given corners make a triangle in each primitive",
         [](GltfWriter& w) {
             w.meshes = {primitives_mesh(sparse_zeros(w, kZeros, {0, 1, 2, 3000000}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 5, 5}), 8)};
         },
         0, 24, 8, 1 << 20, ""},
        // 60 primitives of one triangle under nodes that fan out 20 ways 4
        // levels deep (160,000 paths, 131,072 instances): past what the device's
        // buffers hold (21,845 vertices of a 1 MiB range, and the file's 3),
        // the primitive instances are left out.
        {"nodes that multiply 60 primitives",
         [](GltfWriter& w) {
             const int p = w.add_data(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}, kGltfFloat, 3, "VEC3");
             w.meshes = {primitives_mesh(p, 60)};
             for (int level = 1; level <= 4; ++level) {
                 std::string children;
                 for (int k = 0; k < 20; ++k) children += std::string(k ? "," : "") + str(level);
                 w.nodes.push_back("{\"children\":[" + children + "]}");
             }
             w.nodes.push_back("{\"mesh\":0}");
             w.scenes = {"{\"nodes\":[0]}"};
         },
         1 << 20, 21846, 7282, 32 << 20,
         "[WARNING][ASSETDB] More than 131072 mesh instances in a gltf file; the rest are skipped.\n"
         "[WARNING][ASSETDB] Node instances of a gltf file build more than the device's buffers hold: 7857038 of "
         "7864320 primitive instances (23571114 vertices, 7857038 triangles) are left out, past 21848 vertices or "
         "87382 triangles: %PATH"},
        // The file's own data is made whole, past the device's figure; a copy
        // of it by a second node is not.
        {"a mesh larger than the bound, placed twice",
         [](GltfWriter& w) {
             add_grid(w, 160);
             w.nodes = {"{\"mesh\":0}", "{\"mesh\":0,\"translation\":[0,0,1]}"};
             w.scenes = {"{\"nodes\":[0,1]}"};
         },
         1 << 20, 25600, 50562, 8 << 20,
         "[WARNING][ASSETDB] Node instances of a gltf file build more than the device's buffers hold: 1 of 2 "
         "primitive instances (25600 vertices, 50562 triangles) are left out, past 47445 vertices or 239067 "
         "triangles: %PATH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_limits_testing::use_device_limits();
        if (c.storageRange) device_limits_testing::lower_storage_buffer_range(c.storageRange);
        GltfWriter w;
        c.make(w);
        const std::string path = write_file("costs.glb", w.glb());
        clear_log();
        mPeak.restart();
        MeshAsset* mesh = import(path);
        ASSERT_NE(mesh, nullptr) << log_text();
        EXPECT_LE(mPeak.peak_growth(), c.peakBytes);
        EXPECT_EQ(mesh->vertices.size(), c.vertices);
        EXPECT_EQ(mesh->indices.size(), 3 * c.triangles);
        std::string lines;
        for (const std::string& l : log_lines())
            if (l.find("missing normals") == std::string::npos) lines += l + "\n";
        std::string expected = c.lines.empty() ? "" : c.lines + "\n";
        if (const size_t at = expected.find("%PATH"); at != std::string::npos) expected.replace(at, 5, path);
        EXPECT_EQ(lines, expected);
    }
}
