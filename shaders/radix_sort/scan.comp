#version 460
// Scan of one pass: one work group per digit turns that digit's per-partition
// counts into their exclusive prefix over the partitions, in place.
#define RADIX_SORT_WORKGROUP_SCAN
#include "radix_sort/common.glsl"

layout(local_size_x = 256) in;

layout(set = 0, binding = 0, std430) buffer b_passHist { uint passHist[]; };

void main()
{
    uint t = gl_LocalInvocationIndex;
    uint row = gl_WorkGroupID.x * pc.partitions;
    uint carry = 0u;
    for (uint block = 0u; block < pc.partitions; block += kGroupSize) {
        uint i = block + t;
        uint value = i < pc.partitions ? passHist[row + i] : 0u;
        uint total;
        uint prefix = workgroup_exclusive_scan(value, total);
        if (i < pc.partitions) passHist[row + i] = carry + prefix;
        carry += total;
    }
}
