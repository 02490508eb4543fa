// Ray tracing on the device: the build time of a bottom-level structure over a
// mesh of 2^20 triangles, and the throughput of 1024 x 1024 ray queries,
// coherent and incoherent, issued by a compute shader bound by name next to the
// same shader dispatched with raw Vulkan calls in the same run. Both paths share
// the command buffer, the queue, the structures and the buffers; they differ
// only in how the pipeline, its descriptors and the dispatch are recorded.
// A ratio above 1 means the binding-by-name path is the faster one.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <unistd.h>

#include "bench_submitter.h"
#include "core/memory_globals.h"
#include "vulkan_bench_main.h"
#include "graphics/graphics_api.h"
#include "graphics/shader_library.h"
#include "vulkan/vk_command_buffer.h"
#include "vulkan/vk_device.h"
#include "vulkan/vk_pipelines.h"
#include "vulkan/vk_resources.h"

namespace {

using Clock = std::chrono::steady_clock;

// Quads along x times quads along y, two triangles each: 1024 x 512 x 2 = 1,048,576 triangles.
constexpr u32 kGridX = 1024;             // quads along x
constexpr u32 kGridY = 512;              // quads along y
// The index count built below is exactly three times this, and the BLAS is created with this
// triangle count.
constexpr u32 kTriangles = kGridX * kGridY * 2;  // 2^20
constexpr u32 kRayWidth = 1024;
// One ray per cell of a 1024 x 1024 grid, 1,048,576 in all. Each ray takes 32 bytes in the ray
// buffers and 8 bytes in the hit buffer.
constexpr u32 kRays = kRayWidth * kRayWidth;
// Dispatches use kRays / kGroupSize = 16384 groups. kRays is a multiple of 64, so no ray is left
// out.
constexpr u32 kGroupSize = 64;  // local size of the shader
// Both counts are odd, so median() picks one real middle run rather than one of two middle values.
constexpr int kRuns[2] = {41, 21};  // coherent, incoherent passes per path
// The recording loop divides its total time by this, giving the cost of one recording.
constexpr int kRecordings = 2000;    // recordings timed for the recording cost

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes the vector by value, so sorting does not reorder the caller's times. For an odd size this
// is the true median; for an even size it is the upper of the two middle values. An empty vector
// must not be passed.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// sin and cos are each bounded by 1, so heights stay within [-4, 4]. Every ray origin below starts
// at z >= 5, above the whole surface.
float height(float x, float y) { return 4.0f * std::sin(x * 0.05f) * std::cos(y * 0.07f); }

// A wavy height field over [0, kGridX] x [0, kGridY].
void build_mesh(std::vector<float>& vertices, std::vector<u32>& indices) {
    // There are (kGridX + 1) x (kGridY + 1) = 1025 x 513 vertices, three floats each.
    vertices.reserve(size_t(kGridX + 1) * (kGridY + 1) * 3);
    for (u32 y = 0; y <= kGridY; ++y)
        for (u32 x = 0; x <= kGridX; ++x) vertices.insert(vertices.end(), {float(x), float(y), height(x, y)});
    indices.reserve(size_t(kTriangles) * 3);
    for (u32 y = 0; y < kGridY; ++y)
        for (u32 x = 0; x < kGridX; ++x) {
            // a and b lie on row y, and c and d lie on row y + 1, since a row holds kGridX + 1
            // vertices. For x = 0, y = 0: a = 0, b = 1, c = 1025, d = 1026.
            const u32 a = y * (kGridX + 1) + x, b = a + 1, c = a + kGridX + 1, d = c + 1;
            // Both triangles of the quad share the diagonal a-d and are wound the same way.
            indices.insert(indices.end(), {a, b, d, a, d, c});
        }
}

// Rays as the shader reads them: (origin, tMax), (direction, 0).
std::vector<float> coherent_rays() {
    std::vector<float> rays;
    rays.reserve(size_t(kRays) * 8);
    for (u32 y = 0; y < kRayWidth; ++y)
        for (u32 x = 0; x < kRayWidth; ++x) {
            // Cell centres are spread over the mesh extent. Along x the step is 1024 / 1024 = 1;
            // along y it is 512 / 1024 = 0.5. The first ray sits at (0.5, 0.25).
            const float ox = (x + 0.5f) * kGridX / kRayWidth, oy = (y + 0.5f) * kGridY / kRayWidth;
            // Origin at z = 20 with tMax 1000, pointing straight down (0, 0, -1). The two trailing
            // fields complete the 8-float record.
            rays.insert(rays.end(), {ox, oy, 20.0f, 1000.0f, 0.0f, 0.0f, -1.0f, 0.0f});
        }
    return rays;
}

// Random origins above the mesh, random directions over the lower hemisphere,
// in random order: neighbouring invocations share nothing.
std::vector<float> incoherent_rays() {
    // A fixed seed gives the same rays on every run, so hit counts and the byte comparison stay
    // repeatable.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> rays;
    rays.reserve(size_t(kRays) * 8);
    for (u32 i = 0; i < kRays; ++i) {
        const float ox = unit(rng) * kGridX, oy = unit(rng) * kGridY, oz = 5.0f + unit(rng) * 15.0f;
        // cosTheta lies in [0.05, 1], so the z component -cosTheta is always negative and every
        // ray heads down toward the mesh.
        const float phi = unit(rng) * 6.2831853f, cosTheta = 0.05f + 0.95f * unit(rng);
        // Together with cos(phi) and sin(phi), this makes the direction unit length.
        const float sinTheta = std::sqrt(1.0f - cosTheta * cosTheta);
        rays.insert(rays.end(),
                    {ox, oy, oz, 1000.0f, sinTheta * std::cos(phi), sinTheta * std::sin(phi), -cosTheta, 0.0f});
    }
    return rays;
}

GraphicsBuffer* upload(Device* device, const void* data, u64 bytes, u32 flags, const char* name) {
    // The buffer is of Upload type and is used directly as a build input or storage buffer, with
    // no copy to a Default buffer. If creation fails, nothing is written and null is returned.
    GraphicsBuffer* b = gfx::create_graphics_buffer(device, bytes, 4, EGraphicsBufferType::Upload, flags, name);
    if (b) gfx::graphics_buffer_upload(b, data, bytes, 0);
    return b;
}

// The same compute shader as a raw Vulkan pipeline with its own layout and one
// descriptor set per ray buffer.
struct RawQuery {
    // Kept so destroy() can release the handles without the Device. It is also the marker for
    // whether create() ever ran.
    VkDevice device = VK_NULL_HANDLE;
    VkShaderModule module = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    // Index 0 is bound to the coherent rays and index 1 to the incoherent ones, matching
    // Bench::rays.
    VkDescriptorSet sets[2] = {};

    bool create(Device* d, const ShaderRecord* shader, TLAS* tlas, GraphicsBuffer* const rays[2],
                GraphicsBuffer* hits) {
        // Set first, so that a later early return still lets destroy() free the handles created up
        // to that point.
        device = d->mDevice;
        VkShaderModuleCreateInfo moduleInfo = vk_backend::vk_init<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
        moduleInfo.codeSize = shader->code.mSize;
        moduleInfo.pCode = reinterpret_cast<const u32*>(shader->code.mData);
        // codeSize is in bytes, taken straight from the shader record's code blob.
        if (vkCreateShaderModule(device, &moduleInfo, nullptr, &module) != VK_SUCCESS) return false;

        // Bindings 0 to 2 correspond to the three resources the by-name path sets as _SceneAS,
        // _RaysBuffer and _HitsRW.
        const VkDescriptorSetLayoutBinding bindings[3] = {
            {0, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
            {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
            {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        };
        VkDescriptorSetLayoutCreateInfo setInfo = vk_backend::vk_init<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
        setInfo.bindingCount = 3;
        setInfo.pBindings = bindings;
        if (vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &setLayout) != VK_SUCCESS) return false;

        // 64 bytes, matching the u32[16] array pushed by both paths.
        const VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, 64};
        VkPipelineLayoutCreateInfo layoutInfo = vk_backend::vk_init<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
        layoutInfo.setLayoutCount = 1;
        layoutInfo.pSetLayouts = &setLayout;
        layoutInfo.pushConstantRangeCount = 1;
        layoutInfo.pPushConstantRanges = &push;
        if (vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout) != VK_SUCCESS) return false;

        VkComputePipelineCreateInfo pipelineInfo = vk_backend::vk_init<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
        pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        pipelineInfo.stage.module = module;
        // The entry point must be named main in the shader's code.
        pipelineInfo.stage.pName = "main";
        pipelineInfo.layout = layout;
        if (vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline) != VK_SUCCESS)
            return false;

        // Sized for exactly the two sets allocated below. Each set needs one acceleration
        // structure and two storage buffers.
        const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 2},
                                               {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4}};
        VkDescriptorPoolCreateInfo poolInfo = vk_backend::vk_init<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
        poolInfo.maxSets = 2;
        poolInfo.poolSizeCount = 2;
        poolInfo.pPoolSizes = sizes;
        if (vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool) != VK_SUCCESS) return false;
        const VkDescriptorSetLayout layouts[2] = {setLayout, setLayout};
        VkDescriptorSetAllocateInfo alloc = vk_backend::vk_init<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
        alloc.descriptorPool = pool;
        alloc.descriptorSetCount = 2;
        alloc.pSetLayouts = layouts;
        if (vkAllocateDescriptorSets(device, &alloc, sets) != VK_SUCCESS) return false;

        // The TLAS and the hit buffer are the same in both sets; only the ray buffer differs.
        for (u32 s = 0; s < 2; ++s) {
            VkWriteDescriptorSetAccelerationStructureKHR as = vk_backend::vk_init<VkWriteDescriptorSetAccelerationStructureKHR>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR);
            as.accelerationStructureCount = 1;
            as.pAccelerationStructures = &tlas->mHandle;
            const VkDescriptorBufferInfo rayInfo{rays[s]->mBuffer, 0, rays[s]->mSize};
            const VkDescriptorBufferInfo hitInfo{hits->mBuffer, 0, hits->mSize};
            VkWriteDescriptorSet writes[3] = {};
            for (u32 w = 0; w < 3; ++w) {
                writes[w].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
                writes[w].dstSet = sets[s];
                writes[w].dstBinding = w;
                writes[w].descriptorCount = 1;
            }
            // Acceleration structure descriptors are passed through the pNext chain, not through
            // pBufferInfo. rayInfo, hitInfo and as are locals, and they are consumed by
            // vkUpdateDescriptorSets before the iteration ends.
            writes[0].pNext = &as;
            writes[0].descriptorType = VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
            writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            writes[1].pBufferInfo = &rayInfo;
            writes[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            writes[2].pBufferInfo = &hitInfo;
            vkUpdateDescriptorSets(device, 3, writes, 0, nullptr);
        }
        return true;
    }

    // The descriptor sets are freed together with their pool.
    void destroy() {
        if (!device) return;
        if (pool) vkDestroyDescriptorPool(device, pool, nullptr);
        if (pipeline) vkDestroyPipeline(device, pipeline, nullptr);
        if (layout) vkDestroyPipelineLayout(device, layout, nullptr);
        if (setLayout) vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
        if (module) vkDestroyShaderModule(device, module, nullptr);
    }
};

struct Bench {
    Device* device = nullptr;
    CommandQueue* queue = nullptr;
    CommandBuffer* cmd = nullptr;
    ComputeShader* shader = nullptr;
    RawQuery raw;
    TLAS* tlas = nullptr;
    GraphicsBuffer* rays[2] = {};
    GraphicsBuffer* hits = nullptr;
    GraphicsBuffer* readback = nullptr;
    // Holds whether a submission failed: no time or hit taken after that is printed.
    BenchSubmitter gpu{"raytrace"};

    // Seconds from `start` to the end of the wait (0 when the GPU did not run
    // the work: `gpu` says so).
    double submit_and_wait(Clock::time_point start) {
        // This closes the command buffer, so callers reset, record, and leave it open.
        gfx::cmdb_close(cmd);
        // A 0 here is also pushed into time vectors. run() checks gpu.failed() before printing
        // anything computed from them.
        if (!gpu.submit_and_wait(queue, cmd)) return 0.0;
        return seconds_since(start);
    }

    // One query pass through the binding-by-name path; seconds from the start
    // of the recording to the end of the wait.
    double ours(u32 set, bool keep) {
        // The clock starts before the reset, so the timing covers recording, submission and the
        // wait.
        const auto start = Clock::now();
        gfx::cmdb_reset(cmd);
        gfx::cmdb_set_compute_shader_rtas(cmd, shader, "_SceneAS", tlas);
        gfx::cmdb_set_compute_shader_buffer(cmd, shader, "_RaysBuffer", rays[set]);
        gfx::cmdb_set_compute_shader_buffer(cmd, shader, "_HitsRW", hits);
        // Only the first word is set, to the ray count; the other 15 are zero.
        const u32 push[16] = {kRays};
        gfx::cmdb_set_compute_shader_push_constants(cmd, shader, push);
        gfx::cmdb_dispatch(cmd, shader, kRays / kGroupSize, 1, 1, true);
        // Only for the check pass. Timed passes skip the barrier and copy, so their times hold the
        // dispatch alone.
        if (keep) copy_hits();
        return submit_and_wait(start);
    }

    double raw_vulkan(u32 set, bool keep) {
        const auto start = Clock::now();
        gfx::cmdb_reset(cmd);
        // The same command buffer, recorded through its raw handle. Both paths therefore share the
        // reset, the close and the queue.
        VkCommandBuffer c = cmd->mCommandBuffer;
        vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_COMPUTE, raw.pipeline);
        vkCmdBindDescriptorSets(c, VK_PIPELINE_BIND_POINT_COMPUTE, raw.layout, 0, 1, &raw.sets[set], 0, nullptr);
        const u32 push[16] = {kRays};
        vkCmdPushConstants(c, raw.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 64, push);
        vkCmdDispatch(c, kRays / kGroupSize, 1, 1);
        if (keep) copy_hits();
        return submit_and_wait(start);
    }

    // The recording alone (reset to close, nothing submitted), per recording.
    double record_only(bool byName) {
        const auto start = Clock::now();
        for (int i = 0; i < kRecordings; ++i) {
            gfx::cmdb_reset(cmd);
            if (byName) {
                gfx::cmdb_set_compute_shader_rtas(cmd, shader, "_SceneAS", tlas);
                gfx::cmdb_set_compute_shader_buffer(cmd, shader, "_RaysBuffer", rays[0]);
                gfx::cmdb_set_compute_shader_buffer(cmd, shader, "_HitsRW", hits);
                const u32 push[16] = {kRays};
                gfx::cmdb_set_compute_shader_push_constants(cmd, shader, push);
                gfx::cmdb_dispatch(cmd, shader, kRays / kGroupSize, 1, 1, true);
            } else {
                VkCommandBuffer c = cmd->mCommandBuffer;
                vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_COMPUTE, raw.pipeline);
                vkCmdBindDescriptorSets(c, VK_PIPELINE_BIND_POINT_COMPUTE, raw.layout, 0, 1, &raw.sets[0], 0, nullptr);
                const u32 push[16] = {kRays};
                vkCmdPushConstants(c, raw.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 64, push);
                vkCmdDispatch(c, kRays / kGroupSize, 1, 1);
            }
            gfx::cmdb_close(cmd);
        }
        return seconds_since(start) / kRecordings;
    }

    void copy_hits() {
        // The barrier comes before the copy, so the copy reads what the dispatch wrote.
        gfx::cmdb_barrier_graphics_buffer(cmd, hits);
        gfx::cmdb_copy_graphics_buffer(cmd, hits, 0, readback, 0, hits->mSize);
    }

    std::vector<float> read_hits() {
        // Two floats per ray, 8 bytes, matching the hit buffer's size. If the mapping fails, the
        // vector stays zero-filled.
        std::vector<float> out(size_t(kRays) * 2);
        const void* mapped = gfx::graphics_buffer_map(readback);
        if (mapped) std::memcpy(out.data(), mapped, out.size() * sizeof(float));
        gfx::graphics_buffer_unmap(readback);
        return out;
    }
};

int run() {
    Bench b;
    b.device = gfx::create_device(EDeviceSelection::Best, 0);
    if (!b.device) {
        std::printf("raytrace: no Vulkan device\n");
        return 1;
    }
    // A device without ray tracing returns 0: this counts as nothing to measure, not as a failure.
    if (!gfx::device_has_feature(b.device, u32(EDeviceFeature::RayTracing))) {
        std::printf("raytrace: the device (%s) does not trace rays; nothing measured\n", gfx::device_name(b.device));
        gfx::destroy_device(b.device);
        return 0;
    }
    std::printf("device: %s\n", gfx::device_name(b.device));

    Allocator* allocator = memory_globals::default_allocator();
    // Owned here and deleted only after the compute shader, so the record obtained from it stays
    // valid while the shader and the raw pipeline use it.
    ShaderLibrary* library = allocator_new<ShaderLibrary>(allocator, allocator);
    library->set_root_path(KIV_BENCH_SHADERS_DIR);
    library->load();
    // The first shader of the library serves both paths. It is null when the library has none.
    const ShaderRecord* record = library->get_shader(0);

    b.queue = gfx::queue_request(b.device, EQueueType::Graphics, 0);
    b.cmd = gfx::create_command_buffer(b.device, EQueueType::Graphics);

    std::vector<float> vertices;
    std::vector<u32> indices;
    build_mesh(vertices, indices);
    // Marks the vertex and index buffers as inputs to the acceleration structure build.
    const u32 buildInput = u32(EGraphicsBufferFlags::BuildInput);
    GraphicsBuffer* vb = upload(b.device, vertices.data(), vertices.size() * 4, buildInput, "bench vertices");
    GraphicsBuffer* ib = upload(b.device, indices.data(), indices.size() * 4, buildInput, "bench indices");
    BLAS* blas = gfx::create_blas(b.device, vb, u32(vertices.size() / 3), 0, ib, kTriangles, 0, 12);
    b.tlas = gfx::create_tlas(b.device, 1);
    const std::vector<float> coherent = coherent_rays(), incoherent = incoherent_rays();
    b.rays[0] = upload(b.device, coherent.data(), coherent.size() * 4, 0, "coherent rays");
    b.rays[1] = upload(b.device, incoherent.data(), incoherent.size() * 4, 0, "incoherent rays");
    b.hits = gfx::create_graphics_buffer(b.device, u64(kRays) * 8, 8, EGraphicsBufferType::Default, 0, "hits");
    b.readback = gfx::create_graphics_buffer(b.device, u64(kRays) * 8, 8, EGraphicsBufferType::Readback, 0, "hits");
    // The shader is created only from a non-null record. A missing record shows up in the combined
    // check below.
    b.shader = record ? gfx::create_compute_shader(b.device, record) : nullptr;
    int status = 0;
    // One check covers every creation. On any failure each measuring block is skipped, but the
    // teardown at the end still runs.
    if (!record || !vb || !ib || !blas || !b.tlas || !b.rays[0] || !b.rays[1] || !b.hits || !b.readback ||
        !b.shader) {
        std::printf("raytrace: setting up failed\n");
        status = 1;
    }

    // Bottom-level build: the best of three rebuilds from scratch.
    std::vector<double> builds;
    if (status == 0) {
        // Each pass rebuilds from scratch in its own submission. The time includes recording and
        // the wait.
        for (int r = 0; r < 3; ++r) {
            const auto start = Clock::now();
            gfx::cmdb_reset(b.cmd);
            gfx::cmdb_build_blas(b.cmd, blas);
            builds.push_back(b.submit_and_wait(start));
        }
        // On failure, builds holds zeros. The status check keeps them from being printed.
        if (b.gpu.failed()) status = 1;
    }

    if (status == 0) {
        // There are three entries here, since the loop above ran whenever status is 0.
        const double build = *std::min_element(builds.begin(), builds.end());
        std::printf("BLAS build, %u triangles: %.1f ms (%.2f M triangles/s, best of 3)\n", kTriangles, build * 1e3,
                    kTriangles / build / 1e6);

        // The single TLAS instance is the BLAS, with an identity transform, so ray coordinates
        // match mesh coordinates.
        gfx::tlas_instance_set_blas(b.tlas, 0, blas);
        const float4x4 identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
        gfx::tlas_instance_set_transform(b.tlas, 0, &identity);
        gfx::tlas_upload_instances(b.tlas);
        gfx::cmdb_reset(b.cmd);
        gfx::cmdb_build_tlas(b.cmd, b.tlas);
        // The TLAS must be built and waited on before any query pass reads it. The returned time
        // is discarded.
        b.submit_and_wait(Clock::now());

        if (b.gpu.failed()) {
            status = 1;
        } else if (!b.raw.create(b.device, record, b.tlas, b.rays, b.hits)) {
            std::printf("raytrace: the raw Vulkan pipeline could not be made\n");
            status = 1;
        }
    }

    if (status == 0) {
        // Starts high so the first std::min takes the measured value.
        double byName = 1e30, rawCost = 1e30;
        // The two paths alternate within each of three rounds, and the best round of each is kept.
        for (int r = 0; r < 3; ++r) {
            byName = std::min(byName, b.record_only(true));
            rawCost = std::min(rawCost, b.record_only(false));
        }
        std::printf("recording one query pass (reset to close): binding by name %.2f us, raw Vulkan %.2f us\n",
                    byName * 1e6, rawCost * 1e6);
    }

    if (status == 0) {
        const char* names[2] = {"coherent", "incoherent"};
        for (u32 set = 0; set < 2; ++set) {
            // Both paths must agree hit for hit.
            b.ours(set, true);
            const std::vector<float> oursHits = b.read_hits();
            b.raw_vulkan(set, true);
            const std::vector<float> rawHits = b.read_hits();
            // After a failure the read-back values may be stale, so no count or comparison is
            // made.
            if (b.gpu.failed()) break;
            u32 hitCount = 0;
            // A NaN compares false with >= 0, so such entries are not counted as hits.
            for (u32 i = 0; i < kRays; ++i) hitCount += oursHits[2 * i] >= 0.0f ? 1 : 0;
            // Compared as bytes: a miss stores a NaN pattern as its instance.
            const bool same = std::memcmp(oursHits.data(), rawHits.data(), oursHits.size() * sizeof(float)) == 0;

            // Interleaved runs, each path first in turn, so that both see the
            // same machine.
            std::vector<double> oursTimes, rawTimes;
            for (int r = 0; r < kRuns[set]; ++r) {
                // Even runs start with the by-name path and odd runs with raw. With 41 or 21 runs,
                // the by-name path goes first once more than raw.
                if (r % 2 == 0) {
                    oursTimes.push_back(b.ours(set, false));
                    rawTimes.push_back(b.raw_vulkan(set, false));
                } else {
                    rawTimes.push_back(b.raw_vulkan(set, false));
                    oursTimes.push_back(b.ours(set, false));
                }
            }
            if (b.gpu.failed()) break;
            // Each pair of neighbouring runs saw nearly the same machine: the
            // median of the pairs' ratios is the comparison least moved by the
            // rest of the machine's load. Best runs and medians show the spread.
            std::vector<double> ratios;
            // raw / ours, so a ratio above 1 means the by-name pass took less time.
            for (int r = 0; r < kRuns[set]; ++r) ratios.push_back(rawTimes[r] / oursTimes[r]);
            const double oursBest = *std::min_element(oursTimes.begin(), oursTimes.end());
            const double rawBest = *std::min_element(rawTimes.begin(), rawTimes.end());
            std::printf(
                "ray queries, %u rays, %-10s binding by name %6.2f M rays/s, raw Vulkan %6.2f M rays/s, "
                "ratio %.3f (median of %d paired runs; best runs %.2f and %.2f M rays/s; %.1f%% hit; results %s)\n",
                kRays, names[set], kRays / median(oursTimes) / 1e6, kRays / median(rawTimes) / 1e6, median(ratios),
                kRuns[set], kRays / oursBest / 1e6, kRays / rawBest / 1e6, 100.0 * hitCount / kRays,
                same ? "identical" : "DIFFER");
            // Results that differ make the whole run fail, even though the figures are still
            // printed.
            if (!same) status = 1;
        }
        if (b.gpu.failed()) status = 1;
    }

    // Teardown runs in reverse order of creation. The pipeline and shader go before the buffers
    // and structures they reference, the TLAS before the BLAS it holds, and the device last.
    b.raw.destroy();
    gfx::destroy_compute_shader(b.shader);
    gfx::destroy_graphics_buffer(b.readback);
    gfx::destroy_graphics_buffer(b.hits);
    gfx::destroy_graphics_buffer(b.rays[1]);
    gfx::destroy_graphics_buffer(b.rays[0]);
    gfx::destroy_tlas(b.tlas);
    gfx::destroy_blas(blas);
    gfx::destroy_graphics_buffer(ib);
    gfx::destroy_graphics_buffer(vb);
    gfx::destroy_command_buffer(b.cmd);
    allocator_delete(allocator, library);
    gfx::destroy_device(b.device);
    return status;
}

}  // namespace

int main() { return run_vulkan_bench("raytrace", run); }
