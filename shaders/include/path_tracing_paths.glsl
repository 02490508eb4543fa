// Lighting and the path loop of the path tracers. Include after
// path_tracing.glsl and path_tracing_ray_query.glsl, which define the rays
// that leave a surface (pt_trace_from, pt_transmittance_from).
//
// Every surface reflects with the material model's BRDF (brdf.glsl):
//   - the scene's lights are sampled at every surface with the BRDF's full
//     response and a shadow ray for lights that cast shadows;
//   - the environment map, when it has an importance-sampling table, is
//     sampled from the table (a shadow ray per sample), and combined with
//     the directions the BRDF draws by the power heuristic;
//   - the path goes on in a direction drawn from the BRDF; a direction that
//     leaves the scene brings the sky (the background the sky pass draws, as
//     the map's parallax box turns it from the point the ray leaves), one
//     that meets a surface its emission;
//   - occlusion (ARM red) darkens what a surface gathers from the sky and
//     from further surfaces, not the lights, as in the forward shading.
// Paths shade at most PT_MAX_SURFACES surfaces and end by Russian roulette
// from the third on.
//
// Random numbers: the blue-noise tables, PT_DIMENSIONS_PER_SURFACE
// dimensions per surface from the caller's first one (an even number, so that
// each pair of numbers a 2D choice uses is one pair of the tables):
//   +0, +1  BRDF direction      +2, +3  environment cell and texel
//   +4, +5  environment point   +6      BRDF lobe      +7  Russian roulette
// and after those of the last surface one per ray, which decides where it
// stops among transparent surfaces (pt_transparency_dimension).
#ifndef KIV_PATH_TRACING_PATHS_GLSL
#define KIV_PATH_TRACING_PATHS_GLSL

#include "punctual_lights.glsl"

#define PT_MAX_SURFACES 6u
#define PT_ROULETTE_FIRST 2u
#define PT_DIMENSIONS_PER_SURFACE 8u

// The dimension that decides where a ray stops among transparent surfaces,
// for the ray that reaches the path's surface `depth` (0: the camera's).
uint pt_transparency_dimension(uint first, uint depth) { return first + PT_MAX_SURFACES * PT_DIMENSIONS_PER_SURFACE + depth; }

// Path regularisation: once a path has left a surface through a lobe of some
// perceptual roughness (1 for the diffuse lobe), later surfaces are seen at
// least this share as rough. A near-mirror met after a rough bounce would
// otherwise reflect a light or the sun onto the rough surface only through
// rare, very bright samples (caustics that a path from the camera finds by
// chance): the image would not converge in thousands of samples. Energy is
// kept (the rougher lobe is the same model); such caustics come out blurred.
// Surfaces seen directly from the camera keep their own roughness.
const float kPtRegularization = 0.5;

// Below this GGX alpha a lobe without a diffuse part is all but a mirror:
// directions drawn from the sky's table almost never fall into it and, when
// they meet its long tail, weigh it unevenly; such surfaces find the sky by
// the BRDF's draws alone.
const float kPtMirrorAlpha = 0.01;

// The BRDF of a surface seen from V.
Brdf pt_brdf(PtSurface s, vec3 V)
{
    return brdf_setup_surface(s.albedo, s.metalness, s.roughness, s.anisotropy, s.normal, V, s.tangent);
}

#ifdef PT_LIGHTS
// Light a scene light would bring to a surface and reflect towards V, if it
// is not shadowed: false when it brings nothing; else L and the distance of
// the light, and whether a shadow ray must decide.
bool pt_light_sample(GpuLight record, PtSurface s, Brdf b, vec3 V, out vec3 L, out float distance, out vec3 light,
                     out bool shadowed)
{
    vec3 radiance;
    light = vec3(0.0);
    shadowed = light_casts_shadow(record);
    if (!punctual_light_at(record, s.position, L, distance, radiance)) return false;
    float NdotL = dot(s.normal, L);
    if (!(NdotL > 0.0) || dot(s.geometricNormal, L) <= 0.0) return false;
    light = brdf_eval(b, s.normal, V, L) * radiance * NdotL;
    return any(greaterThan(light, vec3(0.0)));
}

// Light the scene's lights reflect from a surface towards V.
vec3 pt_scene_lights(PtSurface s, Brdf b, vec3 V)
{
    uint count = min(_GlobalCB.lightCount, uint(lights.length()));
    vec3 sum = vec3(0.0);
    for (uint i = 0u; i < count; ++i)
    {
        vec3 L;
        float distance;
        vec3 light;
        bool shadowed;
        if (!pt_light_sample(lights[i], s, b, V, L, distance, light, shadowed)) continue;
        if (shadowed) light *= pt_transmittance_from(s, L, distance);
        sum += light;
    }
    return sum;
}
#endif

#ifdef PT_SCENE_FULL
#include "../raster/sky_common.glsl"

// The sky as the paths see it: the background the sky pass draws (the active
// environment map, or the procedural sky without a usable one), so the paths
// are lit by the sky the image shows; with the environment's importance-
// sampling table when it has one.
struct PtSky
{
    SkyEnvironment environment;
    bool sampled;  // its table is there to draw directions from
    uint table;    // the table's first entry
};

PtSky pt_sky_setup()
{
    PtSky k;
    k.environment = sky_environment();
    k.sampled = false;
    k.table = 0u;
#ifdef PT_ENV_CDF
    if (k.environment.map)
    {
        // The whole table must lie in the buffer.
        uint slot = env_map_cdf_slot(active_environment_map());
        if (slot != KIV_NO_INDEX && slot < uint(envCdfWords.length()) / ENV_CDF_WORDS)
        {
            k.sampled = true;
            k.table = slot * ENV_CDF_ENTRIES;
        }
    }
#endif
    return k;
}

// Radiance arriving at a point from a direction that leaves the scene.
vec3 pt_sky(PtSky k, vec3 position, vec3 direction) { return sky_radiance_from(k.environment, position, direction); }

float pt_power_heuristic(float a, float b)
{
    float a2 = a * a;
    float b2 = b * b;
    return a2 + b2 > 0.0 ? a2 / (a2 + b2) : 0.0;
}

#ifdef PT_ENV_CDF
// With box parallax the table draws directions as the capture point sees
// them, each a point on the box's walls: from another point inside the box the
// same patch of wall subtends another solid angle. A direction seen from p
// then has the table's density of the direction from the capture point to the
// same wall point, times dw_capture / dw_p = (cos_capture / r_capture^2) /
// (cos_p / r_p^2), the cosines taken against the wall's normal. Both points lie
// inside the box (convex), so the directions from either cover the walls once:
// the densities are exact, and the estimates stay unbiased.

// The density per steradian with which pt_environment_sample draws a (unit)
// direction at a point.
float pt_env_pdf(PtSky k, vec3 position, vec3 direction)
{
    SkyBox b = k.environment.box;
    if (!b.on || !sky_box_contains(b, position))
        return env_cdf_pdf(k.table, sky_map_direction(k.environment, direction));
    uint axis;
    float t = sky_box_exit(b, position, direction, axis);
    vec3 fromCapture = position + direction * t - b.capture;
    float r = length(fromCapture);
    float density = env_cdf_pdf(k.table, sky_map_direction(k.environment, fromCapture));
    float ratio = abs(fromCapture[axis]) * t * t / (r * r * r * abs(direction[axis]));
    return r > 0.0 && ratio < 3.0e38 ? density * ratio : 0.0;
}

// Light of the environment reflected towards V through one direction drawn
// from its table, weighted against the BRDF's own draws, if nothing blocks
// that direction: false when it brings nothing.
bool pt_environment_sample(PtSky k, PtSurface s, Brdf b, vec3 V, vec4 u, out vec3 L, out vec3 light)
{
    float pdf;
    vec3 drawn = sky_world_direction(k.environment, env_cdf_sample(k.table, u, pdf));
    L = drawn;
    SkyBox box = k.environment.box;
    if (box.on && sky_box_contains(box, s.position))
    {
        // The wall point the capture point sees along the drawn direction,
        // seen from the surface.
        uint axis;
        float t = sky_box_exit(box, box.capture, drawn, axis);
        vec3 toWall = box.capture + drawn * t - s.position;
        float r = length(toWall);
        L = r > 0.0 ? toWall / r : drawn;
        float ratio = abs(drawn[axis]) * r * r / (t * t * abs(L[axis]));
        pdf = r > 0.0 && t > 0.0 && ratio < 3.0e38 ? pdf * ratio : 0.0;
    }
    light = vec3(0.0);
    float NdotL = dot(s.normal, L);
    if (!(pdf > 0.0) || !(NdotL > 0.0) || dot(s.geometricNormal, L) <= 0.0) return false;
    vec3 f = brdf_eval(b, s.normal, V, L);
    // The map's radiance where it was drawn (the box turns L back into it).
    vec3 radiance = sky_radiance_in(k.environment, drawn);
    float weight = pt_power_heuristic(pdf, brdf_pdf(b, s.normal, V, L));
    light = f * radiance * (NdotL * weight / pdf);
    return any(greaterThan(light, vec3(0.0)));
}
#endif

// A path on its way, driven one surface at a time by the programs: shade the
// surface (pt_path_shade), trace the direction it drew, and go on to what the
// ray met (pt_path_advance), until one of them ends the path.
struct PtPath
{
    PtSurface surface;   // where the path is
    vec3 V;              // back along the path
    vec3 throughput;
    vec3 result;         // radiance gathered so far
    uint depth;          // surfaces met before this one
    uint sampleIndex;
    uint dimension;      // the path's first blue-noise dimension
    bool firstLights;    // whether the scene's lights count at the first surface
    vec3 L;              // the direction drawn at the surface, to trace next
    float pdf;           // its density
    bool environmentDrawn; // the surface drew a sky direction from the table too
    float roughnessFloor;  // perceptual roughness below which later surfaces are not seen
};

// A path at its first surface, seen from V: its emission is gathered.
PtPath pt_path_start(PtSurface s, vec3 V, uint sampleIndex, uint dimension, bool firstLights)
{
    PtPath p;
    p.surface = s;
    p.V = V;
    p.throughput = vec3(1.0);
    p.result = s.emission;
    p.depth = 0u;
    p.sampleIndex = sampleIndex;
    p.dimension = dimension;
    p.firstLights = firstLights;
    p.L = vec3(0.0, 1.0, 0.0);
    p.pdf = 0.0;
    p.environmentDrawn = false;
    p.roughnessFloor = 0.0;
    return p;
}

// The work at the path's surface: the light the scene's lights (at the first
// surface only with firstLights) and a direction from the sky's table bring
// there, then the next direction, drawn from the BRDF, and the Russian
// roulette. False when the path ends here.
bool pt_path_shade(inout PtPath p, PtSky sky, uvec2 pixel)
{
    PtSurface s = p.surface;
    s.roughness = max(s.roughness, p.roughnessFloor);
    uint d = p.dimension + p.depth * PT_DIMENSIONS_PER_SURFACE;
    Brdf b = pt_brdf(s, p.V);
    p.environmentDrawn = sky.sampled && (b.alpha >= kPtMirrorAlpha || b.specularChance < 1.0);
    // The scene's lights, then the sky's direction: each the light it would
    // bring and, where needed, one shadow ray (from one place in the program).
    uint lightCount = 0u;
#ifdef PT_LIGHTS
    if (p.depth > 0u || p.firstLights) lightCount = min(_GlobalCB.lightCount, uint(lights.length()));
#endif
    for (uint i = 0u; i <= lightCount; ++i)
    {
        vec3 L = vec3(0.0, 1.0, 0.0);
        float distance = PT_FAR;
        vec3 light = vec3(0.0);
        bool shadowed = true;
        bool brings = false;
        if (i < lightCount)
        {
#ifdef PT_LIGHTS
            brings = pt_light_sample(lights[i], s, b, p.V, L, distance, light, shadowed);
#endif
        }
        else if (p.environmentDrawn)
        {
#ifdef PT_ENV_CDF
            vec4 u = vec4(ldbn_sample(pixel, p.sampleIndex, d + 2u), ldbn_sample(pixel, p.sampleIndex, d + 3u),
                          ldbn_sample(pixel, p.sampleIndex, d + 4u), ldbn_sample(pixel, p.sampleIndex, d + 5u));
            brings = pt_environment_sample(sky, s, b, p.V, u, L, light);
            light *= s.occlusion;
#endif
        }
        if (!brings) continue;
        if (shadowed) light *= pt_transmittance_from(s, L, distance);
        p.result += p.throughput * light;
    }
    vec3 u = vec3(ldbn_sample(pixel, p.sampleIndex, d), ldbn_sample(pixel, p.sampleIndex, d + 1u),
                  ldbn_sample(pixel, p.sampleIndex, d + 6u));
    vec3 weight;
    if (!brdf_sample(b, s.normal, p.V, u, p.L, weight, p.pdf)) return false;
    float lobeRoughness = u.z < b.specularChance ? s.roughness : 1.0;
    p.roughnessFloor = max(p.roughnessFloor, kPtRegularization * lobeRoughness);
    // Where the shading normal leans past the triangle (silhouettes of smooth
    // meshes), part of the lobe lies below it: such directions are mirrored
    // into the open side rather than lost, which left those pixels black.
    float below = dot(p.L, s.geometricNormal);
    if (below <= 0.0) p.L = normalize(p.L - (2.0 * below - 1e-4) * s.geometricNormal);
    p.throughput *= weight * s.occlusion;
    if (p.depth >= PT_ROULETTE_FIRST)
    {
        float survive = min(max(max(p.throughput.x, p.throughput.y), p.throughput.z), 0.95);
        if (!(ldbn_sample(pixel, p.sampleIndex, d + 7u) < survive)) return false;
        p.throughput /= survive;
    }
    return max(max(p.throughput.x, p.throughput.y), p.throughput.z) > 0.0;
}

// The surface the ray along p.L stops at, past transparent ones: false when
// it leaves the scene.
bool pt_path_trace(PtPath p, uvec2 pixel, out RayHit hit)
{
    return pt_trace_from(p.surface, p.L, -1.0,
                         uvec4(pixel, p.sampleIndex, pt_transparency_dimension(p.dimension, p.depth + 1u)), hit);
}

// What the ray along p.L met: the sky (weighted against the table's draws)
// or the next surface, whose emission is gathered. False when the path ends:
// at the sky, or at a surface past the last one shaded.
bool pt_path_advance(inout PtPath p, PtSky sky, bool met, PtSurface next)
{
    if (!met)
    {
        float w = 1.0;
#ifdef PT_ENV_CDF
        if (p.environmentDrawn) w = pt_power_heuristic(p.pdf, pt_env_pdf(sky, p.surface.position, p.L));
#endif
        p.result += p.throughput * pt_sky(sky, p.surface.position, p.L) * w;
        return false;
    }
    p.surface = next;
    p.V = -p.L;
    p.result += p.throughput * p.surface.emission;
    p.depth += 1u;
    return p.depth < PT_MAX_SURFACES;
}
#endif

#endif
