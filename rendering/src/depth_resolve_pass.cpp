#include "rendering/depth_resolve_pass.h"

#include "graphics/device_limits.h"
#include "graphics/graphics_api.h"
#include "graphics/texture_format.h"
#include "raster_bindings.h"
#include "rendering/shader_programs.h"

bool DepthResolvePass::init(Device* device) {
    release();
    mDevice = device;
    mDeviceResolves = (gfx::depth_resolve_modes(device) & (1u << u32(EResolveMode::Min))) != 0;
    create_programs();
    return true;
}

void DepthResolvePass::reload() {
    release();
    create_programs();
}

void DepthResolvePass::release() {
    if (mPipeline) gfx::destroy_graphics_pipeline(mPipeline);
    mPipeline = nullptr;
}

void DepthResolvePass::create_programs() {
    if (!mDevice || mDeviceResolves) return;
    mPipeline = create_graphics_program(mDevice, raster::depth_write_descriptor(), shader_slot::kDepthResolveVertex,
                                        shader_slot::kDepthResolveFragment);
}

void DepthResolvePass::record(CommandBuffer* cmd, u32 width, u32 height, RenderTexture* depthMS, RenderTexture* depth) {
    if (!cmd || !depthMS || !depth) return;
    if (mDeviceResolves) {
        gfx::cmdb_resolve_render_texture(cmd, depthMS, depth, EResolveMode::Min);
        return;
    }
    if (!mPipeline || width == 0 || height == 0) return;  // a missing program was reported when it was made
    gfx::cmdb_set_render_targets(cmd, depth);
    gfx::cmdb_set_viewport(cmd, 0, 0, width, height);
    gfx::cmdb_set_graphics_pipeline_render_texture(cmd, mPipeline, "_DepthTextureMS", depthMS);
    gfx::cmdb_draw(cmd, mPipeline, 1, 1, EPrimitiveTopology::Triangles, u8(EPolygonMode::Fill));
    gfx::cmdb_barrier_render_texture(cmd, depth);
}
