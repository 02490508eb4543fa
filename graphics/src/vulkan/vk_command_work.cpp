// The work commands: dispatches, draws and ray traces with the group of
// descriptor sets each one binds, acceleration-structure build lists, and the
// debug-event markers.
#include "core/scratch_scope.h"
#include "vk_command_helpers.h"
#include "vk_commands.h"
#include "vk_device.h"
#include "vk_pipelines.h"

namespace vk_backend {

namespace {

// Bytes an indirect command reads.
constexpr u64 kDispatchArgumentBytes = 3 * sizeof(u32);
// Four u32 values form a draw command (vertex count, instance count, first vertex, first
// instance), so 16 bytes must lie in the buffer at the offset; a dispatch reads three, 12 bytes.
constexpr u64 kDrawArgumentBytes = 4 * sizeof(u32);

template <class P>
void bind_group(CommandBuffer* cmd, P* p, VkPipelineBindPoint point, u32 group) {
    // 0xFFFFFFFF marks a pipeline with no group, and nothing is bound. Otherwise every set of the
    // group is bound from set 0 in the pipeline's own layout.
    if (group == 0xFFFFFFFFu) return;
    const DescriptorSetGroup* g = p->mSetGroups.mData[group];
    vkCmdBindDescriptorSets(cmd->mCommandBuffer, point, p->mLayout->mPipelineLayout, 0, g->mSets.mSize,
                            g->mSets.mData, 0, nullptr);
}

// Accepts only a non-null IndirectArgs buffer whose range fits at a 4-byte aligned offset.
// buffer_holds compares against the room left after the offset, so offset plus bytes cannot wrap.
// Example: a 20-byte buffer, offset 8, 16 bytes: 8 <= 20, but 16 > 12, so the draw is refused and
// logged.
bool check_arguments(const char* command, const GraphicsBuffer* arguments, u64 offset, u64 bytes) {
    if (arguments && offset % 4 == 0 && buffer_holds(arguments, offset, bytes) &&
        (arguments->mFlags & u32(EGraphicsBufferFlags::IndirectArgs)))
        return true;
    KIV_LOG_ERROR(KIV_ASSERT_TAG,
                  "Vulkan API: %s needs an IndirectArgs buffer holding %llu bytes at a 4-byte aligned offset %llu.",
                  command, (unsigned long long)bytes, (unsigned long long)offset);
    return false;
}

// Build commands call this before touching the ray-tracing function table. The capability bit is
// the only test, and a device without it logs an error and records nothing.
bool has_ray_tracing(const CommandBuffer* cmd, const char* command) {
    if (cmd->mDevice->mCapabilities & u32(EDeviceFeature::RayTracing)) return true;
    KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: %s needs a device with ray tracing.", command);
    return false;
}

// Topology and vertex count of a draw of `count` primitives; false for a type
// outside points, lines and triangles.
bool topology_of(EPrimitiveTopology type, VkPrimitiveTopology* topology, u32* verticesPerPrimitive) {
    switch (type) {
    case EPrimitiveTopology::Points: *topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST; *verticesPerPrimitive = 1; return true;
    case EPrimitiveTopology::Lines: *topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST; *verticesPerPrimitive = 2; return true;
    case EPrimitiveTopology::Triangles:
        *topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        *verticesPerPrimitive = 3;
        return true;
    default: return false;
    }
}

// Steps shared by both draws: the pass over the render targets, the sample
// count, the pipeline with its group and the polygon mode. False when there
// is no target or no render area to draw into (nothing recorded, no group
// taken) or no group to bind (the pass is ended at once).
bool begin_draw(CommandBuffer* cmd, GraphicsPipeline* pipeline, u8 polygonMode) {
    // The count is capped at 4 for the same reason as in begin_dynamic_rendering. The first
    // non-null slot supplies the rasterisation sample count, so a list whose slots are all null is
    // refused before any pass opens.
    RenderTexture* first = nullptr;
    const u32 count = cmd->mRenderTargetCount < 4 ? cmd->mRenderTargetCount : 4;
    for (u32 i = 0; i < count && !first; ++i) first = cmd->mRenderTargets[i];
    if (!first) {
        // There is no sample count to rasterise with and nothing to draw into.
        report_assertion("Vulkan API: The API expects at least one render target.");
        return false;
    }
    // The pass opens before a group is taken. A viewport that leaves no render area therefore
    // returns here without using up a descriptor group.
    if (!begin_dynamic_rendering(cmd, pipeline)) return false;
    u32 group = 0;
    // The rendering pass is already open at this point, so a failure must end it before returning,
    // or the command buffer would stay inside a pass.
    if (!acquire_group_for_use(cmd, pipeline, &group)) {
        vkCmdEndRendering(cmd->mCommandBuffer);
        return false;
    }
    const ExtendedDynamicStateFunctions& dynamic = cmd->mDevice->mDynamicState;
    dynamic.setRasterizationSamples(cmd->mCommandBuffer, vk_sample_count(first->mSampleCount));
    vkCmdBindPipeline(cmd->mCommandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->mPipeline);
    bind_group(cmd, pipeline, VK_PIPELINE_BIND_POINT_GRAPHICS, group);
    // Values 0 to 2 are passed through as VkPolygonMode (fill, line, point). Any larger value, for
    // example 5, falls back to fill.
    dynamic.setPolygonMode(cmd->mCommandBuffer, polygonMode <= 2 ? VkPolygonMode(polygonMode) : VK_POLYGON_MODE_FILL);
    return true;
}

void end_draw(CommandBuffer* cmd, GraphicsPipeline* pipeline) {
    vkCmdEndRendering(cmd->mCommandBuffer);
    // Runs after every draw whose pass began, including a draw that recorded nothing because of a
    // zero count or an unknown topology. mSetIndex therefore moves on once per begun draw.
    ++pipeline->mSetIndex;
}

}  // namespace

// Orders acceleration-structure builds before everything that reads the
// structures: shaders tracing or querying them, later builds that reference
// them (a top level over bottom levels) and rebuilds that reuse their scratch
// memory.
void barrier_after_build(VkCommandBuffer cmd) {
    VkMemoryBarrier2 barrier = vk_init<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
    barrier.srcAccessMask = VK_ACCESS_2_ACCELERATION_STRUCTURE_WRITE_BIT_KHR;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT |
                           VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT |
                           VK_PIPELINE_STAGE_2_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
    barrier.dstAccessMask = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT |
                            VK_ACCESS_2_ACCELERATION_STRUCTURE_READ_BIT_KHR |
                            VK_ACCESS_2_ACCELERATION_STRUCTURE_WRITE_BIT_KHR;
    // This is a global memory barrier rather than a barrier on one buffer, so one call after a
    // list orders every structure the list built.
    record_barriers(cmd, &barrier, 1, nullptr, 0, nullptr, 0);
}

// Copies the instances that tlas_upload_instances left in the upload buffer
// into the buffer the build reads, once per upload.
void copy_pending_instances(CommandBuffer* cmd, TLAS* tlas) {
    if (!tlas->mInstancesDirty) return;
    // The copy is the smaller of the two buffers. Example: a 4096-byte upload into a 2048-byte
    // instance buffer copies 2048 bytes.
    u64 bytes = tlas->mInstanceUpload->mSize;
    if (tlas->mInstanceBuffer->mSize < bytes) bytes = tlas->mInstanceBuffer->mSize;
    const VkBufferCopy region{0, 0, bytes};
    vkCmdCopyBuffer(cmd->mCommandBuffer, tlas->mInstanceUpload->mBuffer, tlas->mInstanceBuffer->mBuffer, 1, &region);
    barrier_after_transfer(cmd->mCommandBuffer, tlas->mInstanceBuffer->mBuffer);
    // Clearing the flag means a later build without a new upload reuses the instances already
    // copied, with no second copy.
    tlas->mInstancesDirty = 0;
}

void cmdb_dispatch(CommandBuffer* cmd, ComputeShader* shader, i32 x, i32 y, i32 z, bool advance) {
    // A non-positive dimension records nothing and takes no group. mSetIndex moves only when the
    // caller passes advance.
    if (x <= 0 || y <= 0 || z <= 0) return;
    u32 group = 0;
    if (!acquire_group_for_use(cmd, shader, &group)) return;
    vkCmdBindPipeline(cmd->mCommandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, shader->mPipeline);
    bind_group(cmd, shader, VK_PIPELINE_BIND_POINT_COMPUTE, group);
    vkCmdDispatch(cmd->mCommandBuffer, u32(x), u32(y), u32(z));
    if (advance) ++shader->mSetIndex;
}

void cmdb_dispatch_indirect(CommandBuffer* cmd, ComputeShader* shader, GraphicsBuffer* arguments, u64 offset,
                            bool advance) {
    // The buffer is checked before a group is taken, so a refused call uses up no group. The group
    // counts inside the buffer are read by the device and are not checked here.
    if (!check_arguments("cmdb_dispatch_indirect", arguments, offset, kDispatchArgumentBytes)) return;
    u32 group = 0;
    if (!acquire_group_for_use(cmd, shader, &group)) return;
    vkCmdBindPipeline(cmd->mCommandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, shader->mPipeline);
    bind_group(cmd, shader, VK_PIPELINE_BIND_POINT_COMPUTE, group);
    vkCmdDispatchIndirect(cmd->mCommandBuffer, arguments->mBuffer, offset);
    if (advance) ++shader->mSetIndex;
}

void cmdb_draw(CommandBuffer* cmd, GraphicsPipeline* pipeline, i32 count, i32 instances, EPrimitiveTopology type,
               u8 polygonMode) {
    if (!begin_draw(cmd, pipeline, polygonMode)) return;
    VkPrimitiveTopology topology;
    u32 perPrimitive = 0;
    if (topology_of(type, &topology, &perPrimitive)) {
        cmd->mDevice->mDynamicState.setPrimitiveTopology(cmd->mCommandBuffer, topology);
        // count is in primitives. Example: 10 triangles with 2 instances gives vkCmdDraw(30
        // vertices, 2 instances). An unknown type still opens and ends the pass but draws nothing.
        if (count > 0 && instances > 0)
            vkCmdDraw(cmd->mCommandBuffer, u32(count) * perPrimitive, u32(instances), 0, 0);
    }
    end_draw(cmd, pipeline);
}

void cmdb_draw_indirect(CommandBuffer* cmd, GraphicsPipeline* pipeline, GraphicsBuffer* arguments, u64 offset,
                        EPrimitiveTopology type, u8 polygonMode) {
    if (!check_arguments("cmdb_draw_indirect", arguments, offset, kDrawArgumentBytes)) return;
    if (!begin_draw(cmd, pipeline, polygonMode)) return;
    VkPrimitiveTopology topology;
    u32 perPrimitive = 0;
    if (topology_of(type, &topology, &perPrimitive))
        cmd->mDevice->mDynamicState.setPrimitiveTopology(cmd->mCommandBuffer, topology);
    // A type outside the table leaves the topology of the previous draw; the
    // draw itself is always recorded.
    vkCmdDrawIndirect(cmd->mCommandBuffer, arguments->mBuffer, offset, 1, 0);
    end_draw(cmd, pipeline);
}

void cmdb_trace_rays(CommandBuffer* cmd, RTPipeline* pipeline, i32 width, i32 height, i32 depth) {
    u32 group = 0;
    // Unlike the builds, there is no capability check here. The group is taken and mSetIndex
    // advances even when a zero dimension skips the trace.
    if (!acquire_group_for_use(cmd, pipeline, &group)) return;
    vkCmdBindPipeline(cmd->mCommandBuffer, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, pipeline->mPipeline);
    bind_group(cmd, pipeline, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, group);
    if (width > 0 && height > 0 && depth > 0)
        cmd->mDevice->mRayTracing.cmdTraceRays(cmd->mCommandBuffer, &pipeline->mRayGenRegion, &pipeline->mMissRegion,
                                               &pipeline->mHitRegion, &pipeline->mCallableRegion, u32(width),
                                               u32(height), u32(depth));
    ++pipeline->mSetIndex;
}

void cmdb_build_blas_list(CommandBuffer* cmd, BLAS* const* list, u32 count) {
    if (count == 0 || !has_ray_tracing(cmd, "cmdb_build_blas_list")) return;
    // The scratch arrays live only until this scope ends. That is enough because the build call
    // reads them while it records.
    ScratchScope scratch;
    auto* infos = scratch.allocate_array<VkAccelerationStructureBuildGeometryInfoKHR>(count);
    auto* ranges = scratch.allocate_array<const VkAccelerationStructureBuildRangeInfoKHR*>(count);
    if (!infos || !ranges) {
        report_assertion("Vulkan API: Out of scratch memory for the acceleration-structure builds.");
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        // Each build info is pointed at its structure's own geometry before it is copied, so the
        // copy in infos carries that pointer. Each structure supplies exactly one range pointer.
        list[i]->mBuildInfo.pGeometries = &list[i]->mGeometry;
        infos[i] = list[i]->mBuildInfo;
        ranges[i] = &list[i]->mRange;
    }
    cmd->mDevice->mRayTracing.cmdBuildAccelerationStructures(cmd->mCommandBuffer, count, infos, ranges);
    barrier_after_build(cmd->mCommandBuffer);
}

void cmdb_build_tlas_list(CommandBuffer* cmd, TLAS* const* list, u32 count) {
    if (count == 0 || !has_ray_tracing(cmd, "cmdb_build_tlas_list")) return;
    ScratchScope scratch;
    auto* infos = scratch.allocate_array<VkAccelerationStructureBuildGeometryInfoKHR>(count);
    auto* ranges = scratch.allocate_array<const VkAccelerationStructureBuildRangeInfoKHR*>(count);
    if (!infos || !ranges) {
        report_assertion("Vulkan API: Out of scratch memory for the acceleration-structure builds.");
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        // Each pending instance copy, with its barrier, is recorded inside the loop. All of them
        // therefore come before the single build call for the whole list.
        copy_pending_instances(cmd, list[i]);
        list[i]->mBuildInfo.pGeometries = &list[i]->mGeometry;
        infos[i] = list[i]->mBuildInfo;
        ranges[i] = &list[i]->mRange;
    }
    cmd->mDevice->mRayTracing.cmdBuildAccelerationStructures(cmd->mCommandBuffer, count, infos, ranges);
    barrier_after_build(cmd->mCommandBuffer);
}

// Debug events record nothing on this backend.
void cmdb_start_event(CommandBuffer*, const char*, const float4*) {}

// Matches cmdb_start_event: nothing is recorded.
void cmdb_end_event(CommandBuffer*) {}

}  // namespace vk_backend
