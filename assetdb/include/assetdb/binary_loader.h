#pragma once
// Binary assets: a file's raw bytes. One stage, "load_binary", reads the file
// named by the asset's uri into one block from the asset database's allocator;
// the record's buffer holds the bytes and their count. Never cached.
#include "assetdb/asset_record.h"
#include "core/types.h"

// Type binary: "load_binary" and release_binary_asset.
void register_binary_loader();

// Reads the file into the record's buffer. Missing or unreadable file: URI Not
// Found; no memory: Out of Memory; an empty file or a short read: Invalid Data
// (one line each).
EAssetResult load_binary(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);

// Frees the bytes (whatever the status) and empties the buffer.
EAssetResult release_binary_asset(const char* uri, AssetRecord* record);

// The file read of the binary and gaussian-field stages: the whole file into
// the record's buffer, on the database's allocator, mapped to an asset result;
// one ERROR line naming `what` on failure. The buffer is written only on success.
EAssetResult read_asset_file(const char* uri, AssetRecord* record, const char* what);
