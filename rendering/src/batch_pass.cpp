/*
 * Sorts the scene's instances into draw batches on the GPU with four compute programs recorded in
 * a fixed order: a clear of a pooled classification buffer, a per-instance count into it, an
 * arguments step that writes the draw records and the indirection header, and a per-instance
 * scatter that fills the indirection. A barrier after each step makes its writes visible to the
 * next step. The pool buffer lives only for the call. The programs come from the shader library at
 * init and again at each reload; release destroys them.
 */
#include "rendering/batch_pass.h"

#include "graphics/graphics_api.h"
#include "rendering/render_resources.h"
#include "rendering/rendering_scene.h"
#include "rendering/shader_programs.h"
#include "rendering/transient_pool.h"

namespace {

// Nulls the pointer even when it was already null, so release can run twice and create_programs
// can call it before creating.
void destroy(ComputeShader*& shader) {
    if (shader) gfx::destroy_compute_shader(shader);
    shader = nullptr;
}

}  // namespace

// Always true: a program the library cannot give stays null, and record then draws up no batches.
bool BatchPass::init(Device* device) {
    mDevice = device;
    create_programs();
    return true;
}

void BatchPass::reload() { create_programs(); }

void BatchPass::release() {
    destroy(mClear);
    destroy(mCount);
    destroy(mArguments);
    destroy(mScatter);
}

// Destroying first keeps reload from leaking the previous programs.
void BatchPass::create_programs() {
    release();
    mClear = create_compute_program(mDevice, shader_slot::kBatchClear);
    mCount = create_compute_program(mDevice, shader_slot::kBatchCount);
    mArguments = create_compute_program(mDevice, shader_slot::kBatchArguments);
    mScatter = create_compute_program(mDevice, shader_slot::kBatchScatter);
}

void BatchPass::record(RenderingScene& scene, RenderResources& resources, TransientPool& pool, CommandBuffer* cmd,
                       GraphicsBuffer* drawArguments, GraphicsBuffer* batchIndirection) {
    const u32 n = scene.instance_count();
    // With no instances nothing is recorded, and the draw-argument and indirection buffers keep
    // their old contents.
    if (n == 0) return;
    // A program the library could not give was reported when it was created.
    if (!mClear || !mCount || !mArguments || !mScatter || !drawArguments || !batchIndirection) return;
    // One group per kGroupSize instances, rounded up so that a last partial group still runs.
    const u32 groups = (n + kGroupSize - 1) / kGroupSize;
    // Sized by the instance count and acquired per call; released at the end so the slot goes back
    // to the pool within the frame.
    TransientHandle classification =
        pool.get_buffer(classification_bytes(n), 4, 0, u32(EGraphicsBufferType::Default));
    GraphicsBuffer* c = classification.buffer();
    if (!c) return;  // the pool reported it

    gfx::cmdb_set_compute_shader_buffer(cmd, mClear, "_ClassificationBufferRW", c);
    // A single group clears the whole buffer; the barrier keeps the count from adding to uncleared
    // words.
    gfx::cmdb_dispatch(cmd, mClear, 1, 1, 1, true);
    gfx::cmdb_barrier_graphics_buffer(cmd, c);

    gfx::cmdb_set_compute_shader_cbuffer(cmd, mCount, "_GlobalCB", resources.global_constants());
    gfx::cmdb_set_compute_shader_buffer(cmd, mCount, "_InstanceBuffer", scene.instance_buffer());
    gfx::cmdb_set_compute_shader_buffer(cmd, mCount, "_ClassificationBufferRW", c);
    // The barrier orders the finished counts before the single-group arguments step reads them.
    gfx::cmdb_dispatch(cmd, mCount, i32(groups), 1, 1, true);
    gfx::cmdb_barrier_graphics_buffer(cmd, c);

    gfx::cmdb_set_compute_shader_buffer(cmd, mArguments, "_ClassificationBufferRW", c);
    gfx::cmdb_set_compute_shader_buffer(cmd, mArguments, "_IndDrawBuffRW", drawArguments);
    gfx::cmdb_set_compute_shader_buffer(cmd, mArguments, "_IndirectionBufferRW", batchIndirection);
    gfx::cmdb_dispatch(cmd, mArguments, 1, 1, 1, true);
    // The scatter reads the positions written over the counts, and the draw
    // records. It writes the indirection past the header written here (other
    // words): the barrier after it orders both for the draws.
    gfx::cmdb_barrier_graphics_buffer(cmd, c);
    gfx::cmdb_barrier_graphics_buffer(cmd, drawArguments);

    gfx::cmdb_set_compute_shader_cbuffer(cmd, mScatter, "_GlobalCB", resources.global_constants());
    gfx::cmdb_set_compute_shader_buffer(cmd, mScatter, "_InstanceBuffer", scene.instance_buffer());
    gfx::cmdb_set_compute_shader_buffer(cmd, mScatter, "_ClassificationBufferRW", c);
    gfx::cmdb_set_compute_shader_buffer(cmd, mScatter, "_IndirectionBufferRW", batchIndirection);
    gfx::cmdb_set_compute_shader_buffer(cmd, mScatter, "_IndDrawBuffRW", drawArguments);
    // The barrier on the indirection makes the scattered lists visible to the draws that read
    // them.
    gfx::cmdb_dispatch(cmd, mScatter, i32(groups), 1, 1, true);
    gfx::cmdb_barrier_graphics_buffer(cmd, batchIndirection);

    pool.release(classification);
}
