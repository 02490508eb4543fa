#pragma once
// The scene JSON format: a root object with "version", "asset_root_path" and the
// arrays "instance_array", "camera_array", "light_array", "environment_map_array",
// "animation_array" and "light_field_array".

#include "asset_model/json_helpers.h"
#include "asset_model/scene_asset.h"
#include "core/linear_allocator.h"
#include "core/string.h"
#include "core/types.h"

// Reads a scene text (not necessarily NUL-terminated, an optional UTF-8
// byte-order mark) into `scene` without clearing it first: instances, cameras,
// lights and environment maps are appended, the animation and light-field
// arrays resized to the file's counts. False, with `scene` untouched, when the
// text is not a JSON object (one ERROR line) or its "version" is not 1. Broken
// members and elements are skipped with a WARNING line and never fail the read.
// False as well when a record array of the scene cannot grow for the records of
// the text (one ERROR line); the scene then holds what was read before.
// Uses the calling thread's scratch memory, which must be registered. `source`
// (the file the text came from, or null) is named in the WARNING lines that
// refuse a value.
bool parse_scene_json(const char* text, u64 size, SceneAsset& scene, const char* source = nullptr);

// The same work on the given scratch allocator, with at most heapLimit bytes of
// the default allocator once the scratch memory is used up.
bool parse_scene_document(const char* text, u64 size, SceneAsset& scene, LinearAllocator* scratch,
                          u64 heapLimit = kJsonHeapLimit, const char* source = nullptr);

// Writes `scene` as text into `out` (pretty: four spaces per level; otherwise
// without any whitespace), keys in the format's order. A scene that holds a
// number the format would write and that is not finite is refused: one ERROR line
// naming it, `out` left empty, result false. So is a text that finds no memory.
// `failure` (optional) then says which.
bool write_scene_json(const SceneAsset& scene, String& out, bool pretty, JsonWriteFailure* failure = nullptr);

// The same work with the text held in blocks of at most textLimit bytes of the
// C runtime heap before it is copied into `out`.
bool write_scene_document(const SceneAsset& scene, String& out, bool pretty, u64 textLimit,
                          JsonWriteFailure* failure = nullptr);
