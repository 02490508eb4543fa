#version 460
// Fast approximate anti-aliasing: the luma of the four diagonal neighbours
// gives the direction across an edge; two or four taps along it replace the
// pixel unless the wider blend leaves the local luma range.
layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;

#include "../include/frame_camera.glsl"

layout(set = 0, binding = 0) uniform block_GlobalCB { GlobalConstants _GlobalCB; };
layout(set = 0, binding = 1) uniform texture2D _ColorTexture;
layout(set = 0, binding = 2) uniform sampler _LinearSampler;

const float kReduceMin = 1.0 / 128.0;
const float kReduceMul = 1.0 / 8.0;
const float kSpanMax = 8.0;

float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

vec4 fetch(vec2 uv) { return textureLod(sampler2D(_ColorTexture, _LinearSampler), uv, 0.0); }

void main()
{
    vec2 texel = 1.0 / vec2(textureSize(sampler2D(_ColorTexture, _LinearSampler), 0));
    vec4 centre = fetch(inUv);
    float lumaNW = luma(fetch(inUv + vec2(-1.0, -1.0) * texel).rgb);
    float lumaNE = luma(fetch(inUv + vec2(1.0, -1.0) * texel).rgb);
    float lumaSW = luma(fetch(inUv + vec2(-1.0, 1.0) * texel).rgb);
    float lumaSE = luma(fetch(inUv + vec2(1.0, 1.0) * texel).rgb);
    float lumaM = luma(centre.rgb);
    float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));
    float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));

    vec2 dir = vec2(-((lumaNW + lumaNE) - (lumaSW + lumaSE)), (lumaNW + lumaSW) - (lumaNE + lumaSE));
    if (dot(dir, dir) == 0.0)
    {
        outColor = centre;
        return;
    }
    float reduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * 0.25 * kReduceMul, kReduceMin);
    float rcpDirMin = 1.0 / (min(abs(dir.x), abs(dir.y)) + reduce);
    dir = clamp(dir * rcpDirMin, vec2(-kSpanMax), vec2(kSpanMax)) * texel;

    vec3 a = 0.5 * (fetch(inUv + dir * (1.0 / 3.0 - 0.5)).rgb + fetch(inUv + dir * (2.0 / 3.0 - 0.5)).rgb);
    vec3 b = a * 0.5 + 0.25 * (fetch(inUv - dir * 0.5).rgb + fetch(inUv + dir * 0.5).rgb);
    float lumaB = luma(b);
    outColor = vec4((lumaB < lumaMin || lumaB > lumaMax) ? a : b, centre.a);
}
