#version 460
// The visibility and G-buffer targets of one batch, shaded later by the fast
// path tracer:
//   target 0 (r32ui)   GpuInstance index x 64 + triangle slot; the clear value
//                      0xFFFFFFFF marks pixels without geometry
//   target 1 (rg32ui)  x: the shading normal (facing the viewer's side) in
//                      octahedral form as two snorm16, the first in bits 0-15;
//                      y: the albedo as RGBA8 unorm (alpha 1)
//   target 2 (r32ui)   RGBA8 unorm: perceptual roughness, metalness, ambient
//                      occlusion, and 1 for a front face or 0 for a back face
// Batches with alpha clipping (BATCH_CLIPPED) discard the texels below the
// material's cut-off.
#extension GL_EXT_nonuniform_qualifier : require
#include "raster/raster_common.glsl"
#include "raster/surface_inputs.glsl"
#include "raster/shading.glsl"

layout(location = 0) in vec3 inRelativePosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inUv;
layout(location = 3) in vec3 inTangent;
layout(location = 4) in vec4 inColor;
layout(location = 5) flat in uint inInstance;
layout(location = 6) flat in uint inMirrored;

layout(location = 0) out uint outVisibility;
layout(location = 1) out uvec2 outGBuffer0;
layout(location = 2) out uint outGBuffer1;

vec2 octahedral_wrap(vec2 v) { return (1.0 - abs(v.yx)) * vec2(v.x >= 0.0 ? 1.0 : -1.0, v.y >= 0.0 ? 1.0 : -1.0); }

uint encode_normal(vec3 n)
{
    n /= max(abs(n.x) + abs(n.y) + abs(n.z), 1e-20);
    vec2 e = n.z >= 0.0 ? n.xy : octahedral_wrap(n.xy);
    return packSnorm2x16(e);
}

void main()
{
    RASTER_SURFACE_INPUTS(inUv, inColor);
    SurfaceSample s = shade_surface(inInstance, inRelativePosition, inNormal, surfaceUv, inTangent, surfaceColor,
                                    inMirrored);
#ifdef BATCH_CLIPPED
    if (s.clipped)
        discard;
#endif
    outVisibility = inInstance * kMeshletTriangles + uint(gl_PrimitiveID);
    outGBuffer0 = uvec2(encode_normal(s.normal), packUnorm4x8(vec4(clamp(s.albedo.rgb, 0.0, 1.0), 1.0)));
    outGBuffer1 = packUnorm4x8(vec4(s.roughness, s.metalness, s.occlusion, gl_FrontFacing ? 1.0 : 0.0));
}
