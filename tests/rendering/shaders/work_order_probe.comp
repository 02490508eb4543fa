#version 460
// Evaluates work_order_item for groups 0 to count - 1 of n items taken in runs
// of `run`, one per invocation.
layout(local_size_x = 64) in;

#include "../../../shaders/include/work_order.glsl"

layout(set = 0, binding = 0, std430) writeonly buffer _ResultBufferRW
{
    uint results[];
};
layout(push_constant) uniform PushConstants
{
    uint count;
    uint n;
    uint run;
} pc;

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i < pc.count)
        results[i] = work_order_item(i, pc.n, pc.run);
}
