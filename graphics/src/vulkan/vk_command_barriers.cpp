// Explicit barriers: a buffer or a texture written by one pass and used by the
// next. Layout changes record their own barriers; these are for resources that
// stay in their layout (storage buffers, storage images in GENERAL).
#include "graphics/exported_memory.h"
#include "vk_command_helpers.h"
#include "vk_commands.h"
#include "vk_device.h"
#include "vk_resources.h"
#include "vk_video_encode_info.h"

namespace vk_backend {

namespace {

void record(VkCommandBuffer cmd, const VkBufferMemoryBarrier2* buffer, const VkImageMemoryBarrier2* image) {
    record_barriers(cmd, nullptr, 0, buffer, buffer ? 1u : 0u, image, image ? 1u : 0u);
}

// A barrier over a whole buffer.
VkBufferMemoryBarrier2 whole_buffer_barrier(VkBuffer buffer, VkPipelineStageFlags2 srcStages, VkAccessFlags2 srcAccess,
                                            VkPipelineStageFlags2 dstStages, VkAccessFlags2 dstAccess,
                                            u32 srcFamily = VK_QUEUE_FAMILY_IGNORED,
                                            u32 dstFamily = VK_QUEUE_FAMILY_IGNORED) {
    VkBufferMemoryBarrier2 barrier = vk_init<VkBufferMemoryBarrier2>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2);
    barrier.srcStageMask = srcStages;
    barrier.srcAccessMask = srcAccess;
    barrier.dstStageMask = dstStages;
    barrier.dstAccessMask = dstAccess;
    barrier.srcQueueFamilyIndex = srcFamily;
    barrier.dstQueueFamilyIndex = dstFamily;
    barrier.buffer = buffer;
    barrier.offset = 0;
    barrier.size = VK_WHOLE_SIZE;
    return barrier;
}

// The capabilities of a queue family of the device.
VkQueueFlags queue_family_flags(const Device* device, u32 family) {
    u32 count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device->mPhysicalDevice, &count, nullptr);
    constexpr u32 kMaxFamilies = 16;
    VkQueueFamilyProperties families[kMaxFamilies];
    if (count > kMaxFamilies) count = kMaxFamilies;
    vkGetPhysicalDeviceQueueFamilyProperties(device->mPhysicalDevice, &count, families);
    return family < count ? families[family].queueFlags : 0;
}

// The barrier after an encode into a bitstream buffer, recorded on the
// video-encode queue; false (nothing recorded) for any other buffer or queue.
bool barrier_video_bitstream(CommandBuffer* cmd, GraphicsBuffer* buffer) {
    const Device* device = cmd->mDevice;
    if (!(buffer->mFlags & u32(EGraphicsBufferFlags::VideoBitstream)) ||
        !(device->mCapabilities & u32(EDeviceFeature::VideoEncode)) || cmd->mQueueFamily != device->mVideoFamily)
        return false;
    const BitstreamBarrierScope scope = bitstream_barrier_scope(queue_family_flags(device, cmd->mQueueFamily));
    const VkBufferMemoryBarrier2 barrier =
        whole_buffer_barrier(buffer->mBuffer, scope.srcStages, scope.srcAccess, scope.dstStages, scope.dstAccess);
    record(cmd->mCommandBuffer, &barrier, nullptr);
    return true;
}

}  // namespace

void barrier_image_in_place(VkCommandBuffer cmd, Texture* texture, VkPipelineStageFlags2 srcStages,
                            VkAccessFlags2 srcAccess, VkPipelineStageFlags2 dstStages, VkAccessFlags2 dstAccess) {
    // An image that was never used holds nothing to order (and a barrier may not
    // name the undefined layout as its new one).
    if (texture->mLayout == VK_IMAGE_LAYOUT_UNDEFINED) return;
    VkImageMemoryBarrier2 barrier = vk_init<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
    barrier.srcStageMask = srcStages;
    barrier.srcAccessMask = srcAccess;
    barrier.dstStageMask = dstStages;
    barrier.dstAccessMask = dstAccess;
    barrier.oldLayout = VkImageLayout(texture->mLayout);
    barrier.newLayout = VkImageLayout(texture->mLayout);
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = texture->mImage;
    barrier.subresourceRange = {texture_aspects(texture), 0, texture->mMipCount, 0, image_layer_count(texture)};
    record(cmd, nullptr, &barrier);
    if (srcStages & VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT) texture->mAttachmentWritten = 0;
}

void cmdb_barrier_graphics_buffer(CommandBuffer* cmd, GraphicsBuffer* buffer) {
    // The encoder's output is written on the video-encode queue, whose barriers
    // name only the stages that queue has.
    if (barrier_video_bitstream(cmd, buffer)) return;
    // Written by a shader or a copy; next read or written by a shader, a copy
    // (readbacks included), an acceleration-structure build or an indirect
    // command.
    VkBufferMemoryBarrier2 barrier = whole_buffer_barrier(
        buffer->mBuffer, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_SHADER_WRITE_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT,
        VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
        VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT | VK_ACCESS_2_TRANSFER_READ_BIT |
            VK_ACCESS_2_TRANSFER_WRITE_BIT);
    if (buffer->mFlags & u32(EGraphicsBufferFlags::IndirectArgs))
        barrier.dstAccessMask |= VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT;
    if (buffer->mFlags & u32(EGraphicsBufferFlags::Vertex)) barrier.dstAccessMask |= VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT;
    if (buffer->mFlags & u32(EGraphicsBufferFlags::Index)) barrier.dstAccessMask |= VK_ACCESS_2_INDEX_READ_BIT;
    if (buffer->mType == u32(EGraphicsBufferType::Readback)) {
        barrier.dstStageMask |= VK_PIPELINE_STAGE_2_HOST_BIT;
        barrier.dstAccessMask |= VK_ACCESS_2_HOST_READ_BIT;
    }
    record(cmd->mCommandBuffer, &barrier, nullptr);
}

// Storage images are written by compute, fragment and ray-tracing shaders and by
// clears; the next pass may be any of them or a copy.
void cmdb_barrier_texture(CommandBuffer* cmd, Texture* texture) {
    barrier_image_in_place(cmd->mCommandBuffer, texture, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                           VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                           VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
}

void cmdb_barrier_render_texture(CommandBuffer* cmd, RenderTexture* texture) { cmdb_barrier_texture(cmd, texture); }

}  // namespace vk_backend

// Ownership transfers of exported buffer memory.

namespace gfx {

using vk_backend::vk_init;

void cmdb_acquire_exported_buffer(CommandBuffer* cmd, GraphicsBuffer* buffer) {
    if (!cmd || !buffer) return;
    if (!buffer->mExported) {
        vk_backend::cmdb_barrier_graphics_buffer(cmd, buffer);
        return;
    }
    // The acquire half of the transfer from the external queue family: what the
    // other API wrote (its work finished before this submission) becomes this
    // queue's to read and write. Its source scope belongs to the other API.
    const VkBufferMemoryBarrier2 acquire = vk_backend::whole_buffer_barrier(
        buffer->mBuffer, VK_PIPELINE_STAGE_2_NONE, VK_ACCESS_2_NONE, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
        VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT, VK_QUEUE_FAMILY_EXTERNAL, cmd->mQueueFamily);
    vk_backend::record(cmd->mCommandBuffer, &acquire, nullptr);
}

void cmdb_release_exported_buffer(CommandBuffer* cmd, GraphicsBuffer* buffer) {
    if (!cmd || !buffer) return;
    if (!buffer->mExported) {
        vk_backend::cmdb_barrier_graphics_buffer(cmd, buffer);
        return;
    }
    // The release half of the transfer to the external queue family: the writes
    // of this queue are made available to the other API, which reads them once
    // the submission has been waited for. Its destination scope belongs to the
    // other API.
    const VkBufferMemoryBarrier2 release = vk_backend::whole_buffer_barrier(
        buffer->mBuffer, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_NONE,
        VK_ACCESS_2_NONE, cmd->mQueueFamily, VK_QUEUE_FAMILY_EXTERNAL);
    // An importer that reads the buffer through its host mapping (a CPU device)
    // sees the writes only through a dependency on the host.
    VkMemoryBarrier2 host = vk_init<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
    host.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    host.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    host.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
    host.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
    vk_backend::record_barriers(cmd->mCommandBuffer, &host, buffer->mPersistentMap ? 1u : 0u, &release, 1, nullptr, 0);
}

}  // namespace gfx
