#pragma once
// Texts of the asset enumerations.
//
// The record conversions return the text that the scene format stores; a number
// outside the enumeration logs an assertion line and gives "unknown". The asset
// system conversions return their fallback silently. Text-to-number functions
// compare length first, then bytes: no case folding, no trimming.

#include "asset_model/asset_enums.h"
#include "core/file_utils.h"

const char* instance_type_to_string(EInstanceType type);
const char* primitive_type_to_string(EPrimitiveType type);
const char* anti_aliasing_type_to_string(EAntiAliasing type);
const char* light_units_type_to_string(ELightUnit unit);
const char* light_field_type_to_string(ELightFieldType type);
const char* normal_mode_to_string(ENormalMode mode);
const char* opacity_type_to_string(EMaterialOpacity opacity);

// Camera profile tone mapper: "none", "reinhard", "neutral", "aces_1_3", "lut".
const char* tone_map_type_to_string(EToneMapper type);
// Every text but the four named operators, "none" included, gives Off. Never logs.
EToneMapper tone_mapper_from_string(const char* text, u32 length);

// Texts that the scene format writes and matches directly; null for a value
// outside the enumeration (nothing is logged).
const char* light_type_text(ELightType type);
const char* env_map_layout_text(EEnvMapLayout layout);
const char* animation_type_text(EAnimationType type);

const char* asset_result_to_string(EAssetResult result);    // "Invalid Result" outside the table
const char* asset_status_to_string(EAssetStatus status);    // "Invalid Status" outside the table
const char* asset_type_to_string(EAssetType type);          // "invalid" outside the table
EAssetType asset_type_from_string(const char* text, u32 length);  // Unknown when nothing matches

// The extension with its leading dot, already lower-cased; Unknown (19) when nothing matches.
EFileFormat file_format_from_extension(const char* extension, u32 length);
// The first extension of the format (".jpg" for JPG); ".unknown" for 12, 18, 19 and others.
const char* extension_from_file_format(EFileFormat format);

EAssetResult asset_result_from_file_error(FileResult result);
