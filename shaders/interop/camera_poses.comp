#version 460
// Interop, camera poses: entry c of the shared arrays becomes the position and
// rotation of scene camera c, and its view, view-projection and inverse are
// rebuilt from the packed rotation as the CPU builds them (the projection is
// kept). The main camera's slot (the last) is never written; entries past
// either shared buffer and unusable poses leave their camera as it is.
#include "include/pose_math.glsl"
#include "include/scene_camera_record.glsl"

layout(local_size_x = 32) in;

layout(push_constant) uniform Push { uint cameraCount; } pc;

layout(std430, set = 0, binding = 0) readonly buffer _CameraPositionBuffer { float positions[]; };
layout(std430, set = 0, binding = 1) readonly buffer _CameraRotationBuffer { vec4 rotations[]; };
layout(std430, set = 0, binding = 2) buffer _CameraBufferRW { GpuCamera cameras[]; };

void main()
{
    uint slots = uint(cameras.length());
    uint count = min(pc.cameraCount, slots > 0u ? slots - 1u : 0u);
    count = min(count, uint(positions.length()) / 3u);
    count = min(count, uint(rotations.length()));
    uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
    for (uint c = gl_GlobalInvocationID.x; c < count; c += stride) {
        vec3 p = vec3(positions[3u * c], positions[3u * c + 1u], positions[3u * c + 2u]);
        vec4 q = rotations[c];
        if (!usable_pose(p, q)) continue;
        q = normalize(q);
        uint xy = packHalf2x16(q.xy);
        uint zw = packHalf2x16(q.zw);
        cameras[c].position = p;
        cameras[c].rotationXY = xy;
        cameras[c].rotationZW = zw;

        vec3 r0, r1, r2;
        quaternion_rows(vec4(unpackHalf2x16(xy), unpackHalf2x16(zw)), r0, r1, r2);
        mat4 view = mat4(vec4(r0, 0.0), vec4(r1, 0.0), vec4(r2, 0.0), vec4(0.0, 0.0, 0.0, 1.0));
        mat4 viewProjection = cameras[c].projection * view;  // the CPU's view x projection
        cameras[c].view = view;
        cameras[c].viewProjection = viewProjection;
        cameras[c].inverseViewProjection = inverse_or_zero(viewProjection);
    }
}
