#version 460
// The forward pass's transparent instances in drawing order, back to front
// for the frame's camera: one invocation per run of "_TransparentBuffer"
// (rendering/transparent_runs.h, the transparent instances of one entity). A
// run's key is the squared distance of its centre (in world space, by its
// entity's current matrix; a dynamic mesh's centre is this frame's, from
// "_TransparentCentres") from the camera; the runs are drawn by falling
// key, runs of equal keys in run order, so a run's place is the number of
// instances of the runs before it. "_TransparentOrderRW" is laid out as the
// batch indirection buffer (include/meshlet_batches.glsl): four header words
// (zero), then the GpuInstance index of every drawn instance.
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

layout(push_constant) uniform Push
{
    uint runCount;
} pc;

const uint kRunWords = 8u;
const uint kRunDynamic = 1u;
const uint kHeaderWords = 4u;

shared uint chunkKeys[64];
shared uint chunkCounts[64];

uint run_word(uint run, uint word)
{
    uint i = run * kRunWords + word;
    return i < uint(transparentWords.length()) ? transparentWords[i] : 0u;
}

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
    uint run = gl_GlobalInvocationID.x;
    uint lane = gl_LocalInvocationID.x;
    uint slots = uint(cameras.length());
    vec3 eye = _GlobalCB.cameraSlot < slots ? cameras[_GlobalCB.cameraSlot].position : vec3(0.0);
    bool mine = run < pc.runCount;
    uint key = mine ? run_key(run, eye) : 0u;
    uint place = 0u;
    for (uint base = 0u; base < pc.runCount; base += 64u) {
        uint other = base + lane;
        chunkKeys[lane] = other < pc.runCount ? run_key(other, eye) : 0u;
        chunkCounts[lane] = other < pc.runCount ? run_word(other, 2u) : 0u;
        barrier();
        if (mine) {
            uint n = min(64u, pc.runCount - base);
            for (uint l = 0u; l < n; ++l) {
                uint k = chunkKeys[l];
                if (k > key || (k == key && base + l < run))
                    place += chunkCounts[l];
            }
        }
        barrier();
    }
    if (run == 0u)
        for (uint w = 0u; w < kHeaderWords; ++w)
            order[w] = 0u;
    if (!mine)
        return;
    uint first = run_word(run, 1u);
    uint count = run_word(run, 2u);
    uint list = pc.runCount * kRunWords;
    for (uint k = 0u; k < count; ++k) {
        uint target = kHeaderWords + place + k;
        uint source = list + first + k;
        if (target < uint(order.length()) && source < uint(transparentWords.length()))
            order[target] = transparentWords[source];
    }
}
