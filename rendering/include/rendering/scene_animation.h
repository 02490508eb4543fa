#pragma once
// Keyframe tables of a runtime scene's transform animations.
//
// Every keyframe holds one full set of instance transforms (and one of camera
// transforms), position and rotation only; keyframe k stands for the time
// k x frameStep, with frameStep always 0.01 s. The time stamps written in the
// scene file are not used: keyframe k of every track lies at k x 0.01 s.
#include "asset_model/animation_asset.h"
#include "core/allocator.h"
#include "core/types.h"
#include "core/vector.h"

// One keyframe: a transform per instance (or per camera).
struct FrameTransforms {
    Allocator* allocator;
    Vector<TransformFrameData> transforms;

    explicit FrameTransforms(Allocator* allocator_) : allocator(allocator_), transforms(allocator_) {}
    FrameTransforms(const FrameTransforms& other);
    // The transforms are copied; this keyframe keeps its own allocator.
    FrameTransforms& operator=(const FrameTransforms& other);
    ~FrameTransforms() = default;

    // Blends this keyframe toward next by factor into out: positions linearly,
    // rotations by quaternion_slerp (no shortest-arc sign flip). Keyframes of
    // different sizes are reported (WARNING, "FrameTransforms") and out is left
    // unchanged.
    void interpolate(const FrameTransforms& next, f32 factor, FrameTransforms& out) const;
};

static_assert(kAllocatorAware<FrameTransforms>, "keyframes made by a table take the table's allocator");

struct SceneAnimation {
    static constexpr f32 kFrameStep = 0.01f;

    Allocator* allocator;
    u32 frameCount = 0;     // 0: no animation
    u32 instanceCount = 0;  // transforms per instance keyframe
    u32 cameraCount = 0;    // transforms per camera keyframe
    f32 frameStep = kFrameStep;
    Vector<FrameTransforms> instanceFrames;
    Vector<FrameTransforms> cameraFrames;

    explicit SceneAnimation(Allocator* allocator_)
        : allocator(allocator_), instanceFrames(allocator_), cameraFrames(allocator_) {}
    SceneAnimation(const SceneAnimation&) = delete;
    SceneAnimation& operator=(const SceneAnimation&) = delete;

    // Keyframe access by signed index; an index outside [0, frameCount) is
    // reported ("Keyframe index out of bounds") before the vector's own check.
    FrameTransforms& instance_frame(i32 index);
    FrameTransforms& camera_frame(i32 index);

    // Frees both tables; no animation afterwards.
    void clear();
};
