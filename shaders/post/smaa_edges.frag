#version 460
// Morphological anti-aliasing, step 1: luma edges against the left and top
// neighbours. Pixels without an edge are discarded, so only edge pixels mark
// the stencil (the weight step runs only there). The camera's image fills the
// top-left corner of the (pooled, possibly larger) colour texture: reads stay
// inside it.
layout(location = 0) in vec2 inUv;
layout(location = 0) out vec2 outEdges;

#include "../include/frame_camera.glsl"

layout(set = 0, binding = 0) uniform block_GlobalCB { GlobalConstants _GlobalCB; };
layout(set = 0, binding = 1, std430, row_major) readonly buffer _CameraBuffer { GpuCamera cameras[]; };
layout(set = 0, binding = 2) uniform texture2D _ColorTexture;
layout(set = 0, binding = 3) uniform sampler _PointSampler;

const float kThreshold = 0.1;

float luma_at(ivec2 p)
{
    ivec2 size = min(ivec2(camera_resolution(cameras[_GlobalCB.cameraSlot])),
                     textureSize(sampler2D(_ColorTexture, _PointSampler), 0));
    p = clamp(p, ivec2(0), max(size - 1, ivec2(0)));
    return dot(texelFetch(sampler2D(_ColorTexture, _PointSampler), p, 0).rgb, vec3(0.2126, 0.7152, 0.0722));
}

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    float l = luma_at(p);
    vec2 edges = step(vec2(kThreshold), abs(vec2(l) - vec2(luma_at(p - ivec2(1, 0)), luma_at(p - ivec2(0, 1)))));
    if (p.x == 0) edges.x = 0.0;
    if (p.y == 0) edges.y = 0.0;
    if (edges.x + edges.y == 0.0) discard;
    outEdges = edges;
}
