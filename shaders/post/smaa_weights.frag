#version 460
// Morphological anti-aliasing, step 2 (edge pixels only): the length of the
// edge run through the pixel, searched in the edge texture in both
// directions, picks the blend weight of the pixel across the edge from the
// area table (texel (left distance, right distance), red channel). The search
// table scales the distance reached by one search step (its red channel at
// the origin). Searches stop at the edge of the camera's image, the top-left
// corner of the (pooled, possibly larger) edge texture.
layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outWeights;

#include "../include/frame_camera.glsl"

layout(set = 0, binding = 0) uniform block_GlobalCB { GlobalConstants _GlobalCB; };
layout(set = 0, binding = 1, std430, row_major) readonly buffer _CameraBuffer { GpuCamera cameras[]; };
layout(set = 0, binding = 2) uniform texture2D _EdgeTexture;
layout(set = 0, binding = 3) uniform texture2D _AreaTexture;
layout(set = 0, binding = 4) uniform texture2D _SearchTexture;
layout(set = 0, binding = 5) uniform sampler _LinearSampler;

const int kMaxSearch = 8;

vec2 edges_at(ivec2 p)
{
    ivec2 size = min(ivec2(camera_resolution(cameras[_GlobalCB.cameraSlot])),
                     textureSize(sampler2D(_EdgeTexture, _LinearSampler), 0));
    if (any(lessThan(p, ivec2(0))) || any(greaterThanEqual(p, size))) return vec2(0.0);
    return texelFetch(sampler2D(_EdgeTexture, _LinearSampler), p, 0).rg;
}

// Steps along dir while the edge component stays set.
int run(ivec2 p, ivec2 dir, int component)
{
    int n = 0;
    for (int i = 1; i <= kMaxSearch; ++i)
    {
        if (edges_at(p + dir * i)[component] < 0.5) break;
        n = i;
    }
    return n;
}

float area(int a, int b)
{
    ivec2 size = textureSize(sampler2D(_AreaTexture, _LinearSampler), 0);
    ivec2 t = clamp(ivec2(a, b), ivec2(0), size - 1);
    return texelFetch(sampler2D(_AreaTexture, _LinearSampler), t, 0).r;
}

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec2 e = edges_at(p);
    float searchScale = texelFetch(sampler2D(_SearchTexture, _LinearSampler), ivec2(0), 0).r;
    vec4 weights = vec4(0.0);
    // Top edge: a horizontal run; blend with the pixel above.
    if (e.y > 0.5)
    {
        int l = int(float(run(p, ivec2(-1, 0), 1)) * searchScale + 0.5);
        int r = int(float(run(p, ivec2(1, 0), 1)) * searchScale + 0.5);
        weights.x = area(l, r);
    }
    // Left edge: a vertical run; blend with the pixel to the left.
    if (e.x > 0.5)
    {
        int u = int(float(run(p, ivec2(0, -1), 0)) * searchScale + 0.5);
        int d = int(float(run(p, ivec2(0, 1), 0)) * searchScale + 0.5);
        weights.z = area(u, d);
    }
    outWeights = weights;
}
