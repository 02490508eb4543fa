// AnimationAsset, FrameAsset and TransformFrameData with EAnimationType. None of
// the three classes has a constructor: tracks come out of a scene as copies
// (SceneAsset.get_animation) and go back with SceneAsset.set_animation.
#include <vector>

#include <nanobind/stl/vector.h>

#include "asset_model/animation_asset.h"
#include "binding_common.h"
#include "owned_records.h"
#include "record_arrays.h"
#include "registrations.h"

void register_animation_asset(nb::module_& m)
{
    nb::enum_<EAnimationType>(m, "EAnimationType", "Kind of property animated by an AnimationAsset.")
        .value("Transform", EAnimationType::Transform,
               "Animates the world-space transform (position and rotation) of the target.");

    // Read through def_rw, these fields give the live record. TransformFrameData has no Python
    // constructor of its own, and FrameAsset exposes its transform only through the two copying
    // properties below.
    nb::class_<TransformFrameData> transform(m, "TransformFrameData", "Transform sample at a single animation frame.");
    transform.def_rw("position", &TransformFrameData::position, "World-space position at this frame.");
    transform.def_rw("rotation", &TransformFrameData::rotation, "World-space rotation at this frame.");

    nb::class_<FrameAsset> frame(m, "FrameAsset",
                                 "A single keyframe of an animation. The active fields depend on the parent "
                                 "AnimationAsset's 'type'.");
    // The timestamp is stored directly on the frame; nothing here checks that timestamps stay
    // ordered across the track.
    frame.def_rw("timeStamp", &FrameAsset::timeStamp, "Frame timestamp in seconds.");
    // The getter returns a float3 by value, so changing a component of the returned object leaves
    // the frame as it was. Assign the whole property instead, e.g. f.transform_position =
    // new_vector.
    frame.def_prop_rw(
        "transform_position", [](const FrameAsset& f) -> float3 { return f.transform.position; },
        [](FrameAsset& f, const float3& v) { f.transform.position = v; },
        "Position component of a transform keyframe. Valid only when the parent animation's type is Transform.");
    frame.def_prop_rw(
        "transform_rotation", [](const FrameAsset& f) -> quaternion { return f.transform.rotation; },
        [](FrameAsset& f, const quaternion& q) { f.transform.rotation = q; },
        "Rotation component of a transform keyframe. Valid only when the parent animation's type is Transform.");

    // No __init__ is registered, so Python code cannot construct an AnimationAsset; it can only
    // edit one that it was handed.
    nb::class_<SdkAnimationAsset> cls(m, "AnimationAsset", "An animation track bound to a target asset by UUID.");
    cls.def_prop_rw(
        "uuid", [](const SdkAnimationAsset& a) { return a.uuid; }, [](SdkAnimationAsset& a, u64 v) { a.uuid = v; },
        "Unique identifier of the animation asset.");
    cls.def_prop_rw(
        "targetUUID", [](const SdkAnimationAsset& a) { return a.targetUUID; },
        [](SdkAnimationAsset& a, u64 v) { a.targetUUID = v; }, "UUID of the asset driven by this animation.");
    // The stored type is cast to EAnimationType on read, so the Python side always sees the enum.
    // Transform is its only member.
    cls.def_prop_rw(
        "type", [](const SdkAnimationAsset& a) { return static_cast<EAnimationType>(a.type); },
        [](SdkAnimationAsset& a, EAnimationType t) { a.type = t; }, "Kind of property this animation drives.");
    // The keyframe vector as a list of FrameAsset copies; assigning a sequence of
    // FrameAsset replaces every keyframe (the vector keeps its allocator).
    cls.def_prop_rw(
        "frameArray",
        [](const SdkAnimationAsset& a) {
            // Each read builds a fresh vector copy, which nanobind turns into a new Python list.
            // So a.frameArray[0].timeStamp = 1.0 edits a throwaway copy, while a.frameArray =
            // frames (or set_frame) changes the track.
            std::vector<FrameAsset> frames;
            frames.reserve(a.frameArray.size());
            for (u32 i = 0; i < a.frameArray.size(); ++i)
                frames.push_back(a.frameArray[i]);
            return frames;
        },
        [](SdkAnimationAsset& a, const std::vector<FrameAsset>& frames) {
            // The count is narrowed to u32 for checked_resize. Without this check, a list of
            // exactly 2^32 frames would wrap to a length of 0.
            if (frames.size() > 0xFFFFFFFFull)
                throw nb::value_error("Too many frames.");
            // The copy loop is bounded by frameArray.size() after the resize, which matches
            // frames.size(), so frames[i] is never read past its end.
            sdk::checked_resize(a.frameArray, static_cast<u32>(frames.size()));
            for (u32 i = 0; i < a.frameArray.size(); ++i)
                a.frameArray[i] = frames[i];
        },
        "Underlying vector of keyframes; prefer the indexed 'frame' accessors.");

    cls.def(
        "get_frame",
        [](const SdkAnimationAsset& a, u32 index) -> FrameAsset {
            // The index is checked against the current length before any element is read, and the
            // frame comes back as a copy. Edits to it take effect only through set_frame.
            sdk::check_index(index, a.frameArray.size());
            return a.frameArray[index];
        },
        "index"_a, "Return the frame at the given index. A FrameAsset is a single keyframe of this animation.");
    cls.def(
        "set_frame",
        [](SdkAnimationAsset& a, u32 index, const FrameAsset& value) {
            sdk::check_index(index, a.frameArray.size());
            a.frameArray[index] = value;
        },
        "index"_a, "value"_a,
        "Replace the frame at the given index. A FrameAsset is a single keyframe of this animation.");
    // Only the length is set here; any newly added entries must be filled afterwards with
    // set_frame.
    cls.def(
        "frame_resize", [](SdkAnimationAsset& a, u32 size) { sdk::checked_resize(a.frameArray, size); }, "size"_a,
        "Resize the frame array to the given length.");
    cls.def(
        "frame_size", [](const SdkAnimationAsset& a) { return a.frameArray.size(); },
        "Return the number of frame entries.");
}
