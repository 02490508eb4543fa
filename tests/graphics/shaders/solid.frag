#version 460
layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;

layout(push_constant) uniform PushConstants
{
    vec4 color;
} pc;

void main()
{
    outColor = pc.color * vec4(inUv, 1.0, 1.0);
}
