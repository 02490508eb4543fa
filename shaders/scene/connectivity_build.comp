#version 460
// Connectivity, step 2: enters every triangle of one entity's meshlets at its
// three vertices: counted and kept in the records (pass 0), or into the
// overflow ranges of vertices of more than 8 faces (pass 1, after the
// arrangement has handed the ranges out). One group per meshlet (instance
// firstInstance + group), one thread per triangle slot. Degenerate triangles
// (empty slots) are left out.
#include "include/scene_geometry.glsl"

layout(local_size_x = 64) in;

layout(push_constant) uniform Push { uint firstInstance; uint pass; } pc;

layout(std430, set = 0, binding = 0) buffer _FaceCounterBufferRW { uint faceCounter[]; };
layout(std430, set = 0, binding = 1) readonly buffer _MeshletBuffer { uint meshletIndices[]; };
layout(std430, set = 0, binding = 2) readonly buffer _InstanceBuffer { GpuInstance instances[]; };
layout(std430, set = 0, binding = 3) buffer _ConnectivityBufferRW { uint connectivity[]; };
layout(std430, set = 0, binding = 4) buffer _ConnectivityOverflowBufferRW { uint overflowFaces[]; };

#include "include/connectivity.glsl"

void main()
{
    uint instance = pc.firstInstance + gl_WorkGroupID.x;
    if (instance >= instances.length() || (pc.pass == 1u && !faces_spilled())) return;
    uint slot = gl_LocalInvocationID.x;
    uint base = instances[instance].meshlet * kMeshletIndices + slot * 3u;
    if (base + 2u >= meshletIndices.length()) return;
    uint i0 = meshletIndices[base];
    uint i1 = meshletIndices[base + 1u];
    uint i2 = meshletIndices[base + 2u];
    if (i0 == i1 || i1 == i2 || i0 == i2) return;
    uint face = instance * kMeshletTriangles + slot;
    if (pc.pass == 0u) {
        add_face(i0, face);
        add_face(i1, face);
        add_face(i2, face);
    } else {
        spill_face(i0, face);
        spill_face(i1, face);
        spill_face(i2, face);
    }
}
