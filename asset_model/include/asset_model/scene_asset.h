#pragma once
// The whole scene: a version, a root folder and six record arrays, all on the
// scene's allocator. Strings are StringCache ids, so every record but the
// animation track is copied byte for byte.

#include "asset_model/animation_asset.h"
#include "asset_model/camera_asset.h"
#include "asset_model/environment_map_asset.h"
#include "asset_model/instance_asset.h"
#include "asset_model/light_asset.h"
#include "asset_model/light_field_asset.h"
#include "core/allocator.h"
#include "core/string_cache.h"
#include "core/types.h"
#include "core/vector.h"

#include <cstddef>

constexpr u32 kSceneVersionUnset = 0xFFFFFFFFu;

struct SceneAsset {
    Allocator* allocator;
    u32 version;               // kSceneVersionUnset until a reader sets 1
    StringCacheId rootFolder;  // relative asset paths are resolved against it
    Vector<InstanceAsset> instanceArray;
    Vector<LightAsset> lightArray;
    Vector<CameraAsset> cameraArray;  // the first one is the renderer's main camera
    Vector<EnvironmentMapAsset> envMapArray;
    Vector<AnimationAsset> animationArray;
    Vector<LightFieldAsset> lightFieldArray;

    explicit SceneAsset(Allocator& allocator);
    // Same allocator; every array copied into a block of exactly its size.
    SceneAsset(const SceneAsset& other);
    SceneAsset& operator=(const SceneAsset&) = delete;
    // Releases the arrays in reverse order of declaration.
    ~SceneAsset() = default;

    // A scene in a block of `allocator`; null when the allocator has no room.
    static SceneAsset* create(Allocator& allocator);
    // Destroys the scene and returns its block to the scene's own allocator.
    static void destroy(SceneAsset* scene);
};

static_assert(sizeof(SceneAsset) == 168 && alignof(SceneAsset) == 8);
static_assert(offsetof(SceneAsset, version) == 8 && offsetof(SceneAsset, rootFolder) == 16 &&
              offsetof(SceneAsset, instanceArray) == 24 && offsetof(SceneAsset, lightArray) == 48 &&
              offsetof(SceneAsset, cameraArray) == 72 && offsetof(SceneAsset, envMapArray) == 96 &&
              offsetof(SceneAsset, animationArray) == 120 && offsetof(SceneAsset, lightFieldArray) == 144);
