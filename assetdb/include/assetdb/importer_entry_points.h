#pragma once
// The importers' functions that the asset loaders call. The importers library
// builds on this one, so it fills this table (set_importer_entry_points) when
// the asset system starts; a loader whose importer is missing fails its asset
// with one line instead of calling it.
#include "asset_model/scene_asset.h"
#include "core/types.h"

// Builds scene instances from a URDF robot description; mesh file names stay
// as written, to be joined by scene reference resolution. False after
// logging on failure.
using ImportUrdfFn = bool (*)(const u8* bytes, u64 size, const char* baseDirectory, SceneAsset& scene);

struct ImporterEntryPoints {
    ImportUrdfFn import_urdf = nullptr;
};

// Replaces the table (copied); a default-constructed table clears it.
void set_importer_entry_points(const ImporterEntryPoints& entryPoints);
const ImporterEntryPoints& importer_entry_points();
