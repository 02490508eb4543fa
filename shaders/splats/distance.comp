#version 460
// The sort key of every splat: the bits of its squared distance to the camera
// (positive floats order like their bits), or 0xFFFFFFFF for a splat that
// cannot be seen (behind the camera, beyond the far plane, well outside the
// view or transparent), so that after the ascending sort the visible splats
// come first, nearest first. Each visible splat adds its six vertices to the
// draw record. 1024 splats per group, four per invocation.
layout(local_size_x = 256) in;

#include "../include/frame_camera.glsl"
#include "../include/scene_light_fields.glsl"
#define SPLAT_PAGE_BINDING 2
#include "splat_pages.glsl"

layout(set = 0, binding = 0) uniform block_GlobalCB { GlobalConstants _GlobalCB; };
layout(set = 0, binding = 1, std430, row_major) readonly buffer _CameraBuffer { GpuCamera cameras[]; };
layout(set = 0, binding = 7, std430) writeonly buffer _SplatDistanceBufferRW { uint distances[]; };
layout(set = 0, binding = 8, std430) writeonly buffer _SplatIndexBufferRW { uint indices[]; };
layout(set = 0, binding = 9, std430) buffer _IndirectBufferRW { uint drawArguments[]; };

layout(push_constant) uniform PushConstants
{
    uint splatCount;
    uint splatsPerPage;
} pc;

// Splat centres this far outside the view (in units of the half view) still
// count: their footprint may reach into it.
const float kGuardBand = 1.5;

void main()
{
    GpuCamera camera = cameras[_GlobalCB.cameraSlot];
    for (uint k = 0u; k < 4u; ++k)
    {
        uint i = gl_WorkGroupID.x * 1024u + k * 256u + gl_LocalInvocationID.x;
        if (i >= pc.splatCount)
            return;
        GpuSplat s = load_splat(i, pc.splatsPerPage);
        vec3 rel = splat_position(s) - camera.position;
        vec4 clip = vec4(rel, 1.0) * camera.viewProjection;
        bool visible = clip.w > 0.0 && clip.z >= 0.0 && clip.z <= clip.w &&
                       all(lessThanEqual(abs(clip.xy), vec2(kGuardBand * clip.w))) &&
                       splat_opacity(s) >= 1.0 / 255.0;
        distances[i] = visible ? floatBitsToUint(dot(rel, rel)) : 0xFFFFFFFFu;
        indices[i] = i;
        if (visible)
            atomicAdd(drawArguments[0], 6u);
    }
}
