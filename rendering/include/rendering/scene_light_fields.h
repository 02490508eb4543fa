#pragma once
// The light fields of a runtime scene prepared for the GPU.
//
// SceneSplatFields merges the splats of every gaussian-field light field into
// one world-space array of 144-byte GaussianSplat records and keeps one
// 84-byte GpuSplatChunk per light field ("_ChunkDataBuffer"). The records live
// in pages, one device buffer each (bound by the gaussian-splatting pass as
// "_SplatDataBuffer", "_SplatDataBuffer1" ...): one storage-buffer binding
// reaches only the device's maxStorageBufferRange (128 MiB, 932,067 records,
// on lavapipe), fewer than a scene may draw. SceneVoxelLightField
// uploads the octree of the scene's first sparse-grid light field
// ("_LightFieldOctree", "_VoxelLightFieldData") and fills the 176-byte
// constant record of "_VoxelLightFieldPropertiesCB". The shaders read them
// through shaders/include/scene_light_fields.glsl.
//
// Both are filled by set (once per scene; each set replaces what the last one
// made) into a CPU-visible upload buffer; copy records the transfers into the
// device buffers; release destroys the buffers. Nothing changes per frame.
#include <cstddef>
#include <type_traits>

#include "assetdb/gaussian_field.h"
#include "assetdb/sparse_grid.h"
#include "core/allocator.h"
#include "core/math.h"
#include "core/types.h"
#include "graphics/graphics_types.h"

class SceneInstance;
struct LightFieldAsset;
struct RuntimeLightField;

// One per light field, indexed by its position in the scene's light-field
// list; all zero for a light field that is not a gaussian field.
struct GpuSplatChunk {
    float3x3 scaleRotation;  // float3x3_mul(diag(scale), R)
    float3x3 rotation;       // R, the rotation matrix of the field's quaternion
    float3 scale;            // the field's scale

    // The chunk of a light field's transform.
    static GpuSplatChunk from_light_field(const LightFieldAsset& field);
};
static_assert(sizeof(GpuSplatChunk) == 84);
static_assert(offsetof(GpuSplatChunk, rotation) == 36 && offsetof(GpuSplatChunk, scale) == 72);
static_assert(std::is_trivially_copyable_v<GpuSplatChunk> && std::is_standard_layout_v<GpuSplatChunk>);

// The GPU copy of a splat: its field's transform and tint applied, and the
// field's light-field index in the word at byte 140.
//   position = quaternion_rotate(rotation, scale * position) + field position
//   DC triple d -> (d + sqrt(pi)) * tint - sqrt(pi), the other 15 triples x tint
// (in f32, stored back as halves). Rotation, scale and opacity stay as they are.
GaussianSplat transform_splat(const GaussianSplat& splat, const LightFieldAsset& field, u32 fieldIndex);

class SceneSplatFields {
public:
    static constexpr u32 kSplatStride = sizeof(GaussianSplat);
    static constexpr u32 kChunkStride = sizeof(GpuSplatChunk);
    // Splats one scene draws (the view records of one frame fill one binding).
    static constexpr u32 kMaxSplats = (1u << 27) / 32;
    // Pages of the largest scene on a device of the smallest storage-buffer
    // range (2^27 bytes, the Vulkan minimum).
    static constexpr u32 kMaxSplatPages = 5;
    static_assert(u64(kMaxSplatPages) * ((u64(1) << 27) / sizeof(GaussianSplat)) >= kMaxSplats);

    // Records per page for a storage-buffer range.
    static u32 splats_per_page(u64 storageBufferRange) {
        const u64 n = storageBufferRange / kSplatStride;
        return n > kMaxSplats ? kMaxSplats : u32(n);
    }

    explicit SceneSplatFields(Allocator* allocator) : mAllocator(allocator) {}
    // The buffers must have gone with release.
    ~SceneSplatFields();
    SceneSplatFields(const SceneSplatFields&) = delete;
    SceneSplatFields& operator=(const SceneSplatFields&) = delete;

    void set_device(Device* device) { mDevice = device; }

    // Builds the splat and chunk arrays of the scene's light fields into the
    // upload buffer and creates the device buffers (at least one record each,
    // so a scene without splats still binds valid buffers). A gaussian field
    // whose asset is not loaded is reported and contributes no splats; so is
    // one whose splats would take the scene past kMaxSplats (one line naming
    // it and the counts).
    void set(const SceneInstance& scene);
    void set(const RuntimeLightField* const* fields, u32 fieldCount);
    // Records the two copies from the upload buffer; nothing before set.
    void copy(CommandBuffer* cmd);
    void release();

    // Records per page, from the device's storage-buffer range unless a test
    // set a smaller one (0 goes back to the device's); takes effect at set.
    void set_splats_per_page(u32 splatsPerPage) { mPageOverride = splatsPerPage; }
    u32 splats_per_page() const { return mSplatsPerPage; }
    u32 page_count() const { return mPageCount; }
    // Page i's buffer (the first page: every record of a small scene).
    GraphicsBuffer* splat_page(u32 i) const { return i < kMaxSplatPages ? mSplatPages[i] : nullptr; }
    GraphicsBuffer* splat_buffer() const { return mSplatPages[0]; }
    GraphicsBuffer* chunk_buffer() const { return mChunkBuffer; }
    GraphicsBuffer* upload_buffer() const { return mUploadBuffer; }
    u32 splat_count() const { return mSplatCount; }
    u32 field_count() const { return mFieldCount; }

    // Bytes of the splat and chunk areas of the upload buffer.
    u64 splat_bytes() const { return u64(mSplatCount > 0 ? mSplatCount : 1) * kSplatStride; }
    u64 chunk_bytes() const { return u64(mFieldCount > 0 ? mFieldCount : 1) * kChunkStride; }

private:
    Allocator* mAllocator;
    Device* mDevice = nullptr;
    u32 mSplatCount = 0;
    u32 mFieldCount = 0;
    u32 mPageOverride = 0;
    u32 mSplatsPerPage = 0;
    u32 mPageCount = 0;
    GraphicsBuffer* mUploadBuffer = nullptr;
    GraphicsBuffer* mSplatPages[kMaxSplatPages] = {};
    GraphicsBuffer* mChunkBuffer = nullptr;
};

// Constant-buffer layout of "_VoxelLightFieldPropertiesCB", 176 bytes.
struct VoxelLightFieldProperties {
    float4x4 worldToGrid;  // the inverse of gridToWorld
    // Grid space [0, 1]^3 (the root cube from its minimum corner) to world:
    // the grid's point q lands at position + rotation(scale x q), i.e.
    // float4x4_from_trs(position + rotation(scale x minimum corner), rotation,
    // scale x cell size).
    float4x4 gridToWorld;
    u32 reserved0;         // 0
    u32 maxDepth;          // 16, the depth the grid's cell codes allow
    f32 valueScale;        // (maximum - minimum) / 255: corner byte q -> offset + q x scale
    f32 valueOffset;       // the grid's minimum corner value
    f32 cellSize;          // the octree's extent
    u32 headerWord;        // the bits of the grid's light-field parameter, passed through
    u32 reserved1[2];
    float3 tint;           // the light field's tint
    u32 reserved2;

    static constexpr u32 kMaxDepth = 16;

    // The record of an octree placed by a light field.
    static VoxelLightFieldProperties from(const VoxelLightFieldOctree& octree, const LightFieldAsset& field);
};
static_assert(sizeof(VoxelLightFieldProperties) == 176);
static_assert(offsetof(VoxelLightFieldProperties, gridToWorld) == 64 &&
              offsetof(VoxelLightFieldProperties, reserved0) == 128 &&
              offsetof(VoxelLightFieldProperties, maxDepth) == 132 &&
              offsetof(VoxelLightFieldProperties, valueScale) == 136 &&
              offsetof(VoxelLightFieldProperties, valueOffset) == 140 &&
              offsetof(VoxelLightFieldProperties, cellSize) == 144 &&
              offsetof(VoxelLightFieldProperties, headerWord) == 148 &&
              offsetof(VoxelLightFieldProperties, tint) == 160);
static_assert(std::is_trivially_copyable_v<VoxelLightFieldProperties>);

class SceneVoxelLightField {
public:
    static constexpr u32 kNodeStride = sizeof(OctreeNode);
    static constexpr u32 kVoxelStride = sizeof(VoxelLightFieldLeaf);

    explicit SceneVoxelLightField(Allocator* allocator) : mAllocator(allocator) {}
    // The buffers must have gone with release.
    ~SceneVoxelLightField();
    SceneVoxelLightField(const SceneVoxelLightField&) = delete;
    SceneVoxelLightField& operator=(const SceneVoxelLightField&) = delete;

    void set_device(Device* device) { mDevice = device; }

    // Takes the octree of the first sparse-grid light field (later ones are
    // ignored): uploads its nodes and voxels and fills the properties. When
    // that light field's asset holds no octree (it failed to load) it is
    // reported and the voxel light field stays absent. The octree stays owned
    // by the asset database.
    void set(const SceneInstance& scene);
    void set(const RuntimeLightField* const* fields, u32 fieldCount);
    // Records the node and voxel copies; nothing when absent.
    void copy(CommandBuffer* cmd);
    // Destroys the buffers; the voxel light field is then absent.
    void release();

    bool present() const { return mPresent != 0; }
    const VoxelLightFieldOctree* octree() const { return mOctree; }
    const VoxelLightFieldProperties& properties() const { return mProperties; }
    GraphicsBuffer* upload_buffer() const { return mUploadBuffer; }
    GraphicsBuffer* nodes_buffer() const { return mNodesBuffer; }
    GraphicsBuffer* voxel_buffer() const { return mVoxelBuffer; }
    u32 node_count() const { return mNodeCount; }
    u32 voxel_count() const { return mVoxelCount; }

private:
    Allocator* mAllocator;
    Device* mDevice = nullptr;
    const VoxelLightFieldOctree* mOctree = nullptr;
    VoxelLightFieldProperties mProperties = {};
    u32 mPresent = 0;
    u32 mNodeCount = 0;
    u32 mVoxelCount = 0;
    GraphicsBuffer* mUploadBuffer = nullptr;
    GraphicsBuffer* mNodesBuffer = nullptr;
    GraphicsBuffer* mVoxelBuffer = nullptr;
};
