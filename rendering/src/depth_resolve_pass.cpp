#include "rendering/depth_resolve_pass.h"

#include "graphics/device_limits.h"
#include "graphics/graphics_api.h"
#include "graphics/texture_format.h"
#include "raster_bindings.h"
#include "rendering/shader_programs.h"

bool DepthResolvePass::init(Device* device) {
    reload();
    mDevice = device;
    mDeviceResolves = (gfx::depth_resolve_modes(device) & (1u << u32(EResolveMode::Min))) != 0;
    return true;
}

void DepthResolvePass::reload() {
    // The next record makes the program again from the library.
    if (mPipeline) gfx::destroy_graphics_pipeline(mPipeline);
    mPipeline = nullptr;
    mProgramTried = false;
}

void DepthResolvePass::release() {
    reload();
    mDevice = nullptr;
}

void DepthResolvePass::record(CommandBuffer* cmd, u32 width, u32 height, RenderTexture* depthMS, RenderTexture* depth) {
    if (!cmd || !depthMS || !depth) return;
    if (mDeviceResolves) {
        gfx::cmdb_resolve_render_texture(cmd, depthMS, depth, EResolveMode::Min);
        return;
    }
    // Made when the first multisampled frame needs it: on a software
    // rasteriser every pipeline lengthens the start-up.
    if (!mProgramTried && mDevice) {
        mProgramTried = true;  // a program that cannot be made is reported once
        mPipeline = create_graphics_program(mDevice, raster::depth_write_descriptor(), shader_slot::kDepthResolveVertex,
                                            shader_slot::kDepthResolveFragment);
    }
    if (!mPipeline) {
        // Sample zero rather than nothing: the sky and the light fields are
        // tested against this target, which holds whatever its last user left.
        gfx::cmdb_resolve_render_texture(cmd, depthMS, depth, EResolveMode::SampleZero);
        return;
    }
    if (width == 0 || height == 0) return;
    gfx::cmdb_set_render_targets(cmd, depth);
    gfx::cmdb_set_viewport(cmd, 0, 0, width, height);
    gfx::cmdb_set_graphics_pipeline_render_texture(cmd, mPipeline, "_DepthTextureMS", depthMS);
    gfx::cmdb_draw(cmd, mPipeline, 1, 1, EPrimitiveTopology::Triangles, u8(EPolygonMode::Fill));
    gfx::cmdb_barrier_render_texture(cmd, depth);
}
