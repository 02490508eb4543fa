#version 460
// The background: the environment (or the procedural sky) seen through each
// pixel of the frame's camera from its position (which box parallax takes
// into account), dithered into the R11G11B10 colour target so
// that the sky's gradient keeps no bands of the target's coarse steps.
#extension GL_EXT_nonuniform_qualifier : require
#include "raster/raster_common.glsl"
#include "raster/sky_common.glsl"
// The blue-noise tables ("_Rank1Buffer", "_ScramblingKeyBuffer" with the
// 1-sample keys, "_LDBNOffsetBuffer").
#define KIV_LDBN_SET 0
#define KIV_LDBN_BINDING 16
#include "include/ldbn.glsl"
#include "include/dither.glsl"

layout(location = 0) in vec2 inNdc;
layout(location = 0) out vec4 outColor;

void main()
{
    GpuCamera camera = frame_camera();
    vec2 uv = vec2(0.5 * inNdc.x + 0.5, 0.5 - 0.5 * inNdc.y);
    vec3 direction = camera_view_direction(camera, uv);
    vec3 radiance = max(sky_radiance(camera.position, direction), vec3(0.0));
    outColor = vec4(dither_r11g11b10(radiance, dither_noise(uvec2(gl_FragCoord.xy), 2u)), 1.0);
}
