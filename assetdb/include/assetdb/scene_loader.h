#pragma once
// Scene assets: a scene file (JSON, or URDF through the importers) becomes a
// SceneAsset whose file references have been replaced by the ids of loaded
// assets. Two stages, "read_scene" then "load_scene"; every referenced asset
// is acquired (and loaded) while the scene loads, so it becomes one of the
// scene's dependencies and is released with it.
//
// After load_scene these fields hold AssetIds instead of string handles:
//   InstanceAsset (Mesh)      data.mesh.uri      mesh (joined path; Smooth for STL or `smooth`,
//                                                 ConvertAxis for `convertAxis`)
//   InstanceAsset (SubScene)  data.subscene.uri  scene (joined path, keyed by subscene_variant;
//                                                 the mesh type's load flags raised for the
//                                                 nested load)
//   InstanceAsset (Primitive, DynamicMesh, Mesh) with matOverride.properties != 0:
//                             albedoTexture (texture, sRGB), normalTexture, armTexture,
//                             emissionTexture (texture), sampler (sampler, its text unjoined)
//   CameraAsset               cameraProfileURI   camera_profile ("<joined path>:<aspect %.4f>",
//                                                 flags = the aspect's float bits)
//   EnvironmentMapAsset       texture            ibl (joined path, flags = layout)
//   LightFieldAsset           uri                gaussian_field / sparse_grid (joined path)
#include "assetdb/asset_record.h"
#include "asset_model/scene_asset.h"
#include "core/string.h"
#include "core/types.h"

// Registers type scene: the stages "read_scene" and "load_scene" and the
// release callback.
void register_scene_loader();

// Stage 1: the file's bytes into the record's buffer (database allocator).
EAssetResult read_scene(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
// Stage 2: parses the bytes (JSON, or URDF through the importers), frees them
// and resolves the references; the buffer then holds the SceneAsset.
EAssetResult load_scene(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
// Destroys the payload of a Ready or Complete scene and empties the buffer.
EAssetResult release_scene_asset(const char* uri, AssetRecord* record);

// The directory that a scene's relative references start from: the parent of
// the scene's path ('/' and '\' both separate; a root stays), "./" when empty.
void scene_directory(const char* scenePath, String& out);

// True for a path that does not depend on a base directory: one that starts
// with '/', a drive letter with a colon and a separator, or a network name
// ("//server", "\\server").
bool is_absolute_scene_path(const char* path);

// The path under which a referenced file is acquired: the handle's text when
// it is absolute, else rootFolder + "/" + text when the root folder is
// absolute, else directory + "/" + rootFolder + "/" + text; joined and written
// as join_asset_path writes names (no doubled separators, no "." elements,
// ".." kept as written); without a text, the folder with a '/' at its end
// ("./" for the current one), which names no file. out keeps its own allocator.
// A text "package://PKG/rest" (a robot description's file in a package) is
// joined the same way without its prefix; when no file is there, the package
// is looked up: the nearest folder named PKG among directory/rootFolder and
// its ancestors, or a folder PKG inside one of those ancestors, the first
// that holds rest (else the nearest, else the path beside the scene stays).
void join_scene_relative_path(const SceneAsset& scene, StringCacheId handle, const char* directory, String& out);

// The load choices a sub-scene's meshes load with, as the variant of the
// sub-scene's asset key: the mesh type's load flags in force for its load
// (those handed down by the scenes that place it, raised by its own
// placement). 1 when smoothed, 2 when the axes of OBJ and STL files are
// converted, 4 when those of every format are (which takes in 2); kNoVariant
// without any, so that a sub-scene placed without choices is named by its
// path alone. One file placed with different choices is as many scene assets,
// each with its meshes loaded with its choices; placed again with the same
// choices, it is the same asset.
i32 subscene_variant(u32 meshTypeFlags);

// The four resolution passes, in this order.
void resolve_scene_references(SceneAsset& scene, const char* directory);
void resolve_instance_references(SceneAsset& scene, const char* directory);
void resolve_camera_profile_references(SceneAsset& scene, const char* directory);
void resolve_environment_map_references(SceneAsset& scene, const char* directory);
void resolve_light_field_references(SceneAsset& scene, const char* directory);
