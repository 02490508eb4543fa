// What a glTF file costs follows from its data: files of a few hundred bytes
// that declare millions of vertices through a sparse accessor without a
// buffer view, primitives that share one accessor, or nodes that instance a
// mesh 131,072 times import with what they really make; the triangles that
// primitives share are worked out once; what node instances build stays
// within one storage buffer of the device. Measured on the asset database's
// allocator, which every array the import sizes comes from, and by the lists
// and meshes the import makes.
#include <functional>
#include <string>
#include <vector>

#include "graphics/device_limits_testing.h"
#include "importers/gltf_import_testing.h"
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

// A grid of n x n vertices (two triangles a cell), u32 indices: a mesh of
// one primitive, or of one a material over the same accessors; its index.
int add_grid(GltfWriter& w, u32 n, int materials = 0) {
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
    const std::string primitive = "{\"attributes\":{\"POSITION\":" + str(p) + "},\"indices\":" + str(x);
    std::vector<std::string> primitives;
    for (int m = 0; m < materials; ++m) primitives.push_back(primitive + ",\"material\":" + str(m) + "}");
    if (materials == 0) primitives.push_back(primitive + "}");
    w.meshes.push_back("{\"primitives\":" + GltfWriter::list(primitives) + "}");
    return int(w.meshes.size()) - 1;
}

// `count` nodes of mesh m, each a root of the scene.
void place(GltfWriter& w, int m, u32 count) {
    for (u32 k = 0; k < count; ++k) w.nodes.push_back("{\"mesh\":" + str(m) + "}");
    std::string roots;
    for (size_t k = 0; k < w.nodes.size(); ++k) roots += std::string(k ? "," : "") + std::to_string(k);
    w.scenes = {"{\"nodes\":[" + roots + "]}"};
}

// The lines of the last import, but for fallback normals.
std::string lines_of(const std::vector<std::string>& log) {
    std::string lines;
    for (const std::string& l : log)
        if (l.find("missing normals") == std::string::npos) lines += l + "\n";
    return lines;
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
        // buffers hold (21,760 vertices of a 1 MiB range, 120 node instances of
        // 180), the node instances are left out.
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
         1 << 20, 21600, 7200, 32 << 20,
         "[WARNING][ASSETDB] More than 131072 mesh instances in a gltf file; the rest are skipped.\n"
         "[WARNING][ASSETDB] Node instances of a gltf file build more than the device's buffers hold: 130952 of "
         "131072 node instances (23571360 vertices, 7857120 triangles) are left out, past 21760 vertices or "
         "87360 triangles: %PATH"},
        // The file's own data is made whole, past the device's figure; a copy
        // of it by a second node is not (the bound is the larger of the two,
        // not their sum).
        {"a mesh larger than the bound, placed twice",
         [](GltfWriter& w) {
             add_grid(w, 160);
             w.nodes = {"{\"mesh\":0}", "{\"mesh\":0,\"translation\":[0,0,1]}"};
             w.scenes = {"{\"nodes\":[0,1]}"};
         },
         1 << 20, 25600, 50562, 8 << 20,
         "[WARNING][ASSETDB] Node instances of a gltf file build more than the device's buffers hold: 1 of 2 "
         "node instances (25600 vertices, 50562 triangles) are left out, past 25600 vertices or 87360 "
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
        std::string expected = c.lines.empty() ? "" : c.lines + "\n";
        if (const size_t at = expected.find("%PATH"); at != std::string::npos) expected.replace(at, 5, path);
        EXPECT_EQ(lines_of(log_lines()), expected);
    }
}

// Primitives that draw the same positions with the same indices and mode
// share one triangle list: it is made once, whatever the order in which
// primitives and node instances use it (a list released after one primitive
// instance was made again for the next; 100 fans over 4 million implied zeros
// took seconds).
TEST_F(GltfFileCostTest, ATriangleListThatPrimitivesShareIsMadeOnce) {
    const struct Case {
        const char* name;
        std::function<void(GltfWriter&)> make;
        u64 lists;
        u32 vertices, triangles;
    } cases[] = {
        // Fan triangles (1, 2, 0) and (2, 3, 0) keep a given corner or more.
        {"100 fans over one sparse accessor of implied zeros, one instance",
         [](GltfWriter& w) {
             w.meshes = {primitives_mesh(sparse_zeros(w, 4194304, {0, 1, 2}, {1, 0, 0, 0, 1, 0, 0, 0, 1}), 100, 6)};
         },
         1, 400, 200},
        {"two meshes that use two lists in turn, their nodes interleaved",
         [](GltfWriter& w) {
             const int p = w.add_data(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}, kGltfFloat, 3, "VEC3");
             const int x = w.add_data(std::vector<u16>{0, 1, 2}, kGltfU16, 3, "SCALAR");
             const std::string indexed = "{\"attributes\":{\"POSITION\":" + str(p) + "},\"indices\":" + str(x) + "}";
             const std::string plain = "{\"attributes\":{\"POSITION\":" + str(p) + "}}";
             w.meshes = {"{\"primitives\":[" + indexed + "," + plain + "," + indexed + "]}",
                         "{\"primitives\":[" + plain + "," + indexed + "]}"};
             w.nodes = {"{\"mesh\":1}", "{\"mesh\":0}", "{\"mesh\":1}", "{\"mesh\":0}"};
             w.scenes = {"{\"nodes\":[0,1,2,3]}"};
         },
         2, 30, 10},
        {"one positions accessor in two modes and with two index lists",
         [](GltfWriter& w) {
             const int p = w.add_data(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, kGltfFloat, 4, "VEC3");
             const int three = w.add_data(std::vector<u16>{0, 1, 2, 0}, kGltfU16, 3, "SCALAR");
             const int four = w.add_data(std::vector<u16>{0, 1, 2, 3}, kGltfU16, 4, "SCALAR");
             auto primitive = [&](int indices, int mode) {
                 return "{\"attributes\":{\"POSITION\":" + str(p) + "},\"indices\":" + str(indices) +
                        ",\"mode\":" + str(mode) + "}";
             };
             w.meshes = {"{\"primitives\":" +
                         GltfWriter::list({primitive(three, 4), primitive(three, 5), primitive(four, 5),
                                           primitive(three, 4), primitive(four, 5)}) +
                         "}"};
         },
         3, 17, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GltfWriter w;
        c.make(w);
        const std::string path = write_file("shared.glb", w.glb());
        clear_log();
        const u64 before = gltf_import_testing::triangle_lists_made();
        MeshAsset* mesh = import(path);
        ASSERT_NE(mesh, nullptr) << log_text();
        EXPECT_EQ(gltf_import_testing::triangle_lists_made() - before, c.lists);
        EXPECT_EQ(mesh->vertices.size(), c.vertices);
        EXPECT_EQ(mesh->indices.size(), 3 * c.triangles);
        EXPECT_EQ(lines_of(log_lines()), "");
    }
}

// What the node instances of a file build stays within one storage buffer of
// the device: with the range lowered to 1 MiB, 21,760 vertices (48 bytes, in
// the renderer's blocks of 128) and 87,360 triangles (12 bytes, in whole
// meshlets of 64 per sub-mesh), or the file's own data where that is larger.
// A node instance is built whole or left out; room is kept for each mesh's
// first instance, so copies of one mesh never push another out. Through the
// mesh stages, the packed meshes stay within the range.
TEST_F(GltfFileCostTest, NodeInstancesStayWithinOneStorageBufferOfTheDevice) {
    constexpr u64 kRange = 1 << 20;
    const struct Case {
        const char* name;
        std::function<void(GltfWriter&)> make;
        u32 vertices, triangles;
        std::string leftOut;  // "N of M node instances (V vertices, T triangles) are left out", past "P vertices"
        const char* past;
    } cases[] = {
        {"100 instances of a grid of 900 vertices", [](GltfWriter& w) { place(w, add_grid(w, 30), 100); }, 21600,
         40368, "76 of 100 node instances (68400 vertices, 127832 triangles) are left out", "21760"},
        {"100 instances of a mesh of two primitives over one grid",
         [](GltfWriter& w) {
             w.materials = {"{\"name\":\"a\"}", "{\"name\":\"b\"}"};
             place(w, add_grid(w, 30, 2), 100);
         },
         21600, 40368, "88 of 100 node instances (158400 vertices, 296032 triangles) are left out", "21760"},
        // 20 triangles over 3 vertices in each of two sub-meshes: 2182
        // instances fill 682 meshlets of each (2183 would take 683 of each).
        {"3000 instances of 20 triangles in each of two sub-meshes",
         [](GltfWriter& w) {
             const int p = w.add_data(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}, kGltfFloat, 3, "VEC3");
             std::vector<u32> indices;
             for (int t = 0; t < 20; ++t) indices.insert(indices.end(), {0, 1, 2});
             const int x = w.add_data(indices, kGltfU32, indices.size(), "SCALAR");
             w.materials = {"{\"name\":\"a\"}", "{\"name\":\"b\"}"};
             const std::string primitive = "{\"attributes\":{\"POSITION\":" + str(p) + "},\"indices\":" + str(x);
             w.meshes = {"{\"primitives\":[" + primitive + ",\"material\":0}," + primitive + ",\"material\":1}]}"};
             place(w, 0, 3000);
         },
         13092, 87280, "818 of 3000 node instances (4908 vertices, 32720 triangles) are left out", "21760"},
        {"300 copies of a small grid before a larger one",
         [](GltfWriter& w) {
             place(w, add_grid(w, 10), 300);
             place(w, add_grid(w, 60), 1);
         },
         21700, 36284, "119 of 301 node instances (11900 vertices, 19278 triangles) are left out", "21760"},
        // The file's own data (25,700 vertices) is past the range: it is
        // built whole, and no copy besides.
        {"300 copies of a small grid before one larger than the range",
         [](GltfWriter& w) {
             place(w, add_grid(w, 10), 300);
             place(w, add_grid(w, 160), 1);
         },
         25700, 50724, "299 of 301 node instances (29900 vertices, 48438 triangles) are left out", "25700"},
        // A mesh whose two primitives draw one list, larger than the range: the
        // list is built once (the file's own data), its copy is not.
        {"a mesh that draws one grid larger than the range twice, placed twice",
         [](GltfWriter& w) {
             w.materials = {"{\"name\":\"a\"}", "{\"name\":\"b\"}"};
             place(w, add_grid(w, 160, 2), 2);
         },
         25600, 50562, "2 of 2 node instances (76800 vertices, 151686 triangles) are left out or built in part", "25600"},
    };
    device_limits_testing::lower_storage_buffer_range(kRange);
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GltfWriter w;
        c.make(w);
        const std::string path = write_file("instances" + std::to_string(++number) + ".glb", w.glb());
        clear_log();
        const MeshAsset* mesh = import(path);
        ASSERT_NE(mesh, nullptr) << log_text();
        EXPECT_EQ(mesh->vertices.size(), c.vertices);
        EXPECT_EQ(mesh->indices.size(), 3 * c.triangles);
        EXPECT_EQ(lines_of(log_lines()),
                  "[WARNING][ASSETDB] Node instances of a gltf file build more than the device's buffers hold: " +
                      c.leftOut + ", past " + c.past + " vertices or 87360 triangles: " + path + "\n");

        // Packed into meshlets by the mesh stages: the triangle slots (and,
        // within the range, the vertices in whole blocks) fit one binding.
        const AssetId id = load_mesh_asset(path);
        const MeshAsset* packed = static_cast<const MeshAsset*>(db().get_payload(id));
        ASSERT_NE(packed, nullptr);
        EXPECT_EQ(packed->vertices.size(), c.vertices);
        EXPECT_LE(u64(packed->indices.size()) * sizeof(u32), kRange);
        if (std::string(c.past) == "21760") {
            EXPECT_LE((packed->vertices.size() + 127) / 128 * 128 * 48, kRange);
        }
        db().release(id, true);
    }
}
