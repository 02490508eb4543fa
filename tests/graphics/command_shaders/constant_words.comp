#version 460
// values[i] := word i of a 48-byte constant block, for i below 12.
layout(local_size_x = 12) in;

layout(set = 0, binding = 0) uniform block_WordsCB
{
    uvec4 words[3];
} _WordsCB;

layout(set = 0, binding = 1, std430) buffer _OutputBufferRW
{
    uint values[];
};

void main()
{
    uint i = gl_LocalInvocationID.x;
    values[i] = _WordsCB.words[i / 4u][i % 4u];
}
