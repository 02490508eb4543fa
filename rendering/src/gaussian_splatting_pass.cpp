/*
 * Records a compute-then-draw sequence that renders a splat field into a light-field target. The
 * scene overload of record gathers the scene's splat pages, chunk buffer and camera buffer into a
 * SplatSource. The SplatSource overload checks every input, then computes a distance and an index
 * per splat, sorts them with the owned radix sort, and builds per-splat view records through an
 * indirect dispatch. It finishes with an indirect, blended quad draw. init must run before record,
 * and release must run before destruction; reload rebuilds the programs in place, and scratch
 * buffers come from the caller's pool and are handed back before record returns.
 */
#include "rendering/gaussian_splatting_pass.h"

#include "core/log.h"
#include "graphics/graphics_api.h"
#include "graphics/pipeline_descriptor.h"
#include "rendering/render_resources.h"
#include "rendering/rendering_scene.h"
#include "rendering/shader_programs.h"
#include "rendering/transient_pool.h"

namespace {

// Binds the pages of splat records; the bindings beyond the pages in use get
// the first page (every binding a program declares must hold a buffer).
void bind_splat_pages(CommandBuffer* cmd, ComputeShader* program, const SplatSource& source, u32 pages) {
    static const char* const kNames[SceneSplatFields::kMaxSplatPages] = {
        "_SplatDataBuffer", "_SplatDataBuffer1", "_SplatDataBuffer2", "_SplatDataBuffer3", "_SplatDataBuffer4"};
    // Every binding is set, not only those in use: with pages = 2, pages 0 and 1 go to their own
    // names and page 0 fills the remaining bindings.
    for (u32 p = 0; p < SceneSplatFields::kMaxSplatPages; ++p)
        gfx::cmdb_set_compute_shader_buffer(cmd, program, kNames[p], source.splatPages[p < pages ? p : 0]);
}

}  // namespace

// The destructor frees nothing itself; a pass still holding its draw, distance or view-data
// program reports an assertion, so the owner must call release while the device is alive.
GaussianSplattingPass::~GaussianSplattingPass() {
    if (mDraw || mDistances || mViewData)
        report_assertion("GaussianSplattingPass: Destroyed before release; its programs are lost.");
}

// The formats are stored for create_programs, which bakes them into the draw pipeline. reload
// reuses them, so other target formats need a new init. The result is true even when a program
// fails to build; record then refuses to run.
bool GaussianSplattingPass::init(Device* device, ETextureFormat colorFormat, ETextureFormat depthFormat) {
    mDevice = device;
    mColorFormat = colorFormat;
    mDepthFormat = depthFormat;
    mSort.init(device);
    create_programs();
    return true;
}

// The compute programs take consecutive slots from kSplatFirst in the order clear arguments,
// distances, dispatch arguments, view data.
void GaussianSplattingPass::create_programs() {
    mClearArguments = create_compute_program(mDevice, shader_slot::kSplatFirst);
    mDistances = create_compute_program(mDevice, shader_slot::kSplatFirst + 1);
    mDispatchArguments = create_compute_program(mDevice, shader_slot::kSplatFirst + 2);
    mViewData = create_compute_program(mDevice, shader_slot::kSplatFirst + 3);
    GraphicsPipelineDescriptor d;
    d.renderTargetCount = 1;
    d.renderTargetFormats[0] = u32(mColorFormat);
    d.depthFormat = u32(mDepthFormat);
    d.depthTest = 1;
    d.depthFunc = u32(ECompareFunc::GreaterEqual);  // the depth is reversed: nearer is larger
    // Splats test against the scene depth but leave it unchanged, so they do not hide one another;
    // their order comes from the sort instead.
    d.depthWrite = 0;
    d.blendEnable = 1;
    // The result is src * (1 - dstAlpha) + dst: each fragment adds only what the coverage so far
    // leaves open. With dst alpha 0.75 a new splat contributes a quarter of itself, so correct
    // results need nearer splats drawn first.
    d.srcColorBlend = d.srcAlphaBlend = u32(EBlendFactor::InvDstAlpha);
    d.dstColorBlend = d.dstAlphaBlend = u32(EBlendFactor::One);
    d.colorBlendOp = d.alphaBlendOp = u32(EBlendOp::Add);
    mDraw = create_graphics_program(mDevice, d, shader_slot::kSplatQuadVertex, shader_slot::kSplatQuadFragment);
}

// Each pointer is nulled even when already null, so repeated calls, as from reload and then
// release, do nothing more.
void GaussianSplattingPass::destroy_programs() {
    ComputeShader** programs[] = {&mClearArguments, &mDistances, &mDispatchArguments, &mViewData};
    for (ComputeShader** p : programs) {
        if (*p) gfx::destroy_compute_shader(*p);
        *p = nullptr;
    }
    if (mDraw) gfx::destroy_graphics_pipeline(mDraw);
    mDraw = nullptr;
}

// Before init or after release mDevice is null and nothing is rebuilt. Otherwise the sort's
// programs are rebuilt along with this pass's programs.
void GaussianSplattingPass::reload() {
    if (!mDevice) return;
    destroy_programs();
    create_programs();
    mSort.reload();
}

// Clearing mDevice makes a later reload a no-op until init runs again.
void GaussianSplattingPass::release() {
    destroy_programs();
    mSort.release();
    mDevice = nullptr;
}

// All kMaxSplatPages page pointers are copied, used or not; the SplatSource overload decides how
// many the count needs.
bool GaussianSplattingPass::record(const LightFieldPassInputs& in) {
    if (!in.scene) return false;
    SceneSplatFields& fields = in.scene->splat_fields();
    SplatSource source;
    source.splatCount = fields.splat_count();
    for (u32 p = 0; p < SceneSplatFields::kMaxSplatPages; ++p) source.splatPages[p] = fields.splat_page(p);
    source.splatsPerPage = fields.splats_per_page();
    source.chunks = fields.chunk_buffer();
    source.cameras = in.scene->cameras().cam_buffer();
    return record(in, source);
}

bool GaussianSplattingPass::record(const LightFieldPassInputs& in, const SplatSource& source) {
    const u32 count = source.splatCount;
    if (count == 0) return false;
    if (!in.pool || !in.resources || !in.cmd || !in.lightFieldTarget || !in.depth || !source.splatPages[0] ||
        !source.chunks || !source.cameras || !mClearArguments || !mDistances || !mDispatchArguments || !mViewData ||
        !mDraw || !mSort.ready())
        return false;
    // Every record must lie in a page that is given: a source that cannot
    // hold its count is refused, never read past.
    const u32 pages = source.splatsPerPage == 0 ? 1u : (count + source.splatsPerPage - 1) / source.splatsPerPage;
    // Example: 1000 splats at 400 per page give (1000 + 399) / 400 = 3 pages, and pages 0 to 2
    // must each be non-null. A splatsPerPage of 0 is treated as one page.
    bool paged = count <= kMaxSplats && pages <= SceneSplatFields::kMaxSplatPages;
    for (u32 p = 0; paged && p < pages; ++p) paged = source.splatPages[p] != nullptr;
    if (!paged) {
        KIV_LOG_ERROR("GaussianSplattingPass", "The %u splats do not fit the pages given (%u per page, at most %u).",
                      count, source.splatsPerPage, kMaxSplats);
        return false;
    }
    CommandBuffer* cmd = in.cmd;
    ConstantBuffer* globals = in.resources->global_constants();
    TransientPool& pool = *in.pool;

    // Indices and distances take 4 bytes per splat. The draw-argument buffer holds four u32 values
    // used by the indirect draw.
    TransientHandle indices = pool.get_buffer(count * 4, 4, 0, u32(EGraphicsBufferType::Default));
    TransientHandle distances = pool.get_buffer(count * 4, 4, 0, u32(EGraphicsBufferType::Default));
    TransientHandle draw = pool.get_buffer(16, 4, u32(EGraphicsBufferFlags::IndirectArgs), u32(EGraphicsBufferType::Default));
    TransientHandle dispatch;
    TransientHandle views;
    bool drawn = false;
    // If any of these three buffers is missing, dispatch and views stay empty. Both blocks are
    // skipped, and record returns false after releasing the handles.
    if (!indices.empty() && !distances.empty() && !draw.empty()) {
        // The indirect draw arguments are reset on the GPU before the distance pass writes to
        // them. The barrier makes the reset visible to that pass.
        gfx::cmdb_set_compute_shader_buffer(cmd, mClearArguments, "_IndirectBufferRW", draw.buffer());
        gfx::cmdb_dispatch(cmd, mClearArguments, 1, 1, 1, true);
        gfx::cmdb_barrier_graphics_buffer(cmd, draw.buffer());

        // Only the first two words are set, to count and splatsPerPage; aggregate initialisation
        // zeroes the other fourteen.
        u32 push[16] = {count, source.splatsPerPage};
        gfx::cmdb_set_compute_shader_push_constants(cmd, mDistances, push);
        gfx::cmdb_set_compute_shader_cbuffer(cmd, mDistances, "_GlobalCB", globals);
        gfx::cmdb_set_compute_shader_buffer(cmd, mDistances, "_CameraBuffer", source.cameras);
        bind_splat_pages(cmd, mDistances, source, pages);
        gfx::cmdb_set_compute_shader_buffer(cmd, mDistances, "_SplatDistanceBufferRW", distances.buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, mDistances, "_SplatIndexBufferRW", indices.buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, mDistances, "_IndirectBufferRW", draw.buffer());
        // The barriers cover all three outputs because the sort reads distances and indices, and
        // later passes read the draw arguments.
        gfx::cmdb_dispatch(cmd, mDistances, i32(distance_groups(count)), 1, 1, true);
        gfx::cmdb_barrier_graphics_buffer(cmd, distances.buffer());
        gfx::cmdb_barrier_graphics_buffer(cmd, indices.buffer());
        gfx::cmdb_barrier_graphics_buffer(cmd, draw.buffer());

        // Distances serve as the sort keys and the indices as the payload. After sorting, only the
        // indices are needed, so the distance buffer goes back to the pool at once.
        mSort.sort({&pool, count, cmd, distances.buffer(), indices.buffer()});
        pool.release(distances);

        // Three u32 group counts for the indirect dispatch follow. The view records are sized for
        // every splat, the largest number the passes can produce.
        dispatch = pool.get_buffer(12, 4, u32(EGraphicsBufferFlags::IndirectArgs), u32(EGraphicsBufferType::Default));
        views = pool.get_buffer(count * kViewRecordBytes, kViewRecordBytes, 0, u32(EGraphicsBufferType::Default));
    }
    if (!dispatch.empty() && !views.empty()) {
        // The dispatch size is derived on the GPU from the draw arguments the distance pass wrote,
        // so the view pass sizes itself without a CPU read-back.
        gfx::cmdb_set_compute_shader_buffer(cmd, mDispatchArguments, "_IndirectBuffer", draw.buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, mDispatchArguments, "_IndirectBufferRW", dispatch.buffer());
        gfx::cmdb_dispatch(cmd, mDispatchArguments, 1, 1, 1, true);
        gfx::cmdb_barrier_graphics_buffer(cmd, dispatch.buffer());

        u32 push[16] = {count, source.splatsPerPage};
        gfx::cmdb_set_compute_shader_cbuffer(cmd, mViewData, "_GlobalCB", globals);
        gfx::cmdb_set_compute_shader_push_constants(cmd, mViewData, push);
        gfx::cmdb_set_compute_shader_buffer(cmd, mViewData, "_CameraBuffer", source.cameras);
        bind_splat_pages(cmd, mViewData, source, pages);
        gfx::cmdb_set_compute_shader_buffer(cmd, mViewData, "_ChunkDataBuffer", source.chunks);
        gfx::cmdb_set_compute_shader_buffer(cmd, mViewData, "_SplatIndexBufferRW", indices.buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, mViewData, "_SplatViewDataRW", views.buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, mViewData, "_IndirectBufferRW", draw.buffer());
        gfx::cmdb_dispatch_indirect(cmd, mViewData, dispatch.buffer(), 0, true);
        gfx::cmdb_barrier_graphics_buffer(cmd, views.buffer());
        gfx::cmdb_barrier_graphics_buffer(cmd, draw.buffer());

        // Colour and alpha both start at zero, so under the blend above the first splat on a pixel
        // contributes in full.
        const float4 empty(0.0f, 0.0f, 0.0f, 0.0f);
        gfx::cmdb_clear_render_texture(cmd, in.lightFieldTarget, &empty);
        gfx::cmdb_set_render_targets(cmd, in.lightFieldTarget, in.depth);
        gfx::cmdb_set_viewport(cmd, 0, 0, in.width, in.height);
        gfx::cmdb_set_graphics_pipeline_cbuffer(cmd, mDraw, "_GlobalCB", globals);
        gfx::cmdb_set_graphics_pipeline_buffer(cmd, mDraw, "_CameraBuffer", source.cameras, 0);
        gfx::cmdb_set_graphics_pipeline_buffer(cmd, mDraw, "_SplatViewData", views.buffer(), 0);
        // The vertex count comes from the draw buffer as the view-data pass left it. The barrier
        // after the draw makes the target readable by later work.
        gfx::cmdb_draw_indirect(cmd, mDraw, draw.buffer(), 0, EPrimitiveTopology::Triangles, u8(EPolygonMode::Fill));
        gfx::cmdb_barrier_render_texture(cmd, in.lightFieldTarget);
        drawn = true;
    }
    // Release is called for every handle, empty ones included. The return value is true only when
    // the whole chain was recorded.
    pool.release(views);
    pool.release(indices);
    pool.release(distances);
    pool.release(draw);
    pool.release(dispatch);
    return drawn;
}
