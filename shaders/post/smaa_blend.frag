#version 460
// Morphological anti-aliasing, step 3: each pixel mixes in its upper and left
// neighbours by its own weights, and its lower and right neighbours by theirs.
// The camera's image fills the top-left corner of the (pooled, possibly
// larger) textures: neighbours outside it are not read.
layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;

#include "../include/frame_camera.glsl"

layout(set = 0, binding = 0) uniform block_GlobalCB { GlobalConstants _GlobalCB; };
layout(set = 0, binding = 1, std430, row_major) readonly buffer _CameraBuffer { GpuCamera cameras[]; };
layout(set = 0, binding = 2) uniform texture2D _ColorTexture;
layout(set = 0, binding = 3) uniform texture2D _BlendTexture;
layout(set = 0, binding = 4) uniform sampler _LinearSampler;

ivec2 region_of(ivec2 textureSize)
{
    return min(ivec2(camera_resolution(cameras[_GlobalCB.cameraSlot])), textureSize);
}
vec4 color_at(ivec2 p)
{
    ivec2 size = region_of(textureSize(sampler2D(_ColorTexture, _LinearSampler), 0));
    return texelFetch(sampler2D(_ColorTexture, _LinearSampler), clamp(p, ivec2(0), max(size - 1, ivec2(0))), 0);
}
vec4 weights_at(ivec2 p)
{
    ivec2 size = region_of(textureSize(sampler2D(_BlendTexture, _LinearSampler), 0));
    if (any(greaterThanEqual(p, size))) return vec4(0.0);
    return texelFetch(sampler2D(_BlendTexture, _LinearSampler), p, 0);
}

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 own = weights_at(p);
    float up = own.x, left = own.z;
    float down = weights_at(p + ivec2(0, 1)).x;
    float right = weights_at(p + ivec2(1, 0)).z;
    float total = up + left + down + right;
    vec4 c = color_at(p);
    if (total <= 0.0)
    {
        outColor = c;
        return;
    }
    vec4 mixed = up * color_at(p - ivec2(0, 1)) + left * color_at(p - ivec2(1, 0)) +
                 down * color_at(p + ivec2(0, 1)) + right * color_at(p + ivec2(1, 0));
    float keep = max(1.0 - total, 0.0);
    outColor = (keep * c + mixed) / (keep + total);
}
