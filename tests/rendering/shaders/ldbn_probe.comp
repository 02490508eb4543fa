#version 460
// Evaluates ldbn_sample for a list of queries (pixel x, pixel y, sample index,
// dimension), one per invocation.
layout(local_size_x = 64) in;

#define KIV_LDBN_SET 0
#define KIV_LDBN_BINDING 0
#include "../../../shaders/include/ldbn.glsl"

layout(set = 0, binding = 3, std430) readonly buffer _QueryBuffer
{
    uvec4 queries[];
};
layout(set = 0, binding = 4, std430) writeonly buffer _ResultBufferRW
{
    float results[];
};
layout(push_constant) uniform PushConstants
{
    uint count;
} pc;

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= pc.count)
        return;
    uvec4 q = queries[i];
    results[i] = ldbn_sample(q.xy, q.z, q.w);
}
