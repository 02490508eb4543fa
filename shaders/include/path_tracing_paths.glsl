// Lighting and the path loop of the path tracers. Include after
// path_tracing.glsl and path_tracing_ray_query.glsl, which define the rays
// that leave a surface:
//   bool pt_trace_from(PtSurface from, vec3 direction, float tMax, out PtHit hit);
//   bool pt_occluded_from(PtSurface from, vec3 direction, float tMax);
// Surfaces are Lambertian with the material's albedo; emission is added where
// a path meets it.
#ifndef KIV_PATH_TRACING_PATHS_GLSL
#define KIV_PATH_TRACING_PATHS_GLSL

#define PT_PATH_BOUNCES 4u

#ifdef PT_LIGHTS
// Irradiance from one light at a surface (shadowed when the light casts
// shadows); zero for area lights, which the scene does not support.
vec3 pt_light_irradiance(GpuLight light, PtSurface s)
{
    uint type = light_type(light);
    vec3 wi;
    float distance = PT_FAR;
    float attenuation = 1.0;
    if (type == KIV_LIGHT_DIRECTIONAL)
    {
        wi = light_direction(light);
        float l = length(wi);
        if (!(l > 0.0)) return vec3(0.0);
        wi /= l;
    }
    else if (type == KIV_LIGHT_POINT || type == KIV_LIGHT_SPOT)
    {
        vec3 toLight = light_position(light) - s.position;
        distance = length(toLight);
        if (!(distance > 1e-6)) return vec3(0.0);
        wi = toLight / distance;
        attenuation = 1.0 / (distance * distance);
        if (light.range > 0.0)
        {
            float x = distance / light.range;
            float window = clamp(1.0 - x * x * x * x, 0.0, 1.0);
            attenuation *= window * window;
        }
        if (type == KIV_LIGHT_SPOT)
        {
            float cosAngle = dot(-wi, normalize(light_direction(light)));
            float cosOuter = cos(light.outerAngle);
            float cosInner = cos(light.innerAngle);
            attenuation *= cosInner > cosOuter ? smoothstep(cosOuter, cosInner, cosAngle) : step(cosOuter, cosAngle);
        }
    }
    else
    {
        return vec3(0.0);
    }
    float cosTheta = dot(s.normal, wi);
    if (cosTheta <= 0.0 || dot(s.geometricNormal, wi) <= 0.0 || attenuation <= 0.0) return vec3(0.0);
    if (light_casts_shadow(light) && pt_occluded_from(s, wi, distance)) return vec3(0.0);
    return light_radiance(light) * (attenuation * cosTheta);
}

// Reflected radiance of the direct light of every light.
vec3 pt_direct_light(PtSurface s)
{
    uint count = min(_GlobalCB.lightCount, uint(lights.length()));
    vec3 irradiance = vec3(0.0);
    for (uint i = 0u; i < count; ++i) irradiance += pt_light_irradiance(lights[i], s);
    return s.albedo / PT_PI * irradiance;
}
#endif

#ifdef PT_SCENE_FULL
// Radiance arriving at a surface along a ray that leaves it: at most `bounces`
// surfaces, each adding its emission and (with lights) its direct light,
// continued by cosine-weighted bounces; the sky where the path leaves the
// scene. Blue-noise dimensions from `dimension` on, two per bounce.
vec3 pt_path_radiance(PtSurface from, vec3 direction, uvec2 pixel, uint sampleIndex, uint dimension, uint bounces)
{
    vec3 result = vec3(0.0);
    vec3 throughput = vec3(1.0);
    for (uint b = 0u; b < bounces; ++b)
    {
        PtHit hit;
        if (!pt_trace_from(from, direction, PT_FAR, hit))
        {
            result += throughput * pt_sky(direction);
            break;
        }
        PtSurface s = pt_hit_surface(hit, direction);
        result += throughput * s.emission;
#ifdef PT_LIGHTS
        result += throughput * pt_direct_light(s);
#endif
        throughput *= s.albedo;
        if (max(max(throughput.x, throughput.y), throughput.z) < 1e-3) break;
        vec2 u = vec2(ldbn_sample(pixel, sampleIndex, dimension + 2u * b),
                      ldbn_sample(pixel, sampleIndex, dimension + 2u * b + 1u));
        direction = pt_bounce_direction(s, u);
        from = s;
    }
    return result;
}

// Indirect light reflected by a surface: one cosine-weighted bounce continued
// by a path (the estimate already carries the cosine and 1 / pi).
vec3 pt_indirect_light(PtSurface s, uvec2 pixel, uint sampleIndex, uint dimension, uint bounces)
{
    vec2 u = vec2(ldbn_sample(pixel, sampleIndex, dimension), ldbn_sample(pixel, sampleIndex, dimension + 1u));
    return s.albedo * pt_path_radiance(s, pt_bounce_direction(s, u), pixel, sampleIndex, dimension + 2u, bounces);
}
#endif

#endif
