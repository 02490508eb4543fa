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

// The nearest triangle other than the surface's own along a ray from it
// (transparent or not: pt_through_transparent decides whether the ray stops).
bool pt_trace_from(PtSurface from, vec3 direction, out RayHit hit)
{
    RayOrigin origin = pt_origin(from);
    pt_log_ray(from.position, direction, origin.selfDistance * 0.01, PT_FAR, false);
    return ray_query_closest(from.position, direction, 0.0, PT_FAR, origin, hit);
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
// Where a ray from `origin` that met `hit` (the nearest surface that counts)
// stops: there, or past transparent surfaces at a further one
// (ray_pass_transparent), decided by the blue-noise number of `dimension`,
// drawn only when the ray meets a transparent surface. False when it passes
// every one and leaves the scene.
bool pt_through_transparent(vec3 origin, vec3 direction, uvec2 pixel, uint sampleIndex, uint dimension,
                            inout RayHit hit)
{
    float opacity = ray_hit_opacity(hit);
    if (opacity >= 1.0) return true;
    return ray_pass_transparent(origin, direction, PT_FAR, ldbn_sample(pixel, sampleIndex, dimension), opacity, hit);
}
#endif

#endif
