#pragma once
// Mesh and primitive assets: both types end as a MeshAsset (assetdb/mesh_asset.h)
// with tangents evaluated and the indices packed as meshlets, as the rendering
// engine requires of every mesh.
//
// Type mesh loads a glTF/GLB, OBJ or binary STL file in five stages:
//   "read_mesh"                the format's reader parses the file into an intermediate
//   "load_mesh"                the format's importer turns it into the MeshAsset
//   "smooth_mesh"              MeshAsset::smooth when MeshLoadFlags::Smooth is set in
//                              the asset's own flags or the mesh type's load flags
//   "evaluate_mesh_tangents"   MeshAsset::evaluate_tangents
//   "repack_mesh_as_meshlets"  MeshAsset::repack_as_meshlets
// ConvertAxis (own or type flags) converts OBJ and STL files; ForceConvertAxis
// (type flags only) converts every format, glTF included.
//
// Type primitive builds a shape from its name in one stage, "instantiate_primitive":
//   "box" (size 1), "sphere" (radius 1, 128 segments), "plane" (1 x 1),
//   "cylinder" (radius 1, height 2, 64 segments), "capsule" (radius 1, height 2,
//   64 segments); names are compared exactly. No smoothing, no flags read.
//
// The importers, generators and processing steps are reached through the
// importer entry points; a stage that needs one that is missing fails its asset
// (Invalid Data) with one line. Every failed stage leaves the record's buffer
// empty once a mesh exists, so a failed asset holds nothing to release.
// Neither type is ever cached.
#include "asset_model/asset_enums.h"
#include "assetdb/asset_record.h"
#include "core/string.h"
#include "core/types.h"

// Type mesh: the five stages and release_mesh_asset.
void register_mesh_loader();
// Type primitive: "instantiate_primitive" and release_mesh_asset.
void register_primitive_loader();

EAssetResult read_mesh(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
EAssetResult load_mesh(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
EAssetResult smooth_mesh(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
EAssetResult evaluate_mesh_tangents(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
EAssetResult repack_mesh_as_meshlets(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
EAssetResult instantiate_primitive(const char* name, AssetRecord* record, u32 typeFlags, u32 globalFlags);

// The load choices that change what a mesh file becomes, as the variant of its
// asset's key: 1 when it is smoothed, 2 when its axes are converted, as
// smooth_mesh and load_mesh read the asset's own flags and the mesh type's
// load flags (a glTF file converts only when forced). kNoVariant without
// either, so that such a mesh is named by its path alone. One file loaded
// with different choices is as many assets, whichever is loaded first.
i32 mesh_variant(EFileFormat format, u32 flags, u32 typeFlags);

// Destroys the MeshAsset of a Ready or Complete record and empties its buffer;
// records in other states are left alone. A buffer that cannot be a mesh (a
// size other than the record's) is reported and left alone.
EAssetResult release_mesh_asset(const char* uri, AssetRecord* record);

// The directory that a mesh file's own references start from: the parent of
// its path ('/' and '\' both separate; a root stays), empty when the path has
// no directory part.
void mesh_directory(const char* path, String& out);
