/*
 * Turns a scene's light fields into GPU buffers. SceneSplatFields gathers the splats of the loaded
 * gaussian fields that fit the per-scene limit into paged storage buffers, plus one transform
 * chunk per field. SceneVoxelLightField uploads the octree of the first sparse-grid field,
 * together with the properties that place it in the world. Both classes follow the same order:
 * set() frees the previous buffers, creates default buffers and fills a host-visible upload
 * buffer; copy() then records the transfers into the default buffers, and release() must run
 * before destruction, which the destructors assert. A failure inside set() leaves the object
 * released, so a later copy() records nothing.
 */
#include "rendering/scene_light_fields.h"

#include <algorithm>
#include <cstring>

#include "asset_model/light_field_asset.h"
#include "assetdb/asset_db.h"
#include "assetdb/asset_id.h"
#include "core/log.h"
#include "core/math/half.h"
#include "graphics/device_limits.h"
#include "graphics/graphics_api.h"
#include "rendering/scene_instance.h"

namespace {

// Offset applied around the tint to the first three coefficients in transform_splat.
constexpr f32 kSqrtPi = 1.7724538f;

// Both Ready and Complete count as readable; any other status means the payload cannot be used
// yet.
bool is_loaded(EAssetStatus status) { return status == EAssetStatus::Ready || status == EAssetStatus::Complete; }

// Logs an error naming the asset decoded from the id; the format must take exactly one string
// argument.
void report_asset(const char* format, AssetId id) {
    const AssetKeyInfo key = decode_asset_id(id);
    KIV_LOG_ERROR(KIV_ASSERT_TAG, format, key.name.c_str());
}

// The gaussian-field record of a light field: the light field's asset when
// the database holds it as a gaussian field. `loaded` tells whether its
// payload can be read; a field that is not loaded is reported with `message`.
const GaussianField* gaussian_field_of(const AssetDB& db, const LightFieldAsset& field, bool& isGaussianField,
                                       const char* message) {
    const AssetId id = AssetId(field.uri);
    isGaussianField = false;
    // An id of zero means the field names no asset: isGaussianField stays false and nothing is
    // reported.
    if (id == 0) return nullptr;
    const AssetRecord& record = db.get_record(id);
    if (record.type != EAssetType::GaussianField) return nullptr;
    isGaussianField = true;
    if (!is_loaded(record.status)) {
        report_asset(message, id);
        return nullptr;
    }
    // Even a loaded record is used only if its buffer is exactly one GaussianField; otherwise this
    // returns null without a report, while isGaussianField stays true.
    if (!record.buffer.data || record.buffer.size != sizeof(GaussianField)) return nullptr;
    return reinterpret_cast<const GaussianField*>(record.buffer.data);
}

// Creates the buffer and logs its byte size on failure; the null result is passed back for the
// caller to handle.
GraphicsBuffer* make_buffer(Device* device, u64 bytes, u32 stride, EGraphicsBufferType type, const char* name) {
    GraphicsBuffer* buffer = gfx::create_graphics_buffer(device, bytes, stride, type, 0, name);
    if (!buffer)
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Rendering Scene: Failed to create a light-field buffer of %llu bytes.",
                      (unsigned long long)bytes);
    return buffer;
}

// Takes the pointer by reference so the member is nulled, and a second call finds null and does
// nothing.
void destroy(GraphicsBuffer*& buffer) {
    if (buffer) gfx::destroy_graphics_buffer(buffer);
    buffer = nullptr;
}

}  // namespace

// ---- gaussian splat fields ---------------------------------------------------

GpuSplatChunk GpuSplatChunk::from_light_field(const LightFieldAsset& field) {
    // Builds the per-field record from the field's rotation and per-axis scale. scaleRotation is
    // the diagonal scale matrix times the rotation matrix, so scale (2,1,1) doubles the first row
    // of r. Position and tint are not stored here; transform_splat bakes them into each splat.
    GpuSplatChunk chunk;
    const float3x3 r = float3x3_from_quaternion(field.rotation);
    const float3x3 s(field.scale.x, 0.0f, 0.0f, 0.0f, field.scale.y, 0.0f, 0.0f, 0.0f, field.scale.z);
    chunk.scaleRotation = float3x3_mul(s, r);
    chunk.rotation = r;
    chunk.scale = field.scale;
    return chunk;
}

GaussianSplat transform_splat(const GaussianSplat& splat, const LightFieldAsset& field, u32 fieldIndex) {
    GaussianSplat out = splat;
    out.position = quaternion_rotate(field.rotation, field.scale * splat.position) + field.position;
    out.reserved = fieldIndex;
    const f32 tint[3] = {field.tint.x, field.tint.y, field.tint.z};
    for (u32 c = 0; c < 3; ++c) out.sh[c] = float_to_half((half_to_float(splat.sh[c]) + kSqrtPi) * tint[c] - kSqrtPi);
    // A white tint leaves the higher bands as they are (x 1 is exact).
    if (tint[0] == 1.0f && tint[1] == 1.0f && tint[2] == 1.0f) return out;
    for (u32 k = 3; k < kSplatShCoefficients * 3; ++k) out.sh[k] = float_to_half(half_to_float(splat.sh[k]) * tint[k % 3]);
    return out;
}

// Asserts that release() ran first; any upload, chunk or page buffer still alive here would be
// left behind.
SceneSplatFields::~SceneSplatFields() {
    bool left = mUploadBuffer != nullptr || mChunkBuffer != nullptr;
    for (GraphicsBuffer* page : mSplatPages) left |= page != nullptr;
    KIV_ASSERT(!left);
}

void SceneSplatFields::set(const SceneInstance& scene) { set(scene.light_fields(), scene.light_field_count()); }

// Rebuilds everything from scratch. A counting pass sizes the buffers, then a copying pass fills
// the mapped upload buffer with the splats followed by the chunk array. A null fields pointer or a
// missing database gives zero splats, which still yields one page holding one placeholder splat.
void SceneSplatFields::set(const RuntimeLightField* const* fields, u32 fieldCount) {
    release();
    AssetDB* db = AssetDB::instance();
    mSplatCount = 0;
    mFieldCount = fields ? fieldCount : 0;

    // Counting pass. A field whose splats would take the scene past what one
    // frame draws is reported and left out; the fields after it may still fit.
    u64 total = 0;
    for (u32 j = 0; db && j < mFieldCount; ++j) {
        bool isGaussianField;
        const GaussianField* field = gaussian_field_of(*db, fields[j]->asset, isGaussianField, "Failed to load uri: %s");
        if (!field) continue;
        const u32 n = field->splats.size();
        // Uses u64 arithmetic so total + n cannot wrap. Example: with room left for 100 splats, a
        // 200-splat field is skipped, but a later 100-splat field is still counted.
        if (total + n > kMaxSplats) {
            const AssetKeyInfo key = decode_asset_id(AssetId(fields[j]->asset.uri));
            KIV_LOG_ERROR(KIV_ASSERT_TAG,
                          "Rendering Scene: The gaussian field %s is not drawn: its %u splats and the %llu before it "
                          "pass the %u one scene draws.",
                          key.name.c_str(), n, (unsigned long long)total, kMaxSplats);
            continue;
        }
        total += n;
    }
    mSplatCount = u32(total);

    // Pages of records, each within one binding's reach.
    const u32 devicePage = splats_per_page(gfx::device_limits(mDevice).maxStorageBufferRange);
    // The override takes effect only when it is positive and smaller than the device's page size;
    // otherwise the device's size is used.
    mSplatsPerPage = mPageOverride > 0 && mPageOverride < devicePage ? mPageOverride : devicePage;
    // Ceiling division: 10 splats at 4 per page give 3 pages holding 4, 4 and 2 records. With no
    // splats, one page of one record is still made, so page 0 exists even then.
    mPageCount = mSplatCount > 0 ? (mSplatCount + mSplatsPerPage - 1) / mSplatsPerPage : 1;
    // Needing more pages than mSplatPages holds skips creation, and the check below then calls
    // release().
    bool made = mPageCount <= kMaxSplatPages;
    for (u32 p = 0; made && p < mPageCount; ++p) {
        const u32 records = mSplatCount > 0 ? std::min(mSplatsPerPage, mSplatCount - p * mSplatsPerPage) : 1u;
        mSplatPages[p] = make_buffer(mDevice, u64(records) * kSplatStride, kSplatStride, EGraphicsBufferType::Default, nullptr);
        made = mSplatPages[p] != nullptr;
    }
    mChunkBuffer = make_buffer(mDevice, chunk_bytes(), kChunkStride, EGraphicsBufferType::Default, nullptr);
    // One upload buffer carries the splat records followed by the chunk array, which starts at
    // offset splat_bytes().
    mUploadBuffer = make_buffer(mDevice, splat_bytes() + chunk_bytes(), 4, EGraphicsBufferType::Upload, nullptr);
    u8* mapped = mUploadBuffer ? static_cast<u8*>(gfx::graphics_buffer_map(mUploadBuffer)) : nullptr;
    // A missing page, chunk buffer or mapping releases everything, so the object is left with no
    // buffers rather than a partial set.
    if (!made || !mChunkBuffer || !mapped) {
        if (mUploadBuffer && !mapped)
            KIV_LOG_ERROR(KIV_ASSERT_TAG, "Rendering Scene: The splat upload buffer cannot be written.");
        release();
        return;
    }

    // Copying pass: splats straight into the upload buffer, one record at a
    // time (the mapping may be write-combined: written, never read).
    GaussianSplat* splats = reinterpret_cast<GaussianSplat*>(mapped);
    GpuSplatChunk* chunks = reinterpret_cast<GpuSplatChunk*>(mapped + splat_bytes());
    // Chunks are zeroed first, so entries whose field is not a gaussian field stay all zero at
    // their index.
    std::memset(static_cast<void*>(chunks), 0, chunk_bytes());
    if (mSplatCount == 0) {
        // The single placeholder record gets zero data with the identity quaternion, so the
        // one-record page holds defined values.
        GaussianSplat empty = {};
        empty.rotation = quaternion(0.0f, 0.0f, 0.0f, 1.0f);
        std::memcpy(static_cast<void*>(splats), &empty, sizeof(empty));
    }
    u32 offset = 0;
    for (u32 j = 0; db && j < mFieldCount; ++j) {
        const LightFieldAsset& asset = fields[j]->asset;
        bool isGaussianField;
        const GaussianField* field = gaussian_field_of(*db, asset, isGaussianField, "Failed to load texture: %s");
        if (!isGaussianField) continue;
        // The chunk is written for every gaussian field, loaded or not, because splats look up
        // chunks by field position j.
        const GpuSplatChunk chunk = GpuSplatChunk::from_light_field(asset);
        std::memcpy(static_cast<void*>(&chunks[j]), &chunk, sizeof(chunk));
        // The counting pass left out the same fields (by the same rule).
        if (!field || u64(offset) + field->splats.size() > kMaxSplats) continue;
        const u32 n = field->splats.size();
        for (u32 k = 0; k < n; ++k) {
            const GaussianSplat splat = transform_splat(field->splats[k], asset, j);
            std::memcpy(static_cast<void*>(&splats[offset + k]), &splat, sizeof(splat));
        }
        offset += n;
    }
    gfx::graphics_buffer_unmap(mUploadBuffer);
}

// Records one copy per page from its slice of the upload buffer, then the chunk array from offset
// splat_bytes(). The last page takes only the remainder: with pages of 4 and 10 splats, the copies
// hold 4, 4 and 2 records. It does nothing if set() failed.
void SceneSplatFields::copy(CommandBuffer* cmd) {
    if (!cmd || !mUploadBuffer || !mSplatPages[0] || !mChunkBuffer) return;
    for (u32 p = 0; p < mPageCount; ++p) {
        const u64 first = u64(p) * mSplatsPerPage * kSplatStride;
        const u64 bytes = std::min<u64>(u64(mSplatsPerPage) * kSplatStride, splat_bytes() - first);
        gfx::cmdb_copy_graphics_buffer(cmd, mUploadBuffer, first, mSplatPages[p], 0, bytes);
    }
    gfx::cmdb_copy_graphics_buffer(cmd, mUploadBuffer, splat_bytes(), mChunkBuffer, 0, chunk_bytes());
}

// Frees all buffers and zeroes the counts. It runs at the start of set() and on its failures, and
// it must be called before destruction.
void SceneSplatFields::release() {
    destroy(mUploadBuffer);
    for (GraphicsBuffer*& page : mSplatPages) destroy(page);
    destroy(mChunkBuffer);
    mSplatCount = 0;
    mFieldCount = 0;
    mSplatsPerPage = 0;
    mPageCount = 0;
}

// ---- voxel light field -------------------------------------------------------

VoxelLightFieldProperties VoxelLightFieldProperties::from(const VoxelLightFieldOctree& octree,
                                                          const LightFieldAsset& field) {
    VoxelLightFieldProperties p = {};
    // Grid space is the root cube from its minimum corner, [0, 1] per axis;
    // the grid's own point q (the cube spans centre +- extent / 2) is drawn at
    // position + rotation(scale x q), so the cube's minimum corner goes there.
    const float3 corner = octree.center - float3(0.5f, 0.5f, 0.5f) * octree.extent;
    // Example: centre (0,0,0) with extent 2 gives corner (-1,-1,-1). Grid point (1,1,1) then lands
    // at position + rotation(scale x (1,1,1)), the cube's maximum corner.
    p.gridToWorld = float4x4_from_trs(field.position + quaternion_rotate(field.rotation, field.scale * corner),
                                      field.rotation, field.scale * octree.extent);
    // worldToGrid is the exact inverse, taking world points back into the [0, 1] cube.
    p.worldToGrid = float4x4_inverse(p.gridToWorld);
    p.reserved0 = 0;
    p.maxDepth = kMaxDepth;
    // Spreads the octree's value range over the 255 steps of a byte: minValue 0 and maxValue 2.55
    // give 0.01 per step, and valueOffset is the value at step 0.
    p.valueScale = (octree.maxValue - octree.minValue) / 255.0f;
    p.valueOffset = octree.minValue;
    p.cellSize = octree.extent;
    // Copies the parameter's four bytes unchanged, keeping its bit pattern instead of converting
    // the value.
    std::memcpy(&p.headerWord, &octree.lightFieldParameter, 4);
    p.tint = field.tint;
    return p;
}

SceneVoxelLightField::~SceneVoxelLightField() {
    KIV_ASSERT(mUploadBuffer == nullptr && mNodesBuffer == nullptr && mVoxelBuffer == nullptr);
}

void SceneVoxelLightField::set(const SceneInstance& scene) { set(scene.light_fields(), scene.light_field_count()); }

// Only the first SparseGrid field is used, and any later ones are ignored. With none, or with no
// database, the object stays released and nothing is reported.
void SceneVoxelLightField::set(const RuntimeLightField* const* fields, u32 fieldCount) {
    release();
    const RuntimeLightField* chosen = nullptr;
    for (u32 i = 0; fields && i < fieldCount && !chosen; ++i)
        if (fields[i]->asset.type == ELightFieldType::SparseGrid) chosen = fields[i];
    if (!chosen) return;
    AssetDB* db = AssetDB::instance();
    if (!db) return;

    const AssetId id = AssetId(chosen->asset.uri);
    const AssetRecord& record = db->get_record(id);
    // After its last stage a sparse-grid record's buffer holds the octree's
    // address (size 8); in any other state it may hold the grid or nothing.
    const bool loaded = record.type == EAssetType::SparseGrid && is_loaded(record.status) && record.buffer.data &&
                        record.buffer.size == sizeof(void*);
    const VoxelLightFieldOctree* octree =
        loaded ? reinterpret_cast<const VoxelLightFieldOctree*>(record.buffer.data) : nullptr;
    // A missing octree, or one with no nodes or no leaves, is reported and leaves the object
    // released.
    if (!octree || octree->nodes.size() == 0 || octree->leaves.size() == 0) {
        report_asset("Rendering Scene: The voxel light field %s has no octree; it is not drawn.", id);
        return;
    }

    const u64 nodeBytes = u64(octree->nodes.size()) * kNodeStride;
    const u64 voxelBytes = u64(octree->leaves.size()) * kVoxelStride;
    // The upload buffer holds the nodes at offset 0, followed directly by the leaves at offset
    // nodeBytes.
    mUploadBuffer = make_buffer(mDevice, nodeBytes + voxelBytes, 4, EGraphicsBufferType::Upload, "VLF Octree Upload");
    mNodesBuffer = make_buffer(mDevice, nodeBytes, kNodeStride, EGraphicsBufferType::Default, "VLF Octree Nodes GPU");
    mVoxelBuffer = make_buffer(mDevice, voxelBytes, kVoxelStride, EGraphicsBufferType::Default, "VLF Voxel Data GPU");
    if (!mUploadBuffer || !mNodesBuffer || !mVoxelBuffer) {
        release();
        return;
    }
    gfx::graphics_buffer_upload(mUploadBuffer, octree->nodes.data(), nodeBytes, 0);
    gfx::graphics_buffer_upload(mUploadBuffer, octree->leaves.data(), voxelBytes, nodeBytes);

    // State is recorded only after every buffer exists, with mPresent set last, so copy() acts
    // only on a complete upload.
    mOctree = octree;
    mNodeCount = octree->nodes.size();
    mVoxelCount = octree->leaves.size();
    mProperties = VoxelLightFieldProperties::from(*octree, chosen->asset);
    mPresent = 1;
}

// Mirrors the layout set() uploaded, reading nodes from offset 0 and leaves from nodeBytes.
void SceneVoxelLightField::copy(CommandBuffer* cmd) {
    if (!cmd || !mPresent) return;
    const u64 nodeBytes = u64(mNodeCount) * kNodeStride;
    gfx::cmdb_copy_graphics_buffer(cmd, mUploadBuffer, 0, mNodesBuffer, 0, nodeBytes);
    gfx::cmdb_copy_graphics_buffer(cmd, mUploadBuffer, nodeBytes, mVoxelBuffer, 0, u64(mVoxelCount) * kVoxelStride);
}

// Also clears the octree pointer and properties, so a failed or empty set() leaves no stale
// placement behind.
void SceneVoxelLightField::release() {
    destroy(mUploadBuffer);
    destroy(mNodesBuffer);
    destroy(mVoxelBuffer);
    mOctree = nullptr;
    mProperties = {};
    mPresent = 0;
    mNodeCount = 0;
    mVoxelCount = 0;
}
