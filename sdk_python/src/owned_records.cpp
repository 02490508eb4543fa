/*
 * Moves a live owned record's storage onto `to` when shutdown() ends the default allocator: a
 * track moves its keyframes, and a scene moves each track's keyframes and then its six arrays;
 * each record then names `to` as its allocator.
 */
#include "owned_records.h"

#include "record_arrays.h"

void SdkAnimationAsset::move_storage_to(Allocator& to, Allocator& oldBlocks)
{
    sdk::move_vector_storage(frameArray, to, oldBlocks);
    allocator = &to;
}

void SdkSceneAsset::move_storage_to(Allocator& to, Allocator& oldBlocks)
{
    // Each track's keyframes move while the tracks still sit in the old animation block, so the
    // bytewise move of animationArray below carries the updated keyframe pointers along.
    for (AnimationAsset& track : animationArray)
    {
        sdk::move_vector_storage(track.frameArray, to, oldBlocks);
        track.allocator = &to;
    }
    sdk::move_vector_storage(instanceArray, to, oldBlocks);
    sdk::move_vector_storage(lightArray, to, oldBlocks);
    sdk::move_vector_storage(cameraArray, to, oldBlocks);
    sdk::move_vector_storage(envMapArray, to, oldBlocks);
    sdk::move_vector_storage(animationArray, to, oldBlocks);
    sdk::move_vector_storage(lightFieldArray, to, oldBlocks);
    allocator = &to;
}
