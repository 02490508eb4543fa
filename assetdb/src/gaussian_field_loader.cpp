// The gaussian field asset type: splat clouds from PLY and SPZ files.
#include "assetdb/gaussian_field_loader.h"

#include "assetdb/asset_db.h"
#include "assetdb/binary_loader.h"
#include "assetdb/gaussian_field.h"
#include "assetdb/importer_entry_points.h"
#include "core/log.h"

namespace {
constexpr const char* kTag = "ASSETDB";
}  // namespace

// Hooks the type's read and load stages and its release function into the database, when a
// database instance exists.
void register_gaussian_field_loader() {
    AssetDB* db = AssetDB::instance();
    if (!db) return;
    db->register_stage(EAssetType::GaussianField, "read_gaussian_field", read_gaussian_field);
    db->register_stage(EAssetType::GaussianField, "load_gaussian_field", load_gaussian_field);
    db->type_info(EAssetType::GaussianField).release = release_gaussian_field_asset;
}

EAssetResult read_gaussian_field(const char* uri, AssetRecord* record, u32, u32) {
    return read_asset_file(uri, record, "gaussian field");
}

// Takes the file bytes from the record and imports them into a new field, using the PLY or SPZ
// importer chosen by the record's format. It then stores the field pointer with size
// sizeof(GaussianField), which the release function checks.
EAssetResult load_gaussian_field(const char* uri, AssetRecord* record, u32, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    Allocator& allocator = db->allocator();
    if (!record->buffer.data || record->buffer.size == 0) {
        KIV_LOG_ERROR(kTag, "No file content buffer for gaussian field: %s", uri);
        return EAssetResult::InvalidData;
    }
    // The file bytes are ours from here on: they go back to the database's
    // allocator on every path, and a failure leaves the buffer empty.
    const AssetBlob bytes = record->buffer;
    record->buffer = AssetBlob{};

    GaussianField* field = create_gaussian_field(&allocator);
    if (!field) {
        allocator.deallocate(bytes.data);
        KIV_LOG_ERROR(kTag, "Failed to allocate Gaussian Splat object for: %s", uri);
        return EAssetResult::OutOfMemory;
    }

    ImportGaussianSplatsFn importFn = nullptr;
    bool imported = false;
    // Any other format leaves imported false and ends in the generic parse failure below, after
    // its own error line.
    if (record->format == EFileFormat::PLY || record->format == EFileFormat::SPZ) {
        const ImporterEntryPoints& entries = importer_entry_points();
        importFn = record->format == EFileFormat::PLY ? entries.import_ply_gaussian_splats
                                                      : entries.import_spz_gaussian_splats;
        // An importer entry point may be unset; this path frees both the bytes and the field
        // before returning.
        if (!importFn) {
            allocator.deallocate(bytes.data);
            destroy_gaussian_field(field);
            KIV_LOG_ERROR(kTag, "No gaussian splat importer is available for: %s", uri);
            return EAssetResult::InvalidData;
        }
        imported = importFn(bytes.data, bytes.size, *field);
    } else {
        KIV_LOG_ERROR(kTag, "Unsupported gaussian splat format for: %s", uri);
    }
    // The bytes are freed here once, for both a successful and a failed import; the early returns
    // above free them on their own paths.
    allocator.deallocate(bytes.data);

    if (!imported) {
        KIV_LOG_ERROR(kTag, "Failed to parse gaussian splat from buffer: %s", uri);
        destroy_gaussian_field(field);
        return EAssetResult::InvalidData;
    }
    record->buffer.data = reinterpret_cast<u8*>(field);
    record->buffer.size = u32(sizeof(GaussianField));
    return EAssetResult::Success;
}

EAssetResult release_gaussian_field_asset(const char*, AssetRecord* record) {
    // Only Ready or Complete records are treated as holding a field. Any other status expects an
    // empty buffer and only reports when it is not.
    if (record->status == EAssetStatus::Ready || record->status == EAssetStatus::Complete) {
        // Only a block of the field's own size can be a field; anything else is
        // reported and left alone rather than destroyed as one.
        if (!record->buffer.data || record->buffer.size != sizeof(GaussianField)) {
            report_assertion("Incorrect buffer for gaussian splat file");
            // Success is returned even for a mismatched buffer, which stays in the record
            // untouched.
            return EAssetResult::Success;
        }
        destroy_gaussian_field(reinterpret_cast<GaussianField*>(record->buffer.data));
        record->buffer = AssetBlob{};
    } else if (record->buffer.data || record->buffer.size) {
        report_assertion("Gaussian splat asset buffer should be empty");
    }
    return EAssetResult::Success;
}
