#version 460
// Interop, deformable vertices: the positions and uvs of one deformable
// object, from its range of the shared arrays, into its entity's vertices.
// Vertex i of the object reads entry vertexOffset + i; entries past the
// caller's count or past either buffer leave the vertex as it is, and so does
// a position that is not finite (NaN or infinite): the triangles program
// leaves out every triangle with such a corner, and the vertex keeps a finite
// position, which keeps the acceleration structures' bounds finite. Nothing
// is written past the entity's own vertex blocks, nor for an entity that is
// not a dynamic mesh. Normals and tangents are the deformation step's.
#include "include/pose_math.glsl"
#include "include/scene_geometry.glsl"

layout(local_size_x = 32) in;

layout(push_constant) uniform Push {
    uint objectCount;
    uint vertexCount;    // vertices in the shared arrays
    uint triangleCount;  // triangles in the shared array
    uint entity;
    uint vertexOffset;   // the object's first entry
    uint objectVertices;
    uint triangleOffset;
    uint objectTriangles;
    uint activeTriangles;
} pc;

layout(std430, set = 0, binding = 0) readonly buffer _DeformablePositionBuffer { float positions[]; };
layout(std430, set = 0, binding = 1) readonly buffer _DeformableUVBuffer { vec2 uvs[]; };
layout(std430, set = 0, binding = 2) readonly buffer _EntityBuffer { GpuEntity entities[]; };
layout(std430, set = 0, binding = 3) buffer _VertexBufferRW { float vertexData[]; };

void main()
{
    if (pc.entity >= uint(entities.length())) return;
    GpuEntity e = entities[pc.entity];
    if (e.dynamicMesh == 0u) return;

    // The entity's own vertex slots, inside the vertex buffer.
    uint bufferVertices = uint(vertexData.length()) / kVertexWords;
    uint bufferBlocks = bufferVertices / kVertexBlock;
    if (e.firstVertexBlock >= bufferBlocks) return;
    uint blocks = min(e.vertexBlockCount, bufferBlocks - e.firstVertexBlock);
    uint first = e.firstVertexBlock * kVertexBlock;
    uint count = min(min(pc.objectVertices, e.vertexCount), blocks * kVertexBlock);

    // The object's entries of the shared arrays.
    uint offset = min(pc.vertexOffset, pc.vertexCount);
    uint supplied = pc.vertexCount - offset;
    uint positionEntries = uint(positions.length()) / 3u;
    uint uvEntries = uint(uvs.length());

    uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
    for (uint i = gl_GlobalInvocationID.x; i < count; i += stride) {
        if (i >= supplied) break;
        uint src = offset + i;
        uint dst = (first + i) * kVertexWords;
        if (src < positionEntries) {
            vec3 p = vec3(positions[3u * src], positions[3u * src + 1u], positions[3u * src + 2u]);
            if (finite3(p)) {
                vertexData[dst + kVertexPosition + 0u] = p.x;
                vertexData[dst + kVertexPosition + 1u] = p.y;
                vertexData[dst + kVertexPosition + 2u] = p.z;
            }
        }
        if (src < uvEntries) {
            vertexData[dst + kVertexUv + 0u] = uvs[src].x;
            vertexData[dst + kVertexUv + 1u] = uvs[src].y;
        }
    }
}
