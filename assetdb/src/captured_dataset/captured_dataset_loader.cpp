// The captured_dataset asset type: a directory with "transforms.json".
#include "asset_model/asset_strings.h"
#include "assetdb/asset_db.h"
#include "assetdb/captured_dataset.h"
#include "core/file_utils.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/platform.h"
#include "core/scratch_scope.h"

namespace {

constexpr const char* kTag = "ASSETDB";

// Deletes the source through the allocator it records as its owner; a null source is ignored.
void free_source(CapturedDatasetSource* source) {
    if (source) allocator_delete(source->owner, source);
}

}  // namespace

// Hooks the type's read and load stages and its release function into the database, and does
// nothing when there is no database instance.
void register_captured_dataset_loader() {
    AssetDB* db = AssetDB::instance();
    if (!db) return;
    db->register_stage(EAssetType::CapturedDataset, "read_captured_dataset", read_captured_dataset);
    db->register_stage(EAssetType::CapturedDataset, "load_captured_dataset", load_captured_dataset);
    db->type_info(EAssetType::CapturedDataset).release = release_captured_dataset;
}

// Allocates a source from the database allocator and reads the directory's transforms.json text
// into it. The record gets a pointer to the source, not to the text, with size
// sizeof(CapturedDatasetSource). Every failure frees the source and leaves the record untouched.
EAssetResult read_captured_dataset(const char* uri, AssetRecord* record, u32, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    if (!uri || !path_exists(uri) || !is_directory(uri)) {
        KIV_LOG_ERROR(kTag, "Captured dataset URI is not a valid directory: %s", uri ? uri : "");
        return EAssetResult::InvalidData;
    }
    Allocator& allocator = db->allocator();
    CapturedDatasetSource* source = allocator_new<CapturedDatasetSource>(&allocator, &allocator);
    String path(&allocator, uri);
    // A failed allocation of either the source or the appended path is reported as out of memory;
    // free_source accepts the null source.
    if (!source || !path.append("/transforms.json")) {
        free_source(source);
        KIV_LOG_ERROR(kTag, "Failed to allocate the captured dataset for: %s", uri);
        return EAssetResult::OutOfMemory;
    }
    const FileResult file = read_text_file(path.c_str(), source->bytes);
    if (file != FileResult::Ok) {
        KIV_LOG_ERROR(kTag, "Failed to read transforms JSON: %s", path.c_str());
        free_source(source);
        return asset_result_from_file_error(file);
    }
    // load_captured_dataset tells this buffer apart by its size alone.
    record->buffer.data = reinterpret_cast<u8*>(source);
    record->buffer.size = u32(sizeof(CapturedDatasetSource));
    return EAssetResult::Success;
}

// Takes over the source, parses its text into a new CapturedDataset using scratch memory, then
// frees the source. On success it stores the dataset pointer with size sizeof(CapturedDataset),
// the size that release checks.
EAssetResult load_captured_dataset(const char* uri, AssetRecord* record, u32, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    if (!record->buffer.data || record->buffer.size != sizeof(CapturedDatasetSource)) {
        KIV_LOG_ERROR(kTag, "No transforms JSON for captured dataset: %s", uri);
        return EAssetResult::InvalidData;
    }
    // The source is ours from here on: it goes on every path, and a dataset
    // that fails leaves an empty buffer behind.
    CapturedDatasetSource* source = reinterpret_cast<CapturedDatasetSource*>(record->buffer.data);
    record->buffer = AssetBlob{};
    CapturedDataset* dataset = CapturedDataset::create(&db->allocator());
    if (!dataset) {
        free_source(source);
        KIV_LOG_ERROR(kTag, "Failed to allocate the captured dataset for: %s", uri);
        return EAssetResult::OutOfMemory;
    }
    EAssetResult result;
    {
        ScratchScope scope;
        // An empty file still gives the parser a valid string rather than a null pointer.
        const char* text = source->bytes.empty() ? "" : reinterpret_cast<const char*>(source->bytes.data());
        result = parse_transforms_json(text, dataset, scope.allocator());
    }
    // The source is freed once here for both outcomes, after the scratch scope above has closed.
    free_source(source);
    if (result != EAssetResult::Success) {
        CapturedDataset::destroy(dataset);
        return result;
    }
    record->buffer.data = reinterpret_cast<u8*>(dataset);
    record->buffer.size = u32(sizeof(CapturedDataset));
    return EAssetResult::Success;
}

// Destroys the buffer only when its size marks it as a dataset, and clears it in every case, so a
// second release does nothing.
EAssetResult release_captured_dataset(const char*, AssetRecord* record) {
    if (record->buffer.data && record->buffer.size == sizeof(CapturedDataset))
        CapturedDataset::destroy(reinterpret_cast<CapturedDataset*>(record->buffer.data));
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}
