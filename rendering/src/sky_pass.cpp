#include "rendering/sky_pass.h"

#include "graphics/graphics_api.h"
#include "raster_bindings.h"
#include "rendering/render_resources.h"
#include "rendering/rendering_scene.h"
#include "rendering/shader_programs.h"

bool SkyPass::init(Device* device, ETextureFormat colorFormat, ETextureFormat depthFormat) {
    mDevice = device;
    mColorFormat = colorFormat;
    mDepthFormat = depthFormat;
    create_programs();
    return true;
}

void SkyPass::reload() { create_programs(); }

void SkyPass::release() {
    if (mPipeline) gfx::destroy_graphics_pipeline(mPipeline);
    mPipeline = nullptr;
}

void SkyPass::create_programs() {
    release();
    const GraphicsPipelineDescriptor d =
        raster::pipeline_descriptor(u32(mColorFormat), u32(mDepthFormat), false, true);
    mPipeline = create_graphics_program(mDevice, d, shader_slot::kSkyVertex, shader_slot::kSkyFragment);
}

void SkyPass::record(RenderingScene& scene, RenderResources& resources, u32 width, u32 height, CommandBuffer* cmd,
                     RenderTexture* color, RenderTexture* depth) {
    if (!mPipeline) return;  // reported when it was created
    gfx::cmdb_set_viewport(cmd, 0, 0, width, height);
    gfx::cmdb_set_render_targets(cmd, color, depth);
    raster::bind_frame(cmd, mPipeline, scene, resources);
    raster::bind_environment(cmd, mPipeline, scene);
    raster::bind_material_textures(cmd, mPipeline, scene);
    raster::bind_dither_noise(cmd, mPipeline, resources);
    gfx::cmdb_draw(cmd, mPipeline, 1, 1, EPrimitiveTopology::Triangles, 0);
    gfx::cmdb_barrier_render_texture(cmd, color);
}
