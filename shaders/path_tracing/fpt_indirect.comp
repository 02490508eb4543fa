#version 460
// Fast path tracer, indirect half: one group per listed 8 x 8 tile. Every
// geometry pixel traces the iteration's samples from the surface the
// visibility target names (the camera ray through the pixel centre gives the
// point): its emission and the light it reflects from the environment and
// further surfaces along a path (include/path_tracing_paths.glsl); the scene's
// lights at that first surface are the direct half's. A transparent surface
// there lets the camera ray pass by chance (1 - its opacity): the sample's
// path then starts at what the ray meets behind it before the camera's far
// plane, with that surface's lights, or brings the sky it leaves to.
// The first iteration writes the mean, later ones fold theirs into it.
// Single-sampled, pixels without geometry keep what the colour target holds
// (the sky). With multisampled inputs the paths go round the visibility
// samples that geometry covers (the pixel's path sample n, counted over the
// frames, shades covered sample n mod their count), and the result is
// premultiplied by their share of the pixel (the sky is added by the
// composite): every path stands for all the geometry of the pixel, so a tile
// that the refinement leaves after an iteration still holds it. Going round
// all the samples, a pixel along a silhouette whose first samples saw the
// sky kept none of its geometry.
#extension GL_EXT_ray_query : require

#define PT_SCENE_FULL
#define PT_ENV_CDF
#include "include/path_tracing.glsl"
#include "path_tracing/fpt_common.glsl"
#include "include/path_tracing_ray_query.glsl"
#include "include/path_tracing_paths.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform Push
{
    uint iteration;
    uint readListFirst;
    uint tilesX;
    uint samplesPerIteration;
    uint writeListFirst;
    uint sampleCount;
} pc;

#ifdef FPT_MULTISAMPLED
layout(set = 0, binding = 27) uniform utexture2DMS _GBuffer0TextureMS;
layout(set = 0, binding = 28) uniform texture2D _CoverageTexture;
#else
layout(set = 0, binding = 27) uniform utexture2D _GBuffer0Texture;
#endif
layout(set = 0, binding = 29, std430) readonly buffer _TileBuffer { uint tileList[]; };
layout(set = 0, binding = 30, r11f_g11f_b10f) uniform image2D _ColorTextureRW;

void main()
{
    uint tile = tileList[pc.readListFirst + gl_WorkGroupID.x];
    ivec2 pixel = ivec2(uvec2(tile & 0xFFFFu, tile >> 16u) * 8u + gl_LocalInvocationID.xy);
    GpuCamera camera = pt_camera();
    PtSky sky = pt_sky_setup();
    uvec2 size = fpt_resolution(camera);
    if (any(greaterThanEqual(uvec2(pixel), size))) return;

    uint perIteration = max(pc.samplesPerIteration, 1u);
    uint sampleCount = clamp(pc.sampleCount, 1u, 8u);
    // A frame's samples follow the previous frame's without a gap: the frame
    // traces iterations x samples per iteration of them (iterations = samples
    // per pixel clamped to 1..4, as the pass plans them). Spacing frames by the
    // most iterations instead drew every fourth sample of the sequence at one
    // sample per pixel, a subset that covers only part of the unit square,
    // so that the mean of frames converged to a wrong value.
    uint iterations = min(pt_camera_samples(camera), 4u);
    uint firstSample = (pt_camera_frame(camera) * iterations + pc.iteration) * perIteration;
    vec3 direction = pt_camera_direction(camera, (vec2(pixel) + 0.5) / vec2(size));
    vec3 sum = vec3(0.0);
    uint count = 0u;
#ifdef FPT_MULTISAMPLED
    uint covered[8];
    uint coveredCount = 0u;
    for (uint v = 0u; v < sampleCount; ++v)
        if (fpt_visibility(pixel, v) != PT_NO_VISIBILITY)
            covered[coveredCount++] = v;
#endif
    for (uint k = 0u; k < perIteration; ++k)
    {
#ifdef FPT_MULTISAMPLED
        if (coveredCount == 0u) break;
        uint visibility = fpt_visibility(pixel, covered[(firstSample + k) % coveredCount]);
#else
        uint visibility = fpt_visibility(pixel, 0u);
#endif
        if (visibility == PT_NO_VISIBILITY) continue;
        uint instanceIndex = visibility >> 6u;
        uint slot = visibility & 63u;
        if (instanceIndex >= uint(instances.length())) continue;
        vec2 b = pt_ray_barycentrics(instanceIndex, slot, camera.position, direction);
        PtSurface s = pt_surface(instanceIndex, slot, b, direction);
        pt_log_path();
        bool firstLights = false;
        float opacity = ray_instance_opacity(instanceIndex, slot, b);
        if (opacity < 1.0)
        {
            uvec4 key = uvec4(pixel, firstSample + k, pt_transparency_dimension(0u, 0u));
            float u = ray_transparency_number(key);
            if (u >= opacity)
            {
                // Up to the camera's far plane, as the raster clips what it
                // meets behind the surface too.
                float far = pt_camera_ray_range(camera, direction).y - dot(s.position - camera.position, direction);
                RayHit behind;
                if (!pt_trace_from_to(s, direction, far, (u - opacity) / (1.0 - opacity), key, behind))
                {
                    sum += pt_finite(pt_sky(sky, s.position, direction));
                    count += 1u;
                    continue;
                }
                s = pt_hit_surface(behind, direction);
                firstLights = true;
            }
        }
        PtPath path = pt_path_start(s, -direction, firstSample + k, 0u, firstLights);
        while (pt_path_shade(path, sky, uvec2(pixel)))
        {
            RayHit hit;
            bool met = pt_path_trace(path, uvec2(pixel), hit);
            if (!pt_path_advance(path, sky, met, met ? pt_hit_surface(hit, path.L) : path.surface)) break;
        }
        sum += pt_finite(path.result);
        count += 1u;
    }
#ifdef FPT_MULTISAMPLED
    // Premultiplied by coverage: the composite adds the separately drawn sky
    // by coverage.
    sum *= float(coveredCount) / float(sampleCount);
    float weight = float(perIteration);
#else
    if (count == 0u) return;
    float weight = float(count);
#endif
    vec3 mean = sum / weight;
    if (pc.iteration > 0u)
    {
        float before = float(pc.iteration * perIteration);
        vec3 previous = imageLoad(_ColorTextureRW, pixel).rgb;
        mean = (previous * before + sum) / (before + weight);
    }
    imageStore(_ColorTextureRW, pixel, vec4(mean, 1.0));
}
