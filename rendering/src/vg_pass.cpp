#include "rendering/vg_pass.h"

#include "core/math.h"
#include "graphics/graphics_api.h"
#include "raster_bindings.h"
#include "rendering/render_resources.h"
#include "rendering/rendering_scene.h"
#include "rendering/shader_programs.h"

bool VGPass::init(Device* device) {
    mDevice = device;
    create_programs();
    return true;
}

void VGPass::reload() { create_programs(); }

void VGPass::release() {
    for (GraphicsPipeline*& p : mPipelines) {
        if (p) gfx::destroy_graphics_pipeline(p);
        p = nullptr;
    }
    if (mResolve) gfx::destroy_compute_shader(mResolve);
    mResolve = nullptr;
}

void VGPass::create_programs() {
    release();
    for (u32 b = 0; b < kBatchCount; ++b) {
        // Batches 1 and 3 hold the double-sided materials.
        GraphicsPipelineDescriptor d = raster::pipeline_descriptor(u32(ETextureFormat::R32_UInt),
                                                                   u32(ETextureFormat::D32_Float), true, (b & 1) == 0);
        d.renderTargetCount = 3;
        d.renderTargetFormats[1] = u32(ETextureFormat::RG32_UInt);
        d.renderTargetFormats[2] = u32(ETextureFormat::R32_UInt);
        mPipelines[b] = create_graphics_program(mDevice, d, shader_slot::kVisibilityFirst + 2 * b,
                                                shader_slot::kVisibilityFirst + 2 * b + 1);
    }
    mResolve = create_compute_program(mDevice, shader_slot::kGBufferResolve);
}

void VGPass::record(RenderingScene& scene, RenderResources& resources, u32 width, u32 height, CommandBuffer* cmd,
                    GraphicsBuffer* drawArguments, GraphicsBuffer* batchIndirection, RenderTexture* target0,
                    RenderTexture* target1, RenderTexture* target2, RenderTexture* depth) {
    // The clear converts the float values for integer targets, saturating:
    // anything at or above 2^32 - 1 gives 0xFFFFFFFF in every channel.
    const float4 nothing(4294967296.0f, 4294967296.0f, 4294967296.0f, 4294967296.0f);
    gfx::cmdb_clear_render_texture(cmd, target0, &nothing);
    // G-buffer 0 holds 0 where no geometry is (no albedo alpha): the denoiser
    // reads it at every pixel, not only where the visibility target names a triangle.
    const float4 zero(0.0f, 0.0f, 0.0f, 0.0f);
    gfx::cmdb_clear_render_texture(cmd, target1, &zero);
    gfx::cmdb_clear_depth_only(cmd, depth, kFarDepth);
    if (scene.instance_count() == 0 || !drawArguments || !batchIndirection) return;
    gfx::cmdb_set_viewport(cmd, 0, 0, width, height);
    gfx::cmdb_set_render_targets(cmd, target0, target1, target2, depth);
    for (u32 b = 0; b < kBatchCount; ++b) {
        GraphicsPipeline* p = mPipelines[b];
        if (!p) continue;  // reported when it was created
        raster::bind_frame(cmd, p, scene, resources);
        raster::bind_geometry(cmd, p, scene);
        raster::bind_material_textures(cmd, p, scene);
        gfx::cmdb_set_graphics_pipeline_buffer(cmd, p, "_BatchIndirectionBuffer", batchIndirection, 0);
        gfx::cmdb_draw_indirect(cmd, p, drawArguments, u64(b) * 16, EPrimitiveTopology::Triangles, 0);
    }
    gfx::cmdb_barrier_render_texture(cmd, target0);
}

void VGPass::resolve(u32 width, u32 height, u32 sampleCount, CommandBuffer* cmd, RenderTexture* target1MS,
                     RenderTexture* depthMS, RenderTexture* target1, RenderTexture* coverage) {
    raster::record_resolve(cmd, mResolve, width, height, sampleCount, "_GBuffer0TextureMS", target1MS, depthMS,
                           "_GBuffer0TextureRW", target1, coverage);
}
