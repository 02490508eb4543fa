#include "rendering/forward_pass.h"

#include "core/math.h"
#include "graphics/graphics_api.h"
#include "raster_bindings.h"
#include "rendering/render_resources.h"
#include "rendering/rendering_scene.h"
#include "rendering/shader_programs.h"
#include "rendering/transient_pool.h"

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
    if (mDrawData) gfx::destroy_compute_shader(mDrawData);
    mDrawData = nullptr;
    if (mTransparentOrder) gfx::destroy_compute_shader(mTransparentOrder);
    mTransparentOrder = nullptr;
    if (mTransparentCentres) gfx::destroy_compute_shader(mTransparentCentres);
    mTransparentCentres = nullptr;
    if (mTransparentExpand) gfx::destroy_compute_shader(mTransparentExpand);
    mTransparentExpand = nullptr;
    if (mTransparent) gfx::destroy_graphics_pipeline(mTransparent);
    mTransparent = nullptr;
    if (mTransparentDepth) gfx::destroy_graphics_pipeline(mTransparentDepth);
    mTransparentDepth = nullptr;
    if (mTransparentCulled) gfx::destroy_graphics_pipeline(mTransparentCulled);
    mTransparentCulled = nullptr;
    if (mTransparentDepthCulled) gfx::destroy_graphics_pipeline(mTransparentDepthCulled);
    mTransparentDepthCulled = nullptr;
    mSort.release();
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
    mDrawData = create_compute_program(mDevice, shader_slot::kDrawData);
    mTransparentOrder = create_compute_program(mDevice, shader_slot::kTransparentOrder);
    mTransparentCentres = create_compute_program(mDevice, shader_slot::kTransparentCentres);
    mTransparentExpand = create_compute_program(mDevice, shader_slot::kTransparentExpand);
    mSort.init(mDevice);
    create_transparent_pipelines(false);
    // The twins that cull back faces are made when a scene first needs them:
    // on a software rasteriser every pipeline lengthens the start-up.
    mCulledTried = false;
}

void ForwardPass::create_transparent_pipelines(bool cull) {
    // Over what is behind by the fragment's alpha; depth tested, not written.
    GraphicsPipelineDescriptor t = raster::pipeline_descriptor(u32(ETextureFormat::R11G11B10_Float),
                                                               u32(ETextureFormat::D32_Float), false, cull);
    raster::blend_over(t, EBlendFactor::SrcAlpha);
    (cull ? mTransparentCulled : mTransparent) = create_graphics_program(
        mDevice, t, shader_slot::kForwardTransparentVertex, shader_slot::kForwardTransparentFragment);
    // Depth alone, of the fragments of opacity 1.
    GraphicsPipelineDescriptor d = raster::pipeline_descriptor(u32(ETextureFormat::R11G11B10_Float),
                                                               u32(ETextureFormat::D32_Float), true, cull);
    d.renderTargetCount = 0;
    (cull ? mTransparentDepthCulled : mTransparentDepth) = create_graphics_program(
        mDevice, d, shader_slot::kForwardTransparentVertex, shader_slot::kForwardTransparentDepthFragment);
}

bool ForwardPass::record_draw_data(RenderingScene& scene, RenderResources& resources, CommandBuffer* cmd) {
    Texture* texture = scene.ensure_draw_data_texture();
    ConstantBuffer* globals = resources.global_constants();
    if (!texture || !mDrawData || !scene.entity_buffer() || !scene.cameras().cam_buffer() || !globals) return false;
    // The previous camera's draws read the texture too: the render-target
    // barrier that closed them orders them before these writes.
    constexpr u64 kGroupSize = 64;
    constexpr u64 kMaxGroups = 65535;
    const u64 texels =
        RenderingScene::kDrawDataCameraTexels + u64(scene.entity_count()) * RenderingScene::kDrawDataEntityTexels;
    for (u64 first = 0; first < texels; first += kMaxGroups * kGroupSize) {
        const u64 groups = (texels - first + kGroupSize - 1) / kGroupSize;
        const u32 push[16] = {u32(first), u32(texels)};
        gfx::cmdb_set_compute_shader_push_constants(cmd, mDrawData, push);
        gfx::cmdb_set_compute_shader_cbuffer(cmd, mDrawData, "_GlobalCB", globals);
        gfx::cmdb_set_compute_shader_buffer(cmd, mDrawData, "_CameraBuffer", scene.cameras().cam_buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, mDrawData, "_EntityBuffer", scene.entity_buffer());
        gfx::cmdb_set_compute_shader_texture(cmd, mDrawData, "_DrawDataTextureRW", texture);
        gfx::cmdb_dispatch(cmd, mDrawData, i32(groups < kMaxGroups ? groups : kMaxGroups), 1, 1, true);
    }
    gfx::cmdb_barrier_texture(cmd, texture);
    return true;
}

void ForwardPass::record(RenderingScene& scene, RenderResources& resources, u32 width, u32 height,
                         CommandBuffer* cmd, GraphicsBuffer* drawArguments, GraphicsBuffer* batchIndirection,
                         RenderTexture* color, RenderTexture* depth) {
    gfx::cmdb_clear_depth_only(cmd, depth, kFarDepth);
    if (scene.instance_count() == 0 || !drawArguments || !batchIndirection) return;
    // The vertex shaders read the camera and the entities from the draw data;
    // without it (reported when the scene was built) nothing can be drawn.
    if (!record_draw_data(scene, resources, cmd)) return;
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
        gfx::cmdb_set_graphics_pipeline_texture(cmd, p, "_DrawDataTexture", scene.draw_data_texture());
        gfx::cmdb_draw_indirect(cmd, p, drawArguments, u64(b) * 16, EPrimitiveTopology::Triangles, 0);
    }
    gfx::cmdb_barrier_render_texture(cmd, color);
}

void ForwardPass::record_transparent(RenderingScene& scene, RenderResources& resources, TransientPool& pool,
                                     u32 width, u32 height, CommandBuffer* cmd, RenderTexture* color,
                                     RenderTexture* depth) {
    const u32 runs = scene.transparent_run_count();
    const u32 count = scene.transparent_instance_count();
    // Programs the library could not give were reported when they were created.
    if (runs == 0 || count == 0 || !mTransparentOrder || !mTransparent || !scene.draw_data_texture()) return;
    const u32 dynamicRuns = scene.transparent_dynamic_run_count();
    if (dynamicRuns > 0 && !mTransparentCentres) return;
    TransientHandle order = pool.get_buffer(u64(count + 4) * 4, 4, 0, u32(EGraphicsBufferType::Default));
    if (order.empty()) return;  // the pool reported it
    // Dynamic meshes' runs are ordered by where the caller's vertices put
    // their triangles in this frame.
    TransientHandle centres;
    if (dynamicRuns > 0) {
        centres = pool.get_buffer(u64(dynamicRuns) * 16, 16, 0, u32(EGraphicsBufferType::Default));
        if (centres.empty()) {
            pool.release(order);
            return;
        }
        const u32 words[16] = {runs, count, dynamicRuns};
        gfx::cmdb_set_compute_shader_push_constants(cmd, mTransparentCentres, words);
        gfx::cmdb_set_compute_shader_buffer(cmd, mTransparentCentres, "_EntityBuffer", scene.entity_buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, mTransparentCentres, "_InstanceBuffer", scene.instance_buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, mTransparentCentres, "_MeshletBuffer", scene.meshlet_buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, mTransparentCentres, "_VertexBuffer", scene.vertex_buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, mTransparentCentres, "_TransparentBuffer", scene.transparent_buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, mTransparentCentres, "_TransparentCentresRW", centres.buffer());
        gfx::cmdb_dispatch(cmd, mTransparentCentres, i32(dynamicRuns), 1, 1, true);
        gfx::cmdb_barrier_graphics_buffer(cmd, centres.buffer());
    }

    // Every entry of the list gets its run's key, and the stable sort puts
    // the entries back to front; the draw reads them after the header words.
    // A list of few runs (a mesh has many meshlets) sorts the runs' keys in
    // one work group instead and lays their entries out in that order, which
    // is the same order: the runs' entries follow one another in the list.
    const bool byRuns = mOrderByRuns && runs <= GpuRadixSort::kOneGroupMaxCount && mTransparentExpand &&
                        mSort.one_group_ready();
    const u32 keyCount = byRuns ? runs : count;
    const u32 device = u32(EGraphicsBufferType::Default);
    TransientHandle keys = pool.get_buffer(u64(keyCount) * 4, 4, 0, device);
    TransientHandle payload = pool.get_buffer(u64(keyCount) * 4, 4, 0, device);
    TransientHandle runStarts;
    if (byRuns) runStarts = pool.get_buffer(u64(runs) * 4, 4, 0, device);
    if (keys.empty() || payload.empty() || (byRuns && runStarts.empty())) {  // the pool reported it
        pool.release(keys);
        pool.release(payload);
        pool.release(runStarts);
        pool.release(centres);
        pool.release(order);
        return;
    }
    constexpr u32 kGroupSize = 64;
    constexpr u32 kMaxGroups = 65535;
    for (u64 first = 0; first < keyCount; first += u64(kMaxGroups) * kGroupSize) {
        const u64 groups = (keyCount - first + kGroupSize - 1) / kGroupSize;
        const u32 push[16] = {runs, count, u32(first), byRuns ? 1u : 0u};
        gfx::cmdb_set_compute_shader_push_constants(cmd, mTransparentOrder, push);
        gfx::cmdb_set_compute_shader_cbuffer(cmd, mTransparentOrder, "_GlobalCB", resources.global_constants());
        gfx::cmdb_set_compute_shader_buffer(cmd, mTransparentOrder, "_CameraBuffer", scene.cameras().cam_buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, mTransparentOrder, "_EntityBuffer", scene.entity_buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, mTransparentOrder, "_TransparentBuffer", scene.transparent_buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, mTransparentOrder, "_TransparentOrderRW", order.buffer());
        // Without dynamic runs the centres are never read.
        gfx::cmdb_set_compute_shader_buffer(cmd, mTransparentOrder, "_TransparentCentres",
                                            dynamicRuns > 0 ? centres.buffer() : scene.transparent_buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, mTransparentOrder, "_TransparentKeysRW", keys.buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, mTransparentOrder, "_TransparentPayloadRW", payload.buffer());
        gfx::cmdb_dispatch(cmd, mTransparentOrder, i32(groups < kMaxGroups ? groups : kMaxGroups), 1, 1, true);
    }
    gfx::cmdb_barrier_graphics_buffer(cmd, keys.buffer());
    gfx::cmdb_barrier_graphics_buffer(cmd, payload.buffer());
    gfx::cmdb_barrier_graphics_buffer(cmd, order.buffer());  // its header words
    // A short list sorts in one work group, a long one by the radix passes:
    // the same order. A sort that cannot run says so and leaves the entries
    // in list order.
    mSort.sort_any_length({&pool, keyCount, cmd, keys.buffer(), payload.buffer()});
    if (byRuns) {
        auto expand = [&](u32 step, u32 first, u32 groups) {
            const u32 push[16] = {runs, count, step, first};
            gfx::cmdb_set_compute_shader_push_constants(cmd, mTransparentExpand, push);
            gfx::cmdb_set_compute_shader_buffer(cmd, mTransparentExpand, "_TransparentBuffer",
                                                scene.transparent_buffer());
            gfx::cmdb_set_compute_shader_buffer(cmd, mTransparentExpand, "_SortedRuns", payload.buffer());
            gfx::cmdb_set_compute_shader_buffer(cmd, mTransparentExpand, "_RunStartsRW", runStarts.buffer());
            gfx::cmdb_set_compute_shader_buffer(cmd, mTransparentExpand, "_TransparentOrderRW", order.buffer());
            gfx::cmdb_dispatch(cmd, mTransparentExpand, i32(groups), 1, 1, true);
        };
        expand(0, 0, 1);
        gfx::cmdb_barrier_graphics_buffer(cmd, runStarts.buffer());
        constexpr u32 kExpandGroupSize = 256;
        for (u64 first = 0; first < count; first += u64(kMaxGroups) * kExpandGroupSize) {
            const u64 groups = (count - first + kExpandGroupSize - 1) / kExpandGroupSize;
            expand(1, u32(first), u32(groups < kMaxGroups ? groups : kMaxGroups));
        }
    } else {
        gfx::cmdb_copy_graphics_buffer(cmd, payload.buffer(), 0, order.buffer(), 16, u64(count) * 4);
    }
    gfx::cmdb_barrier_graphics_buffer(cmd, order.buffer());
    pool.release(keys);
    pool.release(payload);
    pool.release(runStarts);
    pool.release(centres);

    gfx::cmdb_set_viewport(cmd, 0, 0, width, height);
    auto draw = [&](GraphicsPipeline* p, GraphicsBuffer* instances, u32 drawn) {
        raster::bind_frame(cmd, p, scene, resources);
        raster::bind_geometry(cmd, p, scene);
        raster::bind_lighting(cmd, p, scene, resources);
        raster::bind_environment(cmd, p, scene);
        raster::bind_material_textures(cmd, p, scene);
        gfx::cmdb_set_graphics_pipeline_buffer(cmd, p, "_BatchIndirectionBuffer", instances, 0);
        gfx::cmdb_set_graphics_pipeline_texture(cmd, p, "_DrawDataTexture", scene.draw_data_texture());
        gfx::cmdb_draw(cmd, p, i32(RenderingScene::kMeshletTriangles), i32(drawn), EPrimitiveTopology::Triangles, 0);
    };
    // Without double-sided transparent instances, the back faces whose
    // fragments the programs leave out are culled instead.
    if (mCullSingleSided && !scene.transparent_double_sided() && !mCulledTried) {
        mCulledTried = true;  // a pipeline that cannot be made was reported once
        create_transparent_pipelines(true);
    }
    const bool cull = mCullSingleSided && !scene.transparent_double_sided() && mTransparentCulled &&
                      mTransparentDepthCulled;
    GraphicsPipeline* blended = cull ? mTransparentCulled : mTransparent;
    GraphicsPipeline* depthOnly = cull ? mTransparentDepthCulled : mTransparentDepth;
    // The depth of opacity 1, of the instances that can show it only (in any
    // order: the nearest depth stays whatever the order of the draws).
    const u32 hiding = depthOnly ? scene.prepare_transparent_depth() : 0;
    if (hiding > 0) {
        gfx::cmdb_set_render_targets(cmd, depth);
        draw(depthOnly, scene.transparent_depth_buffer(), hiding);
        gfx::cmdb_barrier_render_texture(cmd, depth);
    }
    gfx::cmdb_set_render_targets(cmd, color, depth);
    draw(blended, order.buffer(), count);
    gfx::cmdb_barrier_render_texture(cmd, color);
    pool.release(order);
}

void ForwardPass::resolve(u32 width, u32 height, u32 sampleCount, CommandBuffer* cmd, RenderTexture* colorMS,
                          RenderTexture* depthMS, RenderTexture* color, RenderTexture* coverage) {
    raster::record_resolve(cmd, mResolve, width, height, sampleCount, "_ColorTextureMS", colorMS, depthMS,
                           "_ColorTextureRW", color, coverage);
}
