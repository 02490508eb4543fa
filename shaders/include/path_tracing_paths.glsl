// Lighting and the path loop of the path tracers. Include after
// path_tracing.glsl and path_tracing_ray_query.glsl, which define the rays
// that leave a surface (pt_trace_from, pt_occluded_from).
//
// Every surface reflects with the material model's BRDF (brdf.glsl):
//   - the scene's lights are sampled at every surface with the BRDF's full
//     response and a shadow ray for lights that cast shadows;
//   - the environment map, when it has an importance-sampling table, is
//     sampled from the table (a shadow ray per sample), and combined with
//     the directions the BRDF draws by the power heuristic;
//   - the path goes on in a direction drawn from the BRDF; a direction that
//     leaves the scene brings the sky (the background the sky pass draws),
//     one that meets a surface its emission;
//   - occlusion (ARM red) darkens what a surface gathers from the sky and
//     from further surfaces, not the lights, as in the forward shading.
// Paths meet at most PT_MAX_SURFACES surfaces and end by Russian roulette
// from the third on.
//
// Random numbers: the blue-noise tables, PT_DIMENSIONS_PER_SURFACE
// dimensions per surface from the caller's first one (an even number, so that
// each pair of numbers a 2D choice uses is one pair of the tables):
//   +0, +1  BRDF direction      +2, +3  environment cell and texel
//   +4, +5  environment point   +6      BRDF lobe      +7  Russian roulette
#ifndef KIV_PATH_TRACING_PATHS_GLSL
#define KIV_PATH_TRACING_PATHS_GLSL

#include "punctual_lights.glsl"

#define PT_MAX_SURFACES 6u
#define PT_ROULETTE_FIRST 2u
#define PT_DIMENSIONS_PER_SURFACE 8u

// Below this GGX alpha a lobe without a diffuse part is all but a mirror:
// directions drawn from the sky's table almost never fall into it and, when
// they meet its long tail, weigh it unevenly; such surfaces find the sky by
// the BRDF's draws alone.
const float kPtMirrorAlpha = 0.01;

// The BRDF of a surface seen from V.
Brdf pt_brdf(PtSurface s, vec3 V) { return brdf_setup(s.albedo, s.metalness, s.roughness, dot(s.normal, V)); }

#ifdef PT_LIGHTS
// Light the scene's lights reflect from a surface towards V.
vec3 pt_scene_lights(PtSurface s, Brdf b, vec3 V)
{
    uint count = min(_GlobalCB.lightCount, uint(lights.length()));
    vec3 sum = vec3(0.0);
    for (uint i = 0u; i < count; ++i)
    {
        GpuLight light = lights[i];
        vec3 L;
        float distance;
        vec3 radiance;
        if (!punctual_light_at(light, s.position, L, distance, radiance)) continue;
        float NdotL = dot(s.normal, L);
        if (!(NdotL > 0.0) || dot(s.geometricNormal, L) <= 0.0) continue;
        vec3 f = brdf_eval(b, s.normal, V, L);
        if (all(lessThanEqual(f, vec3(0.0)))) continue;
        if (light_casts_shadow(light) && pt_occluded_from(s, L, distance)) continue;
        sum += f * radiance * NdotL;
    }
    return sum;
}
#endif

#ifdef PT_SCENE_FULL
#include "../raster/sky_common.glsl"

// Radiance arriving from a direction that leaves the scene: the background the
// sky pass draws (the active environment map, or the procedural sky without a
// usable one), so the paths are lit by the sky the image shows.
vec3 pt_sky(vec3 direction) { return sky_radiance(direction); }

float pt_power_heuristic(float a, float b)
{
    float a2 = a * a;
    float b2 = b * b;
    return a2 + b2 > 0.0 ? a2 / (a2 + b2) : 0.0;
}

#ifdef PT_ENV_CDF
// The first entry of the active environment map's importance-sampling table;
// false when it has none or the buffer does not hold all of it.
bool pt_env_table(out uint table)
{
    table = 0u;
    if (!has_environment_map()) return false;
    uint slot = env_map_cdf_slot(active_environment_map());
    if (slot == KIV_NO_INDEX || slot >= uint(envCdfWords.length()) / ENV_CDF_WORDS) return false;
    table = slot * ENV_CDF_ENTRIES;
    return true;
}

// A world direction of the environment map's own frame (the inverse of
// environment_direction).
vec3 pt_env_world_direction(vec3 d)
{
    float a = env_map_rotation(active_environment_map());
    float c = cos(a), s = sin(a);
    return vec3(c * d.x - s * d.z, d.y, s * d.x + c * d.z);
}

float pt_env_pdf(uint table, vec3 direction)
{
    return env_cdf_pdf(table, environment_direction(active_environment_map(), direction));
}

// Light of the environment reflected towards V through one direction drawn
// from its table, weighted against the BRDF's own draws.
vec3 pt_environment_light(PtSurface s, Brdf b, vec3 V, uint table, vec4 u)
{
    float pdf;
    vec3 L = pt_env_world_direction(env_cdf_sample(table, u, pdf));
    float NdotL = dot(s.normal, L);
    if (!(pdf > 0.0) || !(NdotL > 0.0) || dot(s.geometricNormal, L) <= 0.0) return vec3(0.0);
    vec3 f = brdf_eval(b, s.normal, V, L);
    vec3 radiance = pt_sky(L);
    if (all(lessThanEqual(f * radiance, vec3(0.0)))) return vec3(0.0);
    if (pt_occluded_from(s, L, PT_FAR)) return vec3(0.0);
    float weight = pt_power_heuristic(pdf, brdf_pdf(b, s.normal, V, L));
    return f * radiance * (NdotL * weight / pdf);
}
#endif

// Light a surface reflects towards V, its own emission aside: the scene's
// lights (at the first surface only with `firstLights`), the environment and
// further surfaces along a path. Random numbers from dimension `dimension`.
vec3 pt_reflected_light(PtSurface s, vec3 V, uvec2 pixel, uint sampleIndex, uint dimension, bool firstLights)
{
    uint table = 0u;
    bool sampleEnvironment = false;
#ifdef PT_ENV_CDF
    sampleEnvironment = pt_env_table(table);
#endif
    vec3 result = vec3(0.0);
    vec3 throughput = vec3(1.0);
    for (uint depth = 0u; depth < PT_MAX_SURFACES; ++depth)
    {
        uint d = dimension + depth * PT_DIMENSIONS_PER_SURFACE;
        Brdf b = pt_brdf(s, V);
#ifdef PT_LIGHTS
        if (depth > 0u || firstLights) result += throughput * pt_scene_lights(s, b, V);
#endif
        bool environmentHere = sampleEnvironment && (b.alpha >= kPtMirrorAlpha || b.specularChance < 1.0);
#ifdef PT_ENV_CDF
        if (environmentHere)
        {
            vec4 u = vec4(ldbn_sample(pixel, sampleIndex, d + 2u), ldbn_sample(pixel, sampleIndex, d + 3u),
                          ldbn_sample(pixel, sampleIndex, d + 4u), ldbn_sample(pixel, sampleIndex, d + 5u));
            result += throughput * s.occlusion * pt_environment_light(s, b, V, table, u);
        }
#endif
        // The next direction, drawn from the BRDF.
        vec3 u = vec3(ldbn_sample(pixel, sampleIndex, d), ldbn_sample(pixel, sampleIndex, d + 1u),
                      ldbn_sample(pixel, sampleIndex, d + 6u));
        vec3 L;
        vec3 weight;
        float pdf;
        if (!brdf_sample(b, s.normal, V, u, L, weight, pdf)) break;
        // Where the shading normal leans past the triangle (silhouettes of
        // smooth meshes), part of the lobe lies below it: such directions are
        // mirrored into the open side rather than lost, which left those
        // pixels black.
        float below = dot(L, s.geometricNormal);
        if (below <= 0.0) L = normalize(L - (2.0 * below - 1e-4) * s.geometricNormal);
        throughput *= weight * s.occlusion;
        if (depth >= PT_ROULETTE_FIRST)
        {
            float survive = min(max(max(throughput.x, throughput.y), throughput.z), 0.95);
            if (!(ldbn_sample(pixel, sampleIndex, d + 7u) < survive)) break;
            throughput /= survive;
        }
        if (!(max(max(throughput.x, throughput.y), throughput.z) > 0.0)) break;

        RayHit hit;
        if (!pt_trace_from(s, L, PT_FAR, hit))
        {
            float w = 1.0;
#ifdef PT_ENV_CDF
            if (environmentHere) w = pt_power_heuristic(pdf, pt_env_pdf(table, L));
#endif
            result += throughput * pt_sky(L) * w;
            break;
        }
        s = pt_hit_surface(hit, L);
        V = -L;
        result += throughput * s.emission;
    }
    return result;
}
#endif

#endif
