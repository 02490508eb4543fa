#version 460
// Forward shading of one batch: the material's textures and factors, every
// scene light (with a shadow ray through the scene's acceleration structure
// for lights that cast shadows), the environment's diffuse and specular light
// with the pre-integrated "FGD" table, and the emission. Batches with alpha
// clipping (BATCH_CLIPPED) discard the texels below the material's cut-off.
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_ray_query : require
#include "raster/raster_common.glsl"
#include "raster/sky_common.glsl"
#include "raster/shading.glsl"
#include "include/pre_integrated_fgd.glsl"

layout(location = 0) in vec3 inRelativePosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inUv;
layout(location = 3) in vec3 inTangent;
layout(location = 4) in vec4 inColor;
layout(location = 5) flat in uint inInstance;

layout(location = 0) out vec4 outColor;

const float kPi = 3.14159265358979;

// True when nothing blocks the segment from the point towards the light.
bool light_visible(vec3 origin, vec3 direction, float distance)
{
    rayQueryEXT query;
    rayQueryInitializeEXT(query, _RTAS, gl_RayFlagsTerminateOnFirstHitEXT | gl_RayFlagsOpaqueEXT, 0xFFu, origin, 0.0,
                          direction, distance);
    while (rayQueryProceedEXT(query)) {
    }
    return rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionNoneEXT;
}

void main()
{
    SurfaceSample s = shade_surface(inInstance, inRelativePosition, inNormal, inUv, inTangent, inColor);
#ifdef BATCH_CLIPPED
    if (s.clipped)
        discard;
#endif
    GpuCamera camera = frame_camera();
    vec3 world = camera.position + inRelativePosition;
    vec3 V = -normalize(inRelativePosition);
    vec3 N = s.normal;
    float NdotV = max(dot(N, V), 1e-4);
    vec3 diffuseColor = s.albedo.rgb * (1.0 - s.metalness);
    vec3 f0 = mix(vec3(0.04), s.albedo.rgb, s.metalness);
    float a = max(s.roughness * s.roughness, 0.002);
    float a2 = a * a;
    // Shadow rays leave the surface along its geometric normal.
    float offset = 1e-3 * max(1.0, max(abs(world.x), max(abs(world.y), abs(world.z))));

    vec3 color = vec3(0.0);
    uint lightCount = min(_GlobalCB.lightCount, uint(lights.length()));
    for (uint i = 0u; i < lightCount; ++i) {
        GpuLight light = lights[i];
        uint type = light_type(light);
        if (type > KIV_LIGHT_SPOT)
            continue;  // area lights are not supported (the scene reports them), unknown types give nothing
        vec3 L;
        float distance;
        vec3 radiance = light_radiance(light);
        if (type == KIV_LIGHT_DIRECTIONAL) {
            vec3 d = light_direction(light);
            if (dot(d, d) <= 0.0)
                continue;  // no direction: no light
            L = normalize(d);
            distance = 1e30;
        } else {
            vec3 toLight = light_position(light) - world;
            distance = length(toLight);
            if (distance <= 0.0)
                continue;
            L = toLight / distance;
            radiance /= distance * distance;
            if (light.range > 0.0) {
                float r = distance / light.range;
                float window = clamp(1.0 - r * r * r * r, 0.0, 1.0);
                radiance *= window * window;
            }
            if (type == KIV_LIGHT_SPOT) {
                float cosOuter = cos(light.outerAngle);
                float cosInner = cos(min(light.innerAngle, light.outerAngle));
                float cone = dot(-L, normalize(light_direction(light)));
                radiance *= cosInner > cosOuter ? smoothstep(cosOuter, cosInner, cone) : step(cosOuter, cone);
            }
        }
        float NdotL = dot(N, L);
        if (!(NdotL > 0.0) || all(lessThanEqual(radiance, vec3(0.0))))
            continue;
        if (light_casts_shadow(light)) {
            vec3 lift = dot(s.geometricNormal, L) >= 0.0 ? s.geometricNormal : -s.geometricNormal;
            if (!light_visible(world + lift * offset, L, max(distance - 2.0 * offset, 0.0)))
                continue;
        }
        vec3 H = normalize(L + V);
        float NdotH = max(dot(N, H), 0.0);
        float VdotH = max(dot(V, H), 0.0);
        float d = NdotH * NdotH * (a2 - 1.0) + 1.0;
        float D = a2 / (kPi * d * d);
        float gv = NdotL * sqrt(NdotV * NdotV * (1.0 - a2) + a2);
        float gl = NdotV * sqrt(NdotL * NdotL * (1.0 - a2) + a2);
        float visibility = 0.5 / max(gv + gl, 1e-6);
        vec3 F = f0 + (1.0 - f0) * pow(1.0 - VdotH, 5.0);
        color += (diffuseColor * (1.0 / kPi) * (1.0 - F) + D * visibility * F) * radiance * NdotL;
    }

    vec2 fgd = sample_pre_integrated_fgd(_FGDTexture, _FGDSampler, NdotV, s.roughness);
    vec3 specularAlbedo = f0 * fgd.x + fgd.y;
    vec3 R = reflect(-V, N);
    color += s.occlusion * (diffuseColor * sky_diffuse(N) + specularAlbedo * sky_prefiltered_radiance(R, s.roughness));
    color += s.emission;
    outColor = vec4(max(finite_radiance(color), vec3(0.0)), 1.0);
}
