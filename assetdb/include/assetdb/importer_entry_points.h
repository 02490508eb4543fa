#pragma once
// The importers' functions that the asset loaders call. The importers library
// builds on this one, so it fills this table (set_importer_entry_points) when
// the asset system starts; a loader whose importer is missing fails its asset
// with one line instead of calling it.
#include "asset_model/asset_enums.h"
#include "asset_model/scene_asset.h"
#include "assetdb/material_data.h"
#include "assetdb/texture_asset.h"
#include "core/allocator.h"
#include "core/types.h"

// Builds scene instances from a URDF robot description; mesh file names stay
// as written, to be joined by scene reference resolution. False after
// logging on failure.
using ImportUrdfFn = bool (*)(const u8* bytes, u64 size, const char* baseDirectory, SceneAsset& scene);

// Decodes an image file held in memory into an allocated, empty texture, the
// decoder chosen by the file format of the name's extension; `allocator`
// serves the decoder's own allocations. Returns an asset result: 0, 1 (no
// memory), 3 (no data, no decoder, a DDS or EXR file refused) or 4 (the image
// library could not decode it; the failure reason says why). The texture may
// be left partly filled on failure.
using LoadImageFromMemoryFn = int (*)(EFileFormat fileFormat, const void* data, u64 size, bool srgb,
                                      TextureAsset* texture, Allocator* allocator);
// Why the last image-library decode on this thread failed; null when none did.
using ImageFailureReasonFn = const char* (*)();

// Materials found in mesh files. Each fills colour, factors and flags of a
// material that holds its defaults, acquires its textures relative to the
// directory (acquire_relative_texture; albedo as sRGB) and names the sampler
// "default_sampler". glTF: the glTF material and the model it belongs to.
// OBJ: the material's asset name and the OBJ reader's material record, whose
// size in bytes is obj_material_record_size.
using LoadGltfMaterialFn = void (*)(MaterialData* material, const void* gltfMaterial, const void* gltfModel,
                                    const char* directory);
using LoadObjMaterialFn = void (*)(MaterialData* material, const char* name, const void* objMaterial,
                                   const char* directory);

struct ImporterEntryPoints {
    ImportUrdfFn import_urdf = nullptr;

    LoadImageFromMemoryFn load_image_from_memory = nullptr;
    ImageFailureReasonFn image_failure_reason = nullptr;

    LoadGltfMaterialFn load_gltf_material = nullptr;
    LoadObjMaterialFn load_obj_material = nullptr;
    u32 obj_material_record_size = 0;
};

// Replaces the table (copied); a default-constructed table clears it.
void set_importer_entry_points(const ImporterEntryPoints& entryPoints);
const ImporterEntryPoints& importer_entry_points();
