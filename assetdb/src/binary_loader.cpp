// The binary asset type: a file's raw bytes.
#include "assetdb/binary_loader.h"

#include "asset_model/asset_strings.h"
#include "assetdb/asset_db.h"
#include "core/file_utils.h"
#include "core/log.h"

namespace {
constexpr const char* kTag = "ASSETDB";
}  // namespace

void register_binary_loader() {
    AssetDB* db = AssetDB::instance();
    if (!db) return;
    db->register_stage(EAssetType::Binary, "load_binary", load_binary);
    // The release hook frees the bytes that load_binary stored in the record.
    db->type_info(EAssetType::Binary).release = release_binary_asset;
}

// Reads the whole file into record->buffer using the database allocator and turns the file error
// into an asset result. `what` only names the kind of file in the error log.
EAssetResult read_asset_file(const char* uri, AssetRecord* record, const char* what) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    const EAssetResult result = asset_result_from_file_error(read_file(uri, record->buffer, db->allocator()));
    if (result != EAssetResult::Success)
        KIV_LOG_ERROR(kTag, "Failed to read %s file: %s (%s)", what, uri, asset_result_to_string(result));
    return result;
}

// Binary assets have this single stage; the two trailing arguments are ignored.
EAssetResult load_binary(const char* uri, AssetRecord* record, u32, u32) {
    return read_asset_file(uri, record, "binary");
}

EAssetResult release_binary_asset(const char*, AssetRecord* record) {
    if (record->buffer.data) {
        // The buffer is freed with the database allocator, the same one read_file was given.
        // Resetting the blob makes a second release a no-op.
        if (AssetDB* db = AssetDB::instance()) db->allocator().deallocate(record->buffer.data);
        record->buffer = AssetBlob{};
    }
    return EAssetResult::Success;
}
