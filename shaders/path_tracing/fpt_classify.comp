#version 460
// Fast path tracer: one group per 8 x 8 tile; a tile that shows geometry in
// any pixel (any sample) is appended to the first tile list, and the first
// dispatch record counts it. Tile entry: x in bits 0-15, y in bits 16-31.
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_EXT_ray_query : require

#include "include/path_tracing_frame.glsl"
#include "path_tracing/fpt_common.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform Push { uint sampleCount; } pc;

layout(set = 0, binding = 25, std430) buffer _IndirectDispatchArgsRW { uint dispatchArgs[]; };
layout(set = 0, binding = 26, std430) buffer _TileBufferRW { uint tileList[]; };

shared uint tileHasGeometry;

void main()
{
    if (gl_LocalInvocationIndex == 0u) tileHasGeometry = 0u;
    barrier();
    uvec2 size = fpt_resolution(pt_camera());
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (all(lessThan(uvec2(pixel), size)))
    {
        uint samples = clamp(pc.sampleCount, 1u, 8u);
        for (uint s = 0u; s < samples; ++s)
            if (fpt_visibility(pixel, s) != PT_NO_VISIBILITY) tileHasGeometry = 1u;
    }
    barrier();
    if (gl_LocalInvocationIndex == 0u && tileHasGeometry != 0u)
    {
        uint slot = atomicAdd(dispatchArgs[0], 1u);
        tileList[slot] = gl_WorkGroupID.x | (gl_WorkGroupID.y << 16u);
    }
}
