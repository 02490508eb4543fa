#version 460
// Fast path tracer: both argument buffers hold four empty dispatches
// (0 groups x 1 x 1).
layout(local_size_x = 12) in;

layout(set = 0, binding = 0, std430) buffer _IndirectDispatchArgs0RW { uint args0[]; };
layout(set = 0, binding = 1, std430) buffer _IndirectDispatchArgs1RW { uint args1[]; };

void main()
{
    uint i = gl_LocalInvocationID.x;
    uint value = i % 3u == 0u ? 0u : 1u;
    args0[i] = value;
    args1[i] = value;
}
