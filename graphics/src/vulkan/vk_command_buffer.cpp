// Command buffers: the recording cycle, transfers into and out of resources,
// acceleration-structure builds, timestamp queries and queue submission.
#include "vk_command_buffer.h"

#include "core/scratch_scope.h"
#include "vk_conversions.h"
#include "graphics/graphics_api.h"
#include "vk_device.h"
#include "vk_host_allocation.h"
#include "vk_resources.h"

namespace vk_backend {

namespace {

u32 queue_family(const Device* device, EQueueType type) {
    switch (type) {
    case EQueueType::Graphics:
        return device->mGraphicsFamily;
    case EQueueType::VideoEncode:
        return device->mVideoFamily;
    default:
        report_assertion("VulkanAPI: Unsupported command buffer type.");
        return device->mGraphicsFamily;
    }
}

// Orders acceleration-structure writes before the shaders and later builds
// that read them.
void barrier_after_build(VkCommandBuffer cmd) {
    VkMemoryBarrier2 barrier = vk_init<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
    barrier.srcAccessMask = VK_ACCESS_2_ACCELERATION_STRUCTURE_WRITE_BIT_KHR;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT |
                           VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT |
                           VK_PIPELINE_STAGE_2_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
    barrier.dstAccessMask = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT |
                            VK_ACCESS_2_ACCELERATION_STRUCTURE_READ_BIT_KHR;
    VkDependencyInfo dependency = vk_init<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dependency.memoryBarrierCount = 1;
    dependency.pMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(cmd, &dependency);
}

}  // namespace

CommandBuffer* create_command_buffer(Device* device, EQueueType type) {
    Allocator* allocator = gfx::allocator();
    CommandBuffer* cmd = allocator_new<CommandBuffer>(allocator);
    if (!cmd) return nullptr;
    cmd->mAllocator = allocator;
    cmd->mDevice = device;

    VkCommandPoolCreateInfo poolInfo = vk_init<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = queue_family(device, type);
    if (!vk_check(vkCreateCommandPool(device->mDevice, &poolInfo, host_allocation_callbacks(), &cmd->mCommandPool),
                  "Failed to create the command pool")) {
        allocator_delete(allocator, cmd);
        return nullptr;
    }
    VkCommandBufferAllocateInfo info = vk_init<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    info.commandPool = cmd->mCommandPool;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    if (!vk_check(vkAllocateCommandBuffers(device->mDevice, &info, &cmd->mCommandBuffer),
                  "Failed to create the command buffer")) {
        vkDestroyCommandPool(device->mDevice, cmd->mCommandPool, host_allocation_callbacks());
        allocator_delete(allocator, cmd);
        return nullptr;
    }
    return cmd;
}

void destroy_command_buffer(CommandBuffer* cmd) {
    if (!cmd) return;
    VkDevice device = cmd->mDevice->mDevice;
    vkFreeCommandBuffers(device, cmd->mCommandPool, 1, &cmd->mCommandBuffer);
    vkDestroyCommandPool(device, cmd->mCommandPool, host_allocation_callbacks());
    allocator_delete(cmd->mAllocator, cmd);
}

void cmdb_reset(CommandBuffer* cmd) {
    ++cmd->mRecordCount;
    for (RenderTexture*& target : cmd->mRenderTargets) target = nullptr;
    cmd->mRenderTargetCount = 0;
    cmd->mPresent = 0;
    cmd->mSwapChain = nullptr;
    vkResetCommandBuffer(cmd->mCommandBuffer, 0);
    VkCommandBufferBeginInfo begin = vk_init<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    vk_check(vkBeginCommandBuffer(cmd->mCommandBuffer, &begin), "Failed to reset the command buffer.");
}

void cmdb_close(CommandBuffer* cmd) {
    vk_check(vkEndCommandBuffer(cmd->mCommandBuffer), "Failed to close command buffer.");
}

void cmdb_copy_graphics_buffer(CommandBuffer* cmd, GraphicsBuffer* source, u64 sourceOffset,
                               GraphicsBuffer* destination, u64 destinationOffset, u64 size) {
    u64 bytes = size;
    if (source->mSize < bytes) bytes = source->mSize;
    if (destination->mSize < bytes) bytes = destination->mSize;
    VkBufferCopy region{sourceOffset, destinationOffset, bytes};
    vkCmdCopyBuffer(cmd->mCommandBuffer, source->mBuffer, destination->mBuffer, 1, &region);
    barrier_after_transfer(cmd->mCommandBuffer, destination->mBuffer);
}

void cmdb_copy_buffer_to_texture(CommandBuffer* cmd, GraphicsBuffer* buffer, u64 offset, Texture* texture) {
    const u32 layers = texture_view_layers(texture->mDimension, texture->mDepth);
    transition_image_layout(cmd->mCommandBuffer, texture->mImage, texture->mMipCount, layers, &texture->mLayout,
                            VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, 0);

    ScratchScope scratch;
    if (texture->mDimension == u16(ETextureDimension::Tex3D)) {
        if (texture->mMipCount != 1) report_assertion("Vulkan API: We only support single mip 3D textures.");
        VkBufferImageCopy region{};
        region.bufferOffset = offset;
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {texture->mWidth, texture->mHeight, texture->mDepth};
        vkCmdCopyBufferToImage(cmd->mCommandBuffer, buffer->mBuffer, texture->mImage,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    } else {
        const u32 count = layers * texture->mMipCount;
        VkBufferImageCopy* regions = scratch.allocate_array<VkBufferImageCopy>(count);
        if (!regions) {
            report_assertion("Vulkan API: Out of scratch memory for the texture upload.");
            return;
        }
        u64 running = offset;
        u32 n = 0;
        for (u32 layer = 0; layer < layers; ++layer) {
            for (u32 mip = 0; mip < texture->mMipCount; ++mip) {
                const u32 w = (texture->mWidth >> mip) > 0 ? texture->mWidth >> mip : 1;
                const u32 h = (texture->mHeight >> mip) > 0 ? texture->mHeight >> mip : 1;
                VkBufferImageCopy& region = regions[n++];
                region = VkBufferImageCopy{};
                region.bufferOffset = running;
                region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip, layer, 1};
                region.imageExtent = {w, h, 1};
                running += vk_surface_size(w, h, texture->mFormat);
            }
        }
        vkCmdCopyBufferToImage(cmd->mCommandBuffer, buffer->mBuffer, texture->mImage,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, count, regions);
    }
    transition_image_layout(cmd->mCommandBuffer, texture->mImage, texture->mMipCount, layers, &texture->mLayout,
                            VK_IMAGE_LAYOUT_GENERAL, 0, 0);
}

void cmdb_copy_texture_to_buffer(CommandBuffer* cmd, Texture* texture, i32 layer, GraphicsBuffer* buffer, u64 offset) {
    // The tracked layout stands for the whole image, so the transition covers
    // every mip and layer.
    const u32 layers = texture_view_layers(texture->mDimension, texture->mDepth);
    const bool depth = is_depth_format(texture->mFormat);
    const bool stencil = has_stencil_aspect(texture->mFormat);
    transition_image_layout(cmd->mCommandBuffer, texture->mImage, texture->mMipCount, layers, &texture->mLayout,
                            VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, depth, stencil);
    VkBufferImageCopy region{};
    region.bufferOffset = offset;
    region.imageSubresource = {VkImageAspectFlags(depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT), 0,
                               u32(layer), 1};
    region.imageExtent = {texture->mWidth, texture->mHeight, 1};
    vkCmdCopyImageToBuffer(cmd->mCommandBuffer, texture->mImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           buffer->mBuffer, 1, &region);
}

void cmdb_upload_constant_buffer(CommandBuffer* cmd, ConstantBuffer* buffer) {
    GraphicsBuffer* source = buffer->mCopies[buffer->mCurrentCopy];
    if (!source) {
        report_assertion("Vulkan API: Only staged constant buffers are uploaded.");
        return;
    }
    VkBufferCopy region{0, 0, buffer->mSize};
    vkCmdCopyBuffer(cmd->mCommandBuffer, source->mBuffer, buffer->mBuffer->mBuffer, 1, &region);

    VkBufferMemoryBarrier2 barrier = vk_init<VkBufferMemoryBarrier2>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2);
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
    barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_SHADER_READ_BIT;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = buffer->mBuffer->mBuffer;
    barrier.offset = 0;
    barrier.size = VK_WHOLE_SIZE;
    VkDependencyInfo dependency = vk_init<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dependency.bufferMemoryBarrierCount = 1;
    dependency.pBufferMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(cmd->mCommandBuffer, &dependency);
}

void cmdb_build_blas(CommandBuffer* cmd, BLAS* blas) {
    const VkAccelerationStructureBuildRangeInfoKHR* range = &blas->mRange;
    blas->mBuildInfo.pGeometries = &blas->mGeometry;
    cmd->mDevice->mRayTracing.cmdBuildAccelerationStructures(cmd->mCommandBuffer, 1, &blas->mBuildInfo, &range);
    barrier_after_build(cmd->mCommandBuffer);
}

void cmdb_build_tlas(CommandBuffer* cmd, TLAS* tlas) {
    if (tlas->mInstancesDirty) {
        u64 bytes = tlas->mInstanceUpload->mSize;
        if (tlas->mInstanceBuffer->mSize < bytes) bytes = tlas->mInstanceBuffer->mSize;
        VkBufferCopy region{0, 0, bytes};
        vkCmdCopyBuffer(cmd->mCommandBuffer, tlas->mInstanceUpload->mBuffer, tlas->mInstanceBuffer->mBuffer, 1,
                        &region);
        barrier_after_transfer(cmd->mCommandBuffer, tlas->mInstanceBuffer->mBuffer);
        tlas->mInstancesDirty = 0;
    }
    const VkAccelerationStructureBuildRangeInfoKHR* range = &tlas->mRange;
    tlas->mBuildInfo.pGeometries = &tlas->mGeometry;
    cmd->mDevice->mRayTracing.cmdBuildAccelerationStructures(cmd->mCommandBuffer, 1, &tlas->mBuildInfo, &range);
    barrier_after_build(cmd->mCommandBuffer);
}

void cmdb_enable_query(CommandBuffer* cmd, Query* query) {
    query->mWritten = 0;
    vkCmdResetQueryPool(cmd->mCommandBuffer, query->mPool, 0, 2);
    vkCmdWriteTimestamp(cmd->mCommandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, query->mPool, 0);
}

void cmdb_disable_query(CommandBuffer* cmd, Query* query) {
    vkCmdWriteTimestamp(cmd->mCommandBuffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, query->mPool, 1);
    query->mWritten = 1;
}

void cmdq_submit(CommandQueue* queue, CommandBuffer* cmd) {
    VkSubmitInfo submit = vk_init<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd->mCommandBuffer;
    vk_check(vkQueueSubmit(queue->mQueue, 1, &submit, queue->mFence), "Vulkan API: Failed to submit command buffer.");
}

void cmdq_wait(CommandQueue* queue) {
    VkDevice device = queue->mDevice->mDevice;
    vk_check(vkWaitForFences(device, 1, &queue->mFence, VK_TRUE, UINT64_MAX), "Vulkan API: Failed to wait on fence.");
    vk_check(vkResetFences(device, 1, &queue->mFence), "Vulkan API: Failed to reset fence.");
}

}  // namespace vk_backend
