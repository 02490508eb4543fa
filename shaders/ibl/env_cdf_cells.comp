#version 460
#extension GL_EXT_samplerless_texture_functions : require
// Importance-sampling table, first pass: one group per cell of 16 x 16 grid
// texels (8 x 8 groups; layout in env_map.glsl). Each thread takes the mean luminance of
// its grid texel's footprint in the chosen level of the radiance map; the
// group writes the cell's cumulative distribution and its luminance sum
// ("_CellTotalsBufferRW", one float per cell).
#include "include/env_map.glsl"

layout(local_size_x = 256) in;

layout(push_constant) uniform Constants
{
    int level; // the level of about 128 texels per side
} pc;

layout(set = 0, binding = 0) uniform texture2D _InputTexture;
layout(set = 0, binding = 1, std430) buffer _CDFBufferRW
{
    uint cdfWords[];
};
layout(set = 0, binding = 2, std430) buffer _CellTotalsBufferRW
{
    float cellTotals[];
};

shared float weights[256];
shared uint entries[256];

float luminance_of(vec4 radiance)
{
    float l = dot(radiance.rgb, vec3(0.2126, 0.7152, 0.0722));
    return (isnan(l) || isinf(l) || l < 0.0) ? 0.0 : l;
}

void main()
{
    uint cell = gl_WorkGroupID.y * 8u + gl_WorkGroupID.x;
    uint index = gl_LocalInvocationID.x;
    uvec2 grid = uvec2((cell % 8u) * ENV_CDF_CELL + index % ENV_CDF_CELL,
                       (cell / 8u) * ENV_CDF_CELL + index / ENV_CDF_CELL);

    int levels = textureQueryLevels(_InputTexture);
    int level = clamp(pc.level, 0, max(levels - 1, 0));
    uint side = uint(textureSize(_InputTexture, level).x);
    // The footprint [first, end) of the grid texel in that level; at least
    // one texel (a level smaller than the grid repeats its texels).
    uvec2 first = grid * side / ENV_CDF_GRID;
    uvec2 end = max((grid + 1u) * side / ENV_CDF_GRID, first + 1u);
    float sum = 0.0;
    for (uint y = first.y; y < end.y; ++y)
        for (uint x = first.x; x < end.x; ++x)
            sum += luminance_of(texelFetch(_InputTexture, ivec2(x, y), level));
    float weight = sum / float((end.x - first.x) * (end.y - first.y));
    weights[index] = isinf(weight) ? 65504.0 : weight;
    barrier();

    // Inclusive prefix sums of the weights, in place.
    for (uint stride = 1u; stride < 256u; stride <<= 1u)
    {
        float add = index >= stride ? weights[index - stride] : 0.0;
        barrier();
        weights[index] += add;
        barrier();
    }
    float total = weights[255];
    // One unit per texel, the rest in proportion to the luminance.
    float share = total > 0.0 ? weights[index] / total : float(index + 1u) / 256.0;
    uint value = min(index + 1u + uint(round(clamp(share, 0.0, 1.0) * float(65535u - 256u))), 65535u);
    entries[index] = index == 255u ? 65535u : value;
    barrier();

    if (index < 128u)
        cdfWords[cell * 128u + index] = entries[2u * index] | (entries[2u * index + 1u] << 16u);
    if (index == 0u)
        cellTotals[cell] = total;
}
