// The frame constants ("_GlobalCB", 48 bytes) and the 384-byte camera record
// of "_CameraBuffer" (rendering/render_resources.h, rendering/gpu_camera.h).
//
// The includer declares
//   layout(set = 0, binding = N) uniform block_GlobalCB { GlobalConstants _GlobalCB; };
//   layout(set = 0, binding = M, std430, row_major) readonly buffer _CameraBuffer { GpuCamera cameras[]; };
// and reads its camera as cameras[_GlobalCB.cameraSlot]. Matrices are row-major
// and act on row vectors as on the CPU: clip = vec4(p - position, 1) * viewProjection.
// Clip space is y-up with the reversed depth of scene_camera_record.glsl (1 at
// the near plane, 0 at the far plane); the rasteriser's y points down, so
// vertex shaders negate y (camera_clip_to_raster).
#ifndef KIV_FRAME_CAMERA_GLSL
#define KIV_FRAME_CAMERA_GLSL

#include "frame_constants.glsl"
#include "scene_camera_record.glsl"

const uint kToneMapperOff = 0u;
const uint kToneMapperReinhard = 1u;
const uint kToneMapperNeutral = 2u;
const uint kToneMapperAces = 3u;
const uint kToneMapperLut = 4u;

uint camera_tone_mapper(GpuCamera c) { return c.modes & 7u; }
uint camera_anti_aliasing(GpuCamera c) { return (c.modes >> 3u) & 7u; }
vec2 camera_near_far(GpuCamera c) { return vec2(c.nearPlane, c.farPlane); }

vec4 camera_clip_to_raster(vec4 clip) { return vec4(clip.x, -clip.y, clip.z, clip.w); }

#endif
