#pragma once
// Animation tracks. AnimationAsset is the only record that owns memory: its
// keyframes live in a Vector on the track's allocator. A track built by a
// Vector<AnimationAsset> is bound to that vector's allocator (see core/vector.h:
// records constructible from an Allocator* are allocator-aware).

#include "asset_model/asset_enums.h"
#include "core/allocator.h"
#include "core/math.h"
#include "core/types.h"
#include "core/vector.h"

#include <cstddef>
#include <type_traits>

struct TransformFrameData {
    float3 position;
    quaternion rotation;

    TransformFrameData();
};

struct FrameAsset {
    f32 timeStamp;  // seconds
    TransformFrameData transform;

    FrameAsset();
};

struct AnimationAsset {
    Allocator* allocator;  // the allocator of frameArray
    u64 uuid;
    u64 targetUUID;        // uuid of the asset the track drives
    EAnimationType type;   // kAnimationTypeNone (1) until a kind is chosen
    Vector<FrameAsset> frameArray;

    explicit AnimationAsset(Allocator* allocator);
    explicit AnimationAsset(Allocator& allocator) : AnimationAsset(&allocator) {}
    // Same allocator; the keyframes are duplicated into a block of exactly their count.
    AnimationAsset(const AnimationAsset& other);
    // Ids, type and keyframes are copied; this track keeps its own allocator and storage.
    AnimationAsset& operator=(const AnimationAsset& other);
    ~AnimationAsset() = default;  // frameArray returns its block
};

static_assert(sizeof(TransformFrameData) == 28 && offsetof(TransformFrameData, rotation) == 12);
static_assert(sizeof(FrameAsset) == 32 && offsetof(FrameAsset, transform) == 4);
static_assert(sizeof(Vector<FrameAsset>) == 24);
static_assert(sizeof(AnimationAsset) == 56 && alignof(AnimationAsset) == 8);
static_assert(offsetof(AnimationAsset, uuid) == 8 && offsetof(AnimationAsset, targetUUID) == 16 &&
              offsetof(AnimationAsset, type) == 24 && offsetof(AnimationAsset, frameArray) == 32);
static_assert(kAllocatorAware<AnimationAsset>, "tracks made by a vector must take the vector's allocator");
static_assert(std::is_trivially_copyable_v<FrameAsset> && std::is_standard_layout_v<FrameAsset>);
