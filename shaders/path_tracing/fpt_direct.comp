#version 460
// Fast path tracer, direct half: adds the direct light of the scene's lights
// (shadow rays by ray query, through clipped texels) reflected by the material
// model's BRDF to every geometry pixel of the colour target. Normal and albedo
// come from G-buffer 0, roughness and metalness from G-buffer 1, the position
// from the camera ray through the pixel centre and the triangle of the
// visibility target, the tangent and the anisotropy from that triangle and
// its material. With
// multisampled inputs the light of each sample with geometry is averaged over
// all samples (premultiplied by coverage, as the indirect half writes). A
// transparent surface takes its opacity's share: the indirect half's samples
// that pass it bring the lights behind it.
#extension GL_EXT_ray_query : require

#define PT_LIGHTS
#include "include/path_tracing.glsl"
#include "path_tracing/fpt_common.glsl"
#include "include/path_tracing_ray_query.glsl"
#include "include/path_tracing_paths.glsl"
#include "include/work_order.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform Push { uint sampleCount; } pc;

#ifdef FPT_MULTISAMPLED
layout(set = 0, binding = 27) uniform utexture2DMS _GBuffer0TextureMS;
layout(set = 0, binding = 28) uniform utexture2DMS _GBuffer1TextureMS;
layout(set = 0, binding = 29) uniform texture2D _CoverageTexture;
uvec2 gbuffer0(ivec2 pixel, uint s) { return texelFetch(_GBuffer0TextureMS, pixel, int(s)).rg; }
uint gbuffer1(ivec2 pixel, uint s) { return texelFetch(_GBuffer1TextureMS, pixel, int(s)).r; }
#else
layout(set = 0, binding = 27) uniform utexture2D _GBuffer0Texture;
layout(set = 0, binding = 28) uniform utexture2D _GBuffer1Texture;
uvec2 gbuffer0(ivec2 pixel, uint s) { return texelFetch(_GBuffer0Texture, pixel, 0).rg; }
uint gbuffer1(ivec2 pixel, uint s) { return texelFetch(_GBuffer1Texture, pixel, 0).r; }
#endif
layout(set = 0, binding = 30, r11f_g11f_b10f) uniform image2D _ColorTextureRW;

void main()
{
    // Work groups take the tiles in the work order (work_order.glsl).
    ivec2 pixel = ivec2(work_order_tile(gl_WorkGroupID, gl_NumWorkGroups) * 8u + gl_LocalInvocationID.xy);
    GpuCamera camera = pt_camera();
    uvec2 size = fpt_resolution(camera);
    if (any(greaterThanEqual(uvec2(pixel), size))) return;
#ifdef FPT_MULTISAMPLED
    uint samples = clamp(pc.sampleCount, 1u, 8u);
#else
    uint samples = 1u;
#endif
    vec3 direction = pt_camera_direction(camera, (vec2(pixel) + 0.5) / vec2(size));
    vec3 sum = vec3(0.0);
    uint count = 0u;
    for (uint k = 0u; k < samples; ++k)
    {
        uint visibility = fpt_visibility(pixel, k);
        if (visibility == PT_NO_VISIBILITY) continue;
        uint instanceIndex = visibility >> 6u;
        uint slot = visibility & 63u;
        if (instanceIndex >= uint(instances.length())) continue;
        vec2 b = pt_ray_barycentrics(instanceIndex, slot, camera.position, direction);
        PtGeometry g = pt_geometry(instanceIndex, slot, b, direction);
        uvec2 g0 = gbuffer0(pixel, k);
        vec4 g1 = unpackUnorm4x8(gbuffer1(pixel, k));
        PtSurface s;
        s.position = g.position;
        s.geometricNormal = g.frontFacing ? g.front : -g.front;
        // The visibility pass wrote the shading normal in front of the viewer.
        s.normal = pt_facing_normal(pt_decode_normal(g0.x), -direction);
        s.albedo = unpackUnorm4x8(g0.y).rgb;
        s.emission = vec3(0.0);
        s.roughness = g1.x;
        s.metalness = g1.y;
        s.occlusion = g1.z;
        // The G-buffers hold no tangent frame: the triangle and its material give it.
        s.tangent = dot(g.tangent, g.tangent) > 0.0 ? normalize(g.tangent) : vec3(0.0);
        s.anisotropy = material_shading_anisotropy(instance_material(instanceIndex));
        s.entity = g.entity;
        s.primitive = g.primitive;
        float opacity = ray_instance_opacity(instanceIndex, slot, b);
        if (opacity > 0.0) sum += opacity * pt_finite(pt_scene_lights(s, pt_brdf(s, -direction), -direction));
        count += 1u;
    }
    if (count == 0u) return;
    vec3 color = imageLoad(_ColorTextureRW, pixel).rgb + sum / float(samples);
    imageStore(_ColorTextureRW, pixel, vec4(color, 1.0));
}
