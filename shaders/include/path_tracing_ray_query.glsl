// The rays that leave a surface, for both path tracers: ray queries against
// "_RTAS" that honour alpha clipping, single-sided faces and transparency
// (ray_hits.glsl). Include after path_tracing.glsl and before
// path_tracing_paths.glsl.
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
RayOrigin pt_origin(PtSurface s) { return ray_origin_on(s.entity, s.primitive, s.position); }

// The surface a ray from the surface stops at within tMax of it (a camera
// ray that passes a transparent surface keeps the camera's far plane), as
// pt_trace_from.
bool pt_trace_from_to(PtSurface from, vec3 direction, float tMax, float u, uvec4 key, out RayHit hit)
{
    RayOrigin origin = pt_origin(from);
    pt_log_ray(from.position, direction, origin.selfDistance * 0.01, tMax, false);
    return ray_query_visible(from.position, direction, 0.0, tMax, origin, u, key, hit);
}

// The surface a ray from the surface stops at, other than its own, past
// transparent ones (ray_query_visible: `u` decides, drawn from the blue-noise
// tables by `key` when negative): false when it leaves the scene.
bool pt_trace_from(PtSurface from, vec3 direction, float u, uvec4 key, out RayHit hit)
{
    return pt_trace_from_to(from, direction, PT_FAR, u, key, hit);
}

// The share of light that comes along a ray from the surface through the
// triangles other than its own closer than tMax: 0 behind one that lets
// nothing through, the product of 1 - opacity of transparent ones.
float pt_transmittance_from(PtSurface from, vec3 direction, float tMax)
{
    RayOrigin origin = pt_origin(from);
    pt_log_ray(from.position, direction, origin.selfDistance * 0.01, min(tMax * 0.999, PT_FAR), true);
    return ray_query_transmittance(from.position, direction, tMax * 0.999, origin);
}

#ifdef PT_SCENE_FULL
// The number that decides where a ray stops among transparent surfaces: the
// blue-noise number of a pixel (key.xy), sample (z) and dimension (w).
float ray_transparency_number(uvec4 key) { return ldbn_sample(key.xy, key.z, key.w); }
#endif

#endif
