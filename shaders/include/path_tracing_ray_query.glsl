// The tracing functions of the path tracers by ray query against "_RTAS".
// Include after path_tracing.glsl and before path_tracing_paths.glsl.
//
// A ray that leaves a surface starts exactly at the surface point instead of a
// little off it: an offset start point lands inside whatever closes in on the
// surface within the offset (a sphere resting on a floor overhangs it), and
// every ray from there is blocked, which left such pixels black. What the
// offset was for is done by skipping the surface's own mesh where the ray
// meets it at once: its own triangle anywhere, and any triangle of its own
// mesh closer than the old offset, which a start point rounded to just below
// the surface meets first near the triangle's edges. Other meshes count
// however close they are.
#ifndef KIV_PATH_TRACING_RAY_QUERY_GLSL
#define KIV_PATH_TRACING_RAY_QUERY_GLSL

#extension GL_EXT_ray_query : require

// How close a triangle of the surface's own mesh may be met and still count as
// the surface itself.
float pt_self_distance(PtSurface s)
{
    return 1e-4 * (1.0 + max(max(abs(s.position.x), abs(s.position.y)), abs(s.position.z)));
}

// Whether the candidate of a ray query from a surface is that surface.
#define PT_CANDIDATE_IS_SELF(q, from, selfDistance) \
    (uint(rayQueryGetIntersectionInstanceIdEXT(q, false)) == from.entity && \
     (uint(rayQueryGetIntersectionPrimitiveIndexEXT(q, false)) == from.primitive || \
      rayQueryGetIntersectionTEXT(q, false) < selfDistance))

// The nearest triangle other than the surface's own along a ray from it.
bool pt_trace_from(PtSurface from, vec3 direction, float tMax, out PtHit hit)
{
    float selfDistance = pt_self_distance(from);
    rayQueryEXT q;
    rayQueryInitializeEXT(q, _RTAS, gl_RayFlagsNoOpaqueEXT, 0xFF, from.position, 0.0, direction, tMax);
    while (rayQueryProceedEXT(q))
    {
        if (!PT_CANDIDATE_IS_SELF(q, from, selfDistance)) rayQueryConfirmIntersectionEXT(q);
    }
    hit.t = -1.0;
    hit.entity = 0u;
    hit.primitive = 0u;
    hit.barycentrics = vec2(0.0);
    if (rayQueryGetIntersectionTypeEXT(q, true) != gl_RayQueryCommittedIntersectionTriangleEXT) return false;
    hit.t = rayQueryGetIntersectionTEXT(q, true);
    hit.entity = uint(rayQueryGetIntersectionInstanceIdEXT(q, true));
    hit.primitive = uint(rayQueryGetIntersectionPrimitiveIndexEXT(q, true));
    hit.barycentrics = rayQueryGetIntersectionBarycentricsEXT(q, true);
    return true;
}

// Whether any triangle other than the surface's own lies along a ray from it
// closer than tMax.
bool pt_occluded_from(PtSurface from, vec3 direction, float tMax)
{
    float selfDistance = pt_self_distance(from);
    rayQueryEXT q;
    rayQueryInitializeEXT(q, _RTAS, gl_RayFlagsNoOpaqueEXT | gl_RayFlagsTerminateOnFirstHitEXT, 0xFF, from.position,
                          0.0, direction, tMax * 0.999);
    while (rayQueryProceedEXT(q))
    {
        if (!PT_CANDIDATE_IS_SELF(q, from, selfDistance)) rayQueryConfirmIntersectionEXT(q);
    }
    return rayQueryGetIntersectionTypeEXT(q, true) == gl_RayQueryCommittedIntersectionTriangleEXT;
}

#endif
