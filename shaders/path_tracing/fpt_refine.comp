#version 460
// Fast path tracer, between iterations: one group per tile of the list just
// shaded. A tile still needs samples when its signal is noisy: the mean
// luminance difference between neighbouring geometry pixels exceeds 1% of
// their mean luminance. Such tiles go into the other list and the next
// iteration's dispatch record of the other argument buffer counts them; a
// black tile, or one without geometry, is done.
#extension GL_EXT_samplerless_texture_functions : require

#include "include/path_tracing_frame.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform Push
{
    uint iteration;
    uint readListFirst;
    uint tilesX;
    uint samplesPerIteration;
    uint writeListFirst;
    uint sampleCount;
} pc;

layout(set = 0, binding = 24) uniform texture2D _SignalBuffer;
layout(set = 0, binding = 25) uniform texture2D _DepthTexture;
layout(set = 0, binding = 26, std430) buffer _TileBuffeRW { uint tileList[]; };
layout(set = 0, binding = 27, std430) buffer _IndirectDispatchArgsRW { uint dispatchArgs[]; };

shared float sumLuminance[64];
shared float sumDifference[64];
shared uint pixelCount[64];

float luminance(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

void main()
{
    uint tile = tileList[pc.readListFirst + gl_WorkGroupID.x];
    uvec2 origin = uvec2(tile & 0xFFFFu, tile >> 16u) * 8u;
    uvec2 local = gl_LocalInvocationID.xy;
    ivec2 pixel = ivec2(origin + local);
    GpuCamera camera = pt_camera();
    uvec2 size = min(uvec2(camera.resolution & 0xFFFFu, camera.resolution >> 16u), uvec2(textureSize(_DepthTexture, 0)));
    uint i = gl_LocalInvocationIndex;
    sumLuminance[i] = 0.0;
    sumDifference[i] = 0.0;
    pixelCount[i] = 0u;
    if (all(lessThan(uvec2(pixel), size)) && depth_is_surface(texelFetch(_DepthTexture, pixel, 0).r))
    {
        float l = luminance(texelFetch(_SignalBuffer, pixel, 0).rgb);
        sumLuminance[i] = l;
        pixelCount[i] = 1u;
        // Right and lower neighbours inside the tile.
        float difference = 0.0;
        for (int k = 0; k < 2; ++k)
        {
            ivec2 n = pixel + (k == 0 ? ivec2(1, 0) : ivec2(0, 1));
            uvec2 nl = local + (k == 0 ? uvec2(1u, 0u) : uvec2(0u, 1u));
            if (nl.x < 8u && nl.y < 8u && all(lessThan(uvec2(n), size)) &&
                depth_is_surface(texelFetch(_DepthTexture, n, 0).r))
                difference += abs(luminance(texelFetch(_SignalBuffer, n, 0).rgb) - l);
        }
        sumDifference[i] = difference;
    }
    barrier();
    for (uint stride = 32u; stride > 0u; stride >>= 1u)
    {
        if (i < stride)
        {
            sumLuminance[i] += sumLuminance[i + stride];
            sumDifference[i] += sumDifference[i + stride];
            pixelCount[i] += pixelCount[i + stride];
        }
        barrier();
    }
    if (i == 0u && pixelCount[0] > 0u)
    {
        float meanLuminance = sumLuminance[0] / float(pixelCount[0]);
        float meanDifference = sumDifference[0] / float(pixelCount[0]);
        if (meanLuminance > 1e-4 && meanDifference > 0.01 * meanLuminance)
        {
            uint slot = atomicAdd(dispatchArgs[3u * (pc.iteration + 1u)], 1u);
            tileList[pc.writeListFirst + slot] = tile;
        }
    }
}
