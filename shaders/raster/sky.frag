#version 460
// The background: the environment (or the procedural sky) seen through each
// pixel of the frame's camera.
#extension GL_EXT_nonuniform_qualifier : require
#include "raster/raster_common.glsl"
#include "raster/sky_common.glsl"

layout(location = 0) in vec2 inNdc;
layout(location = 0) out vec4 outColor;

void main()
{
    GpuCamera camera = frame_camera();
    vec2 uv = vec2(0.5 * inNdc.x + 0.5, 0.5 - 0.5 * inNdc.y);
    vec3 direction = camera_view_direction(camera, uv);
    outColor = vec4(max(sky_radiance(direction), vec3(0.0)), 1.0);
}
