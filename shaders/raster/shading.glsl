// The surface of a meshlet instance at a fragment: the material model's
// surface (include/surface_material.glsl) with the triangle's normal from the
// position derivatives and the shading normal kept in front of the viewer, as
// the path tracers shade it; shared by the forward, visibility and debug
// shading.
#ifndef KIV_RASTER_SHADING_GLSL
#define KIV_RASTER_SHADING_GLSL

#include "include/surface_material.glsl"

// Whether the shading of a material reads the handedness of the tangent
// frame: its normal map and its anisotropy do. Only those fragments read the
// triangle's corners (three indices and three uvs); the debug program
// (RASTER_TANGENT_FRAMES), which shows the tangent, reads them for every
// material.
bool raster_reads_frame(GpuMaterial m)
{
#ifdef RASTER_TANGENT_FRAMES
    return true;
#else
    return m.normalTexture != 0xFFFFFFFFu || (m.flags & KIV_MATERIAL_ANISOTROPY) != 0u;
#endif
}

// Whether the uv layout of triangle `slot` of a meshlet instance is mirrored,
// read off its corners in the mesh's order as the tracers read it
// (uv_layout_mirrored); false for a triangle outside the buffers.
bool raster_uv_mirrored(uint instance, uint slot)
{
    if (instance >= uint(instances.length()))
        return false;
    uint first = instances[instance].meshlet * kMeshletIndices + slot * 3u;
    if (first + 2u >= uint(meshletIndices.length()))
        return false;
    return uv_layout_mirrored(fetch_uv(meshletIndices[first]), fetch_uv(meshletIndices[first + 1u]),
                              fetch_uv(meshletIndices[first + 2u]));
}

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
    // The tangent frame's handedness from the triangle's corners, as the
    // tracers take it (never from screen derivatives, whose signs are
    // rounding on a sliver of the uvs).
    GpuMaterial m = instance_material(instance);
    bool uvMirrored = raster_reads_frame(m) && raster_uv_mirrored(instance, uint(gl_PrimitiveID));
    SurfaceSample s = material_surface(m, uv, normal, tangent, vertexColor, ng, gl_FrontFacing, uvMirrored, mirrored);
    float distance = length(toViewer);
    s.normal = surface_facing_normal(s.normal, distance > 0.0 ? toViewer / distance : (gl_FrontFacing ? ng : -ng));
    return s;
}

#endif
