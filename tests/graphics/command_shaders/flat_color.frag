#version 460
layout(location = 0) out vec4 outColor;

layout(push_constant) uniform PushConstants
{
    vec4 color;
    float instanceOffset;
} pc;

void main()
{
    outColor = pc.color;
}
