#version 460
// The push-constant colour into target 0 and its complement into target 1.
layout(location = 0) out vec4 outColor0;
layout(location = 1) out vec4 outColor1;

layout(push_constant) uniform PushConstants
{
    vec4 color;
    float instanceOffset;
} pc;

void main()
{
    outColor0 = pc.color;
    outColor1 = vec4(1.0 - pc.color.rgb, pc.color.a);
}
