#version 460
layout(set = 0, binding = 0) uniform block_GlobalCB
{
    mat4 viewProjection;
    vec4 tint;
} _GlobalCB;

layout(set = 1, binding = 0) uniform texture2D _ColorTexture;
layout(set = 1, binding = 1) uniform sampler _PointSampler;

layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;

void main()
{
    outColor = texture(sampler2D(_ColorTexture, _PointSampler), inUv) * _GlobalCB.tint;
}
