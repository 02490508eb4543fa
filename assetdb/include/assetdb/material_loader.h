#pragma once
// Material assets: no file is read; the name (the record's uri) says where the
// MaterialData comes from, tested in this order:
//
//   "name:<any>"                 the default material
//   "text:<any>"                 the default material, with a warning
//   3 characters or fewer        the default material
//   "mem:<any>"                  a copy of the source blob, which must be a whole
//                                MaterialData (its texture and sampler fields
//                                already asset ids)
//   "mtl:<material>:<file>:<directory>"
//                                converted by the OBJ importer from the OBJ
//                                reader's material record in the source blob
//   exactly 4 characters         the default material
//   "gltf:<material>:<file>:<directory>"
//                                converted by the glTF importer from the two
//                                pointers in the source blob (material, model)
//   anything else                the default material
//
// A material of a file is named by the file that defines it (the MTL file, the
// glTF file) and, in an MTL file, its name, in a glTF file its index (the
// variant of the key); the material name and the file are escaped (':' as
// "%3A", '%' as "%25"), so that the directory (where its textures are looked
// for) is what follows them. Materials of two files never share an asset; two
// meshes that use one material of one file do.
//
// A source that does not fit its prefix gives the default material with a
// warning: a material asset is always Ready (unless there is no memory for
// it). The default material names the sampler "default_sampler"; whatever a
// material acquires while it loads (textures, sampler) is released with it.
#include "assetdb/asset_id.h"
#include "assetdb/asset_record.h"
#include "assetdb/material_data.h"
#include "core/types.h"

// Registers type material: the stage "load_material" and the release callback.
void register_material_loader();

EAssetResult load_material(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
// Frees the payload (whatever the status) and empties the buffer.
EAssetResult release_material_asset(const char* uri, AssetRecord* record);

// The defaults of MaterialData, with `sampler` the id of "default_sampler"
// (acquired and loaded); the name is not used.
void make_default_material(MaterialData* material, const char* name);

// Acquires (and loads) the material "<prefix>:<name>:<file>:<directory>" of
// variant `index` (kNoVariant when negative) from the source blob, for the
// importers: prefix "gltf" or "mtl", file the file that defines the material
// (the glTF file with the material's index in it; the MTL file with -1, its
// name telling its materials apart), directory where its textures are looked
// for (the mesh file's). Null texts count as empty; a ':' in the name or the
// file is written "%3A" and a '%' "%25". Its id when Ready, else 0 (the
// reference stays with the database).
AssetId acquire_named_material(const char* prefix, const char* name, const char* file, i32 index,
                               const char* directory, const AssetBlob& source);
