#version 460
// The sort keys of the forward pass's transparent instances for the frame's
// camera: one invocation per entry of the list of "_TransparentBuffer"
// (rendering/transparent_runs.h), or, with perRun, one per run. A run's key
// is the squared distance of its centre (in world space, by its entity's
// current matrix; a dynamic mesh's centre is this frame's, from
// "_TransparentCentres") from the camera, its bits turned over so that the
// ascending sort puts the farthest first. An entry takes its run's key and
// its GpuInstance index as payload; a run (perRun) its key and its index.
// Sorted stably (the GPU radix sort), the entries come out back to front,
// runs of equal keys in run order and each run's instances in list order;
// sorted runs give the same order once transparent_expand.comp lays out
// their entries. The first invocation also writes the four header words
// (zero) of "_TransparentOrderRW", which is laid out as the batch indirection
// buffer (include/meshlet_batches.glsl): the sorted entries follow them.
#include "include/frame_constants.glsl"
#include "include/scene_camera_record.glsl"
#include "include/scene_geometry.glsl"

layout(local_size_x = 64) in;

KIV_DECLARE_GLOBAL_CB(0, 0);
layout(set = 0, binding = 1, std430) readonly buffer _CameraBuffer
{
    GpuCamera cameras[];
};
layout(set = 0, binding = 2, std430) readonly buffer _EntityBuffer
{
    GpuEntity entities[];
};
layout(set = 0, binding = 3, std430) readonly buffer _TransparentBuffer
{
    uint transparentWords[];
};
layout(set = 0, binding = 4, std430) writeonly buffer _TransparentOrderRW
{
    uint order[];
};
layout(set = 0, binding = 5, std430) readonly buffer _TransparentCentres
{
    vec4 dynamicCentres[];
};
layout(set = 0, binding = 6, std430) writeonly buffer _TransparentKeysRW
{
    uint keys[];
};
layout(set = 0, binding = 7, std430) writeonly buffer _TransparentPayloadRW
{
    uint payload[];
};

layout(push_constant) uniform Push
{
    uint runCount;
    uint listCount;  // entries of the instance list
    uint first;      // the entry (or run) of this dispatch's first invocation
    uint perRun;     // 1: a key per run, else a key per entry
} pc;

const uint kRunWords = 8u;
const uint kRunDynamic = 1u;
const uint kHeaderWords = 4u;

uint word(uint i) { return i < uint(transparentWords.length()) ? transparentWords[i] : 0u; }
uint run_word(uint run, uint w) { return word(run * kRunWords + w); }

// Squared distances are not negative: without the sign bit, their bits order
// as the numbers do (infinity, then NaN, last), so every pair of runs compares.
uint run_key(uint run, vec3 eye)
{
    uint entity = run_word(run, 0u);
    vec3 centre = uintBitsToFloat(uvec3(run_word(run, 4u), run_word(run, 5u), run_word(run, 6u)));
    uint dynamicRun = run_word(run, 7u);
    if ((run_word(run, 3u) & kRunDynamic) != 0u && dynamicRun < uint(dynamicCentres.length()))
        centre = dynamicCentres[dynamicRun].xyz;
    vec3 world = entity < uint(entities.length()) ? (entities[entity].objectToWorld * vec4(centre, 1.0)).xyz : centre;
    vec3 d = world - eye;
    return floatBitsToUint(dot(d, d)) & 0x7FFFFFFFu;
}

void main()
{
    uint entry = pc.first + gl_GlobalInvocationID.x;  // or run
    if (entry == 0u)
        for (uint w = 0u; w < kHeaderWords; ++w)
            order[w] = 0u;
    uint keyCount = pc.perRun != 0u ? pc.runCount : pc.listCount;
    if (entry >= keyCount || entry >= uint(keys.length()) || entry >= uint(payload.length()))
        return;
    uint slots = uint(cameras.length());
    vec3 eye = _GlobalCB.cameraSlot < slots ? cameras[_GlobalCB.cameraSlot].position : vec3(0.0);
    if (pc.perRun != 0u) {
        keys[entry] = 0xFFFFFFFFu - run_key(entry, eye);
        payload[entry] = entry;
        return;
    }
    uint list = pc.runCount * kRunWords;
    keys[entry] = 0xFFFFFFFFu - run_key(word(list + pc.listCount + entry), eye);
    payload[entry] = word(list + entry);
}
