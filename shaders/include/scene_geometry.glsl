// The rendering scene's geometry records as the shaders see them.
//
//   _EntityBuffer     GpuEntity, 176 bytes, one per runtime instance
//   _InstanceBuffer   GpuInstance, 20 bytes, one per meshlet of every entity
//   _MeshletBuffer    192 u32 per meshlet (64 triangle slots), global indices
//   _VertexBuffer     RenderVertex, 48 bytes: position, normal, uv, tangent,
//                     RGBA8 colour; read as 12 words per vertex
//
//   _UvLayoutBuffer   the uv layout of every triangle slot (uv_layout_mirrored
//                     in object space): 2 u32 per meshlet, bit s of word
//                     meshlet x 2 + s / 32 set for slot s when mirrored
//
// Connectivity (shared by the connectivity and deformation programs): per
// vertex a face counter and a record of 8 words (32 bytes). The faces are the
// global triangle slots (instance x 64 + slot) of the triangles that use the
// vertex. A vertex of at most 8 keeps them in its record, kNoFace in the
// slots left. A vertex of more keeps them in a range of the overflow list
// ("_ConnectivityOverflowBuffer": word 0 counts the entries handed out, the
// entries follow from word 1), in ascending order, and its record says
// where: kSpilledFaces, the range's first entry, the count, and the count
// entered so far while the range fills. Every face of every vertex counts,
// whatever its valence; the deformation step reads them in ascending order
// (sorting a record's 8 itself), which does not depend on the order in which
// the GPU entered them. Deformation data: 32 bytes per triangle slot of
// every instance (2048 per instance): the area-weighted face normal and 1 if
// the uv layout is mirrored (uv_layout_sign 1), then the area-weighted uv
// tangent times the sign of the layout (reversed where mirrored) and 1 if
// the layout is unmirrored (uv_layout_sign -1), each as floats; a layout
// that tells no side, and an empty slot, has 0 in both.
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
    uint flags;  // kEntityFlatDoubleSided, kEntityFlatTwoFaced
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

// A flat entity with a double-sided material, whose two faces lie in one
// plane or nearer each other than depth or a ray's distance tells apart:
// where a front and a back face of it meet at one depth, the front face is
// shown (rendering/rendering_scene.h, GpuEntity::kFlatDoubleSided).
const uint kEntityFlatDoubleSided = 1u;
// A flat double-sided entity whose faces turned each way lie over the same
// place (a closed mesh flattened, a card of two faces turned apart): the
// raster draws its back faces a little farther, or leaves them out of a
// transparent instance (GpuEntity::kFlatTwoFaced).
const uint kEntityFlatTwoFaced = 2u;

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
const uint kSpilledFaces = 0xFFFFFFFEu;  // record word 0 of a vertex of more than 8 faces
const uint kDeformationWords = 8u;  // per triangle slot

const uint kUvLayoutWords = 2u;  // per meshlet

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
// read the decision taken in object space for each triangle slot
// ("_UvLayoutBuffer"), never the screen's derivatives, whose foreshortening
// moves a sliver across the tolerance with the view.
//
// A vertex tangent is summed from its triangles' tangents (dP/du), each
// times the sign of its layout (-1 when mirrored), and the shading turns the
// interpolated tangent back by the triangle's sign. A vertex on a mirror
// seam has triangles of both layouts (uv_layout_sign 1 and -1), whose
// tangents no one sum serves (across u they point opposite ways, across v
// the same way, across a turned island neither): it keeps one tangent for
// each side, as if the seam's vertices had been doubled, the triangles whose
// layout tells no side reading the unmirrored one. A mesh asset's seam
// vertices are doubled when it is loaded (MeshAsset::evaluate_tangents); a
// dynamic mesh's keep both in their tangent words (vertex_tangent). The
// frame is turned over (bitangent
// cross(t, n) rather than cross(n, t)) once for each mirror: the layout's,
// the instance's (negative determinant) and each negative component of the
// material's uv scale (material_surface).
const float kUvLayoutTolerance = 1.0 / 1024.0;

// The same rule with three answers (uv_layout_sign in core/math/uv_layout.h):
// 1 mirrored, -1 unmirrored where the map is at least kUvLayoutTolerance from
// degenerate, and 0 for a layout below that, which counts as unmirrored
// without telling which way it is laid.
int uv_layout_sign(vec3 p0, vec3 p1, vec3 p2, vec2 uv0, vec2 uv1, vec2 uv2)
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
        return 0;
    float measure = det * length(cross(e1, e2));
    float tolerance = kUvLayoutTolerance * max(u2, v2);
    return measure > tolerance ? 1 : (measure < -tolerance ? -1 : 0);
}

bool uv_layout_mirrored(vec3 p0, vec3 p1, vec3 p2, vec2 uv0, vec2 uv1, vec2 uv2)
{
    return uv_layout_sign(p0, p1, p2, uv0, uv1, uv2) > 0;
}

// Directions of vectors a thin or large instance's matrices have made
// extreme: the inverse transpose of a scale of (1, 1e-30, 1) turns a normal
// into (0, 1e30, 0), whose squared length overflows, and the edges of a
// triangle scaled by 1e30 have a cross product beyond the float range.
//
// v divided by the magnitude of its largest component (the direction kept);
// (0, 0, 0) for a vector that is zero or not finite.
vec3 unit_max(vec3 v)
{
    float m = max(max(abs(v.x), abs(v.y)), abs(v.z));
    return m > 0.0 && !isinf(m) ? v / m : vec3(0.0);
}

// v / |v| without overflow or underflow on the way; (0, 0, 0) for a vector
// that is zero or not finite.
vec3 normalize_safe(vec3 v)
{
    vec3 u = unit_max(v);
    return dot(u, u) > 0.0 ? normalize(u) : vec3(0.0);
}

// The direction of cross(a, b) (any length) computed without overflow.
vec3 cross_safe(vec3 a, vec3 b) { return cross(unit_max(a), unit_max(b)); }

// The largest magnitude of an element of a matrix's upper 3 x 3: dividing by
// it keeps the vectors the matrix maps in range (1 for a zero matrix).
float largest_element(mat4 m)
{
    vec3 c = max(max(abs(m[0].xyz), abs(m[1].xyz)), abs(m[2].xyz));
    float e = max(max(c.x, c.y), c.z);
    return e > 0.0 && !isinf(e) ? e : 1.0;
}

// The tangent words of a vertex: its tangent (three floats), or, for a
// vertex of a dynamic mesh that triangles of both layouts share,
// kTangentPair and the tangent of each side, unmirrored first, each in the
// octahedral form packed by packSnorm2x16 (about 1e-4 radians off).
const uint kTangentPair = 0xFFFFFFFFu;  // a NaN: no tangent of three floats has it

vec2 octahedral_encode(vec3 v)
{
    v /= abs(v.x) + abs(v.y) + abs(v.z);
    vec2 e = v.xy;
    if (v.z < 0.0)
        e = (1.0 - abs(e.yx)) * vec2(e.x >= 0.0 ? 1.0 : -1.0, e.y >= 0.0 ? 1.0 : -1.0);
    return e;
}

vec3 octahedral_decode(vec2 e)
{
    vec3 v = vec3(e, 1.0 - abs(e.x) - abs(e.y));
    float t = max(-v.z, 0.0);
    v.xy += vec2(v.x >= 0.0 ? -t : t, v.y >= 0.0 ? -t : t);
    return normalize(v);
}

uvec3 tangent_pair_words(vec3 unmirrored, vec3 mirrored)
{
    return uvec3(kTangentPair, packSnorm2x16(octahedral_encode(unmirrored)), packSnorm2x16(octahedral_encode(mirrored)));
}

// The tangent a triangle's corner reads from the vertex's tangent words: the
// tangent of the triangle's side where the vertex keeps two.
vec3 vertex_tangent(uvec3 words, bool mirroredSide)
{
    if (words.x != kTangentPair)
        return uintBitsToFloat(words);
    return octahedral_decode(unpackSnorm2x16(mirroredSide ? words.z : words.y));
}

#endif
