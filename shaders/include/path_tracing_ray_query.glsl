// The tracing functions of the compute path tracers, by ray query against
// "_RTAS". Include after path_tracing.glsl and before path_tracing_paths.glsl.
#ifndef KIV_PATH_TRACING_RAY_QUERY_GLSL
#define KIV_PATH_TRACING_RAY_QUERY_GLSL

bool pt_trace(vec3 origin, vec3 direction, float tMax, out PtHit hit)
{
    rayQueryEXT q;
    rayQueryInitializeEXT(q, _RTAS, gl_RayFlagsOpaqueEXT, 0xFF, origin, 0.0, direction, tMax);
    while (rayQueryProceedEXT(q)) {}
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

bool pt_occluded(vec3 origin, vec3 direction, float tMax)
{
    rayQueryEXT q;
    rayQueryInitializeEXT(q, _RTAS, gl_RayFlagsOpaqueEXT | gl_RayFlagsTerminateOnFirstHitEXT, 0xFF, origin, 0.0,
                          direction, tMax * 0.999);
    while (rayQueryProceedEXT(q)) {}
    return rayQueryGetIntersectionTypeEXT(q, true) == gl_RayQueryCommittedIntersectionTriangleEXT;
}

#endif
