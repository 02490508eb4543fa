#version 460
// Interop, rigid poses: slot k of the shared arrays moves the entity the
// indirection table names for it, and the entities that follow that slot (a
// robot link's further visuals), each at its own pose relative to the slot's
// entity. An entity keeps its scale; its matrix, the inverse and the 3 x 4
// transform of its top-level instance are rewritten. Unresolved slots, slots
// past any of the buffers and unusable poses (not finite, zero rotation)
// change nothing.
#include "include/scene_geometry.glsl"
#include "include/pose_math.glsl"

layout(local_size_x = 32) in;

layout(push_constant) uniform Push { uint rigidCount; uint followerCount; } pc;

// An entity moved with slot `slot`: at `position` (xyz) in the frame of the
// slot's pose, turned by `rotation` after it.
struct RigidFollower {
    uint entity;
    uint slot;
    uint unused0;
    uint unused1;
    vec4 position;
    vec4 rotation;
};

layout(std430, set = 0, binding = 0) readonly buffer _IndirectionBuffer { uint slotToInstance[]; };
layout(std430, set = 0, binding = 1) readonly buffer _RigidPositionBuffer { float positions[]; };
layout(std430, set = 0, binding = 2) readonly buffer _RigidRotationBuffer { vec4 rotations[]; };
// 64 bytes per instance: the row-major 3 x 4 transform in words 0-11.
layout(std430, set = 0, binding = 3) buffer _RTInstanceDataRW { uint rtInstances[]; };
layout(std430, set = 0, binding = 4) buffer _EntityBufferRW { GpuEntity entities[]; };
layout(std430, set = 0, binding = 5) readonly buffer _RigidFollowerBuffer { RigidFollower followers[]; };

const uint kInstanceWords = 16u;

// Hamilton product and rotation of quaternions (x, y, z, w), as the CPU's.
vec4 quaternion_product(vec4 a, vec4 b)
{
    return vec4(a.w * b.xyz + b.w * a.xyz + cross(a.xyz, b.xyz), a.w * b.w - dot(a.xyz, b.xyz));
}

vec3 quaternion_rotated(vec4 q, vec3 v)
{
    vec3 t = 2.0 * cross(q.xyz, v);
    return v + q.w * t + cross(q.xyz, t);
}

void write_pose(uint e, vec3 t, vec4 q)
{
    vec3 s = entities[e].scale;
    vec3 r0, r1, r2;
    quaternion_rows(q, r0, r1, r2);
    // CPU rows (row vectors): rotation rows scaled, translation last.
    mat4 m = mat4(vec4(r0 * s.x, 0.0), vec4(r1 * s.y, 0.0), vec4(r2 * s.z, 0.0), vec4(t, 1.0));
    entities[e].objectToWorld = m;
    entities[e].worldToObject = inverse_or_zero(m);

    // Instance row r, column c is CPU row c, element r.
    uint base = e * kInstanceWords;
    for (uint r = 0u; r < 3u; ++r)
        for (uint c = 0u; c < 4u; ++c) rtInstances[base + r * 4u + c] = floatBitsToUint(m[c][r]);
}

void main()
{
    uint slots = min(pc.rigidCount, uint(slotToInstance.length()));
    slots = min(slots, uint(positions.length()) / 3u);
    slots = min(slots, uint(rotations.length()));
    uint followerCount = min(pc.followerCount, uint(followers.length()));
    uint entityCount = min(uint(entities.length()), uint(rtInstances.length()) / kInstanceWords);
    uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
    for (uint k = gl_GlobalInvocationID.x; k < slots + followerCount; k += stride) {
        uint slot = k;
        uint e;
        if (k < slots) {
            e = slotToInstance[k];
        } else {
            slot = followers[k - slots].slot;
            e = followers[k - slots].entity;
            // A follower of a slot past the shared arrays, or of one that
            // moves nothing, stays.
            if (slot >= slots || slotToInstance[slot] >= entityCount) continue;
        }
        if (e >= entityCount) continue;  // unresolved (0xFFFFFFFF) or not an entity of this scene
        vec3 t = vec3(positions[3u * slot], positions[3u * slot + 1u], positions[3u * slot + 2u]);
        vec4 q = rotations[slot];
        if (!usable_pose(t, q)) continue;
        if (k >= slots) {
            q = normalize(q);
            RigidFollower f = followers[k - slots];
            t += quaternion_rotated(q, f.position.xyz);
            q = quaternion_product(q, f.rotation);
            if (!usable_pose(t, q)) continue;
        }
        write_pose(e, t, q);
    }
}
