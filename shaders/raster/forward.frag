#version 460
// Forward shading of one batch: the material model (include/surface_material.glsl
// and include/brdf.glsl) lit by every scene light (with a shadow ray through
// the scene's acceleration structure for lights that cast shadows, by the
// rules of include/ray_hits.glsl: texels that alpha clipping removes let the
// light through, transparent surfaces 1 - their opacity, and both faces of
// every material cast shadows), the environment's diffuse and specular light
// with the pre-integrated "FGD" table, and the emission.
// Batches with alpha clipping (BATCH_CLIPPED) discard the texels below the
// material's cut-off. The transparent draw (BATCH_TRANSPARENT, drawn after
// the sky back to front and blended over what is behind) writes the albedo's
// alpha as the share of its colour, and shows the back faces of double-sided
// materials only: it is drawn without culling, to keep its order.
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_ray_query : require
#include "raster/raster_common.glsl"
#include "raster/surface_inputs.glsl"
#include "raster/sky_common.glsl"
#include "raster/shading.glsl"
#include "include/brdf.glsl"
#include "include/punctual_lights.glsl"
#define RAY_HITS_QUERY
#include "include/ray_hits.glsl"

layout(location = 0) in vec3 inRelativePosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inUv;
layout(location = 3) in vec3 inTangent;
layout(location = 4) in vec4 inColor;
layout(location = 5) flat in uint inInstance;
layout(location = 6) flat in uint inMirrored;

layout(location = 0) out vec4 outColor;

void main()
{
    RASTER_SURFACE_INPUTS(inUv, inColor);
#ifdef BATCH_TRANSPARENT
    if (!gl_FrontFacing && (instances[inInstance].flags & kInstanceDoubleSided) == 0u)
        discard;
#endif
    SurfaceSample s = shade_surface(inInstance, inRelativePosition, inNormal, surfaceUv, inTangent, surfaceColor,
                                    inMirrored);
#ifdef BATCH_CLIPPED
    if (s.clipped)
        discard;
#endif
    GpuCamera camera = frame_camera();
    vec3 world = camera.position + inRelativePosition;
    vec3 V = -normalize(inRelativePosition);
    vec3 N = s.normal;
    Brdf brdf = brdf_setup_surface(s.albedo.rgb, s.metalness, s.roughness, s.anisotropy, N, V, s.tangent);
    // Shadow rays leave the surface along its geometric normal.
    float offset = 1e-3 * max(1.0, max(abs(world.x), max(abs(world.y), abs(world.z))));

    vec3 color = vec3(0.0);
    uint lightCount = min(_GlobalCB.lightCount, uint(lights.length()));
    for (uint i = 0u; i < lightCount; ++i) {
        GpuLight light = lights[i];
        vec3 L;
        float distance;
        vec3 radiance;
        if (!punctual_light_at(light, world, L, distance, radiance))
            continue;
        float NdotL = dot(N, L);
        if (!(NdotL > 0.0))
            continue;
        if (light_casts_shadow(light)) {
            vec3 lift = dot(s.geometricNormal, L) >= 0.0 ? s.geometricNormal : -s.geometricNormal;
            float transmittance =
                ray_query_transmittance(world + lift * offset, L, max(distance - 2.0 * offset, 0.0), ray_from_nowhere());
            if (!(transmittance > 0.0))
                continue;
            radiance *= transmittance;
        }
        color += brdf_eval(brdf, N, V, L) * radiance * NdotL;
    }

    // An isotropic lobe's one tap is the mirror direction at the material's
    // roughness (brdf_environment_tap): read once below, without the loop of
    // the anisotropic taps, which costs every fragment when it runs for all.
    vec3 reflected = vec3(0.0);
    float taken = 0.0;
    if (brdf.anisotropic) {
        for (uint i = 0u; i < kBrdfEnvironmentTaps; ++i) {
            vec3 L;
            float roughness, weight;
            if (!brdf_environment_tap(brdf, s.roughness, N, V, i, L, roughness, weight))
                continue;
            reflected += weight * sky_prefiltered_radiance(world, L, roughness);
            taken += weight;
        }
    }
    // No tap above the surface (a view along it), or the isotropic lobe's
    // only one: the mirror direction.
    reflected = taken > 0.0 ? reflected / taken : sky_prefiltered_radiance(world, reflect(-V, N), s.roughness);
    color += s.occlusion * (brdf.diffuse * GGX_PI * sky_diffuse(world, N) + brdf.specularAlbedo * reflected);
    color += s.emission;
#ifdef BATCH_TRANSPARENT
    // The opacity as the rays take it (ray_instance_opacity): a NaN shows nothing.
    outColor = vec4(max(finite_radiance(color), vec3(0.0)), s.albedo.a > 0.0 ? min(s.albedo.a, 1.0) : 0.0);
#else
    outColor = vec4(max(finite_radiance(color), vec3(0.0)), 1.0);
#endif
}
