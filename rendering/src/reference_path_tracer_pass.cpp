// The offline path tracer: one ray-tracing dispatch over the image, then a
// full-screen draw that copies its float depth into the depth target.
#include "graphics/graphics_api.h"
#include "graphics/pipeline_descriptor.h"
#include "raster_bindings.h"
#include "rendering/path_tracer_passes.h"
#include "rendering/render_resources.h"
#include "rendering/rendering_scene.h"
#include "rendering/shader_programs.h"
#include "rendering/transient_pool.h"

// Either pipeline may come back null; record checks each one and skips only the step that needs
// it.
void ReferencePathTracerPass::create_programs() {
    mTracer = create_ray_tracing_program(mDevice, shader_slot::kReferencePathTracerRayGen,
                                         shader_slot::kReferencePathTracerMiss,
                                         shader_slot::kReferencePathTracerClosestHit);
    mDepthCopy = create_graphics_program(mDevice, raster::depth_write_descriptor(), shader_slot::kReferenceDepthCopyVertex,
                                         shader_slot::kReferenceDepthCopyFragment);
}

// Releasing first keeps a second init from losing the pipelines of the first. The result is true
// whether or not the programs were created.
bool ReferencePathTracerPass::init(Device* device) {
    release();
    mDevice = device;
    create_programs();
    return true;
}

// Recreates both pipelines on the device that init stored, so init must have run first.
void ReferencePathTracerPass::reload() {
    release();
    create_programs();
}

// Each pointer is set to null after it is destroyed, so a second release, or one before init,
// destroys nothing.
void ReferencePathTracerPass::release() {
    if (mTracer) gfx::destroy_rt_pipeline(mTracer);
    if (mDepthCopy) gfx::destroy_graphics_pipeline(mDepthCopy);
    mTracer = nullptr;
    mDepthCopy = nullptr;
}

// The order matters. The depth transient is taken before the trace writes it, and the barriers
// come between the trace's writes and their readers. The transient goes back to the pool only
// after the copy that reads it is recorded.
void ReferencePathTracerPass::record(const ReferencePathTracerInputs& in) {
    CommandBuffer* cmd = in.cmd;
    RenderingScene& scene = *in.scene;
    RenderResources& res = *in.resources;
    TextureManager& textures = scene.textures();
    if (in.width == 0 || in.height == 0) return;  // an empty image: nothing to trace
    // A single-sample 32-bit float 2D texture, borrowed for this call only, receives the paths'
    // depth; the copy below moves it into in.depth.
    TransientHandle depth = in.pool->get_render_texture(u16(ETextureDimension::Tex2D), u8(ESampleCount::One), 1,
                                                        u32(ETextureFormat::R32_Float), 1);
    // Without a tracer nothing is bound or traced, but the barriers and the depth copy below are
    // still recorded.
    if (RTPipeline* p = mTracer) {
        gfx::cmdb_set_rt_pipeline_cbuffer(cmd, p, "_GlobalCB", res.global_constants());
        gfx::cmdb_set_rt_pipeline_buffer(cmd, p, "_CameraBuffer", scene.cameras().cam_buffer(), 0);
        gfx::cmdb_set_rt_pipeline_buffer(cmd, p, "_VertexBuffer", scene.vertex_buffer(), 0);
        gfx::cmdb_set_rt_pipeline_buffer(cmd, p, "_MeshletBuffer", scene.meshlet_buffer(), 0);
        gfx::cmdb_set_rt_pipeline_buffer(cmd, p, "_InstanceBuffer", scene.instance_buffer(), 0);
        gfx::cmdb_set_rt_pipeline_buffer(cmd, p, "_EntityBuffer", scene.entity_buffer(), 0);
        gfx::cmdb_set_rt_pipeline_buffer(cmd, p, "_MaterialBuffer", scene.material_buffer(), 0);
        gfx::cmdb_set_rt_pipeline_buffer(cmd, p, "_LightBuffer", scene.lights().lights_buffer(), 0);
        gfx::cmdb_set_rt_pipeline_buffer(cmd, p, "_EnvMapDataBuffer", scene.lights().env_maps_buffer(), 0);
        gfx::cmdb_set_rt_pipeline_rtas(cmd, p, "_RTAS", scene.tlas());
        gfx::cmdb_set_rt_pipeline_buffer(cmd, p, "_RTASLeafMap", scene.acceleration_structures().leaf_map(), 0);
        gfx::cmdb_set_rt_pipeline_bindless_textures(cmd, p, "_BindlessTextures2D", textures.textures_2d(),
                                                    textures.texture_2d_count());
        gfx::cmdb_set_rt_pipeline_bindless_textures(cmd, p, "_BindlessTexturesCube", textures.textures_cube(),
                                                    textures.texture_cube_count());
        // The environment's importance-sampling tables: the paths draw light
        // directions from them.
        gfx::cmdb_set_rt_pipeline_buffer(cmd, p, "_EnvMapCDFBuffer", textures.cdf_buffer(), 0);
        gfx::cmdb_set_rt_pipeline_bindless_samplers(cmd, p, "_BindlessSamplers", textures.samplers(),
                                                    textures.sampler_count());
        gfx::cmdb_set_rt_pipeline_buffer(cmd, p, "_Rank1Buffer", res.ldbn().get_rank1_buffer(), 0);
        // The scrambling keys are chosen by the sample count that path_tracer_samples_per_pixel
        // derives from the requested one, not the 1-sample keys of the raster dither.
        gfx::cmdb_set_rt_pipeline_buffer(cmd, p, "_ScramblingKeyBuffer",
                                         res.ldbn().get_scrambling_key_buffer(path_tracer_samples_per_pixel(in.samplesPerPixel)), 0);
        gfx::cmdb_set_rt_pipeline_buffer(cmd, p, "_LDBNOffsetBuffer", res.ldbn().get_offsets_buffer(), 0);
        gfx::cmdb_set_rt_pipeline_texture(cmd, p, "_FGDTexture", res.fgd_texture());
        gfx::cmdb_set_rt_pipeline_sampler(cmd, p, "_FGDSampler", res.fgd_sampler());
        gfx::cmdb_set_rt_pipeline_texture(cmd, p, "_FGDAnisotropicTexture", res.fgd_anisotropic_texture());
        // These are the four images the paths write. Colour, G-buffer and coverage are the
        // caller's targets; the depth is the transient.
        gfx::cmdb_set_rt_pipeline_render_texture(cmd, p, "_ColorTextureRW", in.color);
        gfx::cmdb_set_rt_pipeline_render_texture(cmd, p, "_GBuffer0TextureRW", in.gbuffer0);
        gfx::cmdb_set_rt_pipeline_render_texture(cmd, p, "_DepthTextureRW", depth.render_texture());
        gfx::cmdb_set_rt_pipeline_render_texture(cmd, p, "_CoverageTextureRW", in.coverage);
        // One launch of width x height x 1.
        gfx::cmdb_trace_rays(cmd, p, i32(in.width), i32(in.height), 1);
    }
    // Every image the paths wrote, for its next reader: the depth copy below,
    // the denoiser's pack (colour and G-buffer) and the composite (coverage).
    gfx::cmdb_barrier_render_texture(cmd, in.color);
    gfx::cmdb_barrier_render_texture(cmd, in.gbuffer0);
    gfx::cmdb_barrier_render_texture(cmd, in.coverage);
    // The pool may return no texture; then neither this barrier nor the copy is recorded.
    if (depth.render_texture()) gfx::cmdb_barrier_render_texture(cmd, depth.render_texture());

    // The copy renders into in.depth alone, over the full image. Its always-passing depth test
    // lets every fragment overwrite the target with the traced depth.
    if (mDepthCopy && depth.render_texture()) {
        gfx::cmdb_set_render_targets(cmd, in.depth);
        gfx::cmdb_set_viewport(cmd, 0, 0, in.width, in.height);
        gfx::cmdb_set_graphics_pipeline_render_texture(cmd, mDepthCopy, "_DepthTexture", depth.render_texture());
        gfx::cmdb_draw(cmd, mDepthCopy, 1, 1, EPrimitiveTopology::Triangles, u8(EPolygonMode::Fill));
    }
    // Recorded even when the copy was skipped, so the readers of in.depth are ordered after this
    // pass either way.
    gfx::cmdb_barrier_render_texture(cmd, in.depth);
    // Returned once the last command that names it is recorded.
    in.pool->release(depth);
}
