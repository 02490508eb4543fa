#version 460
// The depth of the forward pass's transparent instances where they hide what
// lies behind them: drawn before their blended draw (forward.frag with
// BATCH_TRANSPARENT), without colour, it keeps the depth of every fragment
// whose opacity (the albedo's alpha: factor x texture x vertex colour) rounds
// to 1 in 8 bits. The blended draw, tested against it, then leaves out what
// such a fragment hides, whatever order the triangles of its mesh come in.
// Texels that alpha clipping removes and the back faces of single-sided
// materials keep no depth, as the blended draw shows nothing of them.
#extension GL_EXT_nonuniform_qualifier : require
#include "raster/raster_common.glsl"
#include "raster/surface_inputs.glsl"
#include "include/surface_material.glsl"

layout(location = 2) in vec2 inUv;
layout(location = 4) in vec4 inColor;
layout(location = 5) flat in uint inInstance;

const float kOpaqueAlpha = 1.0 - 0.5 / 255.0;

void main()
{
    RASTER_SURFACE_INPUTS(inUv, inColor);
    GpuMaterial m = instance_material(inInstance);
    float alpha = material_albedo(m).a * surface_texture(m, m.albedoTexture, surfaceUv, vec4(1.0)).a *
                  surfaceColor.a;
    bool shown = gl_FrontFacing || (instances[inInstance].flags & kInstanceDoubleSided) != 0u;
    bool clipped = material_clips(m) && alpha < material_cutoff(m);
    if (!shown || clipped || !(alpha >= kOpaqueAlpha))
        discard;
}
