// Scene reference resolution: every file a scene names is acquired through the
// asset database while the scene loads, and the reference fields take the ids.
#include <cstdio>
#include <cstring>
#include <string>

#include "asset_model/asset_strings.h"
#include "assetdb/asset_db.h"
#include "assetdb/asset_flags.h"
#include "assetdb/mesh_loader.h"
#include "assetdb/scene_loader.h"
#include "assetdb/texture_loader.h"
#include "core/log.h"
#include "loading_scenes.h"
#include "scratch_memory.h"

namespace {

constexpr const char* kTag = "ASSETDB";

// Every reference loads at once, from its file (no bytes in memory).
AssetId acquire_now(AssetDB& db, const char* name, EAssetType type, u32 flags) {
    return db.acquire(name, type, kNoVariant, AssetBlob{}, flags, true);
}

EFileFormat format_of(const String& path) {
    const std::string extension = file_extension_lower(path.c_str());
    return file_format_from_extension(extension.c_str(), u32(extension.size()));
}

void resolve_texture(AssetDB& db, const SceneAsset& scene, StringCacheId& handle, u32 flags, const char* directory,
                     String& path) {
    if (handle == 0) return;
    join_scene_relative_path(scene, handle, directory, path);
    // Keyed by its colour space: an image used as albedo and as a linear map is two textures.
    handle = db.acquire(path.c_str(), EAssetType::Texture, texture_variant(flags), AssetBlob{}, flags, true);
}

void resolve_material_override(AssetDB& db, const SceneAsset& scene, MaterialAsset& material, const char* directory,
                               String& path) {
    // Every handle that is set is resolved, whatever bits of `properties` say.
    if (material.properties == 0) return;
    resolve_texture(db, scene, material.albedoTexture, TextureFlags::Srgb, directory, path);
    resolve_texture(db, scene, material.normalTexture, 0, directory, path);
    resolve_texture(db, scene, material.armTexture, 0, directory, path);
    resolve_texture(db, scene, material.emissionTexture, 0, directory, path);
    if (material.sampler != 0)
        material.sampler = acquire_now(db, string_cache_lookup(material.sampler), EAssetType::Sampler, 0);
}

}  // namespace

i32 subscene_variant(u32 meshTypeFlags) {
    const bool force = (meshTypeFlags & MeshLoadFlags::ForceConvertAxis) != 0;
    const i32 variant = ((meshTypeFlags & MeshLoadFlags::Smooth) ? 1 : 0) |
                        (force ? 4 : (meshTypeFlags & MeshLoadFlags::ConvertAxis) ? 2 : 0);
    return variant ? variant : kNoVariant;
}

void resolve_scene_references(SceneAsset& scene, const char* directory) {
    resolve_instance_references(scene, directory);
    resolve_camera_profile_references(scene, directory);
    resolve_environment_map_references(scene, directory);
    resolve_light_field_references(scene, directory);
}

void resolve_instance_references(SceneAsset& scene, const char* directory) {
    AssetDB* db = AssetDB::instance();
    if (!db) return;
    for (u32 i = 0; i < scene.instanceArray.size(); ++i) {
        InstanceAsset& instance = scene.instanceArray.mData[i];
        ScratchMemory scratch(db->allocator());
        String path(scratch.allocator());

        if (instance.type == EInstanceType::Mesh) {
            join_scene_relative_path(scene, instance.data.mesh.uri, directory, path);
            const EFileFormat format = format_of(path);
            u32 flags = 0;
            if (instance.smooth || format == EFileFormat::STL) flags |= MeshLoadFlags::Smooth;
            if (instance.convertAxis) flags |= MeshLoadFlags::ConvertAxis;
            // Keyed by what the flags make of the file: an instance converted or
            // smoothed shares no mesh with one that is not.
            const i32 variant = mesh_variant(format, flags, db->get_load_flags(EAssetType::Mesh));
            instance.data.mesh.uri = db->acquire(path.c_str(), EAssetType::Mesh, variant, AssetBlob{}, flags, true);
            if (instance.data.mesh.uri == 0) report_assertion("Failed to load mesh asset for instance");
        } else if (instance.type == EInstanceType::SubScene) {
            join_scene_relative_path(scene, instance.data.subscene.uri, directory, path);
            // A scene that includes itself (directly or through others) would
            // hold a reference to itself and outlive its last user.
            if (const char* loading = loading_scene_named_by(path.c_str())) {
                KIV_LOG_WARNING(kTag, "Scene %s includes itself through the sub-scene %s: the sub-scene is left out.",
                                loading, path.c_str());
                instance.data.subscene.uri = 0;
                continue;
            }
            const EFileFormat format = format_of(path);
            u32 raise = 0;
            if (instance.convertAxis)
                raise |= format == EFileFormat::URDF ? MeshLoadFlags::ForceConvertAxis : MeshLoadFlags::ConvertAxis;
            if (instance.smooth) raise |= MeshLoadFlags::Smooth;
            // Every mesh of the nested scene (and of its own sub-scenes) sees
            // the raised bits through the mesh type's load flags. Keyed by
            // them: a scene placed with other choices (here or by the scenes
            // above) is another asset, whose meshes load with its choices.
            const u32 saved = db->get_load_flags(EAssetType::Mesh);
            const u32 raised = saved | raise;
            db->set_load_flags(raised, EAssetType::Mesh);
            instance.data.subscene.uri =
                db->acquire(path.c_str(), EAssetType::Scene, subscene_variant(raised), AssetBlob{}, 0, true);
            db->set_load_flags(saved, EAssetType::Mesh);
        }

        if (instance.type == EInstanceType::Primitive || instance.type == EInstanceType::DynamicMesh ||
            instance.type == EInstanceType::Mesh)
            resolve_material_override(*db, scene, instance.matOverride, directory, path);
    }
}

void resolve_camera_profile_references(SceneAsset& scene, const char* directory) {
    AssetDB* db = AssetDB::instance();
    if (!db) return;
    for (u32 i = 0; i < scene.cameraArray.size(); ++i) {
        CameraAsset& camera = scene.cameraArray.mData[i];
        if (camera.cameraProfileURI == 0) continue;
        ScratchMemory scratch(db->allocator());
        String name(scratch.allocator());
        join_scene_relative_path(scene, camera.cameraProfileURI, directory, name);
        // Cameras of different aspect ratios get distinct profile assets (the
        // distortion table depends on it); equal ratios share one.
        const f32 aspect = f32(camera.resolution.x) / f32(camera.resolution.y);
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), ":%.4f", double(aspect));
        name.append(suffix);
        u32 bits = 0;
        std::memcpy(&bits, &aspect, sizeof(bits));
        camera.cameraProfileURI = acquire_now(*db, name.c_str(), EAssetType::CameraProfile, bits);
    }
}

void resolve_environment_map_references(SceneAsset& scene, const char* directory) {
    AssetDB* db = AssetDB::instance();
    if (!db) return;
    for (u32 i = 0; i < scene.envMapArray.size(); ++i) {
        EnvironmentMapAsset& envMap = scene.envMapArray.mData[i];
        if (envMap.texture == 0) continue;
        ScratchMemory scratch(db->allocator());
        String path(scratch.allocator());
        join_scene_relative_path(scene, envMap.texture, directory, path);
        envMap.texture = acquire_now(*db, path.c_str(), EAssetType::IBL, u32(envMap.layout));
    }
}

void resolve_light_field_references(SceneAsset& scene, const char* directory) {
    AssetDB* db = AssetDB::instance();
    if (!db) return;
    // Unlike the passes above, a light field without a uri is acquired too
    // (under a path that names no file); its asset then fails to load.
    for (u32 i = 0; i < scene.lightFieldArray.size(); ++i) {
        LightFieldAsset& lightField = scene.lightFieldArray.mData[i];
        EAssetType type;
        if (lightField.type == ELightFieldType::GaussianField)
            type = EAssetType::GaussianField;
        else if (lightField.type == ELightFieldType::SparseGrid)
            type = EAssetType::SparseGrid;
        else
            continue;
        ScratchMemory scratch(db->allocator());
        String path(scratch.allocator());
        join_scene_relative_path(scene, lightField.uri, directory, path);
        const AssetId id = acquire_now(*db, path.c_str(), type, 0);
        if (id != 0) lightField.uri = id;
    }
}
