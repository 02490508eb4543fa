#version 460
// values[i] = i * scale + bias + add, for i below count.
layout(local_size_x = 64) in;

layout(set = 0, binding = 0) uniform block_FillCB
{
    uint count;
    uint scale;
    uint bias;
    uint pad;
} _FillCB;

layout(set = 0, binding = 1, std430) buffer _OutputBufferRW
{
    uint values[];
};

layout(push_constant) uniform PushConstants
{
    uint add;
} pc;

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= _FillCB.count)
        return;
    values[i] = i * _FillCB.scale + _FillCB.bias + pc.add;
}
