// Explicit barriers: a buffer or a texture written by one pass and used by the
// next. Layout changes record their own barriers; these are for resources that
// stay in their layout (storage buffers, storage images in GENERAL).
#include "vk_command_helpers.h"
#include "vk_commands.h"
#include "vk_device.h"

namespace vk_backend {

namespace {

void record(VkCommandBuffer cmd, const VkBufferMemoryBarrier2* buffer, const VkImageMemoryBarrier2* image) {
    VkDependencyInfo dependency = vk_init<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dependency.bufferMemoryBarrierCount = buffer ? 1u : 0u;
    dependency.pBufferMemoryBarriers = buffer;
    dependency.imageMemoryBarrierCount = image ? 1u : 0u;
    dependency.pImageMemoryBarriers = image;
    vkCmdPipelineBarrier2(cmd, &dependency);
}

void barrier_image_in_place(CommandBuffer* cmd, Texture* texture) {
    // An image that was never used holds nothing to order (and a barrier may not
    // name the undefined layout as its new one).
    if (texture->mLayout == VK_IMAGE_LAYOUT_UNDEFINED) return;
    VkImageMemoryBarrier2 barrier = vk_init<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
    // Storage images are written by compute, fragment and ray-tracing shaders and
    // by clears; the next pass may be any of them or a copy.
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    barrier.oldLayout = VkImageLayout(texture->mLayout);
    barrier.newLayout = VkImageLayout(texture->mLayout);
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = texture->mImage;
    barrier.subresourceRange = {texture_aspects(texture), 0, texture->mMipCount, 0, image_layer_count(texture)};
    record(cmd->mCommandBuffer, nullptr, &barrier);
}

}  // namespace

void cmdb_barrier_graphics_buffer(CommandBuffer* cmd, GraphicsBuffer* buffer) {
    VkBufferMemoryBarrier2 barrier = vk_init<VkBufferMemoryBarrier2>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2);
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = buffer->mBuffer;
    barrier.offset = 0;
    barrier.size = VK_WHOLE_SIZE;
    const bool bitstream = (buffer->mFlags & u32(EGraphicsBufferFlags::VideoBitstream)) != 0 &&
                           (cmd->mDevice->mCapabilities & u32(EDeviceFeature::VideoEncode)) != 0;
    if (bitstream) {
        // The encoder's output, read back by a copy.
        barrier.srcStageMask = VK_PIPELINE_STAGE_2_VIDEO_ENCODE_BIT_KHR;
        barrier.srcAccessMask = VK_ACCESS_2_VIDEO_ENCODE_WRITE_BIT_KHR;
        barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
        barrier.dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT;
    } else {
        // Written by a shader or a copy; next read or written by a shader, a copy
        // (readbacks included), an acceleration-structure build or an indirect
        // command.
        barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        barrier.srcAccessMask = VK_ACCESS_2_SHADER_WRITE_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT;
        barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        barrier.dstAccessMask = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT |
                                VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT;
        if (buffer->mFlags & u32(EGraphicsBufferFlags::IndirectArgs))
            barrier.dstAccessMask |= VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT;
        if (buffer->mFlags & u32(EGraphicsBufferFlags::Vertex))
            barrier.dstAccessMask |= VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT;
        if (buffer->mFlags & u32(EGraphicsBufferFlags::Index)) barrier.dstAccessMask |= VK_ACCESS_2_INDEX_READ_BIT;
        if (buffer->mType == u32(EGraphicsBufferType::Readback)) {
            barrier.dstStageMask |= VK_PIPELINE_STAGE_2_HOST_BIT;
            barrier.dstAccessMask |= VK_ACCESS_2_HOST_READ_BIT;
        }
    }
    record(cmd->mCommandBuffer, &barrier, nullptr);
}

void cmdb_barrier_texture(CommandBuffer* cmd, Texture* texture) { barrier_image_in_place(cmd, texture); }

void cmdb_barrier_render_texture(CommandBuffer* cmd, RenderTexture* texture) { barrier_image_in_place(cmd, texture); }

}  // namespace vk_backend
