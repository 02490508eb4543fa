/*
 * Sorts 4-byte keys on the GPU together with a 4-byte payload. Each of the kPassCount passes in
 * sort runs three steps: an upsweep builds per-partition and global digit histograms, a scan runs
 * over them, and a downsweep scatters keys and payload into the other buffer of a pair. The pairs
 * alternate between the caller's buffers and pool scratch. sort_in_one_group handles small inputs
 * in one dispatch, and sort_any_length chooses between the two. init comes before any sort, reload
 * rebuilds the programs, and release frees them while keeping the device.
 */
#include "rendering/gpu_radix_sort.h"

#include "core/log.h"
#include "graphics/graphics_api.h"
#include "rendering/shader_programs.h"
#include "rendering/transient_pool.h"

namespace {

constexpr const char* kTag = "GpuRadixSort";

// The programs' push-constant block, at the start of the 64 bytes.
struct SortConstants {
    u32 count;
    u32 partitions;
    u32 shift;
    u32 unused[13];
};
static_assert(sizeof(SortConstants) == 64);

// The pointer is taken by reference and nulled, so repeated calls do nothing.
void destroy_program(ComputeShader*& program) {
    if (program) gfx::destroy_compute_shader(program);
    program = nullptr;
}

}  // namespace

// Every program is attempted even if an earlier one fails; the result is ready().
bool GpuRadixSort::create_programs() {
    mClear = create_compute_program(mDevice, shader_slot::kRadixSortFirst + 0);
    mUpsweep = create_compute_program(mDevice, shader_slot::kRadixSortFirst + 1);
    mScan = create_compute_program(mDevice, shader_slot::kRadixSortFirst + 2);
    mDownsweep = create_compute_program(mDevice, shader_slot::kRadixSortFirst + 3);
    mOneGroup = create_compute_program(mDevice, shader_slot::kRadixSortOneGroup);
    return ready();
}

// Programs from an earlier init are freed first.
bool GpuRadixSort::init(Device* device) {
    release();
    mDevice = device;
    return create_programs();
}

// Returns false before init, when there is no device to build on.
bool GpuRadixSort::reload() {
    destroy_program(mClear);
    destroy_program(mUpsweep);
    destroy_program(mScan);
    destroy_program(mDownsweep);
    destroy_program(mOneGroup);
    return mDevice && create_programs();
}

// mDevice is kept, so a reload after release rebuilds the programs.
void GpuRadixSort::release() {
    destroy_program(mClear);
    destroy_program(mUpsweep);
    destroy_program(mScan);
    destroy_program(mDownsweep);
    destroy_program(mOneGroup);
}

// A count of zero succeeds with nothing recorded. The later checks fail with a logged error and
// also record nothing.
bool GpuRadixSort::sort(const GpuRadixSortInputs& inputs) {
    if (inputs.count == 0) return true;
    if (!ready()) {
        KIV_LOG_ERROR(kTag, "The sort's programs are missing; %u keys stay unsorted.", inputs.count);
        return false;
    }
    if (!inputs.pool || !inputs.cmd || !inputs.keys || !inputs.payload) {
        KIV_LOG_ERROR(kTag, "A sort needs a transient pool, a command buffer, keys and payload.");
        return false;
    }
    if (inputs.count > kMaxCount) {
        KIV_LOG_ERROR(kTag, "%u keys are more than one sort takes (%u).", inputs.count, kMaxCount);
        return false;
    }

    TransientPool& pool = *inputs.pool;
    CommandBuffer* cmd = inputs.cmd;
    const u32 count = inputs.count;
    // The pass histogram is sized per partition, and the upsweep and downsweep dispatch one group
    // per partition.
    const u32 partitions = partition_count(count);
    const u32 device = u32(EGraphicsBufferType::Default);

    TransientHandle altKeys = pool.get_buffer(count * 4, 4, 0, device);
    TransientHandle altPayload = pool.get_buffer(count * 4, 4, 0, device);
    TransientHandle passHist = pool.get_buffer(partitions * kPassHistogramBytesPerPartition, 4, 0, device);
    TransientHandle globalHist = pool.get_buffer(kGlobalHistogramBytes, 4, 0, device);
    // If any scratch buffer is missing, nothing is recorded. The handles are still released and
    // false is returned.
    const bool acquired = !altKeys.empty() && !altPayload.empty() && !passHist.empty() && !globalHist.empty();
    if (acquired) {
        GraphicsBuffer* keys[2] = {inputs.keys, altKeys.buffer()};
        GraphicsBuffer* payload[2] = {inputs.payload, altPayload.buffer()};

        // The global histogram is cleared once, before the passes, not once per pass.
        gfx::cmdb_set_compute_shader_buffer(cmd, mClear, "b_globalHist", globalHist.buffer());
        gfx::cmdb_dispatch(cmd, mClear, 1, 1, 1, true);
        gfx::cmdb_barrier_graphics_buffer(cmd, globalHist.buffer());

        u32 current = 0;
        // After the last pass, the sorted data lies in keys[current] and payload[current]. With an
        // even kPassCount that is the caller's buffers; nothing copies it back.
        for (u32 pass = 0; pass < kPassCount; ++pass) {
            SortConstants constants = {};
            constants.count = count;
            constants.partitions = partitions;
            // Pass 0 sorts on the lowest kRadixBits bits, and each later pass on the next
            // kRadixBits bits up.
            constants.shift = pass * kRadixBits;
            const u32 other = current ^ 1u;

            gfx::cmdb_set_compute_shader_push_constants(cmd, mUpsweep, &constants);
            gfx::cmdb_set_compute_shader_buffer(cmd, mUpsweep, "b_sort", keys[current]);
            gfx::cmdb_set_compute_shader_buffer(cmd, mUpsweep, "b_passHist", passHist.buffer());
            gfx::cmdb_set_compute_shader_buffer(cmd, mUpsweep, "b_globalHist", globalHist.buffer());
            gfx::cmdb_dispatch(cmd, mUpsweep, i32(partitions), 1, 1, true);
            gfx::cmdb_barrier_graphics_buffer(cmd, passHist.buffer());
            gfx::cmdb_barrier_graphics_buffer(cmd, globalHist.buffer());

            gfx::cmdb_set_compute_shader_push_constants(cmd, mScan, &constants);
            gfx::cmdb_set_compute_shader_buffer(cmd, mScan, "b_passHist", passHist.buffer());
            // One work group runs per bin. The barrier lets the downsweep read the scanned
            // offsets.
            gfx::cmdb_dispatch(cmd, mScan, i32(kRadixBins), 1, 1, true);
            gfx::cmdb_barrier_graphics_buffer(cmd, passHist.buffer());

            gfx::cmdb_set_compute_shader_push_constants(cmd, mDownsweep, &constants);
            gfx::cmdb_set_compute_shader_buffer(cmd, mDownsweep, "b_passHist", passHist.buffer());
            gfx::cmdb_set_compute_shader_buffer(cmd, mDownsweep, "b_globalHist", globalHist.buffer());
            gfx::cmdb_set_compute_shader_buffer(cmd, mDownsweep, "b_sort", keys[current]);
            gfx::cmdb_set_compute_shader_buffer(cmd, mDownsweep, "b_sortPayload", payload[current]);
            gfx::cmdb_set_compute_shader_buffer(cmd, mDownsweep, "b_alt", keys[other]);
            gfx::cmdb_set_compute_shader_buffer(cmd, mDownsweep, "b_altPayload", payload[other]);
            // The barriers on the destination buffers let the next pass's upsweep read what this
            // scatter wrote.
            gfx::cmdb_dispatch(cmd, mDownsweep, i32(partitions), 1, 1, true);
            gfx::cmdb_barrier_graphics_buffer(cmd, payload[other]);
            gfx::cmdb_barrier_graphics_buffer(cmd, keys[other]);

            current = other;
        }
    } else {
        KIV_LOG_ERROR(kTag, "No temporary buffers for a sort of %u keys.", count);
    }
    pool.release(altKeys);
    pool.release(altPayload);
    pool.release(passHist);
    pool.release(globalHist);
    return acquired;
}

bool GpuRadixSort::sort_in_one_group(const GpuRadixSortInputs& inputs) {
    // The one-group sort moves nothing when count is 0 or 1, unlike sort, which returns early only
    // on 0.
    if (inputs.count < 2) return true;  // nothing to move
    if (!mOneGroup) {
        KIV_LOG_ERROR(kTag, "The one-group sort's program is missing; %u keys stay unsorted.", inputs.count);
        return false;
    }
    if (!inputs.pool || !inputs.cmd || !inputs.keys || !inputs.payload) {
        KIV_LOG_ERROR(kTag, "A sort needs a transient pool, a command buffer, keys and payload.");
        return false;
    }
    if (inputs.count > kOneGroupMaxCount) {
        KIV_LOG_ERROR(kTag, "%u keys are more than one work group sorts (%u).", inputs.count, kOneGroupMaxCount);
        return false;
    }
    TransientPool& pool = *inputs.pool;
    CommandBuffer* cmd = inputs.cmd;
    const u32 device = u32(EGraphicsBufferType::Default);
    // The byte size is computed in u64 here.
    TransientHandle altKeys = pool.get_buffer(u64(inputs.count) * 4, 4, 0, device);
    TransientHandle altPayload = pool.get_buffer(u64(inputs.count) * 4, 4, 0, device);
    const bool acquired = !altKeys.empty() && !altPayload.empty();
    if (acquired) {
        SortConstants constants = {};
        constants.count = inputs.count;
        // The shift stays 0 from zero-initialisation; only count and partitions are set.
        constants.partitions = 1;
        gfx::cmdb_set_compute_shader_push_constants(cmd, mOneGroup, &constants);
        gfx::cmdb_set_compute_shader_buffer(cmd, mOneGroup, "b_sort", inputs.keys);
        gfx::cmdb_set_compute_shader_buffer(cmd, mOneGroup, "b_sortPayload", inputs.payload);
        gfx::cmdb_set_compute_shader_buffer(cmd, mOneGroup, "b_alt", altKeys.buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, mOneGroup, "b_altPayload", altPayload.buffer());
        gfx::cmdb_dispatch(cmd, mOneGroup, 1, 1, 1, true);
        // These barriers make the program's writes to the caller's buffers visible to later work.
        gfx::cmdb_barrier_graphics_buffer(cmd, inputs.keys);
        gfx::cmdb_barrier_graphics_buffer(cmd, inputs.payload);
        // The scratch goes back to the pool, whose next user may write it.
        gfx::cmdb_barrier_graphics_buffer(cmd, altKeys.buffer());
        gfx::cmdb_barrier_graphics_buffer(cmd, altPayload.buffer());
    } else {
        KIV_LOG_ERROR(kTag, "No temporary buffers for a sort of %u keys.", inputs.count);
    }
    pool.release(altKeys);
    pool.release(altPayload);
    return acquired;
}

bool GpuRadixSort::sort_any_length(const GpuRadixSortInputs& inputs) {
    // The one-group path is used only when the count fits and its program exists. Otherwise sort
    // runs and refuses counts above kMaxCount.
    if (inputs.count <= kOneGroupMaxCount && mOneGroup) return sort_in_one_group(inputs);
    return sort(inputs);
}
