// Command buffers: the recording cycle, transfers into and out of resources,
// acceleration-structure builds and timestamp queries.
#include "vk_command_buffer.h"

#include "core/scratch_scope.h"
#include "vk_command_helpers.h"
#include "vk_conversions.h"
#include "graphics/graphics_api.h"
#include "vk_device.h"
#include "vk_host_allocation.h"
#include "vk_resources.h"

namespace vk_backend {

namespace {

// Sentinel that queue_family returns when the device has no family for the requested queue type;
// create_command_buffer compares against it and returns null instead of creating a pool.
constexpr u32 kNoQueueFamily = 0xFFFFFFFFu;

// The family whose queues run command buffers of a queue type; 0xFFFFFFFF
// (reported) when the device has no such family.
u32 queue_family(const Device* device, EQueueType type) {
    // Graphics and VideoEncode map to the device's family only when that family reports at least
    // one queue, so a zero queue count stops creation before a pool is made for a family no queue
    // can run.
    switch (type) {
    case EQueueType::Graphics:
        if (device->mGraphicsQueueCount == 0) {
            report_assertion("Vulkan API: The device has no graphics queue family; no command buffer is created.");
            return kNoQueueFamily;
        }
        return device->mGraphicsFamily;
    case EQueueType::VideoEncode:
        if (device->mVideoQueueCount == 0) {
            report_assertion("Vulkan API: The device has no video-encode queue family; no command buffer is created.");
            return kNoQueueFamily;
        }
        return device->mVideoFamily;
    default:
        report_assertion("VulkanAPI: Unsupported command buffer type.");
        // An unknown queue type is reported but still yields a graphics-family command buffer when
        // the device has graphics queues; it fails only when there are none.
        return device->mGraphicsQueueCount > 0 ? device->mGraphicsFamily : kNoQueueFamily;
    }
}

}  // namespace

// Returns null when the family is missing, the allocation fails, or pool or buffer creation fails.
// Each failure path undoes only what was created before it. Every command buffer owns its own
// pool, bound to the chosen family.
CommandBuffer* create_command_buffer(Device* device, EQueueType type) {
    const u32 family = queue_family(device, type);
    if (family == kNoQueueFamily) return nullptr;
    Allocator* allocator = gfx::allocator();
    CommandBuffer* cmd = allocator_new<CommandBuffer>(allocator);
    if (!cmd) return nullptr;
    cmd->mAllocator = allocator;
    cmd->mDevice = device;
    cmd->mQueueFamily = family;

    VkCommandPoolCreateInfo poolInfo = vk_init<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // This flag lets cmdb_reset reset this single buffer with vkResetCommandBuffer; without it, a
    // buffer allocated from the pool could not be reset on its own.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = family;
    if (!vk_check(vkCreateCommandPool(device->mDevice, &poolInfo, host_allocation_callbacks(), &cmd->mCommandPool),
                  "Failed to create the command pool")) {
        // No Vulkan object exists yet, so only the struct is freed.
        allocator_delete(allocator, cmd);
        return nullptr;
    }
    VkCommandBufferAllocateInfo info = vk_init<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    info.commandPool = cmd->mCommandPool;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    if (!vk_check(vkAllocateCommandBuffers(device->mDevice, &info, &cmd->mCommandBuffer),
                  "Failed to create the command buffer")) {
        // The pool is destroyed before the struct because its handle lives in the struct.
        vkDestroyCommandPool(device->mDevice, cmd->mCommandPool, host_allocation_callbacks());
        allocator_delete(allocator, cmd);
        return nullptr;
    }
    return cmd;
}

// A null pointer is a no-op. The buffer is freed back to its pool before the pool is destroyed,
// and the struct is released through the allocator stored at creation.
void destroy_command_buffer(CommandBuffer* cmd) {
    if (!cmd) return;
    VkDevice device = cmd->mDevice->mDevice;
    vkFreeCommandBuffers(device, cmd->mCommandPool, 1, &cmd->mCommandBuffer);
    vkDestroyCommandPool(device, cmd->mCommandPool, host_allocation_callbacks());
    allocator_delete(cmd->mAllocator, cmd);
}

// Starts a new recording. It bumps the recording number and clears the per-recording target and
// present state, then resets and begins the Vulkan buffer. Vulkan requires that the buffer's
// previous submission has finished before the reset.
void cmdb_reset(CommandBuffer* cmd) {
    ++cmd->mRecordCount;
    // All four target slots are cleared, not only the first mRenderTargetCount.
    for (RenderTexture*& target : cmd->mRenderTargets) target = nullptr;
    cmd->mRenderTargetCount = 0;
    cmd->mEmptyAreaReported = false;
    cmd->mPresent = 0;
    cmd->mSwapChain = nullptr;
    vkResetCommandBuffer(cmd->mCommandBuffer, 0);
    VkCommandBufferBeginInfo begin = vk_init<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    // No usage flags are passed, so the finished recording may be submitted more than once.
    vk_check(vkBeginCommandBuffer(cmd->mCommandBuffer, &begin), "Failed to reset the command buffer.");
}

void cmdb_close(CommandBuffer* cmd) {
    // Only ends recording; a failure is reported through vk_check and nothing else changes.
    vk_check(vkEndCommandBuffer(cmd->mCommandBuffer), "Failed to close command buffer.");
}

// Worked example: a 256-byte source at offset 200 with size 100 gives bytes = 56; a 1024-byte
// destination at offset 0 keeps 56, so 56 bytes are copied. An offset of 256 into the 256-byte
// source is reported when size > 0 and returns silently when size is 0.
void cmdb_copy_graphics_buffer(CommandBuffer* cmd, GraphicsBuffer* source, u64 sourceOffset,
                               GraphicsBuffer* destination, u64 destinationOffset, u64 size) {
    // The copy stays inside both buffers: the size is cut to what is left
    // after each offset, and an offset past the end copies nothing.
    if (sourceOffset >= source->mSize || destinationOffset >= destination->mSize) {
        if (size > 0) report_assertion("Vulkan API: cmdb_copy_graphics_buffer: an offset lies past its buffer.");
        return;
    }
    u64 bytes = size;
    // These subtractions cannot underflow, because both offsets were checked to be below their
    // buffer sizes.
    if (source->mSize - sourceOffset < bytes) bytes = source->mSize - sourceOffset;
    if (destination->mSize - destinationOffset < bytes) bytes = destination->mSize - destinationOffset;
    // A zero-byte copy is not recorded, because Vulkan does not accept a buffer copy region of
    // size 0.
    if (bytes == 0) return;
    VkBufferCopy region{sourceOffset, destinationOffset, bytes};
    vkCmdCopyBuffer(cmd->mCommandBuffer, source->mBuffer, destination->mBuffer, 1, &region);
    // Only the destination is written, so only it gets the post-transfer barrier.
    barrier_after_transfer(cmd->mCommandBuffer, destination->mBuffer);
}

// Uploads the whole texture. The byte total sums mip_bytes over the uploaded mips with all layers
// and is checked against the buffer first. Regions are then laid out layer by layer: with 2 layers
// and 3 mips the six regions are L0M0, L0M1, L0M2, L1M0, L1M1, L1M2, each starting where the
// previous one ended.
void cmdb_copy_buffer_to_texture(CommandBuffer* cmd, GraphicsBuffer* buffer, u64 offset, Texture* texture) {
    if (!transfer_size_known(texture, false)) return;
    const bool is3d = is_3d_texture(texture);
    // A 3D texture with more mips is only reported; the upload still goes ahead with its first mip
    // alone.
    if (is3d && texture->mMipCount != 1) report_assertion("Vulkan API: We only support single mip 3D textures.");
    // A 3D texture uploads its first mip (all depth slices); the others every
    // mip of every layer, layers outer and mips inner, back to back.
    const u32 layers = image_layer_count(texture);
    const u32 mips = is3d ? 1u : texture->mMipCount;
    u64 bytes = 0;
    for (u32 mip = 0; mip < mips; ++mip) bytes += mip_bytes(texture, mip, layers);
    if (!buffer_holds(buffer, offset, bytes)) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG,
                      "Vulkan API: cmdb_copy_buffer_to_texture: %llu bytes at offset %llu do not fit a buffer of %llu "
                      "bytes.",
                      (unsigned long long)bytes, (unsigned long long)offset, (unsigned long long)buffer->mSize);
        return;
    }

    // The scratch regions live until the function returns, which is after vkCmdCopyBufferToImage
    // has consumed them at record time.
    ScratchScope scratch;
    const u32 count = layers * mips;
    VkBufferImageCopy* regions = scratch.allocate_array<VkBufferImageCopy>(count);
    if (!regions) {
        report_assertion("Vulkan API: Out of scratch memory for the texture upload.");
        return;
    }
    u64 running = offset;
    u32 n = 0;
    for (u32 layer = 0; layer < layers; ++layer) {
        for (u32 mip = 0; mip < mips; ++mip) {
            VkBufferImageCopy& region = regions[n++];
            region = VkBufferImageCopy{};
            region.bufferOffset = running;
            // Only the colour aspect is addressed, one mip of one layer per region.
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip, layer, 1};
            region.imageExtent = mip_extent(texture, mip);
            running += mip_bytes(texture, mip, 1);
        }
    }
    // The copy names TRANSFER_DST_OPTIMAL, so the texture must be prepared for a transfer write
    // first.
    prepare_transfer_write(cmd->mCommandBuffer, texture);
    vkCmdCopyBufferToImage(cmd->mCommandBuffer, buffer->mBuffer, texture->mImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           count, regions);
    // The texture ends in GENERAL, the layout that barrier_image_in_place then keeps unchanged.
    transition_texture(cmd->mCommandBuffer, texture, VK_IMAGE_LAYOUT_GENERAL);
}

// Reads mip 0 of one layer at full width and height with depth 1. A depth format counts 4 bytes
// per texel, so a 64 x 64 depth texture needs 16384 bytes at offset. The layer is checked before
// the size so that a negative or out-of-range index is reported by itself.
void cmdb_copy_texture_to_buffer(CommandBuffer* cmd, Texture* texture, i32 layer, GraphicsBuffer* buffer, u64 offset) {
    if (layer < 0 || u32(layer) >= image_layer_count(texture)) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: cmdb_copy_texture_to_buffer: the texture has no layer %d.", layer);
        return;
    }
    if (!transfer_size_known(texture, true)) return;
    const u64 bytes = is_depth_format(texture->mFormat)
                          ? u64(texture->mWidth) * texture->mHeight * 4
                          : u64(vk_surface_size(texture->mWidth, texture->mHeight, texture->mFormat));
    if (!buffer_holds(buffer, offset, bytes)) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG,
                      "Vulkan API: cmdb_copy_texture_to_buffer: %llu bytes at offset %llu do not fit a buffer of %llu "
                      "bytes.",
                      (unsigned long long)bytes, (unsigned long long)offset, (unsigned long long)buffer->mSize);
        return;
    }
    // The tracked layout stands for the whole image, so the transition covers
    // every mip and layer.
    transition_texture(cmd->mCommandBuffer, texture, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region{};
    region.bufferOffset = offset;
    // copy_aspect chooses which aspect is read, so a depth texture is copied from a single aspect.
    region.imageSubresource = {copy_aspect(texture), 0, u32(layer), 1};
    region.imageExtent = {texture->mWidth, texture->mHeight, 1};
    vkCmdCopyImageToBuffer(cmd->mCommandBuffer, texture->mImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           buffer->mBuffer, 1, &region);
    barrier_after_transfer(cmd->mCommandBuffer, buffer->mBuffer);
}

// Needs a staged copy at mCurrentCopy. It copies the whole constant buffer (mSize bytes, offset 0
// on both sides) from that staging buffer into the device buffer, with one barrier before the copy
// and one after it.
void cmdb_upload_constant_buffer(CommandBuffer* cmd, ConstantBuffer* buffer) {
    GraphicsBuffer* source = buffer->mCopies[buffer->mCurrentCopy];
    if (!source) {
        report_assertion("Vulkan API: Only staged constant buffers are uploaded.");
        return;
    }
    // Shaders of this recording may still read the previous contents.
    VkMemoryBarrier2 reads = vk_init<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
    // No access masks are set: a write after a read needs only an execution dependency, so
    // transfers wait for earlier commands to finish.
    reads.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    reads.dstStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
    record_barriers(cmd->mCommandBuffer, &reads, 1, nullptr, 0, nullptr, 0);

    VkBufferCopy region{0, 0, buffer->mSize};
    vkCmdCopyBuffer(cmd->mCommandBuffer, source->mBuffer, buffer->mBuffer->mBuffer, 1, &region);

    VkBufferMemoryBarrier2 barrier = vk_init<VkBufferMemoryBarrier2>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2);
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
    barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    // Shaders read it through uniform-buffer bindings: uniform reads.
    barrier.dstAccessMask = VK_ACCESS_2_UNIFORM_READ_BIT | VK_ACCESS_2_SHADER_READ_BIT;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = buffer->mBuffer->mBuffer;
    barrier.offset = 0;
    barrier.size = VK_WHOLE_SIZE;
    record_barriers(cmd->mCommandBuffer, nullptr, 0, &barrier, 1, nullptr, 0);
}

// pGeometries is pointed at the BLAS's own mGeometry just before the build, so the build info
// reads the geometry this object holds. The API takes one range-array pointer per build info,
// hence the pointer to range.
void cmdb_build_blas(CommandBuffer* cmd, BLAS* blas) {
    const VkAccelerationStructureBuildRangeInfoKHR* range = &blas->mRange;
    blas->mBuildInfo.pGeometries = &blas->mGeometry;
    cmd->mDevice->mRayTracing.cmdBuildAccelerationStructures(cmd->mCommandBuffer, 1, &blas->mBuildInfo, &range);
    barrier_after_build(cmd->mCommandBuffer);
}

void cmdb_build_tlas(CommandBuffer* cmd, TLAS* tlas) {
    // The instance copy is recorded before the build, so it comes first in the command stream.
    copy_pending_instances(cmd, tlas);
    const VkAccelerationStructureBuildRangeInfoKHR* range = &tlas->mRange;
    tlas->mBuildInfo.pGeometries = &tlas->mGeometry;
    cmd->mDevice->mRayTracing.cmdBuildAccelerationStructures(cmd->mCommandBuffer, 1, &tlas->mBuildInfo, &range);
    barrier_after_build(cmd->mCommandBuffer);
}

// Slots 0 and 1 must be reset before timestamps are written to them. mWritten stays 0 until
// cmdb_disable_query writes the second slot.
void cmdb_enable_query(CommandBuffer* cmd, Query* query) {
    query->mWritten = 0;
    vkCmdResetQueryPool(cmd->mCommandBuffer, query->mPool, 0, 2);
    vkCmdWriteTimestamp(cmd->mCommandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, query->mPool, 0);
}

// The bottom-of-pipe timestamp in slot 1, minus the top-of-pipe one in slot 0, spans the work
// recorded between the two calls.
void cmdb_disable_query(CommandBuffer* cmd, Query* query) {
    vkCmdWriteTimestamp(cmd->mCommandBuffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, query->mPool, 1);
    query->mWritten = 1;
}

}  // namespace vk_backend
