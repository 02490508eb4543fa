// Shared code of the path tracers (rendering/path_tracer_passes.h): the
// bindings by name, the camera, the surface of a hit rebuilt from the scene's
// records, the lights, the sky and the path loop.
//
// Before including, define the features the program uses:
//   PT_SCENE_FULL   environment maps, bindless textures and samplers, the
//                   importance-sampling table, the blue-noise tables, the FGD
//                   table (the indirect half and the reference tracer);
//   PT_ENV_CDF      "_EnvMapCDFBuffer" (the indirect half only)
//   PT_LIGHTS       "_LightBuffer" (omitted by the indirect half of a scene
//                   without lights);
// The lighting and the path loop are in path_tracing_paths.glsl, included after
// the program has defined its tracing functions (ray query or trace rays).
//
// Targets of the visibility pass as the fast path tracer reads them:
//   visibility  GpuInstance index x 64 + triangle slot; 0xFFFFFFFF = nothing
//   G-buffer 0  x: octahedral normal as two snorm16 (pt_encode_normal),
//               y: albedo as RGBA8 unorm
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
#ifdef PT_SCENE_FULL
layout(set = 0, binding = 8, std430) readonly buffer _EnvMapDataBuffer { GpuEnvMap envMaps[]; };
layout(set = 0, binding = 10) uniform texture2D _BindlessTextures2D[];
layout(set = 0, binding = 11) uniform textureCube _BindlessTexturesCube[];
#ifdef PT_ENV_CDF
layout(set = 0, binding = 12, std430) readonly buffer _EnvMapCDFBuffer { uint envCdfWords[]; };
#endif
layout(set = 0, binding = 13) uniform sampler _BindlessSamplers[];
layout(set = 0, binding = 17) uniform texture2D _FGDTexture;
layout(set = 0, binding = 18) uniform sampler _FGDSampler;
#define KIV_LDBN_SET 0
#define KIV_LDBN_BINDING 14
#include "ldbn.glsl"
#ifdef PT_ENV_CDF
#define ENV_CDF_ENTRY(i) ((envCdfWords[(i) >> 1u] >> (((i) & 1u) * 16u)) & 0xFFFFu)
#endif
#include "env_map.glsl"
#endif
#endif

GpuCamera pt_camera() { return cameras[_GlobalCB.cameraSlot]; }
uint pt_camera_samples(GpuCamera c) { return max(c.samplesFrame & 0xFFFFu, 1u); }
uint pt_camera_frame(GpuCamera c) { return c.samplesFrame >> 16u; }

// World-space direction through a screen uv ((0, 0) top-left), unit length.
// A path's radiance as the colour target may take it: a NaN or infinite
// channel (a broken value from an asset) counts as 0, so that one bad path
// spoils neither its pixel's mean nor the refinement that reads it; finite
// values stay below the largest an R11G11B10 float target holds.
vec3 pt_finite(vec3 c)
{
    bvec3 bad = bvec3(isnan(c.x) || isinf(c.x), isnan(c.y) || isinf(c.y), isnan(c.z) || isinf(c.z));
    return min(mix(c, vec3(0.0), bad), vec3(65000.0));
}

vec3 pt_camera_direction(GpuCamera c, vec2 uv)
{
    vec4 ndcFar = vec4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, 1.0, 1.0);
    vec4 a = c.inverseViewProjection * vec4(ndcFar.xy, 0.0, 1.0);
    vec4 b = c.inverseViewProjection * ndcFar;
    vec3 d = b.xyz / b.w - a.xyz / a.w;
    float l = length(d);
    return l > 0.0 ? d / l : vec3(0.0, 0.0, -1.0);
}

// Clip depth (0 near, 1 far) of a world-space point.
float pt_camera_depth(GpuCamera c, vec3 world)
{
    vec4 clip = c.viewProjection * vec4(world - c.position, 1.0);
    return clip.w != 0.0 ? clamp(clip.z / clip.w, 0.0, 1.0) : 1.0;
}

// ------------------------------------------------------------ encodings

#include "gbuffer0_encoding.glsl"

// ------------------------------------------------------------ surfaces
#ifndef PT_FRAME_ONLY

struct PtHit
{
    float t;
    uint entity;     // top-level instance index = entity index
    uint primitive;  // triangle of the entity's structure: meshlet x 64 + slot
    vec2 barycentrics;
};

struct PtSurface
{
    vec3 position;
    vec3 normal;           // shading normal, facing the incoming ray
    vec3 geometricNormal;  // facing the incoming ray
    vec2 uv;
    uint material;
    vec3 albedo;
    vec3 emission;
    uint entity;     // the triangle, as a ray that leaves the surface must skip it
    uint primitive;  // (top-level instance index and the structure's triangle, as in PtHit)
};

vec3 pt_vertex_vec3(uint vertex, uint word)
{
    uint i = vertex * kVertexWords + word;
    return vec3(uintBitsToFloat(vertexWords[i]), uintBitsToFloat(vertexWords[i + 1u]),
                uintBitsToFloat(vertexWords[i + 2u]));
}

vec2 pt_vertex_uv(uint vertex)
{
    uint i = vertex * kVertexWords + kVertexUv;
    return vec2(uintBitsToFloat(vertexWords[i]), uintBitsToFloat(vertexWords[i + 1u]));
}

vec3 pt_material_albedo(GpuMaterial m, vec2 uv)
{
    vec3 albedo = material_albedo(m).rgb;
#ifdef PT_SCENE_FULL
    if (m.albedoTexture != KIV_NO_INDEX)
    {
        vec2 scale = (m.uvScale.x == 0.0 && m.uvScale.y == 0.0) ? vec2(1.0) : m.uvScale;
        albedo *= textureLod(sampler2D(_BindlessTextures2D[nonuniformEXT(m.albedoTexture)],
                                       _BindlessSamplers[nonuniformEXT(m.samplerIndex)]),
                             uv * scale, 0.0).rgb;
    }
#endif
    return albedo;
}

// The world-space vertices of a triangle slot of a GpuInstance.
void pt_triangle(uint instanceIndex, uint slot, out uint v[3], out GpuEntity e, out GpuInstance inst)
{
    inst = instances[instanceIndex];
    e = entities[inst.entity];
    uint base = inst.meshlet * kMeshletIndices + (slot & 63u) * 3u;
    v[0] = meshletIndices[base];
    v[1] = meshletIndices[base + 1u];
    v[2] = meshletIndices[base + 2u];
}

// The surface at barycentrics (of vertices 1 and 2) of a triangle slot, its
// normals turned towards a ray of this direction.
PtSurface pt_surface(uint instanceIndex, uint slot, vec2 b, vec3 rayDirection)
{
    uint v[3];
    GpuEntity e;
    GpuInstance inst;
    pt_triangle(instanceIndex, slot, v, e, inst);
    vec3 w = vec3(1.0 - b.x - b.y, b.x, b.y);
    vec3 p0 = (e.objectToWorld * vec4(pt_vertex_vec3(v[0], kVertexPosition), 1.0)).xyz;
    vec3 p1 = (e.objectToWorld * vec4(pt_vertex_vec3(v[1], kVertexPosition), 1.0)).xyz;
    vec3 p2 = (e.objectToWorld * vec4(pt_vertex_vec3(v[2], kVertexPosition), 1.0)).xyz;
    PtSurface s;
    s.position = w.x * p0 + w.y * p1 + w.z * p2;
    vec3 ng = cross(p1 - p0, p2 - p0);
    float ngLength = length(ng);
    ng = ngLength > 0.0 ? ng / ngLength : -rayDirection;
    vec3 n = w.x * pt_vertex_vec3(v[0], kVertexNormal) + w.y * pt_vertex_vec3(v[1], kVertexNormal) +
             w.z * pt_vertex_vec3(v[2], kVertexNormal);
    n = (vec4(n, 0.0) * e.worldToObject).xyz;  // the inverse transpose
    float nLength = length(n);
    n = nLength > 1e-12 ? n / nLength : ng;
    if (dot(ng, rayDirection) > 0.0) ng = -ng;
    if (dot(n, ng) < 0.0) n = -n;
    s.normal = n;
    s.geometricNormal = ng;
    s.uv = w.x * pt_vertex_uv(v[0]) + w.y * pt_vertex_uv(v[1]) + w.z * pt_vertex_uv(v[2]);
    s.material = inst.material;
    GpuMaterial m = materials[inst.material];
    s.albedo = pt_material_albedo(m, s.uv);
    s.emission = material_emission(m);
    s.entity = inst.entity;
    s.primitive = (instanceIndex - e.firstInstance) * kMeshletTriangles + slot;
    return s;
}

PtSurface pt_hit_surface(PtHit h, vec3 rayDirection)
{
    uint first = entities[h.entity].firstInstance;
    return pt_surface(first + h.primitive / kMeshletTriangles, h.primitive % kMeshletTriangles, h.barycentrics,
                      rayDirection);
}

// Barycentrics (of vertices 1 and 2) where a ray meets the plane of a
// triangle slot: the visibility target names the triangle, the camera ray
// gives the point.
vec2 pt_ray_barycentrics(uint instanceIndex, uint slot, vec3 origin, vec3 direction)
{
    uint v[3];
    GpuEntity e;
    GpuInstance inst;
    pt_triangle(instanceIndex, slot, v, e, inst);
    vec3 p0 = (e.objectToWorld * vec4(pt_vertex_vec3(v[0], kVertexPosition), 1.0)).xyz;
    vec3 p1 = (e.objectToWorld * vec4(pt_vertex_vec3(v[1], kVertexPosition), 1.0)).xyz;
    vec3 p2 = (e.objectToWorld * vec4(pt_vertex_vec3(v[2], kVertexPosition), 1.0)).xyz;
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

// Cosine-weighted direction about a normal from two uniform numbers.
vec3 pt_cosine_direction(vec3 n, vec2 u)
{
    float r = sqrt(u.x);
    float phi = 2.0 * PT_PI * u.y;
    vec3 t = abs(n.x) > 0.5 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 bx = normalize(cross(t, n));
    vec3 by = cross(n, bx);
    return normalize(bx * (r * cos(phi)) + by * (r * sin(phi)) + n * sqrt(max(0.0, 1.0 - u.x)));
}

// The direction a path leaves a surface by: cosine-weighted about the shading
// normal, mirrored into the open side of the triangle where the shading normal
// leans past it (at silhouettes of smooth meshes about half the lobe does),
// rather than lost, which left such pixels black.
vec3 pt_bounce_direction(PtSurface s, vec2 u)
{
    vec3 direction = pt_cosine_direction(s.normal, u);
    float below = dot(direction, s.geometricNormal);
    if (below < 0.0) direction = normalize(direction - 2.0 * below * s.geometricNormal);
    return direction;
}

// ------------------------------------------------------------ sky

#ifdef PT_SCENE_FULL
// Radiance arriving from a direction that leaves the scene: the background the
// sky pass draws (the active environment map, or the procedural sky without a
// usable one), so the paths are lit by the sky the image shows.
#include "../raster/sky_common.glsl"
vec3 pt_sky(vec3 direction) { return sky_radiance(direction); }
#endif

#endif  // PT_FRAME_ONLY

#endif
