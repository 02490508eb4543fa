#version 460
// Fast approximate anti-aliasing: the luma of the four diagonal neighbours
// gives the direction across an edge; two or four taps along it replace the
// pixel unless the wider blend leaves the local luma range. The camera's image
// fills the top-left `region` pixels of the (pooled, possibly larger) source;
// every tap is clamped to it.
#extension GL_EXT_samplerless_texture_functions : require
layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;

#include "../include/frame_camera.glsl"
#include "../include/region_sample.glsl"

layout(set = 0, binding = 0) uniform block_GlobalCB { GlobalConstants _GlobalCB; };
layout(set = 0, binding = 1) uniform texture2D _ColorTexture;
layout(set = 0, binding = 2) uniform sampler _LinearSampler;

layout(push_constant) uniform PushConstants
{
    uvec2 region;  // the camera's image size in pixels
} pc;

const float kReduceMin = 1.0 / 128.0;
const float kReduceMul = 1.0 / 8.0;
const float kSpanMax = 8.0;

float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

vec2 gRegion;

// The source at a position in pixels (pixel centres at .5).
vec4 fetch(vec2 pixel) { return region_bilinear(_ColorTexture, pixel, gRegion); }

void main()
{
    gRegion = max(vec2(pc.region), vec2(1.0));
    vec2 p = gl_FragCoord.xy;
    vec4 centre = fetch(p);
    float lumaNW = luma(fetch(p + vec2(-1.0, -1.0)).rgb);
    float lumaNE = luma(fetch(p + vec2(1.0, -1.0)).rgb);
    float lumaSW = luma(fetch(p + vec2(-1.0, 1.0)).rgb);
    float lumaSE = luma(fetch(p + vec2(1.0, 1.0)).rgb);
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
    dir = clamp(dir * rcpDirMin, vec2(-kSpanMax), vec2(kSpanMax));

    vec3 a = 0.5 * (fetch(p + dir * (1.0 / 3.0 - 0.5)).rgb + fetch(p + dir * (2.0 / 3.0 - 0.5)).rgb);
    vec3 b = a * 0.5 + 0.25 * (fetch(p - dir * 0.5).rgb + fetch(p + dir * 0.5).rgb);
    float lumaB = luma(b);
    outColor = vec4((lumaB < lumaMin || lumaB > lumaMax) ? a : b, centre.a);
}
