// The surface of a meshlet instance at a fragment: the material model's
// surface (include/surface_material.glsl) with the triangle's normal from the
// position derivatives and the shading normal kept in front of the viewer, as
// the path tracers shade it; shared by the forward, visibility and debug
// shading.
#ifndef KIV_RASTER_SHADING_GLSL
#define KIV_RASTER_SHADING_GLSL

#include "include/surface_material.glsl"

// `mirrored`: the instance's transform mirrors (from the vertex program).
SurfaceSample shade_surface(uint instance, vec3 relativePosition, vec3 normal, vec2 uv, vec3 tangent, vec4 vertexColor,
                            bool mirrored)
{
    // The triangle's normal from the position derivatives, turned to its front
    // side: towards the viewer on front-facing fragments.
    vec3 toViewer = -relativePosition;
    vec3 dx = dFdx(relativePosition);
    vec3 dy = dFdy(relativePosition);
    vec3 screenNormal = cross(dx, dy);
    float l = length(screenNormal);
    vec3 ng = l > 0.0 ? screenNormal / l : normalize(toViewer + vec3(0.0, 0.0, 1e-6));
    if (dot(ng, toViewer) < 0.0)
        ng = -ng;
    if (!gl_FrontFacing)
        ng = -ng;
    // The triangle's uv layout as the screen sees it, the rule of
    // uv_layout_mirrored: dP/du x dP/dv is (dP/dx x dP/dy) over the
    // determinant of the uv derivatives and points to the back of an
    // unmirrored layout, so the screen shows every mirror (the instance's,
    // one baked into the mesh, one in its uvs); the instance's own is taken
    // out again. A determinant small beside the uv derivatives (no layout, or
    // a sliver whose sign is rounding) counts as unmirrored, as the tracers
    // count a map that far from a similarity.
    vec2 du = dFdx(uv);
    vec2 dv = dFdy(uv);
    float det = du.x * dv.y - du.y * dv.x;
    bool laidOut = abs(det) > kUvLayoutTolerance * max(dot(du, du), dot(dv, dv));
    bool uvMirrored = laidOut && ((dot(screenNormal, ng) * det > 0.0) != mirrored);
    SurfaceSample s = material_surface(instance_material(instance), uv, normal, tangent, vertexColor, ng, gl_FrontFacing,
                                       uvMirrored, mirrored);
    float distance = length(toViewer);
    s.normal = surface_facing_normal(s.normal, distance > 0.0 ? toViewer / distance : (gl_FrontFacing ? ng : -ng));
    return s;
}

#endif
