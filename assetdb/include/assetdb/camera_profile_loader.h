#pragma once
// LUT and camera-profile assets.
//
// lut (one stage, "load_lut"): a ".cube" file (assetdb/lut_file.h) becomes a
// 3D RGBA32_Float TextureAsset of the table's sizes, texel i = (r, g, b, 1) of
// the i-th entry (red fastest), the record's buffer {pixel bytes + structure
// size, texture}. Only the file's first table is used; it must be a 3D table
// of three float channels.
//
// camera_profile ("read_camera_profile", then "load_camera_profile"): the
// camera-profile JSON becomes a CameraProfileAsset (buffer {its size,
// profile}) in which two fields are rewritten:
//   colorManagement.lutURI        the AssetId of the LUT the profile names
//                                 (0 for none), acquired relative to the
//                                 profile's directory unless absolute
//   lens.distortion.lutAssetId    the AssetId of the lens-distortion table
//                                 texture ("camera_disto_lut:%016llX" of the
//                                 profile's id, an empty texture filled with
//                                 LensDistortion::build_lut), 0 when the lens
//                                 has no distortion or no aspect ratio is known
// Scenes acquire a profile as "<path>:<aspect %.4f>" with the aspect's float
// bits as the asset flags, so cameras of different aspect ratios get their own
// profile asset and table; the read stage drops that suffix.
#include "assetdb/asset_record.h"
#include "core/string.h"
#include "core/types.h"

void register_lut_loader();
EAssetResult load_lut(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
EAssetResult release_lut_asset(const char* uri, AssetRecord* record);

void register_camera_profile_loader();
EAssetResult read_camera_profile(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
EAssetResult load_camera_profile(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
EAssetResult release_camera_profile_asset(const char* uri, AssetRecord* record);

// The file of a profile name: the name without a final ":" suffix made only
// of "0123456789." characters (not empty), else the name itself
// ("profile.json:1.7778" -> "profile.json"; "profile.json:final" stays).
void camera_profile_file_path(const char* uri, String& out);

// The path under which a profile acquires its LUT: the LUT text when it is
// absolute, else the directory of the profile's name, "/" and the text.
void camera_profile_lut_path(const char* profileUri, const char* lutText, String& out);
