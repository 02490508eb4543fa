// The GPU radix sort (32-bit keys with a 32-bit payload, four 8-bit passes)
// next to std::sort on the CPU over the same pairs, packed as 64-bit values
// (key in the high half, payload in the low), which gives the same order as
// the GPU's stable sort. GPU times are the wall time of recording, submitting
// and waiting for the sort alone (keys uploaded beforehand, nothing read
// back); CPU times sort a fresh copy. Medians of several runs. A ratio above 1
// means the GPU sort is the faster one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <unistd.h>

#include "bench_submitter.h"
#include "core/memory_globals.h"
#include "vulkan_bench_main.h"
#include "core/singleton.h"
#include "graphics/graphics_api.h"
#include "graphics/shader_library.h"
#include "rendering/gpu_radix_sort.h"
#include "rendering/transient_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Bench {
    Device* device = nullptr;
    CommandQueue* queue = nullptr;
    CommandBuffer* cmd = nullptr;
    BenchSubmitter gpu{"radix_sort"};
};

GraphicsBuffer* device_buffer(Bench& b, const std::vector<u32>& values, const char* name) {
    const u64 bytes = values.size() * 4;
    GraphicsBuffer* buffer = gfx::create_graphics_buffer(b.device, bytes, 4, EGraphicsBufferType::Default, 0, name);
    GraphicsBuffer* upload = gfx::create_graphics_buffer(b.device, bytes, 4, EGraphicsBufferType::Upload, 0, "upload");
    if (!buffer || !upload) {
        if (buffer) gfx::destroy_graphics_buffer(buffer);
        if (upload) gfx::destroy_graphics_buffer(upload);
        return nullptr;
    }
    gfx::graphics_buffer_upload(upload, values.data(), bytes, 0);
    gfx::cmdb_reset(b.cmd);
    gfx::cmdb_copy_graphics_buffer(b.cmd, upload, 0, buffer, 0, bytes);
    gfx::cmdb_barrier_graphics_buffer(b.cmd, buffer);
    gfx::cmdb_close(b.cmd);
    const bool ran = b.gpu.submit_and_wait(b.queue, b.cmd);
    gfx::destroy_graphics_buffer(upload);
    if (ran) return buffer;
    gfx::destroy_graphics_buffer(buffer);
    return nullptr;
}

std::vector<u32> read_back(Bench& b, GraphicsBuffer* buffer, u32 count) {
    std::vector<u32> out(count);
    GraphicsBuffer* readback =
        gfx::create_graphics_buffer(b.device, u64(count) * 4, 4, EGraphicsBufferType::Readback, 0, "readback");
    if (!readback) return {};
    gfx::cmdb_reset(b.cmd);
    gfx::cmdb_copy_graphics_buffer(b.cmd, buffer, 0, readback, 0, u64(count) * 4);
    gfx::cmdb_close(b.cmd);
    if (b.gpu.submit_and_wait(b.queue, b.cmd)) {
        const void* mapped = gfx::graphics_buffer_map(readback);
        if (mapped) std::memcpy(out.data(), mapped, out.size() * 4);
        gfx::graphics_buffer_unmap(readback);
    } else {
        out.clear();
    }
    gfx::destroy_graphics_buffer(readback);
    return out;
}

// One count: returns false when the GPU result differs from the CPU's, or the
// GPU did not run the sort (nothing is printed for the count then).
bool measure(Bench& b, GpuRadixSort& sorter, TransientPool& pool, u32 count, int runs) {
    std::mt19937 rng(count);
    std::vector<u32> keys(count), payload(count);
    for (u32 i = 0; i < count; ++i) {
        keys[i] = u32(rng());
        payload[i] = i;
    }
    std::vector<u64> pairs(count);
    for (u32 i = 0; i < count; ++i) pairs[i] = (u64(keys[i]) << 32) | payload[i];

    std::vector<double> cpu;
    std::vector<u64> work;
    for (int r = 0; r < runs; ++r) {
        work = pairs;
        const Clock::time_point start = Clock::now();
        std::sort(work.begin(), work.end());
        cpu.push_back(seconds_since(start));
    }

    GraphicsBuffer* keyBuffer = device_buffer(b, keys, "keys");
    GraphicsBuffer* payloadBuffer = device_buffer(b, payload, "payload");
    if (!keyBuffer || !payloadBuffer) {
        if (!b.gpu.failed()) std::printf("%10u  no room for the key buffers\n", count);
        if (keyBuffer) gfx::destroy_graphics_buffer(keyBuffer);
        if (payloadBuffer) gfx::destroy_graphics_buffer(payloadBuffer);
        return false;
    }
    std::vector<double> gpu;
    // One sort more than timed: the first creates the pool's temporaries.
    for (int r = 0; r <= runs; ++r) {
        const Clock::time_point start = Clock::now();
        gfx::cmdb_reset(b.cmd);
        sorter.sort({&pool, count, b.cmd, keyBuffer, payloadBuffer});
        gfx::cmdb_close(b.cmd);
        if (!b.gpu.submit_and_wait(b.queue, b.cmd)) break;
        if (r > 0) gpu.push_back(seconds_since(start));
    }
    // Sorting sorted keys again leaves them in place, so one check covers all runs.
    const std::vector<u32> gotKeys = read_back(b, keyBuffer, count);
    const std::vector<u32> gotPayload = read_back(b, payloadBuffer, count);
    bool same = gotKeys.size() == count && gotPayload.size() == count;
    for (u32 i = 0; same && i < count; ++i)
        same = gotKeys[i] == u32(work[i] >> 32) && gotPayload[i] == u32(work[i]);
    gfx::destroy_graphics_buffer(keyBuffer);
    gfx::destroy_graphics_buffer(payloadBuffer);
    if (b.gpu.failed()) return false;

    const double c = median(cpu), g = median(gpu);
    std::printf("%10u  %10.3f  %10.3f  %8.1f  %8.1f  %6.2f  %s\n", count, c * 1e3, g * 1e3, count / c * 1e-6,
                count / g * 1e-6, c / g, same ? "" : "GPU RESULT DIFFERS");
    return same;
}

int run() {
    Bench b;
    b.device = gfx::create_device(EDeviceSelection::Best, 0);
    if (!b.device) {
        std::printf("radix_sort: no Vulkan device\n");
        return 1;
    }
    std::printf("device: %s\n", gfx::device_name(b.device));
    Allocator* allocator = memory_globals::default_allocator();
    Singleton<ShaderLibrary>::create(allocator);
    Singleton<ShaderLibrary>::get()->set_root_path(KIV_ASSETS_DIR);
    Singleton<ShaderLibrary>::get()->load();
    b.queue = gfx::queue_request(b.device, EQueueType::Graphics, 0);
    b.cmd = gfx::create_command_buffer(b.device, EQueueType::Graphics);

    int status = 0;
    {
        TransientPool pool(allocator);
        pool.init(b.device, 1, 1);
        GpuRadixSort sorter(allocator);
        if (!sorter.init(b.device)) {
            std::printf("radix_sort: the sort's programs are missing from %s/kiv_sl.slbin\n", KIV_ASSETS_DIR);
            status = 1;
        } else {
            std::printf("%10s  %10s  %10s  %8s  %8s  %6s\n", "keys", "cpu ms", "gpu ms", "cpu M/s", "gpu M/s", "ratio");
            const u32 counts[] = {1u << 12, 1u << 16, 1u << 20, 1u << 22};
            const int runs[] = {21, 11, 5, 3};
            for (u32 i = 0; i < 4 && !b.gpu.failed(); ++i) {
                if (!measure(b, sorter, pool, counts[i], runs[i])) status = 1;
                pool.release_all();  // each count asks for temporaries of its own size
            }
        }
        sorter.release();
        pool.release_all();
    }
    gfx::destroy_command_buffer(b.cmd);
    Singleton<ShaderLibrary>::destroy();
    gfx::destroy_device(b.device);
    return status;
}

}  // namespace

int main() { return run_vulkan_bench("radix-sort", run); }
