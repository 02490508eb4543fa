// The surface of a meshlet instance at a fragment: the material model's
// surface (include/surface_material.glsl) with the triangle's normal from the
// position derivatives and the shading normal kept in front of the viewer, as
// the path tracers shade it; shared by the forward, visibility and debug
// shading.
#ifndef KIV_RASTER_SHADING_GLSL
#define KIV_RASTER_SHADING_GLSL

#include "include/surface_material.glsl"

// `mirrors`: what the vertex program tells of the triangle (kMirrorInstance,
// kMirrorUvLayout).
SurfaceSample shade_surface(uint instance, vec3 relativePosition, vec3 normal, vec2 uv, vec3 tangent, vec4 vertexColor,
                            uint mirrors)
{
    // The triangle's normal from the position derivatives, turned to its front
    // side: towards the viewer on front-facing fragments.
    vec3 toViewer = -relativePosition;
    vec3 dx = dFdx(relativePosition);
    vec3 dy = dFdy(relativePosition);
    vec3 screenNormal = cross_safe(dx, dy);
    float l = length(screenNormal);
    vec3 ng = l > 0.0 ? screenNormal / l : normalize(toViewer + vec3(0.0, 0.0, 1e-6));
    if (dot(ng, toViewer) < 0.0)
        ng = -ng;
    if (!gl_FrontFacing)
        ng = -ng;
    // The triangle's uv layout is the one the tracers judge at their hits, in
    // object space (uv_layout_mirrored), so that a sliver of a layout turns
    // its frame over alike in every mode and at every view angle.
    bool mirrored = (mirrors & kMirrorInstance) != 0u;
    bool uvMirrored = (mirrors & kMirrorUvLayout) != 0u;
    SurfaceSample s = material_surface(instance_material(instance), uv, normal, tangent, vertexColor, ng, gl_FrontFacing,
                                       uvMirrored, mirrored);
    float distance = length(toViewer);
    s.normal = surface_facing_normal(s.normal, distance > 0.0 ? toViewer / distance : (gl_FrontFacing ? ng : -ng));
    return s;
}

#endif
