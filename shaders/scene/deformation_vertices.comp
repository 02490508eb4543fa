#version 460
// Deformation, step 4: per vertex of every scheduled 128-vertex block, the
// normal and tangent again from the triangles around it (the sums of their
// area-weighted face normals and tangents, the tangent made orthogonal to
// the normal). A vertex that no triangle uses is left as it is. One group
// per scheduled block, one thread per vertex.
#include "include/scene_geometry.glsl"

layout(local_size_x = 128) in;

layout(std430, set = 0, binding = 0) readonly buffer _ScheduleBuffer { uint schedule[]; };
layout(std430, set = 0, binding = 1) readonly buffer _DeformationBuffer { float deformation[]; };
layout(std430, set = 0, binding = 2) readonly buffer _ConnectivityBuffer { uint connectivity[]; };
layout(std430, set = 0, binding = 3) buffer _VertexBufferRW { float vertexData[]; };

void main()
{
    uint v = schedule[gl_WorkGroupID.x] * kVertexBlock + gl_LocalInvocationID.x;
    if ((v + 1u) * kVertexWords > uint(vertexData.length()) ||
        (v + 1u) * kConnectivityFaces > uint(connectivity.length()))
        return;

    vec3 normal = vec3(0.0);
    vec3 tangent = vec3(0.0);
    uint faces = 0u;
    for (uint i = 0u; i < kConnectivityFaces; ++i) {
        uint face = connectivity[v * kConnectivityFaces + i];
        if (face == kNoFace) break;
        uint b = face * kDeformationWords;
        if (b + kDeformationWords > uint(deformation.length())) continue;
        normal += vec3(deformation[b], deformation[b + 1u], deformation[b + 2u]);
        tangent += vec3(deformation[b + 4u], deformation[b + 5u], deformation[b + 6u]);
        ++faces;
    }
    if (faces == 0u) return;
    float len = length(normal);
    if (len <= 0.0) return;
    normal /= len;
    tangent -= normal * dot(normal, tangent);
    float tlen = length(tangent);
    if (tlen > 1e-12) {
        tangent /= tlen;
    } else {
        // No usable uvs: any unit vector orthogonal to the normal.
        vec3 axis = abs(normal.x) < 0.9 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0);
        tangent = normalize(cross(axis, normal));
    }
    uint b = v * kVertexWords;
    vertexData[b + kVertexNormal + 0u] = normal.x;
    vertexData[b + kVertexNormal + 1u] = normal.y;
    vertexData[b + kVertexNormal + 2u] = normal.z;
    vertexData[b + kVertexTangent + 0u] = tangent.x;
    vertexData[b + kVertexTangent + 1u] = tangent.y;
    vertexData[b + kVertexTangent + 2u] = tangent.z;
}
