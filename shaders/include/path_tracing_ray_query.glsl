// The tracing functions of the compute path tracers, by ray query against
// "_RTAS" with alpha clipping (ray_hits.glsl). Include after path_tracing.glsl
// and before path_tracing_paths.glsl.
#ifndef KIV_PATH_TRACING_RAY_QUERY_GLSL
#define KIV_PATH_TRACING_RAY_QUERY_GLSL

bool pt_trace(vec3 origin, vec3 direction, float tMax, out RayHit hit)
{
    return ray_query_closest(origin, direction, 0.0, tMax, hit);
}

bool pt_occluded(vec3 origin, vec3 direction, float tMax) { return ray_query_occluded(origin, direction, tMax); }

#endif
