// What the raster programs compute from a camera record (GpuCamera,
// include/scene_camera_record.glsl, read from "_CameraBuffer").
//
// Scene points are projected relative to the camera position:
//   clip = viewProjection * vec4(world - position, 1)
// with the reversed clip depth of scene_camera_record.glsl (1 at the near
// plane, 0 at the far plane). Screen uv (0, 0)
// is the top-left corner and NDC y grows upwards (camera_clip_to_vulkan flips
// it for the rasteriser, whose y grows downwards).
#ifndef KIV_CAMERA_VIEW_GLSL
#define KIV_CAMERA_VIEW_GLSL

#include "include/scene_camera_record.glsl"

float camera_near(GpuCamera c) { return c.nearPlane; }
float camera_far(GpuCamera c) { return c.farPlane; }

// Clip position of a world-space point.
vec4 camera_clip(GpuCamera c, vec3 world) { return c.viewProjection * vec4(world - c.position, 1.0); }

// The rasteriser's clip position (y down) of a clip position (y up).
vec4 camera_clip_to_vulkan(vec4 clip) { return vec4(clip.x, -clip.y, clip.z, clip.w); }

// World-space direction through a screen uv ((0, 0) top-left), unit length:
// towards that point of the near plane (the matrices hold no translation, so
// it is relative to the camera). Depth 0 lies at no finite point for an
// infinite far plane.
vec3 camera_view_direction(GpuCamera c, vec2 uv)
{
    return camera_near_point_direction(c.inverseViewProjection *
                                       vec4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, kNearDepth, 1.0));
}

#endif
