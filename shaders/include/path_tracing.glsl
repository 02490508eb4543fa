// Shared code of the path tracers (rendering/path_tracer_passes.h): the
// bindings by name, the camera, and the surface of a ray hit rebuilt from the
// scene's records with the material model of every mode
// (surface_material.glsl, brdf.glsl).
//
// Before including, define the features the program uses:
//   PT_FRAME_ONLY   the frame constants and cameras alone (tile
//                   classification and refinement)
//   PT_SCENE_FULL   environment maps, cube textures, the blue-noise tables and
//                   the sky (the indirect half and the reference tracer);
//                   every other program has the geometry, materials,
//                   bindless textures, the FGD table and "_RTAS"
//   PT_ENV_CDF      "_EnvMapCDFBuffer", the environment's importance-sampling
//                   tables
//   PT_LIGHTS       "_LightBuffer" (omitted by the indirect half of a scene
//                   without lights)
// The lighting and the path loop are in path_tracing_paths.glsl, included after
// the program has defined its tracing functions (ray query or trace rays).
//
// Targets of the visibility pass as the fast path tracer reads them:
//   visibility  GpuInstance index x 64 + triangle slot; 0xFFFFFFFF = nothing
//   G-buffer 0  x: octahedral normal as two snorm16 (pt_encode_normal),
//               y: albedo as RGBA8 unorm
//   G-buffer 1  RGBA8 unorm: perceptual roughness, metalness, occlusion,
//               front face
// The reference tracer writes G-buffer 0 the same way, for the denoiser.
#ifndef KIV_PATH_TRACING_GLSL
#define KIV_PATH_TRACING_GLSL

#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require

#include "scene_geometry.glsl"
#include "scene_lights.glsl"
#include "scene_materials.glsl"

#define PT_PI 3.14159265358979
#define PT_NO_VISIBILITY 0xFFFFFFFFu
#define PT_FAR 1.0e30

#include "frame_constants.glsl"
#include "scene_camera_record.glsl"

layout(set = 0, binding = 0) uniform block_GlobalCB { GlobalConstants _GlobalCB; };
// Read column-major: p x M on the CPU is M * p here.
layout(set = 0, binding = 1, std430) readonly buffer _CameraBuffer { GpuCamera cameras[]; };
#ifndef PT_FRAME_ONLY
layout(set = 0, binding = 2, std430) readonly buffer _VertexBuffer { uint vertexWords[]; };
layout(set = 0, binding = 3, std430) readonly buffer _MeshletBuffer { uint meshletIndices[]; };
layout(set = 0, binding = 4, std430) readonly buffer _InstanceBuffer { GpuInstance instances[]; };
layout(set = 0, binding = 5, std430) readonly buffer _EntityBuffer { GpuEntity entities[]; };
layout(set = 0, binding = 6, std430) readonly buffer _MaterialBuffer { GpuMaterial materials[]; };
#ifdef PT_LIGHTS
layout(set = 0, binding = 7, std430) readonly buffer _LightBuffer { GpuLight lights[]; };
#endif
layout(set = 0, binding = 9) uniform accelerationStructureEXT _RTAS;
layout(set = 0, binding = 19, std430) readonly buffer _RTASLeafMap { uint rtasLeafMap[]; };
layout(set = 0, binding = 10) uniform texture2D _BindlessTextures2D[];
layout(set = 0, binding = 13) uniform sampler _BindlessSamplers[];
layout(set = 0, binding = 17) uniform texture2D _FGDTexture;
layout(set = 0, binding = 18) uniform sampler _FGDSampler;
layout(set = 0, binding = 32) uniform texture2D _FGDAnisotropicTexture;
#ifdef PT_SCENE_FULL
layout(set = 0, binding = 8, std430) readonly buffer _EnvMapDataBuffer { GpuEnvMap envMaps[]; };
layout(set = 0, binding = 11) uniform textureCube _BindlessTexturesCube[];
#ifdef PT_ENV_CDF
layout(set = 0, binding = 12, std430) readonly buffer _EnvMapCDFBuffer { uint envCdfWords[]; };
#endif
#define KIV_LDBN_SET 0
#define KIV_LDBN_BINDING 14
#include "ldbn.glsl"
#ifdef PT_ENV_CDF
#define ENV_CDF_ENTRY(i) ((envCdfWords[(i) >> 1u] >> (((i) & 1u) * 16u)) & 0xFFFFu)
#endif
#include "env_map.glsl"
#endif
#endif

#ifdef PT_COUNT_RAYS
// The benchmark's variant (bench/pathtrace): every ray traced is counted and,
// while there is room, logged as the ray-tracing benchmark's query program
// reads rays: (origin, tMax), (direction, 1 for a shadow ray that may stop at
// its first hit). Paths are counted per camera sample that met geometry.
layout(set = 0, binding = 31, std430) buffer _RayLogRW
{
    uint rayLogCount;
    uint rayLogPaths;
    uint rayLogReserved[2];
    vec4 rayLog[];
};
void pt_log_ray(vec3 origin, vec3 direction, float tMin, float tMax, bool anyHit)
{
    uint i = atomicAdd(rayLogCount, 1u);
    if (2u * i + 1u < uint(rayLog.length()))
    {
        rayLog[2u * i] = vec4(origin + direction * tMin, tMax - tMin);
        rayLog[2u * i + 1u] = vec4(direction, anyHit ? 1.0 : 0.0);
    }
}
void pt_log_path() { atomicAdd(rayLogPaths, 1u); }
#else
#define pt_log_ray(origin, direction, tMin, tMax, anyHit)
#define pt_log_path()
#endif

GpuCamera pt_camera() { return cameras[_GlobalCB.cameraSlot]; }
uint pt_camera_samples(GpuCamera c) { return max(c.samplesFrame & 0xFFFFu, 1u); }
uint pt_camera_frame(GpuCamera c) { return c.samplesFrame >> 16u; }

// A path's radiance as the colour target may take it: a NaN or infinite
// channel (a broken value from an asset) counts as 0, so that one bad path
// spoils neither its pixel's mean nor the refinement that reads it; negative
// values become 0 and finite ones stay below the largest an R11G11B10 float
// target holds.
vec3 pt_finite(vec3 c)
{
    bvec3 bad = bvec3(isnan(c.x) || isinf(c.x), isnan(c.y) || isinf(c.y), isnan(c.z) || isinf(c.z));
    return clamp(mix(c, vec3(0.0), bad), vec3(0.0), vec3(65000.0));
}

// World-space direction through a screen uv ((0, 0) top-left), unit length:
// towards that point of the near plane, relative to the camera (depth 0 lies
// at no finite point for an infinite far plane).
vec3 pt_camera_direction(GpuCamera c, vec2 uv)
{
    return camera_near_point_direction(c.inverseViewProjection *
                                       vec4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, kNearDepth, 1.0));
}

// The stretch of a camera ray (unit direction) between the camera's near and
// far planes (camera_ray_range): (tMin, tMax), at most PT_FAR.
vec2 pt_camera_ray_range(GpuCamera c, vec3 direction)
{
    // clip w is the distance along the view axis: this much per unit of the ray.
    return camera_ray_range(c, (c.viewProjection * vec4(direction, 0.0)).w, PT_FAR);
}

// Clip depth (reversed: 1 near, 0 far) of a world-space point.
float pt_camera_depth(GpuCamera c, vec3 world)
{
    vec4 clip = c.viewProjection * vec4(world - c.position, 1.0);
    return clip.w != 0.0 ? clamp(clip.z / clip.w, kFarDepth, kNearDepth) : kFarDepth;
}

// ------------------------------------------------------------ encodings

#include "gbuffer0_encoding.glsl"

// ------------------------------------------------------------ surfaces
#ifndef PT_FRAME_ONLY

#extension GL_EXT_ray_query : require
#define RAY_HITS_QUERY
#include "surface_material.glsl"
#include "ray_hits.glsl"
#include "brdf.glsl"

// Material textures on ray hits: the finest level (no derivatives).
vec4 surface_texture(GpuMaterial m, uint textureIndex, vec2 uv, vec4 fallback)
{
    return surface_texture_lod(m, textureIndex, uv, fallback, 0.0);
}

// The surface a path shades.
struct PtSurface
{
    vec3 position;
    vec3 normal;           // shading normal, turned towards the viewer (NdotV > 0)
    vec3 geometricNormal;  // of the triangle, on the viewer's side
    vec3 albedo;
    vec3 emission;
    float roughness;       // perceptual
    float metalness;
    float occlusion;
    vec3 tangent;          // world space, any length (zero without one)
    float anisotropy;      // in [-1, 1], 0 for an isotropic lobe
    uint entity;           // the triangle, which a ray that leaves the surface skips:
    uint primitive;        // top-level instance and the triangle of its structure (as in RayHit)
};

// Keeps a shading normal in front of the viewer, as every mode does
// (surface_facing_normal).
vec3 pt_facing_normal(vec3 n, vec3 V) { return surface_facing_normal(n, V); }

// Where a ray meets a triangle slot of a GpuInstance, at barycentrics (of
// vertices 1 and 2): world position, the front normal by the winding and
// whether the ray sees that side, and the interpolated vertex attributes.
struct PtGeometry
{
    uint entity;     // as in RayHit
    uint primitive;
    vec3 position;
    vec3 front;
    bool frontFacing;
    bool mirrored;  // the instance's transform mirrors (negative determinant)
    bool uvMirrored;  // the triangle's uv layout is mirrored (uv_layout_mirrored)
    vec3 normal;   // interpolated, world space, not normalised
    vec3 tangent;  // interpolated, world space, not normalised
    vec2 uv;
    vec4 color;    // interpolated vertex colour
};

// The tangent a corner of a triangle reads from a vertex: that of the
// triangle's side (vertex_tangent).
vec3 pt_vertex_tangent(uint vertex, bool uvMirrored)
{
    uint i = vertex * kVertexWords + kVertexTangent;
    if (i + 3u > uint(vertexWords.length()))
        return vec3(0.0);
    return vertex_tangent(uvec3(vertexWords[i], vertexWords[i + 1u], vertexWords[i + 2u]), uvMirrored);
}

PtGeometry pt_geometry(uint instanceIndex, uint slot, vec2 b, vec3 rayDirection)
{
    uvec3 v = ray_triangle(instanceIndex, slot);
    uint entity = instanceIndex < uint(instances.length()) ? instances[instanceIndex].entity : 0xFFFFFFFFu;
    mat4 objectToWorld = mat4(1.0);
    mat4 worldToObject = mat4(1.0);
    PtGeometry g;
    g.entity = entity;
    g.primitive = slot % kMeshletTriangles;
    if (entity < uint(entities.length())) {
        objectToWorld = entities[entity].objectToWorld;
        worldToObject = entities[entity].worldToObject;
        g.primitive += (instanceIndex - entities[entity].firstInstance) * kMeshletTriangles;
    }
    vec3 w = vec3(1.0 - b.x - b.y, b.x, b.y);
    vec3 o0 = ray_vertex_vec3(v.x, kVertexPosition);
    vec3 o1 = ray_vertex_vec3(v.y, kVertexPosition);
    vec3 o2 = ray_vertex_vec3(v.z, kVertexPosition);
    vec3 p0 = (objectToWorld * vec4(o0, 1.0)).xyz;
    vec3 p1 = (objectToWorld * vec4(o1, 1.0)).xyz;
    vec3 p2 = (objectToWorld * vec4(o2, 1.0)).xyz;
    g.position = w.x * p0 + w.y * p1 + w.z * p2;
    // The front side is the object's own: a mirroring transform (negative
    // determinant) turns the world-space winding over.
    g.mirrored = determinant(mat3(objectToWorld)) < 0.0;
    vec3 front = cross_safe(p1 - p0, p2 - p0);
    if (g.mirrored)
        front = -front;
    g.front = normalize_safe(front);
    if (dot(g.front, g.front) == 0.0) g.front = -rayDirection;
    g.frontFacing = dot(g.front, rayDirection) <= 0.0;
    vec3 n = w.x * ray_vertex_vec3(v.x, kVertexNormal) + w.y * ray_vertex_vec3(v.y, kVertexNormal) +
             w.z * ray_vertex_vec3(v.z, kVertexNormal);
    // The inverse transpose; divided by its largest element, a thin
    // instance's normal stays in range.
    g.normal = (vec4(n, 0.0) * (worldToObject / largest_element(worldToObject))).xyz;
    g.uvMirrored = uv_layout_mirrored(o0, o1, o2, ray_vertex_uv(v.x), ray_vertex_uv(v.y), ray_vertex_uv(v.z));
    vec3 t = w.x * pt_vertex_tangent(v.x, g.uvMirrored) + w.y * pt_vertex_tangent(v.y, g.uvMirrored) +
             w.z * pt_vertex_tangent(v.z, g.uvMirrored);
    g.tangent = ((objectToWorld / largest_element(objectToWorld)) * vec4(t, 0.0)).xyz;
    g.uv = ray_triangle_uv(v, b);
    g.color = ray_triangle_color(v, b);
    return g;
}

// The surface at barycentrics (of vertices 1 and 2) of a triangle slot of a
// GpuInstance, seen along a ray of this direction.
PtSurface pt_surface(uint instanceIndex, uint slot, vec2 b, vec3 rayDirection)
{
    PtGeometry g = pt_geometry(instanceIndex, slot, b, rayDirection);
    SurfaceSample m = material_surface(instance_material(instanceIndex), g.uv, g.normal, g.tangent, g.color, g.front,
                                         g.frontFacing, g.uvMirrored, g.mirrored);
    PtSurface s;
    s.position = g.position;
    s.geometricNormal = g.frontFacing ? g.front : -g.front;
    s.normal = pt_facing_normal(m.normal, -rayDirection);
    s.albedo = m.albedo.rgb;
    s.emission = m.emission;
    s.roughness = m.roughness;
    s.metalness = m.metalness;
    s.occlusion = m.occlusion;
    s.tangent = m.tangent;
    s.anisotropy = m.anisotropy;
    s.entity = g.entity;
    s.primitive = g.primitive;
    return s;
}

PtSurface pt_hit_surface(RayHit h, vec3 rayDirection)
{
    uint instance = ray_hit_instance(h.entity, h.primitive);
    return pt_surface(instance == RAY_NO_INSTANCE ? 0u : instance, h.primitive % kMeshletTriangles, h.barycentrics,
                      rayDirection);
}

// Barycentrics (of vertices 1 and 2) where a ray meets the plane of a
// triangle slot: the visibility target names the triangle, the camera ray
// gives the point.
vec2 pt_ray_barycentrics(uint instanceIndex, uint slot, vec3 origin, vec3 direction)
{
    uvec3 v = ray_triangle(instanceIndex, slot);
    uint entity = instanceIndex < uint(instances.length()) ? instances[instanceIndex].entity : 0xFFFFFFFFu;
    mat4 objectToWorld = entity < uint(entities.length()) ? entities[entity].objectToWorld : mat4(1.0);
    vec3 p0 = (objectToWorld * vec4(ray_vertex_vec3(v.x, kVertexPosition), 1.0)).xyz;
    vec3 p1 = (objectToWorld * vec4(ray_vertex_vec3(v.y, kVertexPosition), 1.0)).xyz;
    vec3 p2 = (objectToWorld * vec4(ray_vertex_vec3(v.z, kVertexPosition), 1.0)).xyz;
    vec3 e1 = p1 - p0;
    vec3 e2 = p2 - p0;
    vec3 pv = cross(direction, e2);
    float det = dot(e1, pv);
    if (abs(det) < 1e-20) return vec2(1.0 / 3.0);
    float inv = 1.0 / det;
    vec3 tv = origin - p0;
    float u = dot(tv, pv) * inv;
    vec3 qv = cross(tv, e1);
    float w = dot(direction, qv) * inv;
    return vec2(u, w);
}

#endif  // PT_FRAME_ONLY

#endif
