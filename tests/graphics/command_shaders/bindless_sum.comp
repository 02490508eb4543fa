#version 460
// values[0] := the sum of word 0 of the first pc.count buffers of the array.
#extension GL_EXT_nonuniform_qualifier : require

layout(local_size_x = 1) in;

layout(set = 0, binding = 0, std430) readonly buffer _InputBuffers
{
    uint word;
} inputs[];

layout(set = 0, binding = 1, std430) buffer _OutputBufferRW
{
    uint values[];
};

layout(push_constant) uniform PushConstants
{
    uint count;
} pc;

void main()
{
    uint sum = 0u;
    for (uint i = 0u; i < pc.count; ++i)
        sum += inputs[i].word;
    values[0] = sum;
}
