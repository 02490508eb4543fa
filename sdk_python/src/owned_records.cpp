#include "owned_records.h"

#include "record_arrays.h"

void SdkAnimationAsset::move_storage_to(Allocator& to)
{
    sdk::move_vector_storage(frameArray, to);
    allocator = &to;
}

void SdkSceneAsset::move_storage_to(Allocator& to)
{
    for (AnimationAsset& track : animationArray)
    {
        sdk::move_vector_storage(track.frameArray, to);
        track.allocator = &to;
    }
    sdk::move_vector_storage(instanceArray, to);
    sdk::move_vector_storage(lightArray, to);
    sdk::move_vector_storage(cameraArray, to);
    sdk::move_vector_storage(envMapArray, to);
    sdk::move_vector_storage(animationArray, to);
    sdk::move_vector_storage(lightFieldArray, to);
    allocator = &to;
}
