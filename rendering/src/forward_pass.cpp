#include "rendering/forward_pass.h"

#include "graphics/graphics_api.h"
#include "raster_bindings.h"
#include "rendering/render_resources.h"
#include "rendering/rendering_scene.h"
#include "rendering/shader_programs.h"

bool ForwardPass::init(Device* device) {
    mDevice = device;
    create_programs();
    return true;
}

void ForwardPass::reload() { create_programs(); }

void ForwardPass::release() {
    for (GraphicsPipeline*& p : mPipelines) {
        if (p) gfx::destroy_graphics_pipeline(p);
        p = nullptr;
    }
    if (mResolve) gfx::destroy_compute_shader(mResolve);
    mResolve = nullptr;
}

void ForwardPass::create_programs() {
    release();
    for (u32 b = 0; b < kBatchCount; ++b) {
        // Batches 1 and 3 hold the double-sided materials.
        const GraphicsPipelineDescriptor d = raster::pipeline_descriptor(
            u32(ETextureFormat::R11G11B10_Float), u32(ETextureFormat::D32_Float), true, (b & 1) == 0);
        mPipelines[b] = create_graphics_program(mDevice, d, shader_slot::kForwardFirst + 2 * b,
                                                shader_slot::kForwardFirst + 2 * b + 1);
    }
    mResolve = create_compute_program(mDevice, shader_slot::kForwardResolve);
}

void ForwardPass::record(RenderingScene& scene, RenderResources& resources, u32 width, u32 height,
                         CommandBuffer* cmd, GraphicsBuffer* drawArguments, GraphicsBuffer* batchIndirection,
                         RenderTexture* color, RenderTexture* depth) {
    gfx::cmdb_clear_depth_only(cmd, depth, 1.0f);
    if (scene.instance_count() == 0 || !drawArguments || !batchIndirection) return;
    gfx::cmdb_set_viewport(cmd, 0, 0, width, height);
    gfx::cmdb_set_render_targets(cmd, color, depth);
    for (u32 b = 0; b < kBatchCount; ++b) {
        GraphicsPipeline* p = mPipelines[b];
        if (!p) continue;  // reported when it was created
        raster::bind_frame(cmd, p, scene, resources);
        raster::bind_geometry(cmd, p, scene);
        raster::bind_lighting(cmd, p, scene, resources);
        raster::bind_environment(cmd, p, scene);
        raster::bind_material_textures(cmd, p, scene);
        gfx::cmdb_set_graphics_pipeline_buffer(cmd, p, "_BatchIndirectionBuffer", batchIndirection, 0);
        gfx::cmdb_draw_indirect(cmd, p, drawArguments, u64(b) * 16, EPrimitiveTopology::Triangles, 0);
    }
    gfx::cmdb_barrier_render_texture(cmd, color);
}

void ForwardPass::resolve(u32 width, u32 height, u32 sampleCount, CommandBuffer* cmd, RenderTexture* colorMS,
                          RenderTexture* depthMS, RenderTexture* color, RenderTexture* coverage) {
    raster::record_resolve(cmd, mResolve, width, height, sampleCount, "_ColorTextureMS", colorMS, depthMS,
                           "_ColorTextureRW", color, coverage);
}
