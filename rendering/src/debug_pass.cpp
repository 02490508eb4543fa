#include "rendering/debug_pass.h"

#include "core/math.h"
#include "graphics/graphics_api.h"
#include "raster_bindings.h"
#include "rendering/render_resources.h"
#include "rendering/rendering_scene.h"
#include "rendering/shader_programs.h"

bool DebugPass::init(Device* device, ETextureFormat colorFormat, ETextureFormat depthFormat) {
    mDevice = device;
    mColorFormat = colorFormat;
    mDepthFormat = depthFormat;
    create_programs();
    return true;
}

void DebugPass::reload() { create_programs(); }

void DebugPass::release() {
    if (mPipeline) gfx::destroy_graphics_pipeline(mPipeline);
    mPipeline = nullptr;
}

void DebugPass::create_programs() {
    release();
    const GraphicsPipelineDescriptor d =
        raster::pipeline_descriptor(u32(mColorFormat), u32(mDepthFormat), true, false);
    mPipeline = create_graphics_program(mDevice, d, shader_slot::kDebugVertex, shader_slot::kDebugFragment);
}

void DebugPass::record(RenderingScene& scene, RenderResources& resources, CommandBuffer* cmd, u32 width, u32 height,
                       RenderTexture* color, RenderTexture* depth) {
    const float4 black(0.0f, 0.0f, 0.0f, 1.0f);
    gfx::cmdb_clear_render_texture(cmd, color, &black);
    gfx::cmdb_clear_depth_only(cmd, depth, kFarDepth);
    const u32 n = scene.instance_count();
    if (n == 0 || !mPipeline) return;
    gfx::cmdb_set_viewport(cmd, 0, 0, width, height);
    gfx::cmdb_set_render_targets(cmd, color, depth);
    raster::bind_frame(cmd, mPipeline, scene, resources);
    raster::bind_geometry(cmd, mPipeline, scene);
    raster::bind_material_textures(cmd, mPipeline, scene);
    gfx::cmdb_draw(cmd, mPipeline, i32(RenderingScene::kMeshletTriangles), i32(n), EPrimitiveTopology::Triangles, 0);
    gfx::cmdb_barrier_render_texture(cmd, color);
}
