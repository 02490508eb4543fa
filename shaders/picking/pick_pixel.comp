#version 460
// Scene picking by pixel: what the frame shows through the centre of pixel
// (x, y), from the near plane to the far plane: the first surface the camera
// ray meets by the rules every mode draws by (include/ray_hits.glsl: texels
// that alpha clipping removes and the back faces of single-sided materials
// are passed), a transparent surface wherever its opacity is above 0. Camera
// index -1 is the main camera (the last slot of "_CameraBuffer"). An unknown
// camera, a pixel outside the camera's resolution or a camera whose
// view-projection cannot be inverted hits nothing.
#extension GL_EXT_ray_query : require
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require
#include "include/pose_math.glsl"
#include "include/scene_camera_record.glsl"
#include "include/scene_geometry.glsl"
#include "include/scene_materials.glsl"

layout(local_size_x = 1) in;

layout(push_constant) uniform Push {
    int cameraIndex;
    uint x;
    uint y;
    uint lensDistortion;  // 1: the frame is remapped through the camera's lens distortion
    uint texture2DCount;  // bound elements of _BindlessTextures2D
} pc;

layout(std430, set = 0, binding = 0) readonly buffer _CameraBuffer { GpuCamera cameras[]; };
layout(set = 0, binding = 1) uniform accelerationStructureEXT _SceneRTAS;
layout(std430, set = 0, binding = 2) buffer _RayCastResBufferRW {
    vec3 hitPosition;
    uint hitInstance;  // 0xFFFFFFFF: no hit
};
layout(std430, set = 0, binding = 3) readonly buffer _VertexBuffer { uint vertexWords[]; };
layout(std430, set = 0, binding = 4) readonly buffer _MeshletBuffer { uint meshletIndices[]; };
layout(std430, set = 0, binding = 5) readonly buffer _InstanceBuffer { GpuInstance instances[]; };
layout(std430, set = 0, binding = 6) readonly buffer _EntityBuffer { GpuEntity entities[]; };
layout(std430, set = 0, binding = 7) readonly buffer _MaterialBuffer { GpuMaterial materials[]; };
layout(std430, set = 0, binding = 8) readonly buffer _RTASLeafMap { uint rtasLeafMap[]; };
layout(set = 0, binding = 9) uniform texture2D _BindlessTextures2D[];
layout(set = 0, binding = 10) uniform sampler _BindlessSamplers[];

#include "include/surface_material.glsl"
// Material textures at hits: the finest level, as the tracers read them.
vec4 surface_texture(GpuMaterial m, uint textureIndex, vec2 uv, vec4 fallback)
{
    return surface_texture_lod(m, textureIndex, uv, fallback, 0.0);
}
#include "include/lens_distortion.glsl"
#define RAY_HITS_QUERY
#define RAY_HITS_RTAS _SceneRTAS
#include "include/ray_hits.glsl"
// Picking passes only what does not show at all: its number is 0.
float ray_transparency_number(uvec4 key) { return 0.0; }

const float kFloatMax = 3.402823466e38;

void main()
{
    hitPosition = vec3(kFloatMax);
    hitInstance = 0xFFFFFFFFu;
    uint slots = uint(cameras.length());
    if (slots == 0u) return;
    uint slot = pc.cameraIndex == -1 ? slots - 1u : uint(pc.cameraIndex);
    if (pc.cameraIndex < -1 || slot >= slots) return;
    GpuCamera c = cameras[slot];
    uvec2 size = uvec2(c.resolution & 0xFFFFu, c.resolution >> 16u);
    if (pc.x >= size.x || pc.y >= size.y) return;

    vec2 uv = (vec2(pc.x, pc.y) + 0.5) / vec2(size);
    // The frame shows there the point of the render that the camera's lens
    // distortion maps the pixel to (every mode but the debug view is remapped).
    if (pc.lensDistortion != 0u) uv = lens_distorted_uv(c, uv, float(size.x) / float(size.y), pc.texture2DCount);
    vec2 ndc = vec2(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y);
    // Towards the pixel's point of the near plane, relative to the camera
    // (depth 0 lies at no finite point for an infinite far plane).
    vec4 nearPoint = c.inverseViewProjection * vec4(ndc, kNearDepth, 1.0);
    if (!finite4(nearPoint) || nearPoint.w == 0.0 || all(equal(nearPoint.xyz, vec3(0.0)))) return;
    vec3 direction = camera_near_point_direction(nearPoint);
    // Between the planes as every mode clips: clip w is the distance along
    // the view axis, this much per unit of the ray.
    vec2 range = camera_ray_range(c, (c.viewProjection * vec4(direction, 0.0)).w, kFloatMax);
    if (!(range.y > range.x)) return;

    // A number of 0 stops the ray at the first surface whose opacity is above 0.
    RayHit hit;
    if (ray_query_visible(c.position, direction, range.x, range.y, ray_from_nowhere(), 0.0, uvec4(0u), hit)) {
        hitPosition = c.position + direction * hit.t;
        hitInstance = hit.entity;
    }
}
