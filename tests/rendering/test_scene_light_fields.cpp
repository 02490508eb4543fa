// The scene's light fields on the GPU: gaussian fields merged into one
// world-space splat array with a chunk per light field, the first sparse grid's
// octree uploaded with its constant record, fields that did not load, and what
// the shaders decode from the buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "asset_model/light_field_asset.h"
#include "assetdb/asset_db.h"
#include "core/math/half.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "rendering/scene_instance.h"
#include "rendering/scene_light_fields.h"
#include "rendering_test_support.h"

namespace {

// Used to check the tint rule on the first three coefficients (d + kSqrtPi) * t - kSqrtPi. With
// 0.2820948 as the zero-order factor, the colour 0.5 + 0.2820948 * d then becomes t times itself,
// because 0.2820948 * kSqrtPi is 0.5.
constexpr f32 kSqrtPi = 1.7724538f;

// Splat k of a test field: distinct position, rotation, scale and coefficients.
GaussianSplat test_splat(u32 seed, u32 k) {
    GaussianSplat s = {};
    // Mixes seed and index so that no two splats of one field share a position, and two seeds give
    // different fields.
    const f32 a = f32(seed) * 0.37f + f32(k) * 0.011f;
    // The z coordinate repeats every 17 splats, and x and y follow a so they still differ.
    s.position = float3(a, -0.5f * a + 1.0f, 0.25f * f32(k % 17));
    s.rotation = quaternion(0.0f, 0.0f, 0.0f, 1.0f);
    // The identity rotation and this small scale are compared byte for byte after upload, since
    // the world transform must leave them alone.
    s.scale = float3(0.01f * f32(k % 5 + 1), 0.02f, 0.03f);
    // Each half cycles through seven values from -3 to 3 eighths, shifted by 0.01 per seed, so
    // tinting changes most coefficients in a way the test can see.
    for (u32 h = 0; h < kSplatShCoefficients * 3; ++h) s.sh[h] = float_to_half(f32(int(h % 7) - 3) * 0.125f + 0.01f * f32(seed));
    s.opacity = 0.5f;
    return s;
}

// Gaussian fields: "splats_<count>_<seed>" holds count test splats;
// "broken..." fails to load.
EAssetResult make_field(const char* uri, AssetRecord* record, u32, u32) {
    u32 count = 0, seed = 0;
    // Both numbers must parse, so a uri such as "broken_field" returns InvalidData and the
    // database logs that it failed to load.
    if (std::sscanf(uri, "splats_%u_%u", &count, &seed) != 2) return EAssetResult::InvalidData;
    GaussianField* field = create_gaussian_field(&AssetDB::instance()->allocator());
    if (!field) return EAssetResult::OutOfMemory;
    field->splats.resize(count);
    for (u32 k = 0; k < count; ++k) field->splats[k] = test_splat(seed, k);
    // The record keeps the field pointer itself; free_field casts it back and destroys it.
    record->buffer = AssetBlob{u32(sizeof(GaussianField)), reinterpret_cast<u8*>(field)};
    return EAssetResult::Success;
}

EAssetResult free_field(const char*, AssetRecord* record) {
    // Frees the field that make_field allocated from the database allocator, then empties the
    // record so no pointer is left behind.
    destroy_gaussian_field(reinterpret_cast<GaussianField*>(record->buffer.data));
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}

// Sparse grids: "grid_<extent>" becomes the octree of two opposite level-1
// cells (15 corners, degree 1 colours) with extent as given; "grid_broken"
// fails to load.
EAssetResult make_octree(const char* uri, AssetRecord* record, u32, u32) {
    u32 extent = 0;
    // "grid_broken" has no number after "grid_", so it fails here and the scene sees a sparse grid
    // with no octree.
    if (std::sscanf(uri, "grid_%u", &extent) != 1) return EAssetResult::InvalidData;
    Allocator* heap = &AssetDB::instance()->allocator();
    SparseGrid* grid = SparseGrid::create(heap);
    grid->shDegree = 1;
    grid->center = float3(1, 2, 3);
    grid->lightFieldParameter = 0.25f;
    grid->extent = f32(extent);
    std::set<std::tuple<u32, u32, u32>> corners;
    for (u32 c : {0u, 1u}) {
        // Cell 0 has code 0 and cell 1 has code 7 shifted by 45: two level-1 cells in opposite
        // octants of the root.
        grid->cellCodes.push_back(u64(c ? 7 : 0) << 45);
        grid->cellLevels.push_back(1);
        // Corner coordinates are in units of 1 << 15 per level-1 cell: cell 0 covers 0..1 and cell
        // 1 covers 1..2 on each axis. They share only the corner (1, 1, 1), so the set holds 8 + 8
        // - 1 = 15 corners.
        for (u32 j = 0; j < 8; ++j) corners.insert({(c + (j >> 2)) << 15, (c + ((j >> 1) & 1)) << 15, (c + (j & 1)) << 15});
        // Four coefficients per cell, one constant and three linear, match shDegree 1.
        for (u32 k = 0; k < 4; ++k) grid->shCoefficients.push_back(float3(f32(c), f32(k), -f32(k)) * 0.125f);
    }
    f32 v = -2.0f;
    // Corner values run -0.5, 1.0, 2.5 and so on in steps of 1.5 up to 20.5. This gives the octree
    // a spread of values to quantize between its min and max.
    for (size_t i = 0; i < corners.size(); ++i) grid->cornerValues.push_back(v += 1.5f);
    VoxelLightFieldOctree* octree = build_voxel_light_field_octree(*grid, heap);
    // The grid is destroyed before the build result is checked, so it is freed on both the failure
    // and the success path.
    SparseGrid::destroy(grid);
    // If repacking fails, the octree that was built is freed here, because the record will not own
    // it.
    if (!octree || !repack_octree_nodes(*octree)) {
        if (octree) VoxelLightFieldOctree::destroy(octree);
        return EAssetResult::InvalidData;
    }
    // Like the gaussian field, the record holds the octree pointer, and free_octree releases it.
    record->buffer = AssetBlob{8, reinterpret_cast<u8*>(octree)};
    return EAssetResult::Success;
}

EAssetResult free_octree(const char*, AssetRecord* record) {
    // Guards against a record whose data is already empty.
    if (record->buffer.data) VoxelLightFieldOctree::destroy(reinterpret_cast<VoxelLightFieldOctree*>(record->buffer.data));
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}

// A GPU test fixture that owns a fresh asset database with both loader stages, the scene's light
// field list, and the splat and voxel uploaders under test.
class SceneLightFieldsTest : public RenderingGpuTest {
protected:
    void SetUp() override {
        RenderingGpuTest::SetUp();
        if (HasFatalFailure()) return;
        // The string cache is created before the asset database, and TearDown destroys it after
        // the database.
        Singleton<StringCache>::create(memory_globals::default_allocator());
        ASSERT_TRUE(create_asset_db(*memory_globals::default_allocator()));
        // The loader and its release callback are registered per asset type, so every acquire in
        // the tests goes through make_field or make_octree.
        db().register_stage(EAssetType::GaussianField, "make_field", make_field);
        db().type_info(EAssetType::GaussianField).release = free_field;
        db().register_stage(EAssetType::SparseGrid, "make_octree", make_octree);
        db().type_info(EAssetType::SparseGrid).release = free_octree;
        // The uploaders need the device before any set() call creates their buffers.
        mSplats.set_device(mDevice);
        mVoxels.set_device(mDevice);
    }
    void TearDown() override {
        // GPU buffers are released first, then every asset that is still held. Fields whose load
        // failed or whose id was never acquired have refcount 0 and are skipped.
        mSplats.release();
        mVoxels.release();
        for (RuntimeLightField& f : mFields)
            if (db().get_refcount(AssetId(f.asset.uri)) > 0) db().release(AssetId(f.asset.uri), true);
        if (Singleton<AssetDB>::exists()) destroy_asset_db();
        if (Singleton<StringCache>::exists()) Singleton<StringCache>::destroy();
        RenderingGpuTest::TearDown();
    }

    // Valid only between create_asset_db in SetUp and destroy_asset_db in TearDown.
    AssetDB& db() { return *AssetDB::instance(); }

    // Appends a light field of the asset named `name` (type by the light
    // field's type) placed with the given transform and tint.
    RuntimeLightField& add_field(ELightFieldType type, const char* name, float3 position = float3(0, 0, 0),
                                 quaternion rotation = quaternion(0, 0, 0, 1), float3 scale = float3(1, 1, 1),
                                 float3 tint = float3(1, 1, 1)) {
        // Builds the field with its placement and tint, acquires its asset by name, and returns a
        // reference into mFields. A later push_back can invalidate that reference unless reserve()
        // was called first.
        RuntimeLightField f;
        f.runtimeId = next_runtime_id();
        f.asset.type = type;
        f.asset.position = position;
        f.asset.rotation = rotation;
        f.asset.scale = scale;
        f.asset.tint = tint;
        // Every type other than GaussianField is loaded as a sparse grid.
        const EAssetType assetType = type == ELightFieldType::GaussianField ? EAssetType::GaussianField : EAssetType::SparseGrid;
        // The acquire runs the registered loader now. A failing loader still yields an id, so the
        // field stays in the list with an asset that did not load.
        f.asset.uri = StringCacheId(db().acquire(name, assetType, -1, AssetBlob{}, 0, true));
        mFields.push_back(f);
        return mFields.back();
    }
    std::vector<const RuntimeLightField*> field_list() {
        std::vector<const RuntimeLightField*> list;
        // The pointers point into mFields, so they stay valid only while mFields does not
        // reallocate.
        for (const RuntimeLightField& f : mFields) list.push_back(&f);
        return list;
    }
    void set_all() {
        const std::vector<const RuntimeLightField*> list = field_list();
        // Both uploaders read the same list in the same order. The list index is what ends up in
        // each splat's reserved word.
        mSplats.set(list.data(), u32(list.size()));
        mVoxels.set(list.data(), u32(list.size()));
        // The copies are recorded into one command buffer and waited on, so later reads of device
        // buffers see the uploaded data.
        begin();
        mSplats.copy(mCmd);
        mVoxels.copy(mCmd);
        submit_and_wait();
    }
    // The records of every page, in order.
    std::vector<GaussianSplat> gpu_splats() {
        std::vector<GaussianSplat> out;
        const u32 perPage = mSplats.splats_per_page();
        // An empty scene still has one record bound, so the count is at least 1 and the single
        // empty record can be read back.
        const u32 total = mSplats.splat_count() > 0 ? mSplats.splat_count() : 1;
        for (u32 p = 0; p < mSplats.page_count(); ++p) {
            // The last page may be partial: with 9 splats and 4 per page, the pages hold 4, 4 and
            // 9 - 8 = 1 record.
            const u32 records = std::min(perPage, total - p * perPage);
            const std::vector<u8> bytes = read_device_buffer(mSplats.splat_page(p), u64(records) * sizeof(GaussianSplat));
            const size_t first = out.size();
            // The size comes from the bytes actually read, so a short read gives fewer records
            // rather than uninitialised ones.
            out.resize(first + bytes.size() / sizeof(GaussianSplat));
            std::memcpy(static_cast<void*>(out.data() + first), bytes.data(), bytes.size());
        }
        return out;
    }
    std::vector<GpuSplatChunk> gpu_chunks() {
        const std::vector<u8> bytes = read_device_buffer(mSplats.chunk_buffer(), mSplats.chunk_bytes());
        // One chunk per light field in the list, with a single chunk when the list is empty.
        std::vector<GpuSplatChunk> out(bytes.size() / sizeof(GpuSplatChunk));
        std::memcpy(static_cast<void*>(out.data()), bytes.data(), out.size() * sizeof(GpuSplatChunk));
        return out;
    }
    // Counts captured log lines with the assert tag that contain the given text.
    u32 assertions(const char* text) { return mCapture.logger().count(kAssertTag, text); }

    std::vector<RuntimeLightField> mFields = std::vector<RuntimeLightField>();
    SceneSplatFields mSplats{memory_globals::default_allocator()};
    SceneVoxelLightField mVoxels{memory_globals::default_allocator()};

    // mFields must not move while pointers to it are in use.
    void reserve() { mFields.reserve(16); }
};

void expect_near3(const float3& a, const float3& b, f32 tolerance = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST_F(SceneLightFieldsTest, SceneWithoutLightFieldsStillBindsOneRecordOfEach) {
    set_all();
    EXPECT_EQ(mSplats.splat_count(), 0u);
    EXPECT_EQ(mSplats.field_count(), 0u);
    ASSERT_NE(mSplats.splat_buffer(), nullptr);
    ASSERT_NE(mSplats.chunk_buffer(), nullptr);
    ASSERT_NE(mSplats.upload_buffer(), nullptr);
    // 144 bytes is one GaussianSplat (position, rotation, scale, 48 halves, opacity and reserved
    // word), and 84 bytes is one chunk made of two 3x3 matrices and a scale. The upload buffer
    // holds both, 228 bytes.
    EXPECT_EQ(mSplats.splat_bytes(), 144u);
    EXPECT_EQ(mSplats.chunk_bytes(), 84u);
    EXPECT_EQ(read_buffer(mSplats.upload_buffer(), 228).size(), 228u);
    const std::vector<GaussianSplat> splats = gpu_splats();
    ASSERT_EQ(splats.size(), 1u);
    EXPECT_EQ(splats[0].rotation.w, 1.0f) << "the stand-in splat is the empty splat";
    // With no sparse grid, the voxel side makes no buffers at all, unlike the splat side.
    EXPECT_FALSE(mVoxels.present());
    EXPECT_EQ(mVoxels.nodes_buffer(), nullptr);
    EXPECT_TRUE(reported().empty());
}

TEST_F(SceneLightFieldsTest, GaussianFieldsMergeIntoWorldSpaceSplatsAroundOtherFields) {
    reserve();
    const quaternion turn = quaternion_normalize(quaternion(0.0f, 0.38268343f, 0.0f, 0.92387953f));  // 45 deg about y
    add_field(ELightFieldType::GaussianField, "splats_1000_1", float3(1, 2, 3), turn, float3(2, 3, 4), float3(0.5f, 1.0f, 2.0f));
    add_field(ELightFieldType::SparseGrid, "grid_4");
    add_field(ELightFieldType::GaussianField, "splats_500_2", float3(-1, 0, 0));
    set_all();

    ASSERT_EQ(mSplats.splat_count(), 1500u);
    EXPECT_EQ(mSplats.field_count(), 3u);
    const std::vector<GaussianSplat> splats = gpu_splats();
    ASSERT_EQ(splats.size(), 1500u);
    for (u32 i = 0; i < 1500; ++i) {
        const bool first = i < 1000;
        // reserved holds the field's index in the scene list. The sparse grid at index 1 adds no
        // splats, so the second gaussian field's splats carry 2.
        ASSERT_EQ(splats[i].reserved, first ? 0u : 2u) << i;
        const GaussianSplat local = test_splat(first ? 1 : 2, first ? i : i - 1000);
        const RuntimeLightField& f = mFields[first ? 0 : 2];
        // Only the position is placed in world space: the field's scale is applied first, then its
        // rotation, then its position.
        expect_near3(splats[i].position, quaternion_rotate(f.asset.rotation, f.asset.scale * local.position) + f.asset.position);
        // 28 bytes cover the quaternion (16) and the scale that follows it (12).
        EXPECT_EQ(std::memcmp(&splats[i].rotation, &local.rotation, 28), 0) << "rotation and scale stay local";
        EXPECT_EQ(splats[i].opacity, local.opacity);
        const f32 tint[3] = {f.asset.tint.x, f.asset.tint.y, f.asset.tint.z};
        for (u32 h = 0; h < 48; ++h) {
            const f32 d = half_to_float(local.sh[h]);
            // The first three halves are the colour's constant term, tinted around the -kSqrtPi
            // offset. The rest are scaled by the tint of channel h % 3, so coefficients are stored
            // as interleaved r, g, b.
            const f32 expected = h < 3 ? (d + kSqrtPi) * tint[h] - kSqrtPi : d * tint[h % 3];
            ASSERT_EQ(splats[i].sh[h], float_to_half(expected)) << i << " half " << h;
        }
    }
    const std::vector<GpuSplatChunk> chunks = gpu_chunks();
    ASSERT_EQ(chunks.size(), 3u);
    const GpuSplatChunk zero = {};
    // Each field gets a chunk, including the sparse grid, so chunk i still belongs to the splats
    // whose reserved word is i.
    EXPECT_EQ(std::memcmp(&chunks[1], &zero, sizeof(zero)), 0) << "a sparse grid has a zero chunk";
    // Chunk 0: diag(scale) x R and R, so that p x chunk = rotate(q, scale * p).
    const float3 p(0.3f, -0.7f, 1.1f);
    // Matrices multiply a row vector from the left, so scaleRotation applies diag(scale) before R.
    expect_near3(mul_float3_float3x3(p, chunks[0].scaleRotation), quaternion_rotate(turn, float3(2, 3, 4) * p));
    expect_near3(mul_float3_float3x3(p, chunks[0].rotation), quaternion_rotate(turn, p));
    expect_near3(chunks[0].scale, float3(2, 3, 4));
    // The second gaussian field has only a translation, so its scaleRotation is the identity.
    expect_near3(mul_float3_float3x3(p, chunks[2].scaleRotation), p);
    EXPECT_TRUE(reported().empty());
}

TEST_F(SceneLightFieldsTest, SplatsArePagedWithinOneBindingsReach) {
    // One binding reaches 128 MiB on lavapipe: 932,067 records a page, five
    // pages for the most splats a scene draws.
    EXPECT_EQ(SceneSplatFields::splats_per_page(u64(1) << 27), 932067u);
    // The page size is capped at kMaxSplats however far a binding reaches.
    EXPECT_EQ(SceneSplatFields::splats_per_page(u64(1) << 40), SceneSplatFields::kMaxSplats);
    reserve();
    add_field(ELightFieldType::GaussianField, "splats_5_1");
    add_field(ELightFieldType::GaussianField, "splats_4_2", float3(1, 0, 0));
    set_all();
    EXPECT_EQ(mSplats.page_count(), 1u);
    EXPECT_EQ(mSplats.splats_per_page(), 932067u);
    const std::vector<GaussianSplat> whole = gpu_splats();
    ASSERT_EQ(whole.size(), 9u);
    // Pages of four records: 4, 4, 1, with the same records in the same order.
    mSplats.set_splats_per_page(4);
    set_all();
    EXPECT_EQ(mSplats.page_count(), 3u);
    EXPECT_EQ(mSplats.splats_per_page(), 4u);
    // Asking for a page past the last one returns null.
    EXPECT_EQ(mSplats.splat_page(3), nullptr);
    const std::vector<GaussianSplat> paged = gpu_splats();
    ASSERT_EQ(paged.size(), 9u);
    // Paging changes only where records sit, not their bytes or order.
    EXPECT_EQ(std::memcmp(static_cast<const void*>(paged.data()), static_cast<const void*>(whole.data()),
                          9 * sizeof(GaussianSplat)),
              0);
    EXPECT_TRUE(reported().empty());
}

TEST(SceneLightFieldRecords, TintTurnsAZeroDcIntoTheDcOfAQuarter) {
    GaussianSplat s = test_splat(0, 0);
    s.sh[0] = s.sh[1] = s.sh[2] = float_to_half(0.0f);
    LightFieldAsset field;
    field.tint = float3(0.5f, 0.5f, 0.5f);
    // A default asset with only a tint shows the colour rule on its own. The third argument
    // becomes the splat's reserved word.
    const GaussianSplat out = transform_splat(s, field, 7);
    for (u32 c = 0; c < 3; ++c) {
        // (0 + 1.7724538) * 0.5 - 1.7724538 = -0.8862269.
        EXPECT_EQ(out.sh[c], float_to_half(-0.8862269f));
        // The decoded colour 0.5 + 0.2820948 * -0.8862269 is 0.5 - 0.25 = 0.25, a quarter, which
        // is the colour 0.5 of a zero coefficient times the tint 0.5.
        EXPECT_NEAR(0.5f + 0.2820948f * half_to_float(out.sh[c]), 0.25f, 1e-3f);
    }
    EXPECT_EQ(out.reserved, 7u);
}

TEST_F(SceneLightFieldsTest, FieldsThatDidNotLoadAreReportedAndLeftOut) {
    reserve();
    add_field(ELightFieldType::GaussianField, "broken_field");
    add_field(ELightFieldType::GaussianField, "splats_10_3");
    add_field(ELightFieldType::SparseGrid, "grid_broken");
    add_field(ELightFieldType::SparseGrid, "grid_2");
    // A light field whose id the database does not hold.
    RuntimeLightField stray;
    stray.runtimeId = next_runtime_id();
    // An id the database never handed out, so the field has no data to draw.
    stray.asset.uri = 0x1234;
    mFields.push_back(stray);
    set_all();

    // A failed gaussian field logs two asserts, one for the uri and one worded as a texture, and
    // each is logged once.
    EXPECT_EQ(assertions("Failed to load uri: broken_field"), 1u);
    EXPECT_EQ(assertions("Failed to load texture: broken_field"), 1u);
    EXPECT_EQ(mSplats.splat_count(), 10u);
    const std::vector<GaussianSplat> splats = gpu_splats();
    ASSERT_EQ(splats.size(), 10u);
    // Only splats_10_3, at list index 1, contributes splats, so every record carries 1.
    for (const GaussianSplat& s : splats) EXPECT_EQ(s.reserved, 1u);
    // The first sparse grid did not load: the voxel light field stays absent
    // (the later one is not taken in its place).
    EXPECT_FALSE(mVoxels.present());
    EXPECT_EQ(assertions("Rendering Scene: The voxel light field grid_broken has no octree; it is not drawn."), 1u);
    // Reports are counted across the failed gaussian field, the failed grid and the stray id
    // together.
    EXPECT_EQ(reported().size(), 3u);
}

TEST_F(SceneLightFieldsTest, FirstSparseGridIsUploadedWithItsProperties) {
    reserve();
    const quaternion rotation = quaternion_normalize(quaternion(0.2f, 0.1f, -0.3f, 0.9f));
    add_field(ELightFieldType::GaussianField, "splats_3_4");
    add_field(ELightFieldType::SparseGrid, "grid_4", float3(5, 6, 7), rotation, float3(1, 2, 0.5f), float3(0.25f, 0.5f, 1.0f));
    add_field(ELightFieldType::SparseGrid, "grid_9");
    set_all();
    // Setting again replaces what the first set made.
    set_all();

    ASSERT_TRUE(mVoxels.present());
    const VoxelLightFieldOctree* octree = mVoxels.octree();
    ASSERT_NE(octree, nullptr);
    // The uploader points at the asset's own octree, the one make_octree placed in the record.
    EXPECT_EQ(static_cast<const void*>(octree), db().get_data(AssetId(mFields[1].asset.uri)).data);
    EXPECT_EQ(octree->extent, 4.0f) << "the first sparse grid, not the second";
    // Three nodes, the root and its two leaf children, and one voxel per level-1 cell.
    ASSERT_EQ(mVoxels.node_count(), 3u);
    ASSERT_EQ(mVoxels.voxel_count(), 2u);
    const std::vector<u8> nodes = read_device_buffer(mVoxels.nodes_buffer(), 3 * 8);
    // A leaf is 104 bytes: 8 one-byte corner densities and 16 coefficients of 3 halves each (96
    // bytes).
    const std::vector<u8> voxels = read_device_buffer(mVoxels.voxel_buffer(), 2 * 104);
    ASSERT_EQ(nodes.size(), 24u);
    ASSERT_EQ(voxels.size(), 208u);
    EXPECT_EQ(std::memcmp(nodes.data(), octree->nodes.data(), 24), 0);
    EXPECT_EQ(std::memcmp(voxels.data(), octree->leaves.data(), 208), 0);

    const VoxelLightFieldProperties& p = mVoxels.properties();
    EXPECT_EQ(p.reserved0, 0u);
    EXPECT_EQ(p.maxDepth, 16u);
    EXPECT_FLOAT_EQ(p.valueOffset, octree->minValue);
    // Corner densities are bytes, so a byte b decodes to valueOffset + b * valueScale. 0 maps to
    // minValue and 255 to maxValue.
    EXPECT_FLOAT_EQ(p.valueScale, (octree->maxValue - octree->minValue) / 255.0f);
    EXPECT_EQ(p.cellSize, 4.0f);
    u32 parameterBits;
    const f32 parameter = 0.25f;
    std::memcpy(&parameterBits, &parameter, 4);
    // The light field parameter is stored as the raw bits of the float 0.25, not converted to an
    // integer.
    EXPECT_EQ(p.headerWord, parameterBits);
    expect_near3(p.tint, float3(0.25f, 0.5f, 1.0f));
    // Grid to world: the grid's own point q (its cube spans centre (1, 2, 3)
    // +- extent 4 / 2) lands at position + rotation(scale x q); grid space
    // g runs over that cube from its minimum corner (q = (-1, 0, 1) + 4 g).
    // World to grid undoes it.
    const float3 g(0.5f, -1.0f, 2.0f);
    const float4 w = mul_float4_float4x4(float4(g, 1.0f), p.gridToWorld);
    // With centre (1, 2, 3) and extent 4, the minimum corner is (-1, 0, 1). For g = (0.5, -1, 2),
    // q is (1, -4, 9).
    const float3 q = float3(-1, 0, 1) + g * 4.0f;
    const float3 expected = float3(5, 6, 7) + quaternion_rotate(rotation, float3(1, 2, 0.5f) * q);
    expect_near3(float3(w.x, w.y, w.z), expected, 1e-4f);
    const float4 back = mul_float4_float4x4(w, p.worldToGrid);
    expect_near3(float3(back.x, back.y, back.z), g, 1e-4f);
    u8 zeros[8] = {};
    // Bytes 152 to 159 and 172 to 175 of the record are expected to be zero, as compared here.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const u8*>(&p) + 152, zeros, 8), 0);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const u8*>(&p) + 172, zeros, 4), 0);
    EXPECT_TRUE(reported().empty());

    mVoxels.release();
    // After release the voxel side is absent again, the same as a scene with no sparse grid.
    EXPECT_FALSE(mVoxels.present());
    EXPECT_EQ(mVoxels.nodes_buffer(), nullptr);
}

TEST_F(SceneLightFieldsTest, TheShadersDecodeWhatTheCpuWrote) {
    reserve();
    const quaternion turn = quaternion_normalize(quaternion(0.1f, 0.7f, -0.2f, 0.6f));
    add_field(ELightFieldType::GaussianField, "splats_40_5", float3(1, 2, 3), turn, float3(2, 3, 4), float3(0.5f, 1, 2));
    add_field(ELightFieldType::SparseGrid, "grid_4", float3(5, 6, 7), turn, float3(1, 2, 0.5f), float3(0.25f, 0.5f, 1));
    set_all();
    ASSERT_TRUE(mVoxels.present());

    ShaderLibrary library(memory_globals::default_allocator());
    library.set_root_path(KIV_RENDERING_TEST_SHADERS_DIR);
    library.load();
    // Shader 2 of the test library reads every buffer and writes 160 words per row of the result
    // buffer, 64 rows in all. Each row holds a splat at words 0 to 59, a chunk at 60 to 68, a node
    // at 69 to 71, a leaf at 72 to 127 and, in row 0, the decoded properties from word 128.
    ComputeShader* probe = gfx::create_compute_shader(mDevice, library.get_shader(2));
    ASSERT_NE(probe, nullptr);
    ConstantBuffer* properties = gfx::create_constant_buffer(mDevice, sizeof(VoxelLightFieldProperties), EConstantBufferType::Staged);
    // The properties are copied into the staged buffer here and uploaded in the command buffer
    // before the dispatch reads them.
    gfx::cbuffer_set_data(properties, &mVoxels.properties(), sizeof(VoxelLightFieldProperties));
    GraphicsBuffer* results = gfx::create_graphics_buffer(mDevice, 64 * 160 * 4, 4, EGraphicsBufferType::Default, 0, "results");
    // The four counts bound the shader's reads. The remaining twelve push words are zero.
    const u32 push[16] = {mSplats.splat_count(), mSplats.field_count(), mVoxels.node_count(), mVoxels.voxel_count()};
    begin();
    gfx::cmdb_upload_constant_buffer(mCmd, properties);
    gfx::cmdb_set_compute_shader_push_constants(mCmd, probe, push);
    gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_SplatDataBuffer", mSplats.splat_buffer());
    gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_ChunkDataBuffer", mSplats.chunk_buffer());
    gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_LightFieldOctree", mVoxels.nodes_buffer());
    gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_VoxelLightFieldData", mVoxels.voxel_buffer());
    gfx::cmdb_set_compute_shader_cbuffer(mCmd, probe, "_VoxelLightFieldPropertiesCB", properties);
    gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_ResultBufferRW", results);
    // A single workgroup covers all 64 rows.
    gfx::cmdb_dispatch(mCmd, probe, 1, 1, 1, true);
    // The barrier makes the shader's writes visible to the readback after submit.
    gfx::cmdb_barrier_graphics_buffer(mCmd, results);
    submit_and_wait();
    const std::vector<u8> bytes = read_device_buffer(results, 64 * 160 * 4);
    ASSERT_EQ(bytes.size(), 64u * 160 * 4);
    auto word = [&](u32 i) { u32 w; std::memcpy(&w, &bytes[4 * i], 4); return w; };
    auto value = [&](u32 i) { f32 v; std::memcpy(&v, &bytes[4 * i], 4); return v; };
    auto value3 = [&](u32 i) { return float3(value(i), value(i + 1), value(i + 2)); };

    const std::vector<GaussianSplat> splats = gpu_splats();
    for (u32 i = 0; i < 40; ++i) {
        const u32 o = 160 * i;
        const GaussianSplat& s = splats[i];
        expect_near3(value3(o), s.position, 0.0f);
        EXPECT_EQ(value(o + 6), s.rotation.w);
        expect_near3(value3(o + 7), s.scale, 0.0f);
        for (u32 h = 0; h < 48; ++h) ASSERT_EQ(value(o + 10 + h), half_to_float(s.sh[h])) << i << " half " << h;
        EXPECT_EQ(value(o + 58), s.opacity);
        // The reserved word is read back as 0 because all 40 splats belong to the field at index
        // 0.
        EXPECT_EQ(word(o + 59), 0u);
    }
    const float3 p(0.3f, -0.7f, 1.1f);
    expect_near3(value3(60), quaternion_rotate(turn, float3(2, 3, 4) * p), 1e-5f);
    expect_near3(value3(63), quaternion_rotate(turn, p), 1e-5f);
    expect_near3(value3(66), float3(2, 3, 4), 0.0f);
    // Row 1 reads chunk 1, which is the sparse grid's zero chunk.
    expect_near3(value3(160 + 60), float3(0, 0, 0), 0.0f);  // the sparse grid's zero chunk

    const VoxelLightFieldOctree& octree = *mVoxels.octree();
    for (u32 i = 0; i < mVoxels.node_count(); ++i) {
        const OctreeNode& n = octree.nodes[i];
        // Word 69 is 1 for a leaf. Word 70 then holds the leaf's word1, while an inner node gives
        // its first child instead.
        EXPECT_EQ(word(160 * i + 69), n.is_leaf() ? 1u : 0u);
        EXPECT_EQ(word(160 * i + 70), n.is_leaf() ? n.word1 : n.first_child());
    }
    // Only octants 0 and 7 of the root exist, so the child for octant 7 sits right after the first
    // child.
    EXPECT_EQ(word(71), octree.nodes[0].first_child() + 1) << "octant 7 is the root's second present child";
    const VoxelLightFieldProperties& props = mVoxels.properties();
    for (u32 i = 0; i < mVoxels.voxel_count(); ++i) {
        const VoxelLightFieldLeaf& leaf = octree.leaves[i];
        for (u32 j = 0; j < 8; ++j)
            EXPECT_NEAR(value(160 * i + 72 + j), props.valueOffset + f32(leaf.cornerDensity[j]) * props.valueScale, 1e-5f);
        for (u32 k = 0; k < 16; ++k)
            for (u32 c = 0; c < 3; ++c)
                ASSERT_EQ(value(160 * i + 80 + 3 * k + c), half_to_float(leaf.shCoefficients[k][c])) << i << " " << k;
    }
    const float3 g(0.5f, -1.0f, 2.0f);
    // The grid's own point (-1, 0, 1) + 4 g, placed by the light field.
    expect_near3(value3(128), float3(5, 6, 7) + quaternion_rotate(turn, float3(1, 2, 0.5f) * (float3(-1, 0, 1) + g * 4.0f)),
                 1e-4f);
    // Words 128 to 133 hold g sent to world and then back, a round trip through both matrices.
    expect_near3(value3(131), g, 1e-4f);
    EXPECT_EQ(word(134), 16u);
    EXPECT_EQ(value(135), props.valueScale);
    EXPECT_EQ(value(136), props.valueOffset);
    EXPECT_EQ(value(137), 4.0f);
    EXPECT_EQ(word(138), props.headerWord);
    expect_near3(value3(139), float3(0.25f, 0.5f, 1.0f), 0.0f);
    // Passing readback checks is not enough; the dispatch must also produce no validation errors.
    EXPECT_TRUE(validation_errors().empty());

    gfx::destroy_compute_shader(probe);
    gfx::destroy_constant_buffer(properties);
    gfx::destroy_graphics_buffer(results);
}

}  // namespace
