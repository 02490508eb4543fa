#version 460
// One quad (two triangles, six vertices) per visible splat in draw order,
// reaching three standard deviations along the axes of its ellipse.
#include "../include/frame_camera.glsl"
#include "splat_view.glsl"

layout(set = 0, binding = 0) uniform block_GlobalCB { GlobalConstants _GlobalCB; };
layout(set = 0, binding = 1, std430, row_major) readonly buffer _CameraBuffer { GpuCamera cameras[]; };
layout(set = 0, binding = 2, std430) readonly buffer _SplatViewData { SplatView views[]; };

layout(location = 0) out vec4 outColor;  // colour, opacity
layout(location = 1) out vec2 outLocal;  // position in standard deviations along the two axes

const float kExtent = 3.0;
// Counter-clockwise on the screen (y up).
const vec2 kCorners[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                 vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));

void main()
{
    SplatView v = views[gl_VertexIndex / 6];
    vec2 corner = kCorners[gl_VertexIndex % 6] * kExtent;
    vec2 colorBA = unpackHalf2x16(v.words[4]);
    if (colorBA.y <= 0.0)
    {
        // Nothing to draw: outside the clip volume.
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        outColor = vec4(0.0);
        outLocal = vec2(0.0);
        return;
    }
    vec2 centre = uintBitsToFloat(uvec2(v.words[0], v.words[1]));
    vec2 axis1 = unpackHalf2x16(v.words[5]);
    vec2 axis2 = unpackHalf2x16(v.words[6]);
    vec2 position = centre + corner.x * axis1 + corner.y * axis2;
    outColor = vec4(unpackHalf2x16(v.words[3]), colorBA);
    outLocal = corner;
    gl_Position = camera_clip_to_raster(vec4(position, uintBitsToFloat(v.words[2]), 1.0));
}
