// The rays that leave a surface, for both path tracers: ray queries against
// "_RTAS" that honour alpha clipping (ray_hits.glsl). Include after
// path_tracing.glsl and before path_tracing_paths.glsl.
//
// A ray that leaves a surface starts exactly at the surface point instead of a
// little off it: an offset start point lands inside whatever closes in on the
// surface within the offset (a sphere resting on a floor overhangs it), and
// every ray from there is blocked, which left such pixels black. What the
// offset was for is done by skipping the surface's own mesh where the ray
// meets it at once (RayOrigin).
#ifndef KIV_PATH_TRACING_RAY_QUERY_GLSL
#define KIV_PATH_TRACING_RAY_QUERY_GLSL

// How close a triangle of the surface's own mesh may be met and still count as
// the surface itself.
RayOrigin pt_origin(PtSurface s)
{
    float selfDistance = 1e-4 * (1.0 + max(max(abs(s.position.x), abs(s.position.y)), abs(s.position.z)));
    return RayOrigin(s.entity, s.primitive, selfDistance);
}

// The nearest triangle other than the surface's own along a ray from it.
bool pt_trace_from(PtSurface from, vec3 direction, out RayHit hit)
{
    RayOrigin origin = pt_origin(from);
    pt_log_ray(from.position, direction, origin.selfDistance * 0.01, PT_FAR, false);
    return ray_query_closest(from.position, direction, 0.0, PT_FAR, origin, hit);
}

// Whether any triangle other than the surface's own lies along a ray from it
// closer than tMax.
bool pt_occluded_from(PtSurface from, vec3 direction, float tMax)
{
    RayOrigin origin = pt_origin(from);
    pt_log_ray(from.position, direction, origin.selfDistance * 0.01, min(tMax * 0.999, PT_FAR), true);
    return ray_query_occluded(from.position, direction, tMax * 0.999, origin);
}

#endif
