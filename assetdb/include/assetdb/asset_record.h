#pragma once
// The state of one asset and the callbacks that an asset type registers.
#include "asset_model/asset_enums.h"
#include "assetdb/asset_id.h"
#include "core/file_utils.h"
#include "core/types.h"

// A reference to a block of bytes, copied by value; it owns nothing. Same
// layout as the core Blob, so read stages hand a record's buffer to read_file.
using AssetBlob = Blob;

// One asset as the database keeps it; handed out by value.
struct AssetRecord {
    EAssetType type;
    EFileFormat format;    // from the name's lower-case extension, set once at creation
    i32 variant;           // as given to acquire; kNoVariant (-1) for none
    u32 flags;             // acquire flags ORed with every load call's flags; meaning per type
    EAssetStatus status;
    u64 stage;             // string id of the stage that runs or ran last; 0 before the first
    AssetBlob buffer;      // raw file bytes after a read stage, the typed payload once loaded
    EAssetResult result;   // of the last callback that ran
};

// What every operation hands back for an id without a record: status Failed,
// result Asset Not Found.
constexpr AssetRecord kAssetRecordNotFound = {EAssetType::Unknown, EFileFormat::Unknown, 0, 0,
                                              EAssetStatus::Failed, 0, {}, EAssetResult::AssetNotFound};

// Callbacks of an asset type. A result other than Success fails the asset with
// that result and stops its processing; the callback logs its own line. Every
// callback but on_create gets the decoded name of the asset (its uri, normally
// the file path) and the address of a copy of the record, which the database
// writes back afterwards.
using AssetCallbackFn = EAssetResult (*)(const char* uri, AssetRecord* record);
// One processing stage; the record's own flags are in the record, the type's
// and the global load flags come as arguments.
using AssetStageFn = EAssetResult (*)(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
// A version of an asset's source for the disk cache's keys; 0 = unknown source.
using AssetSourceStampFn = u64 (*)(const char* uri, EAssetType type, u32 flags);

// Optional callbacks of a type, all null until a registration sets them.
struct AssetTypeInfo {
    AssetCallbackFn on_create = nullptr;    // acquire, for a record being created (gets the name as passed)
    AssetCallbackFn on_prepare = nullptr;   // load, before the stages
    AssetCallbackFn on_complete = nullptr;  // complete
    AssetCallbackFn deserialize = nullptr;  // load, after a disk-cache read
    AssetCallbackFn serialize = nullptr;    // load, before a disk-cache write
    AssetCallbackFn release = nullptr;      // unload: frees the payload, empties the buffer
    AssetCallbackFn on_destroy = nullptr;   // release, for a Created record being removed
    AssetSourceStampFn source_stamp = nullptr;
};

struct AssetStage {
    u64 name;  // string id of the stage name; 0 for none
    AssetStageFn fn;
};
