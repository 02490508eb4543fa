#version 460
// Deformation, step 4: per vertex of every scheduled 128-vertex block, the
// normal and tangent again from the triangles around it: the sum of their
// area-weighted face normals, and one sum of their area-weighted tangents
// for each side of their uv layouts, each made orthogonal to the normal. A
// vertex with triangles of both sides (on a mirror seam) keeps the pair
// (vertex_tangent), any other the sum of both. A
// vertex that no triangle uses is left as it is. One group per scheduled
// block, one thread per vertex.
#include "include/scene_geometry.glsl"

layout(local_size_x = 128) in;

layout(std430, set = 0, binding = 0) readonly buffer _ScheduleBuffer { uint schedule[]; };
layout(std430, set = 0, binding = 1) readonly buffer _DeformationBuffer { float deformation[]; };
layout(std430, set = 0, binding = 2) readonly buffer _ConnectivityBuffer { uint connectivity[]; };
layout(std430, set = 0, binding = 3) buffer _VertexBufferRW { uint vertexWords[]; };
layout(std430, set = 0, binding = 4) readonly buffer _ConnectivityOverflowBuffer { uint overflowFaces[]; };

// The unit tangent of one side from its sum, orthogonal to the unit normal;
// where the sum gives none, any unit vector orthogonal to the normal.
vec3 side_tangent(vec3 sum, vec3 normal)
{
    vec3 tangent = sum - normal * dot(normal, sum);
    float tlen = length(tangent);
    if (tlen > 1e-12)
        return tangent / tlen;
    vec3 axis = abs(normal.x) < 0.9 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0);
    return normalize(cross(axis, normal));
}

void main()
{
    uint v = schedule[gl_WorkGroupID.x] * kVertexBlock + gl_LocalInvocationID.x;
    if ((v + 1u) * kVertexWords > uint(vertexWords.length()) ||
        (v + 1u) * kConnectivityFaces > uint(connectivity.length()))
        return;

    vec3 normal = vec3(0.0);
    vec3 unmirrored = vec3(0.0);
    vec3 mirrored = vec3(0.0);
    bool unmirroredSide = false;
    bool mirroredSide = false;
    uint faces = 0u;
    // The faces in the record, or in the vertex's range of the overflow list.
    uint r = v * kConnectivityFaces;
    bool spilled = connectivity[r] == kSpilledFaces;
    uint first = spilled ? 1u + connectivity[r + 1u] : r;
    uint count = spilled ? connectivity[r + 2u] : kConnectivityFaces;
    if (spilled && (first > uint(overflowFaces.length()) || count > uint(overflowFaces.length()) - first)) count = 0u;
    for (uint i = 0u; i < count; ++i) {
        uint face = spilled ? overflowFaces[first + i] : connectivity[first + i];
        if (face == kNoFace) break;
        uint b = face * kDeformationWords;
        if (b + kDeformationWords > uint(deformation.length())) continue;
        normal += vec3(deformation[b], deformation[b + 1u], deformation[b + 2u]);
        vec3 tangent = vec3(deformation[b + 4u], deformation[b + 5u], deformation[b + 6u]);
        // The layout's sign: a triangle whose layout tells no side is read
        // as unmirrored.
        float sign = deformation[b + 7u];
        if (sign > 0.0) {
            mirrored += tangent;
            mirroredSide = true;
        } else {
            unmirrored += tangent;
            unmirroredSide = unmirroredSide || sign < 0.0;
        }
        ++faces;
    }
    if (faces == 0u) return;
    float len = length(normal);
    if (len <= 0.0) return;
    normal /= len;
    uvec3 tangentWords;
    if (unmirroredSide && mirroredSide)
        tangentWords = tangent_pair_words(side_tangent(unmirrored, normal), side_tangent(mirrored, normal));
    else
        tangentWords = floatBitsToUint(side_tangent(unmirrored + mirrored, normal));
    uint b = v * kVertexWords;
    vertexWords[b + kVertexNormal + 0u] = floatBitsToUint(normal.x);
    vertexWords[b + kVertexNormal + 1u] = floatBitsToUint(normal.y);
    vertexWords[b + kVertexNormal + 2u] = floatBitsToUint(normal.z);
    vertexWords[b + kVertexTangent + 0u] = tangentWords.x;
    vertexWords[b + kVertexTangent + 1u] = tangentWords.y;
    vertexWords[b + kVertexTangent + 2u] = tangentWords.z;
}
