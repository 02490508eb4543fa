#pragma once
// The camera-profile JSON format: "version", "lens" ("fov_y" in degrees,
// "distortion", "chromatic_aberration", "vignette"), "sensor" ("height" in
// millimetres) and "color_management" ("tone_mapper", "lut_uri").

#include "asset_model/camera_profile_asset.h"
#include "asset_model/json_helpers.h"
#include "core/linear_allocator.h"
#include "core/string.h"
#include "core/types.h"

// Reads a profile text into `profile`. False, with `profile` untouched, when the
// text is not a JSON object (one ERROR line); members of the wrong shape are
// skipped. A number beyond the float range, and a "fov_y" no frame can be
// rendered with (below 0.001 or from 180 degrees on), are refused with one
// WARNING line each, naming `source` (the file, optional). Uses the calling
// thread's scratch memory, which must be registered.
bool parse_camera_profile_json(const char* text, u64 size, CameraProfileAsset& profile, const char* source = nullptr);

// The same work on the given scratch allocator.
bool parse_camera_profile_document(const char* text, u64 size, CameraProfileAsset& profile, LinearAllocator* scratch,
                                   u64 heapLimit = kJsonHeapLimit, const char* source = nullptr);

// Writes `profile` into `out` (pretty: four spaces per level). A number that is
// not finite is refused: one ERROR line, `out` left empty, result false; so is
// a text that finds no memory. `failure` (optional) then says which.
bool write_camera_profile_json(const CameraProfileAsset& profile, String& out, bool pretty,
                               JsonWriteFailure* failure = nullptr);
