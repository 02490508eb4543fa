// The background seen in a world direction: the active environment map
// ("_GlobalCB".environmentMap into "_EnvMapDataBuffer") or, without one, a
// fixed procedural sky. Also the environment's light for the forward shading.
//
// Box parallax: a map with a box (parallax mode 1) was captured at a point
// inside that box, whose walls stand for what surrounds the scene (a room).
// A direction looked up from a point inside the box is turned into the
// direction from the capture point to where the ray leaves the box
// (sky_parallax_direction), in every mode: the sky seen from the camera, the
// raster's image-based lighting and the tracers' rays that leave the scene.
// The box is axis-aligned in world space: its centre is the world position,
// its half-size on each axis the extent, and the capture point lies at the
// capture position from the centre. The map's rotation turns the corrected
// direction as it turns any other. A point outside the box, a map without a
// box and a box that cannot correct (an extent not above 0 on every axis,
// values that are not finite, the capture point not strictly inside) look
// the direction up as it is.
#ifndef KIV_SKY_COMMON_GLSL
#define KIV_SKY_COMMON_GLSL

#include "include/env_map.glsl"

const vec3 kSkyZenith = vec3(0.16, 0.30, 0.62);
const vec3 kSkyHorizon = vec3(0.58, 0.68, 0.80);
const vec3 kSkyGround = vec3(0.20, 0.18, 0.16);

// Radiance as the colour targets can hold it: a NaN or infinite channel (a
// bad texel, a broken factor from an asset) becomes 0, so that it stays out
// of the filters, resolves and averages of the later passes, and finite
// values stay below the largest an R11G11B10 float target stores.
vec3 finite_radiance(vec3 c)
{
    bvec3 bad = bvec3(isnan(c.x) || isinf(c.x), isnan(c.y) || isinf(c.y), isnan(c.z) || isinf(c.z));
    return min(mix(c, vec3(0.0), bad), vec3(65000.0));
}

bool has_environment_map()
{
    int e = _GlobalCB.environmentMap;
    return e >= 0 && uint(e) < uint(envMaps.length()) &&
           env_map_radiance_texture(envMaps[e]) != KIV_NO_INDEX && env_map_sampler(envMaps[e]) != KIV_NO_INDEX;
}

GpuEnvMap active_environment_map() { return envMaps[max(_GlobalCB.environmentMap, 0)]; }

// The parallax box of a map, world space.
struct SkyBox
{
    bool on;       // the map corrects its directions by this box
    vec3 low;      // corners
    vec3 high;
    vec3 capture;  // the point the map was captured from
};

SkyBox sky_box(GpuEnvMap e)
{
    SkyBox b;
    b.on = env_map_parallax(e) == 1u;
    b.low = vec3(0.0);
    b.high = vec3(0.0);
    b.capture = vec3(0.0);
    if (b.on) {
        vec3 centre = env_map_box_world_position(e);
        vec3 extent = env_map_box_extent(e);
        b.low = centre - extent;
        b.high = centre + extent;
        b.capture = centre + env_map_box_capture_position(e);
        // NaN fails the comparisons; an infinite corner would let any capture
        // point in.
        b.on = all(lessThan(b.low, b.capture)) && all(lessThan(b.capture, b.high)) && !any(isinf(b.low)) &&
               !any(isinf(b.high));
    }
    return b;
}

bool sky_box_contains(SkyBox b, vec3 p) { return all(greaterThanEqual(p, b.low)) && all(lessThanEqual(p, b.high)); }

// Where a ray from a point inside the box leaves it: the distance in units of
// the direction's length, and the axis of the wall it leaves through.
float sky_box_exit(SkyBox b, vec3 p, vec3 d, out uint axis)
{
    vec3 wall = mix(b.low, b.high, greaterThan(d, vec3(0.0)));
    // An axis the ray runs parallel to has no wall ahead (the components mix
    // does not select do not count, infinite or NaN).
    vec3 t = mix(abs(wall - p) / abs(d), vec3(3.0e38), equal(d, vec3(0.0)));
    axis = t.x <= t.y ? (t.x <= t.z ? 0u : 2u) : (t.y <= t.z ? 1u : 2u);
    return min(t.x, min(t.y, t.z));
}

// The direction (world space, not normalised) in which the map holds the
// light that a ray from position along direction meets: corrected by the
// box from a point inside it, else the direction itself.
vec3 sky_parallax_direction(SkyBox b, vec3 position, vec3 direction)
{
    if (!b.on || !sky_box_contains(b, position))
        return direction;
    uint axis;
    return position + direction * sky_box_exit(b, position, direction, axis) - b.capture;
}

// The direction in the map's own frame: the map is turned about +Y.
vec3 environment_direction(GpuEnvMap e, vec3 direction)
{
    float a = -env_map_rotation(e);
    float c = cos(a), s = sin(a);
    return vec3(c * direction.x + s * direction.z, direction.y, -s * direction.x + c * direction.z);
}

vec3 procedural_sky(vec3 direction)
{
    float up = clamp(direction.y, -1.0, 1.0);
    if (up >= 0.0)
        return mix(kSkyHorizon, kSkyZenith, sqrt(up));
    return mix(kSkyHorizon, kSkyGround, sqrt(-up));
}

vec3 environment_texel(uint textureIndex, uint samplerIndex, vec3 direction, float lod)
{
    return textureLod(sampler2D(_BindlessTextures2D[nonuniformEXT(textureIndex)], _BindlessSamplers[nonuniformEXT(samplerIndex)]),
                      env_map_uv(direction), lod).rgb;
}

// What the sky's radiance needs of the active environment map, read once for
// many directions (the path tracers look up the sky along many rays).
struct SkyEnvironment
{
    bool map;          // a usable environment map; else the procedural sky
    uint texture;      // radiance texture and sampler
    uint samplerIndex;
    vec3 tint;
    float multiplier;
    float cosRotation; // of the turn that takes world directions into the map's frame
    float sinRotation;
    SkyBox box;
};

SkyEnvironment sky_environment()
{
    SkyEnvironment k;
    k.map = has_environment_map();
    k.texture = 0u;
    k.samplerIndex = 0u;
    k.tint = vec3(0.0);
    k.multiplier = 0.0;
    k.cosRotation = 1.0;
    k.sinRotation = 0.0;
    k.box.on = false;
    if (k.map) {
        GpuEnvMap e = active_environment_map();
        k.texture = env_map_radiance_texture(e);
        k.samplerIndex = env_map_sampler(e);
        k.tint = env_map_tint(e);
        k.multiplier = env_map_multiplier(e);
        float a = -env_map_rotation(e);
        k.cosRotation = cos(a);
        k.sinRotation = sin(a);
        k.box = sky_box(e);
    }
    return k;
}

// A world direction in the map's frame (as environment_direction) and back.
vec3 sky_map_direction(SkyEnvironment k, vec3 d)
{
    return vec3(k.cosRotation * d.x + k.sinRotation * d.z, d.y, -k.sinRotation * d.x + k.cosRotation * d.z);
}
vec3 sky_world_direction(SkyEnvironment k, vec3 d)
{
    return vec3(k.cosRotation * d.x - k.sinRotation * d.z, d.y, k.sinRotation * d.x + k.cosRotation * d.z);
}

// Radiance the map holds in a world direction, as seen from the capture
// point (no parallax correction).
vec3 sky_radiance_in(SkyEnvironment k, vec3 direction)
{
    if (!k.map)
        return procedural_sky(direction);
    return finite_radiance(environment_texel(k.texture, k.samplerIndex, sky_map_direction(k, direction), 0.0) * k.tint *
                           k.multiplier);
}

// Radiance arriving at a world position from a direction that leaves the scene.
vec3 sky_radiance_from(SkyEnvironment k, vec3 position, vec3 direction)
{
    return sky_radiance_in(k, k.map ? sky_parallax_direction(k.box, position, direction) : direction);
}

// Radiance arriving at a world position from a direction.
vec3 sky_radiance(vec3 position, vec3 direction) { return sky_radiance_from(sky_environment(), position, direction); }

// Radiance of the environment prefiltered for a perceptual roughness, arriving
// at a world position from a direction (the lobe's direction corrected by the
// box as a mirror's would be).
vec3 sky_prefiltered_radiance(vec3 position, vec3 direction, float perceptualRoughness)
{
    if (!has_environment_map())
        return procedural_sky(direction);
    GpuEnvMap e = active_environment_map();
    uint map = env_map_prefiltered_texture(e);
    if (map == KIV_NO_INDEX)
        map = env_map_radiance_texture(e);
    vec3 d = environment_direction(e, sky_parallax_direction(sky_box(e), position, direction));
    return finite_radiance(environment_texel(map, env_map_sampler(e), d, env_prefiltered_lod(perceptualRoughness)) *
                           env_map_tint(e) * env_map_multiplier(e));
}

// Irradiance over pi around a normal (the outgoing radiance of a white
// Lambertian surface) at a world position: the environment's radiance
// coefficients convolved with the cosine lobe, or the procedural sky's
// hemispheres. With box parallax the normal is corrected as a direction is
// (the irradiance the capture point receives facing the wall the normal
// points at), an approximation of the light over the whole hemisphere.
vec3 sky_diffuse(vec3 position, vec3 n)
{
    if (!has_environment_map())
        return mix(kSkyGround, 0.5 * (kSkyZenith + kSkyHorizon), 0.5 + 0.5 * n.y);
    GpuEnvMap e = active_environment_map();
    SkyBox b = sky_box(e);
    vec3 corrected = n;
    if (b.on) {
        corrected = sky_parallax_direction(b, position, n);
        float l = length(corrected);
        corrected = l > 0.0 ? corrected / l : n;
    }
    vec3 d = environment_direction(e, corrected);
    // Real SH basis times the cosine-lobe factors A0 = pi, A1 = 2 pi / 3, A2 = pi / 4, over pi.
    vec3 r = env_map_sh(e, 0u) * (0.282095 * 1.0);
    r += (env_map_sh(e, 1u) * d.y + env_map_sh(e, 2u) * d.z + env_map_sh(e, 3u) * d.x) * (0.488603 * 2.0 / 3.0);
    r += (env_map_sh(e, 4u) * (1.092548 * d.x * d.y) + env_map_sh(e, 5u) * (1.092548 * d.y * d.z) +
          env_map_sh(e, 6u) * (0.315392 * (3.0 * d.z * d.z - 1.0)) + env_map_sh(e, 7u) * (1.092548 * d.x * d.z) +
          env_map_sh(e, 8u) * (0.546274 * (d.x * d.x - d.y * d.y))) * 0.25;
    return finite_radiance(max(r, vec3(0.0)) * env_map_tint(e) * env_map_multiplier(e));
}

#endif
