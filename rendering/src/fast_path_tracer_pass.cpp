// The real-time path tracer: the indirect half over tile lists refined on the
// GPU between up to four indirect dispatches, and the direct half over the
// whole image.
#include "core/math.h"
#include "graphics/graphics_api.h"
#include "ray_hit_bindings.h"
#include "rendering/path_tracer_passes.h"
#include "rendering/render_resources.h"
#include "rendering/rendering_scene.h"
#include "rendering/shader_programs.h"
#include "rendering/transient_pool.h"

u32 path_tracer_samples_per_pixel(u32 cameraSamplesWord) {
    const u32 samples = cameraSamplesWord & 0xFFFFu;
    return samples == 0 ? 1u : samples;
}

PathTracerIterationPlan path_tracer_iteration_plan(u32 samplesPerPixel) {
    const u32 samples = samplesPerPixel == 0 ? 1u : samplesPerPixel;
    PathTracerIterationPlan plan;
    plan.iterations = samples < FastPathTracerPass::kMaxIterations ? samples : FastPathTracerPass::kMaxIterations;
    const u32 perIteration = (samples + plan.iterations - 1) / plan.iterations;
    plan.samplesPerIteration = perIteration == 0 ? 1u : perIteration;
    return plan;
}

namespace {

u32 tiles_of(u32 pixels) { return (pixels + FastPathTracerPass::kTileSize - 1) / FastPathTracerPass::kTileSize; }

void buffer_barrier(CommandBuffer* cmd, const TransientHandle& handle) {
    if (handle.buffer()) gfx::cmdb_barrier_graphics_buffer(cmd, handle.buffer());
}

}  // namespace

void FastPathTracerPass::create_programs() {
    for (u32 i = 0; i < kProgramCount; ++i)
        mPrograms[i] = create_compute_program(mDevice, shader_slot::kFastPathTracerFirst + i);
}

bool FastPathTracerPass::init(Device* device) {
    release();
    mDevice = device;
    create_programs();
    return true;
}

void FastPathTracerPass::reload() {
    release();
    create_programs();
}

void FastPathTracerPass::release() {
    for (ComputeShader*& program : mPrograms) {
        if (program) gfx::destroy_compute_shader(program);
        program = nullptr;
    }
}

u32 FastPathTracerPass::indirect_program(u8 sampleCountCode, u32 lightCount) {
    const bool lights = lightCount != 0;
    if (sampleCountCode != 0) return lights ? kIndirectLightsMS : kIndirectNoLightsMS;
    return lights ? kIndirectLights : kIndirectNoLights;
}

void FastPathTracerPass::bind_scene(ComputeShader* p, const FastPathTracerInputs& in, bool withLights) {
    CommandBuffer* cmd = in.cmd;
    RenderingScene& scene = *in.scene;
    RenderResources& res = *in.resources;
    TextureManager& textures = scene.textures();
    gfx::cmdb_set_compute_shader_cbuffer(cmd, p, "_GlobalCB", res.global_constants());
    gfx::cmdb_set_compute_shader_buffer(cmd, p, "_CameraBuffer", scene.cameras().cam_buffer());
    bind_ray_hit_inputs(cmd, p, scene);
    if (withLights) gfx::cmdb_set_compute_shader_buffer(cmd, p, "_LightBuffer", scene.lights().lights_buffer());
    gfx::cmdb_set_compute_shader_buffer(cmd, p, "_EnvMapDataBuffer", scene.lights().env_maps_buffer());
    gfx::cmdb_set_compute_shader_rtas(cmd, p, "_RTAS", scene.tlas());
    gfx::cmdb_set_compute_shader_bindless_textures(cmd, p, "_BindlessTexturesCube", textures.textures_cube(),
                                                   textures.texture_cube_count());
    gfx::cmdb_set_compute_shader_buffer(cmd, p, "_EnvMapCDFBuffer", textures.cdf_buffer());
    gfx::cmdb_set_compute_shader_buffer(cmd, p, "_Rank1Buffer", res.ldbn().get_rank1_buffer());
    gfx::cmdb_set_compute_shader_buffer(cmd, p, "_ScramblingKeyBuffer",
                                        res.ldbn().get_scrambling_key_buffer(path_tracer_samples_per_pixel(in.samplesPerPixel)));
    gfx::cmdb_set_compute_shader_buffer(cmd, p, "_LDBNOffsetBuffer", res.ldbn().get_offsets_buffer());
    gfx::cmdb_set_compute_shader_texture(cmd, p, "_FGDTexture", res.fgd_texture());
    gfx::cmdb_set_compute_shader_sampler(cmd, p, "_FGDSampler", res.fgd_sampler());
    gfx::cmdb_set_compute_shader_texture(cmd, p, "_FGDAnisotropicTexture", res.fgd_anisotropic_texture());
    if (in.sampleCountCode == 0) {
        gfx::cmdb_set_compute_shader_render_texture(cmd, p, "_VBufferTexture", in.visibility);
        gfx::cmdb_set_compute_shader_render_texture(cmd, p, "_GBuffer0Texture", in.gbuffer0);
    } else {
        gfx::cmdb_set_compute_shader_render_texture(cmd, p, "_VBufferTextureMS", in.visibility);
        gfx::cmdb_set_compute_shader_render_texture(cmd, p, "_GBuffer0TextureMS", in.gbuffer0);
        gfx::cmdb_set_compute_shader_render_texture(cmd, p, "_CoverageTexture", in.coverage);
    }
    gfx::cmdb_set_compute_shader_render_texture(cmd, p, "_ColorTextureRW", in.color);
}

void FastPathTracerPass::record_indirect(const FastPathTracerInputs& in) {
    CommandBuffer* cmd = in.cmd;
    const float4 white(1.0f, 1.0f, 1.0f, 1.0f);
    gfx::cmdb_start_event(cmd, "FPT Indirect Lighting", &white);

    // Only the low 16 bits of the camera's word are the sample count.
    const u32 samplesPerPixel = path_tracer_samples_per_pixel(in.samplesPerPixel);
    const u32 tilesX = tiles_of(in.width);
    const u32 tilesY = tiles_of(in.height);
    const u32 tileCount = tilesX * tilesY;
    if (tileCount == 0) {  // an empty image has no tiles and nothing to shade
        gfx::cmdb_end_event(cmd);
        return;
    }
    const u32 indirectFlags = u32(EGraphicsBufferFlags::IndirectArgs);
    TransientHandle a = in.pool->get_buffer(kArgumentBytes, kArgumentRecordBytes, indirectFlags, 0);
    TransientHandle b = in.pool->get_buffer(kArgumentBytes, kArgumentRecordBytes, indirectFlags, 0);
    TransientHandle tiles = in.pool->get_buffer(tileCount * 8, 4, 0, 0);

    const u32 sampleCount = 1u << (in.sampleCountCode & 3u);
    const bool multisampled = in.sampleCountCode != 0;

    // Both argument buffers start with empty dispatches.
    if (ComputeShader* clear = mPrograms[kClearArguments]) {
        gfx::cmdb_set_compute_shader_buffer(cmd, clear, "_IndirectDispatchArgs0RW", a.buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, clear, "_IndirectDispatchArgs1RW", b.buffer());
        gfx::cmdb_dispatch(cmd, clear, 1, 1, 1, true);
    }
    buffer_barrier(cmd, a);
    buffer_barrier(cmd, b);

    // The tiles that hold geometry, and the first iteration's dispatch.
    if (ComputeShader* classify = mPrograms[multisampled ? kClassifyMS : kClassify]) {
        u32 words[16] = {sampleCount};
        gfx::cmdb_set_compute_shader_push_constants(cmd, classify, words);
        gfx::cmdb_set_compute_shader_cbuffer(cmd, classify, "_GlobalCB", in.resources->global_constants());
        gfx::cmdb_set_compute_shader_buffer(cmd, classify, "_CameraBuffer", in.scene->cameras().cam_buffer());
        gfx::cmdb_set_compute_shader_render_texture(cmd, classify, multisampled ? "_VBufferTextureMS" : "_VBufferTexture",
                                                    in.visibility);
        gfx::cmdb_set_compute_shader_buffer(cmd, classify, "_IndirectDispatchArgsRW", a.buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, classify, "_TileBufferRW", tiles.buffer());
        gfx::cmdb_dispatch(cmd, classify, i32(tilesX), i32(tilesY), 1, true);
    }
    buffer_barrier(cmd, a);
    buffer_barrier(cmd, tiles);

    const PathTracerIterationPlan plan = path_tracer_iteration_plan(samplesPerPixel);
    ComputeShader* trace = mPrograms[indirect_program(in.sampleCountCode, in.scene->lights().light_count())];
    ComputeShader* refine = mPrograms[kRefine];
    if (trace) {
        bind_scene(trace, in, in.scene->lights().light_count() != 0);
        gfx::cmdb_set_compute_shader_buffer(cmd, trace, "_TileBuffer", tiles.buffer());
    }

    FastPathTracerIterationConstants push{};
    push.tilesX = tilesX;
    push.samplesPerIteration = plan.samplesPerIteration;
    push.sampleCount = sampleCount;
    push.readListFirst = 0;
    push.writeListFirst = tileCount;
    for (u32 i = 0; i < plan.iterations; ++i) {
        push.iteration = i;
        if (trace) {
            gfx::cmdb_set_compute_shader_push_constants(cmd, trace, &push);
            gfx::cmdb_dispatch_indirect(cmd, trace, a.buffer(), u64(kArgumentRecordBytes) * i, false);
        }
        gfx::cmdb_barrier_render_texture(cmd, in.color);
        if (plan.iterations > 1 && i + 1 < plan.iterations) {
            if (refine) {
                gfx::cmdb_set_compute_shader_push_constants(cmd, refine, &push);
                gfx::cmdb_set_compute_shader_cbuffer(cmd, refine, "_GlobalCB", in.resources->global_constants());
                gfx::cmdb_set_compute_shader_buffer(cmd, refine, "_CameraBuffer", in.scene->cameras().cam_buffer());
                gfx::cmdb_set_compute_shader_render_texture(cmd, refine, "_SignalBuffer", in.color);
                gfx::cmdb_set_compute_shader_render_texture(cmd, refine, "_DepthTexture", in.depth);
                gfx::cmdb_set_compute_shader_buffer(cmd, refine, "_TileBuffeRW", tiles.buffer());
                gfx::cmdb_set_compute_shader_buffer(cmd, refine, "_IndirectDispatchArgsRW", b.buffer());
                gfx::cmdb_dispatch_indirect(cmd, refine, a.buffer(), u64(kArgumentRecordBytes) * i, true);
            }
            buffer_barrier(cmd, b);
            buffer_barrier(cmd, tiles);
            TransientHandle swap = a;
            a = b;
            b = swap;
            const u32 first = push.readListFirst;
            push.readListFirst = push.writeListFirst;
            push.writeListFirst = first;
        }
    }
    // The last dispatch kept its bindings; the next use starts from a fresh set.
    in.pool->release(a);
    in.pool->release(b);
    in.pool->release(tiles);
    gfx::cmdb_end_event(cmd);
}

void FastPathTracerPass::record_direct(const FastPathTracerInputs& in) {
    CommandBuffer* cmd = in.cmd;
    const float4 white(1.0f, 1.0f, 1.0f, 1.0f);
    gfx::cmdb_start_event(cmd, "FPT Direct Lighting", &white);
    const bool multisampled = in.sampleCountCode != 0;
    if (ComputeShader* p = mPrograms[multisampled ? kDirectMS : kDirect]) {
        RenderingScene& scene = *in.scene;
        u32 words[16] = {1u << (in.sampleCountCode & 3u)};
        gfx::cmdb_set_compute_shader_push_constants(cmd, p, words);
        gfx::cmdb_set_compute_shader_cbuffer(cmd, p, "_GlobalCB", in.resources->global_constants());
        gfx::cmdb_set_compute_shader_buffer(cmd, p, "_CameraBuffer", scene.cameras().cam_buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, p, "_LightBuffer", scene.lights().lights_buffer());
        gfx::cmdb_set_compute_shader_rtas(cmd, p, "_RTAS", scene.tlas());
        // What shadow rays need to pass clipped texels and take transparent
        // surfaces' share, and the BRDF's pre-integrated tables.
        bind_ray_hit_inputs(cmd, p, scene);
        gfx::cmdb_set_compute_shader_texture(cmd, p, "_FGDTexture", in.resources->fgd_texture());
        gfx::cmdb_set_compute_shader_sampler(cmd, p, "_FGDSampler", in.resources->fgd_sampler());
        gfx::cmdb_set_compute_shader_texture(cmd, p, "_FGDAnisotropicTexture", in.resources->fgd_anisotropic_texture());
        if (!multisampled) {
            gfx::cmdb_set_compute_shader_render_texture(cmd, p, "_VBufferTexture", in.visibility);
            gfx::cmdb_set_compute_shader_render_texture(cmd, p, "_GBuffer0Texture", in.gbuffer0);
            gfx::cmdb_set_compute_shader_render_texture(cmd, p, "_GBuffer1Texture", in.gbuffer1);
        } else {
            gfx::cmdb_set_compute_shader_render_texture(cmd, p, "_VBufferTextureMS", in.visibility);
            gfx::cmdb_set_compute_shader_render_texture(cmd, p, "_GBuffer0TextureMS", in.gbuffer0);
            gfx::cmdb_set_compute_shader_render_texture(cmd, p, "_GBuffer1TextureMS", in.gbuffer1);
            gfx::cmdb_set_compute_shader_render_texture(cmd, p, "_CoverageTexture", in.coverage);
        }
        gfx::cmdb_set_compute_shader_render_texture(cmd, p, "_ColorTextureRW", in.color);
        gfx::cmdb_dispatch(cmd, p, i32(tiles_of(in.width)), i32(tiles_of(in.height)), 1, true);
    }
    gfx::cmdb_barrier_render_texture(cmd, in.color);
    gfx::cmdb_end_event(cmd);
}
