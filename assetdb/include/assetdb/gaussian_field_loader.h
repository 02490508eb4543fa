#pragma once
// Gaussian field assets: the splat cloud of a light field of type
// GaussianField, loaded from a PLY (.ply) or SPZ (.spz) file in two stages:
//   "read_gaussian_field"  the file's bytes into the record's buffer
//   "load_gaussian_field"  the format's splat importer fills a GaussianField
//                          (assetdb/gaussian_field.h); the file bytes are freed
// The importers are reached through the importer entry points. Every failure
// of "load_gaussian_field" leaves the buffer empty, so a failed asset holds
// nothing to release. Never cached.
#include "assetdb/asset_record.h"
#include "core/types.h"

// Type gaussian_field: the two stages and release_gaussian_field_asset.
void register_gaussian_field_loader();

EAssetResult read_gaussian_field(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
EAssetResult load_gaussian_field(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);

// Destroys the field of a Ready or Complete record and empties its buffer
// ("Incorrect buffer for gaussian splat file" when the buffer cannot be a
// field: it is then left alone). In any other state a buffer that is not
// empty is reported and left alone.
EAssetResult release_gaussian_field_asset(const char* uri, AssetRecord* record);
