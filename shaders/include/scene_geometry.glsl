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
// the area-weighted uv tangent times the sign of the uv layout
// (uv_layout_mirrored), each as three floats and one spare word.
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

// Whether a triangle's uv layout is mirrored against its winding. `p0` to
// `p2` are its corners (object space) and `uv0` to `uv2` their uvs, in the
// order of its winding in the mesh (counter-clockwise seen from the front).
// Seen from the front, a texture laid on unmirrored, with v growing down the
// image, has du1 dv2 - dv1 du2 < 0 (corners 1 and 2 taken from corner 0); a
// layout mirrored on the mesh (the two halves of a symmetric model sharing
// their uvs, or a mirror a file's node baked into the vertices, which
// reverses the winding) has it above 0. The determinant counts only where the
// map from the uvs onto the triangle is at least kUvLayoutTolerance away from
// degenerate: its area scale over the square of its longer axis (dP/du,
// dP/dv), which is 1 for a similarity and 0 for a layout without extent. A
// layout below that (none, or a sliver whose sign is rounding) counts as
// unmirrored, in the tracers and the tangent sums alike; the raster programs
// read the same measure off the screen's derivatives (shade_surface).
//
// Such a triangle's tangent, dP/du, points against its unmirrored
// neighbours'. Vertex tangents are therefore summed from each triangle's
// tangent times its sign (-1 when mirrored), so that the two halves of a seam
// add up instead of cancelling, and the shading turns the interpolated
// tangent back by the triangle's sign. The frame is turned over (bitangent
// cross(t, n) rather than cross(n, t)) once for each mirror: the layout's,
// the instance's (negative determinant) and each negative component of the
// material's uv scale (material_surface).
const float kUvLayoutTolerance = 1.0 / 1024.0;

bool uv_layout_mirrored(vec3 p0, vec3 p1, vec3 p2, vec2 uv0, vec2 uv1, vec2 uv2)
{
    vec3 e1 = p1 - p0;
    vec3 e2 = p2 - p0;
    vec2 d1 = uv1 - uv0;
    vec2 d2 = uv2 - uv0;
    float det = d1.x * d2.y - d1.y * d2.x;
    vec3 alongU = d2.y * e1 - d1.y * e2;  // dP/du x det
    vec3 alongV = d1.x * e2 - d2.x * e1;  // dP/dv x det
    float u2 = dot(alongU, alongU);
    float v2 = dot(alongV, alongV);
    // Corners that are not finite have no layout.
    if (isinf(u2 + v2) || isnan(u2 + v2))
        return false;
    return det * length(cross(e1, e2)) > kUvLayoutTolerance * max(u2, v2);
}

#endif
