#version 460
// Scene picking by pixel: the first opaque hit along the camera ray through
// the centre of pixel (x, y), from the near plane to the far plane. Camera
// index -1 is the main camera (the last slot of "_CameraBuffer"). An unknown
// camera, a pixel outside the camera's resolution or a camera whose
// view-projection cannot be inverted hits nothing.
#extension GL_EXT_ray_query : require
#include "include/pose_math.glsl"
#include "include/scene_camera_record.glsl"

layout(local_size_x = 1) in;

layout(push_constant) uniform Push {
    int cameraIndex;
    uint x;
    uint y;
} pc;

layout(std430, set = 0, binding = 0) readonly buffer _CameraBuffer { GpuCamera cameras[]; };
layout(set = 0, binding = 1) uniform accelerationStructureEXT _SceneRTAS;
layout(std430, set = 0, binding = 2) buffer _RayCastResBufferRW {
    vec3 hitPosition;
    uint hitInstance;  // 0xFFFFFFFF: no hit
};

const float kFloatMax = 3.402823466e38;

void main()
{
    hitPosition = vec3(kFloatMax);
    hitInstance = 0xFFFFFFFFu;
    uint slots = uint(cameras.length());
    if (slots == 0u) return;
    uint slot = pc.cameraIndex == -1 ? slots - 1u : uint(pc.cameraIndex);
    if (pc.cameraIndex < -1 || slot >= slots) return;
    GpuCamera c = cameras[slot];
    uvec2 size = uvec2(c.resolution & 0xFFFFu, c.resolution >> 16u);
    if (pc.x >= size.x || pc.y >= size.y) return;

    vec2 uv = (vec2(pc.x, pc.y) + 0.5) / vec2(size);
    vec2 ndc = vec2(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y);
    vec4 nearPoint = c.inverseViewProjection * vec4(ndc, 0.0, 1.0);
    vec4 farPoint = c.inverseViewProjection * vec4(ndc, 1.0, 1.0);
    if (nearPoint.w == 0.0 || farPoint.w == 0.0) return;
    vec3 origin = c.position + nearPoint.xyz / nearPoint.w;
    vec3 along = farPoint.xyz / farPoint.w - nearPoint.xyz / nearPoint.w;
    float len = length(along);
    if (!finite3(origin) || !finite3(along) || !(len > 0.0) || isinf(len)) return;
    vec3 direction = along / len;

    rayQueryEXT q;
    rayQueryInitializeEXT(q, _SceneRTAS, gl_RayFlagsOpaqueEXT, 0xFF, origin, 0.0, direction, len);
    while (rayQueryProceedEXT(q)) {}
    if (rayQueryGetIntersectionTypeEXT(q, true) == gl_RayQueryCommittedIntersectionTriangleEXT) {
        hitPosition = origin + direction * rayQueryGetIntersectionTEXT(q, true);
        hitInstance = uint(rayQueryGetIntersectionInstanceIdEXT(q, true));
    }
}
