#version 460
// Importance-sampling table, second pass: the cumulative distribution of the
// 64 cells from their luminance sums, the sums themselves and the map's mean
// luminance; the rest of the table is cleared (layout in env_map.glsl).
#include "include/env_map.glsl"

layout(local_size_x = 64) in;

layout(set = 0, binding = 0, std430) buffer _CDFBufferRW
{
    uint cdfWords[];
};
layout(set = 0, binding = 1, std430) readonly buffer _CellTotalsBufferRW
{
    float cellTotals[];
};

shared float sums[64];
shared uint entries[64];

void main()
{
    uint index = gl_LocalInvocationID.x;
    float own = cellTotals[index];
    sums[index] = own;
    barrier();
    for (uint stride = 1u; stride < 64u; stride <<= 1u)
    {
        float add = index >= stride ? sums[index - stride] : 0.0;
        barrier();
        sums[index] += add;
        barrier();
    }
    float total = sums[63];
    float share = total > 0.0 ? sums[index] / total : float(index + 1u) / 64.0;
    uint value = min(index + 1u + uint(round(clamp(share, 0.0, 1.0) * float(65535u - 64u))), 65535u);
    entries[index] = index == 63u ? 65535u : value;
    barrier();

    if (index < 32u)
        cdfWords[ENV_CDF_CELL_CDF / 2u + index] = entries[2u * index] | (entries[2u * index + 1u] << 16u);
    cdfWords[ENV_CDF_CELL_SUMS / 2u + index] = floatBitsToUint(own);
    if (index == 0u)
        cdfWords[ENV_CDF_MEAN / 2u] = floatBitsToUint(total / float(ENV_CDF_GRID * ENV_CDF_GRID));
    for (uint word = ENV_CDF_MEAN / 2u + 1u + index; word < ENV_CDF_WORDS; word += 64u)
        cdfWords[word] = 0u;
}
