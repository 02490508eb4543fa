#pragma once
// The Python objects of the two records that own memory: a scene (its six arrays)
// and an animation track taken out of a scene (its keyframes). Each is the record
// itself plus its link in the module's list of live owned records, so that
// shutdown() can move its storage off the default allocator when that allocator
// ends (see sdk_state.h).
#include "asset_model/animation_asset.h"
#include "asset_model/scene_asset.h"
#include "sdk_state.h"

struct SdkAnimationAsset final : AnimationAsset, sdk::OwnedRecord
{
    // A deep copy of a track: same allocator, its own keyframe storage.
    explicit SdkAnimationAsset(const AnimationAsset& track) : AnimationAsset(track) {}
    SdkAnimationAsset(const SdkAnimationAsset& other) : AnimationAsset(other), sdk::OwnedRecord(other) {}
    SdkAnimationAsset& operator=(const SdkAnimationAsset&) = delete;

    void move_storage_to(Allocator& to, Allocator& oldBlocks) override;
};

struct SdkSceneAsset final : SceneAsset, sdk::OwnedRecord
{
    explicit SdkSceneAsset(Allocator& allocator) : SceneAsset(allocator) {}
    // The binding layer's copy (and move, which copies as well).
    SdkSceneAsset(const SdkSceneAsset& other) : SceneAsset(other), sdk::OwnedRecord(other) {}
    SdkSceneAsset& operator=(const SdkSceneAsset&) = delete;

    void move_storage_to(Allocator& to, Allocator& oldBlocks) override;
};
