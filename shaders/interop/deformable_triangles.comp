#version 460
// Interop, deformable triangles: the triangles of one deformable object, from
// its range of the shared index array, into its entity's meshlet slots.
// Triangle t goes to slot t mod 64 of the entity's meshlet t / 64, its
// indices (counted from the object's first vertex) made global. A triangle
// past the active count, past the caller's count or the buffer, with an index
// past the object's vertices, or with a corner whose position the caller gave
// as not finite (NaN or infinite) becomes degenerate (all three indices the
// object's first vertex, which the vertices program keeps finite): it is left
// out of the frame, its acceleration structure and the normals around it for
// as long as that corner is not finite.
// With enterFaces 1 (the connectivity was just cleared), every triangle the
// caller gives, with distinct indices inside the object's vertices, is also
// entered into the connectivity at its three vertices (add_face), whether its
// corners are finite this frame or not: the connectivity follows the caller's
// topology, so a triangle left out of one frame counts in its neighbours'
// normals again once it is back (the deformation step gives a degenerate slot
// no weight). With enterFaces 2 (the arrangement has handed out the overflow
// ranges) the same triangles are entered into the ranges of vertices of more
// than 8 (spill_face), and nothing else is written.
// Nothing is written past the entity's own meshlets, nor for an entity that is
// not a dynamic mesh.
#include "include/pose_math.glsl"
#include "include/scene_geometry.glsl"

layout(local_size_x = 64) in;

layout(push_constant) uniform Push {
    uint objectCount;
    uint vertexCount;
    uint triangleCount;  // triangles in the shared array
    uint entity;
    uint vertexOffset;
    uint objectVertices;
    uint triangleOffset;  // the object's first triangle in the shared array
    uint objectTriangles;
    uint activeTriangles;
    uint enterFaces;
} pc;

layout(std430, set = 0, binding = 0) readonly buffer _EntityBuffer { GpuEntity entities[]; };
layout(std430, set = 0, binding = 1) readonly buffer _InstanceBuffer { GpuInstance instances[]; };
layout(std430, set = 0, binding = 2) readonly buffer _DeformableIndexBuffer { uint triangleIndices[]; };
layout(std430, set = 0, binding = 3) buffer _MeshletBufferRW { uint meshletIndices[]; };
layout(std430, set = 0, binding = 4) readonly buffer _DeformablePositionBuffer { float positions[]; };
layout(std430, set = 0, binding = 5) buffer _FaceCounterBufferRW { uint faceCounter[]; };
layout(std430, set = 0, binding = 6) buffer _ConnectivityBufferRW { uint connectivity[]; };
layout(std430, set = 0, binding = 7) buffer _ConnectivityOverflowBufferRW { uint overflowFaces[]; };

#include "include/connectivity.glsl"

// Whether the position the caller gives this frame for the object's vertex i
// is finite; a vertex it gives none for keeps its last, finite one.
bool finite_corner(uint i)
{
    uint offset = min(pc.vertexOffset, pc.vertexCount);
    if (i >= pc.vertexCount - offset) return true;
    uint src = offset + i;
    if (src >= uint(positions.length()) / 3u) return true;
    return finite3(vec3(positions[3u * src], positions[3u * src + 1u], positions[3u * src + 2u]));
}

void main()
{
    if (pc.entity >= uint(entities.length()) || (pc.enterFaces == 2u && !faces_spilled())) return;
    GpuEntity e = entities[pc.entity];
    if (e.dynamicMesh == 0u) return;

    uint instanceCount = uint(instances.length());
    if (e.firstInstance >= instanceCount) return;
    uint meshletCount = min(e.meshletCount, instanceCount - e.firstInstance);
    uint slots = meshletCount >= (0xFFFFFFFFu / kMeshletTriangles) ? 0xFFFFFFFFu : meshletCount * kMeshletTriangles;
    uint count = min(min(pc.objectTriangles, e.triangleCount), slots);

    uint first = e.firstVertexBlock * kVertexBlock;
    uint vertices = min(min(pc.objectVertices, e.vertexCount), min(e.vertexBlockCount, 0x1FFFFFFu) * kVertexBlock);
    uint offset = min(pc.triangleOffset, pc.triangleCount);
    uint supplied = min(pc.triangleCount - offset, pc.activeTriangles);
    uint entries = uint(triangleIndices.length()) / 3u;
    uint meshletLimit = uint(meshletIndices.length()) / kMeshletIndices;

    uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
    if (pc.enterFaces == 2u) {
        for (uint t = gl_GlobalInvocationID.x; t < min(count, supplied); t += stride) {
            if (offset + t >= entries) break;
            uint src = 3u * (offset + t);
            uvec3 local = uvec3(triangleIndices[src], triangleIndices[src + 1u], triangleIndices[src + 2u]);
            if (any(greaterThanEqual(local, uvec3(vertices))) || local.x == local.y || local.y == local.z ||
                local.x == local.z)
                continue;
            uint face = (e.firstInstance + t / kMeshletTriangles) * kMeshletTriangles + t % kMeshletTriangles;
            spill_face(local.x + first, face);
            spill_face(local.y + first, face);
            spill_face(local.z + first, face);
        }
        return;
    }
    for (uint t = gl_GlobalInvocationID.x; t < count; t += stride) {
        uint meshlet = instances[e.firstInstance + t / kMeshletTriangles].meshlet;
        if (meshlet >= meshletLimit) continue;
        uvec3 local = uvec3(0u);
        bool inside = false;
        if (t < supplied && offset + t < entries) {
            uint src = 3u * (offset + t);
            local = uvec3(triangleIndices[src], triangleIndices[src + 1u], triangleIndices[src + 2u]);
            inside = all(lessThan(local, uvec3(vertices)));
        }
        if (pc.enterFaces != 0u && inside && local.x != local.y && local.y != local.z && local.x != local.z) {
            uint face = (e.firstInstance + t / kMeshletTriangles) * kMeshletTriangles + t % kMeshletTriangles;
            add_face(local.x + first, face);
            add_face(local.y + first, face);
            add_face(local.z + first, face);
        }
        bool usable = inside && finite_corner(local.x) && finite_corner(local.y) && finite_corner(local.z);
        uvec3 global = usable ? local + uvec3(first) : uvec3(first);
        uint dst = meshlet * kMeshletIndices + (t % kMeshletTriangles) * 3u;
        meshletIndices[dst + 0u] = global.x;
        meshletIndices[dst + 1u] = global.y;
        meshletIndices[dst + 2u] = global.z;
    }
}
