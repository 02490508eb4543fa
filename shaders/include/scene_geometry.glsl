// The rendering scene's geometry records as the shaders see them.
//
//   _EntityBuffer     GpuEntity, 176 bytes, one per runtime instance
//   _InstanceBuffer   GpuInstance, 20 bytes, one per meshlet of every entity
//   _MeshletBuffer    192 u32 per meshlet (64 triangle slots), global indices
//   _VertexBuffer     RenderVertex, 48 bytes: position, normal, uv, tangent,
//                     RGBA8 colour; read as 12 words per vertex
//
// Connectivity (shared by the connectivity and deformation programs): per
// vertex a face counter and 8 face slots of 4 bytes (32 bytes), each the
// global triangle slot (instance x 64 + slot) of a triangle that uses the
// vertex, kNoFace when empty. A vertex of more than 8 triangles keeps the
// first 8 that reached it. Deformation data: 32 bytes per triangle slot of
// every instance (2048 per instance): the area-weighted face normal and
// the area-weighted uv tangent, each as three floats and one spare word.
#ifndef SCENE_GEOMETRY_GLSL
#define SCENE_GEOMETRY_GLSL

struct GpuEntity {
    mat4 objectToWorld;  // read column-major, so a point maps as objectToWorld * vec4(p, 1)
    mat4 worldToObject;
    vec3 scale;
    uint dynamicMesh;
    uint vertexCount;    // mesh asset: low word of the mesh id
    uint triangleCount;  // mesh asset: high word of the mesh id
    uint activeTriangleCount;
    uint reserved;
    uint meshletCount;
    uint firstInstance;
    uint vertexBlockCount;
    uint firstVertexBlock;
};

struct GpuInstance {
    uint entity;
    uint meshlet;
    uint material;
    uint flags;  // bit 0 double-sided, bit 1 alpha clipping, bit 2 transparent
    uint reserved;
};

const uint kInstanceDoubleSided = 1u;
const uint kInstanceClipping = 2u;
const uint kInstanceTransparent = 4u;

const uint kVertexWords = 12u;
const uint kVertexPosition = 0u;
const uint kVertexNormal = 3u;
const uint kVertexUv = 6u;
const uint kVertexTangent = 8u;
const uint kVertexColor = 11u;

const uint kMeshletTriangles = 64u;
const uint kMeshletIndices = 192u;
const uint kVertexBlock = 128u;

const uint kConnectivityFaces = 8u;
const uint kNoFace = 0xFFFFFFFFu;
const uint kDeformationWords = 8u;  // per triangle slot

#endif
