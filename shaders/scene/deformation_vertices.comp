#version 460
// Deformation, step 4: per vertex of every scheduled 128-vertex block, the
// normal and tangent again from the triangles around it: the sum of their
// area-weighted face normals, and one sum of their area-weighted tangents
// for each side of their uv layouts, each made orthogonal to the normal. A
// vertex with triangles of both sides (on a mirror seam) keeps the pair
// (vertex_tangent), any other the sum of both. A vertex that no triangle
// uses is left as it is. One group per scheduled block, one thread per
// vertex.
#include "include/scene_geometry.glsl"

layout(local_size_x = 128) in;

layout(std430, set = 0, binding = 0) readonly buffer _ScheduleBuffer { uint schedule[]; };
layout(std430, set = 0, binding = 1) readonly buffer _DeformationBuffer { vec4 deformation[]; };
layout(std430, set = 0, binding = 2) readonly buffer _ConnectivityBuffer { uvec4 records[]; };  // two per vertex
layout(std430, set = 0, binding = 3) buffer _VertexBufferRW { uint vertexWords[]; };
layout(std430, set = 0, binding = 4) readonly buffer _ConnectivityOverflowBuffer { uint overflowFaces[]; };

// The unit tangent of one side from its sum, orthogonal to the unit normal;
// where the sum gives none, any unit vector orthogonal to the normal. The sum
// gives none where what is left of it is rounding beside the size of the
// triangles around the vertex (`size`, the length of their area-weighted
// normal sum, which the tangents are weighted as): judged so, a mesh modelled
// in micrometres keeps the tangents it has in metres.
vec3 side_tangent(vec3 sum, vec3 normal, float size)
{
    vec3 tangent = sum - normal * dot(normal, sum);
    float tlen = length(tangent);
    if (tlen > size * (1.0 / 1048576.0))  // 2^-20
        return tangent / tlen;
    vec3 axis = abs(normal.x) < 0.9 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0);
    return normalize(cross(axis, normal));
}

// The sums over the faces read so far: the area-weighted normals with the
// count of faces laid mirrored, the tangents (each times the sign of its
// layout) with the count of faces laid unmirrored; a triangle whose layout
// tells no side counts in neither and is read as unmirrored.
vec4 normalSum = vec4(0.0);
vec4 tangentSum = vec4(0.0);
uint faces = 0u;

void gather(uint face)
{
    uint b = face * 2u;
    if (b + 2u > uint(deformation.length())) return;
    normalSum += deformation[b];
    tangentSum += deformation[b + 1u];
    ++faces;
}

// The tangents of the faces laid mirrored, for a vertex that has faces of
// both sides: a second look at its faces, which vertices off a seam skip.
vec3 mirroredSum = vec3(0.0);

void gather_mirrored(uint face)
{
    uint b = face * 2u;
    if (b + 2u > uint(deformation.length())) return;
    mirroredSum += deformation[b + 1u].xyz * deformation[b].w;
}

void main()
{
    uint v = schedule[gl_WorkGroupID.x] * kVertexBlock + gl_LocalInvocationID.x;
    if ((v + 1u) * kVertexWords > uint(vertexWords.length()) || 2u * v + 2u > uint(records.length()))
        return;

    // The faces in the record, or in the vertex's range of the overflow list.
    uvec4 head = records[2u * v];
    uvec4 tail = records[2u * v + 1u];
    bool spilled = head.x == kSpilledFaces;
    uint first = 1u + head.y;
    uint count = head.z;
    uint entries = uint(overflowFaces.length());
    if (spilled && (first > entries || count > entries - first)) count = 0u;
    // A record's faces in ascending order (a sorting network in registers;
    // the empty slots, kNoFace, stay last): the sums do not depend on the
    // order in which the GPU entered them.
    uint f[8] = uint[8](head.x, head.y, head.z, head.w, tail.x, tail.y, tail.z, tail.w);
#define KIV_ORDER(i, j) { uint lo = min(f[i], f[j]); f[j] = max(f[i], f[j]); f[i] = lo; }
    KIV_ORDER(0, 2) KIV_ORDER(1, 3) KIV_ORDER(4, 6) KIV_ORDER(5, 7)
    KIV_ORDER(0, 4) KIV_ORDER(1, 5) KIV_ORDER(2, 6) KIV_ORDER(3, 7)
    KIV_ORDER(0, 1) KIV_ORDER(2, 3) KIV_ORDER(4, 5) KIV_ORDER(6, 7)
    KIV_ORDER(2, 4) KIV_ORDER(3, 5)
    KIV_ORDER(1, 4) KIV_ORDER(3, 6)
    KIV_ORDER(1, 2) KIV_ORDER(3, 4) KIV_ORDER(5, 6)
#undef KIV_ORDER
    if (spilled) {
        for (uint i = 0u; i < count; ++i) gather(overflowFaces[first + i]);
    } else {
        for (uint i = 0u; i < kConnectivityFaces && f[i] != kNoFace; ++i) gather(f[i]);
    }
    if (faces == 0u) return;
    float len = length(normalSum.xyz);
    if (len <= 0.0) return;
    vec3 normal = normalSum.xyz / len;
    uvec3 tangentWords;
    if (normalSum.w > 0.0 && tangentSum.w > 0.0) {
        if (spilled) {
            for (uint i = 0u; i < count; ++i) gather_mirrored(overflowFaces[first + i]);
        } else {
            for (uint i = 0u; i < kConnectivityFaces && f[i] != kNoFace; ++i) gather_mirrored(f[i]);
        }
        tangentWords = tangent_pair_words(side_tangent(tangentSum.xyz - mirroredSum, normal, len),
                                          side_tangent(mirroredSum, normal, len));
    } else {
        tangentWords = floatBitsToUint(side_tangent(tangentSum.xyz, normal, len));
    }
    uint b = v * kVertexWords;
    vertexWords[b + kVertexNormal + 0u] = floatBitsToUint(normal.x);
    vertexWords[b + kVertexNormal + 1u] = floatBitsToUint(normal.y);
    vertexWords[b + kVertexNormal + 2u] = floatBitsToUint(normal.z);
    vertexWords[b + kVertexTangent + 0u] = tangentWords.x;
    vertexWords[b + kVertexTangent + 1u] = tangentWords.y;
    vertexWords[b + kVertexTangent + 2u] = tangentWords.z;
}
