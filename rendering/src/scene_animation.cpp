// Keyframe tables of a runtime scene: built from the scene's animation tracks
// and sampled into the runtime instances.
#include "rendering/scene_animation.h"

#include <cmath>
#include <cstring>

#include "core/log.h"
#include "core/math.h"
#include "core/scratch_scope.h"
#include "rendering/scene_instance.h"

// Builds the array on the other object's allocator first, so that the assignment below resizes it
// there.
FrameTransforms::FrameTransforms(const FrameTransforms& other)
    : allocator(other.allocator), transforms(other.allocator) {
    *this = other;
}

FrameTransforms& FrameTransforms::operator=(const FrameTransforms& other) {
    if (this == &other) return *this;
    // The data is copied only when the resize succeeds, and it is copied as raw bytes, so
    // TransformFrameData is handled as trivially copyable.
    if (transforms.resize(other.transforms.size()) && other.transforms.size() > 0)
        std::memcpy(static_cast<void*>(transforms.data()), other.transforms.data(),
                    sizeof(TransformFrameData) * other.transforms.size());
    return *this;
}

// Positions are blended linearly and rotations by slerp: factor 0 gives this frame and 1 gives
// next. For example, positions 0 and 8 with factor 0.25 give 2.
void FrameTransforms::interpolate(const FrameTransforms& next, f32 factor, FrameTransforms& out) const {
    const u32 n = transforms.size();
    // When the counts differ, out is left exactly as it was.
    if (next.transforms.size() != n) {
        KIV_LOG_WARNING("FrameTransforms", "interpolate: Number of transforms does not match");
        return;
    }
    if (!out.transforms.resize(n)) {
        KIV_LOG_ERROR("FrameTransforms", "interpolate: Out of memory");
        return;
    }
    const TransformFrameData* a = transforms.data();
    const TransformFrameData* b = next.transforms.data();
    TransformFrameData* o = out.transforms.data();
    for (u32 i = 0; i < n; ++i) {
        o[i].position = a[i].position * (1.0f - factor) + b[i].position * factor;
        o[i].rotation = quaternion_slerp(a[i].rotation, b[i].rotation, factor);
    }
}

FrameTransforms& SceneAnimation::instance_frame(i32 index) {
    // frameCount is the row count of both tables, so this one bound serves both accessors.
    if (index < 0 || u32(index) >= frameCount) report_assertion("Keyframe index out of bounds");
    return instanceFrames[u32(index)];
}

FrameTransforms& SceneAnimation::camera_frame(i32 index) {
    if (index < 0 || u32(index) >= frameCount) report_assertion("Keyframe index out of bounds");
    return cameraFrames[u32(index)];
}

// set_capacity(0) frees the storage as well as the elements. frameCount 0 then makes
// sample_animation return at once.
void SceneAnimation::clear() {
    frameCount = instanceCount = cameraCount = 0;
    frameStep = kFrameStep;
    instanceFrames.clear();
    instanceFrames.set_capacity(0);
    cameraFrames.clear();
    cameraFrames.set_capacity(0);
}

namespace {

void set_transform(TransformFrameData& out, const float3& position, const quaternion& rotation) {
    out.position = position;
    out.rotation = rotation;
}

}  // namespace

// Every track must have as many frames as the first one. Each row of the two tables (one row per
// frame) first gets the rest poses. Then each track overwrites the column of the instance or
// camera whose uuid it targets.
void SceneInstance::instantiate_animations(const SceneAsset& asset, SceneInstance& scene) {
    const Vector<AnimationAsset>& tracks = asset.animationArray;
    if (tracks.empty()) return;
    const u32 frames = tracks[0].frameArray.size();
    for (const AnimationAsset& track : tracks)
        if (track.frameArray.size() != frames) {
            KIV_LOG_WARNING("Scene Instance", "The file contains animations of varying lengths, unsupported.");
            return;
        }

    SceneAnimation& anim = scene.mAnimation;
    const u32 instances = scene.mInstances.size();
    const u32 cameras = scene.mCameras.size();
    anim.frameCount = frames;
    anim.instanceCount = instances;
    anim.cameraCount = cameras;
    anim.frameStep = SceneAnimation::kFrameStep;
    // On any allocation failure, clear() resets the counts to 0, so no half-filled table is ever
    // sampled.
    if (!anim.instanceFrames.resize(frames) || !anim.cameraFrames.resize(frames)) {
        KIV_LOG_ERROR("Scene Instance", "Out of memory for the keyframe tables.");
        anim.clear();
        return;
    }

    // Column j starts as the file's instance (camera) j; a column beyond the
    // file's records (SubScenes added them) keeps the runtime record's pose.
    const u32 assetInstances = asset.instanceArray.size();
    const u32 assetCameras = asset.cameraArray.size();
    for (u32 k = 0; k < frames; ++k) {
        FrameTransforms& instanceFrame = anim.instanceFrames[k];
        FrameTransforms& cameraFrame = anim.cameraFrames[k];
        if (!instanceFrame.transforms.resize(instances) || !cameraFrame.transforms.resize(cameras)) {
            KIV_LOG_ERROR("Scene Instance", "Out of memory for the keyframe tables.");
            anim.clear();
            return;
        }
        for (u32 j = 0; j < instances; ++j) {
            if (j < assetInstances)
                set_transform(instanceFrame.transforms[j], asset.instanceArray[j].position,
                              asset.instanceArray[j].rotation);
            else
                set_transform(instanceFrame.transforms[j], scene.mInstances[j]->position,
                              scene.mInstances[j]->rotation);
        }
        for (u32 j = 0; j < cameras; ++j) {
            if (j < assetCameras)
                set_transform(cameraFrame.transforms[j], asset.cameraArray[j].position, asset.cameraArray[j].rotation);
            else
                set_transform(cameraFrame.transforms[j], scene.mCameras[j]->asset.position,
                              scene.mCameras[j]->asset.rotation);
        }
    }

    // The search runs only over indices below both the runtime count and the file count, so a
    // matched column is valid in the asset arrays and in the table rows.
    const u32 searchInstances = instances < assetInstances ? instances : assetInstances;
    const u32 searchCameras = cameras < assetCameras ? cameras : assetCameras;
    for (const AnimationAsset& track : tracks) {
        Vector<FrameTransforms>* table = nullptr;
        u32 column = 0;
        // Instances are searched before cameras, and the first uuid match wins. A track that
        // matches nothing is skipped.
        for (u32 j = 0; j < searchInstances && !table; ++j)
            if (asset.instanceArray[j].uuid == track.targetUUID) table = &anim.instanceFrames, column = j;
        for (u32 j = 0; j < searchCameras && !table; ++j)
            if (asset.cameraArray[j].uuid == track.targetUUID) table = &anim.cameraFrames, column = j;
        if (!table) continue;
        // The track's transform replaces the rest pose of that column in every frame.
        for (u32 k = 0; k < frames; ++k) (*table)[k].transforms[column] = track.frameArray[k].transform;
    }
}

// For example, with 5 frames the period is 4 steps. A time of 5.5 steps wraps to 1.5, which blends
// keyframes 1 and 2 at 0.5. A time of -0.5 steps wraps to 3.5, which blends keyframes 3 and 4.
void SceneInstance::sample_animation(f32 time) {
    const u32 frames = mAnimation.frameCount;
    if (frames == 0) return;
    const f32 step = mAnimation.frameStep;
    const f32 period = f32(frames - 1) * step;
    // One keyframe (period 0) or a time that is no number stays on keyframe 0;
    // a time before 0 loops backwards through the same span.
    f32 t = period > 0.0f ? std::fmod(time, period) : 0.0f;
    // fmod of an infinite or NaN time gives NaN, which this check catches.
    if (!std::isfinite(t)) t = 0.0f;
    if (t < 0.0f) t += period;
    const f32 u = t / step;
    i64 first = i64(u);
    // The clamps matter when t + period rounds up to exactly period: then first and second both
    // become the last keyframe.
    if (first < 0) first = 0;
    if (first > i64(frames - 1)) first = i64(frames - 1);
    i64 second = first + 1 > i64(frames - 1) ? i64(frames - 1) : first + 1;

    ScratchScope scratch;
    // The scene's own allocator is used when the scratch scope provides none.
    Allocator* temp = scratch.allocator() ? static_cast<Allocator*>(scratch.allocator()) : mAllocator;
    {
        FrameTransforms sampled(temp);
        mAnimation.instance_frame(i32(first)).interpolate(mAnimation.instance_frame(i32(second)), u - f32(first),
                                                          sampled);
        // Only the instance table is applied here; camera rows are not sampled. A column past the
        // runtime instance list is reported, and writing stops there.
        for (u32 i = 0; i < sampled.transforms.size(); ++i) {
            if (i >= mInstances.size()) {
                report_assertion_failed("i < mSize");
                break;
            }
            mInstances[i]->position = sampled.transforms[i].position;
            mInstances[i]->rotation = sampled.transforms[i].rotation;
        }
    }
}
