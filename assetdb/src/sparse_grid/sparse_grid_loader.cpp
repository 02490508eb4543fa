// The sparse_grid asset type: file -> SparseGrid -> VoxelLightFieldOctree.
#include "asset_model/asset_strings.h"
#include "assetdb/asset_db.h"
#include "assetdb/sparse_grid.h"
#include "core/log.h"

namespace {

// Log tag for this file's messages.
constexpr const char* kTag = "ASSETDB";
// The record's buffer holds the payload pointer with the pointer's size.
constexpr u32 kPointerSize = u32(sizeof(void*));

template <class T>
T* payload_of(const AssetRecord* record) {
    // A buffer of any other size is taken to hold no payload. The type is not recorded, so the
    // caller must know which stage left the pointer.
    return record->buffer.size == kPointerSize ? reinterpret_cast<T*>(record->buffer.data) : nullptr;
}

template <class T>
void store_payload(AssetRecord* record, T* payload) {
    record->buffer.data = reinterpret_cast<u8*>(payload);
    // Clearing to null also zeroes the size, so payload_of then yields null.
    record->buffer.size = payload ? kPointerSize : 0;
}

}  // namespace

void register_sparse_grid_loader() {
    AssetDB* db = AssetDB::instance();
    if (!db) return;
    // Each stage expects the payload that the stage before it leaves: the file gives a SparseGrid,
    // the grid gives an octree, and the octree is repacked in place.
    db->register_stage(EAssetType::SparseGrid, "load_sparse_grid", load_sparse_grid);
    db->register_stage(EAssetType::SparseGrid, "convert_sparse_grid_to_octree", convert_sparse_grid_to_octree);
    db->register_stage(EAssetType::SparseGrid, "repack_octree", repack_octree);
    db->type_info(EAssetType::SparseGrid).release = release_sparse_grid_asset;
}

// The two trailing u32 parameters are unused here.
EAssetResult load_sparse_grid(const char* uri, AssetRecord* record, u32, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    Allocator& allocator = db->allocator();
    SparseGrid* grid = SparseGrid::create(&allocator);
    if (!grid) {
        KIV_LOG_ERROR(kTag, "Failed to allocate the sparse grid for: %s", uri);
        return EAssetResult::OutOfMemory;
    }
    Blob bytes;
    const FileResult file = read_file(uri, bytes, allocator);
    if (file != FileResult::Ok) {
        SparseGrid::destroy(grid);
        const EAssetResult result = asset_result_from_file_error(file);
        KIV_LOG_ERROR(kTag, "Failed to read sparse grid file: %s (%s)", uri, asset_result_to_string(result));
        return result;
    }
    const BinarySerializer serializer(bytes);
    u32 offset = 0;
    const char* reason = "";
    const bool read = read_sparse_grid(serializer, offset, *grid, &reason);
    // The file bytes are freed as soon as parsing ends, whether or not it succeeded.
    allocator.deallocate(bytes.data);
    if (!read) {
        SparseGrid::destroy(grid);
        KIV_LOG_ERROR(kTag, "Invalid sparse grid file: %s (%s)", uri, reason);
        return EAssetResult::InvalidData;
    }
    // The record's payload is set only on success, so a failed load leaves it as it was.
    store_payload(record, grid);
    return EAssetResult::Success;
}

EAssetResult convert_sparse_grid_to_octree(const char* uri, AssetRecord* record, u32, u32) {
    AssetDB* db = AssetDB::instance();
    SparseGrid* grid = payload_of<SparseGrid>(record);
    if (!db || !grid) {
        KIV_LOG_ERROR(kTag, "No sparse grid to convert for: %s", uri);
        return EAssetResult::InvalidData;
    }
    OctreeBuildError error;
    VoxelLightFieldOctree* octree = build_voxel_light_field_octree(*grid, &db->allocator(), &error);
    // The grid is freed whether or not the build succeeded. The payload then holds the octree, or
    // nothing on failure, so it never points at the freed grid.
    SparseGrid::destroy(grid);
    store_payload(record, octree);
    if (!octree) {
        KIV_LOG_ERROR(kTag, "Failed to build the voxel light field octree of: %s (%s)", uri, error.reason);
        return error.result;
    }
    return EAssetResult::Success;
}

EAssetResult repack_octree(const char* uri, AssetRecord* record, u32, u32) {
    VoxelLightFieldOctree* octree = payload_of<VoxelLightFieldOctree>(record);
    if (!octree) {
        KIV_LOG_ERROR(kTag, "No voxel light field octree to repack for: %s", uri);
        return EAssetResult::InvalidData;
    }
    // On failure the octree is destroyed and the payload cleared, so release finds nothing to
    // free.
    if (!repack_octree_nodes(*octree)) {
        VoxelLightFieldOctree::destroy(octree);
        store_payload<VoxelLightFieldOctree>(record, nullptr);
        KIV_LOG_ERROR(kTag, "Failed to repack the voxel light field octree of: %s", uri);
        return EAssetResult::OutOfMemory;
    }
    return EAssetResult::Success;
}

EAssetResult release_sparse_grid_asset(const char*, AssetRecord* record) {
    // Records in any other status are left alone. For these two, the payload is read as an octree,
    // the one type the stages leave in a finished record.
    if (record->status != EAssetStatus::Ready && record->status != EAssetStatus::Complete) return EAssetResult::Success;
    VoxelLightFieldOctree::destroy(payload_of<VoxelLightFieldOctree>(record));
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}
