#version 460
// Clip-space positions fetched from a storage buffer; each instance moves right
// by pc.instanceOffset.
layout(set = 0, binding = 0, std430) readonly buffer _VertexBuffer
{
    vec4 positions[];
};

layout(push_constant) uniform PushConstants
{
    vec4 color;
    float instanceOffset;
} pc;

void main()
{
    vec4 p = positions[gl_VertexIndex];
    p.x += pc.instanceOffset * float(gl_InstanceIndex);
    gl_Position = p;
}
