// Texture transfers by mip, layer and plane: uploads from buffers, copies
// between textures and readbacks into buffers.
//
// Every command checks the subresource it names and the bytes it reads or
// writes against the texture and the buffer, and records nothing (after one
// report) when they do not fit: a copy outside either would read or write
// memory that belongs to something else. A buffer that receives a readback is
// made visible to every later use, the host's included.
#include "core/scratch_scope.h"
#include "vk_command_helpers.h"
#include "vk_commands.h"

namespace vk_backend {

namespace {

bool is_video_texture(const Texture* texture) { return is_video_format(texture->mFormat); }

// Bytes of a width x height surface as a buffer copy of the texture moves them:
// the depth aspect of a depth format is 4 bytes per texel, colour formats follow
// vk_surface_size.
u64 copy_surface_bytes(u32 width, u32 height, VkFormat format) {
    // Example: a 16 x 16 depth surface is 16 * 16 * 4 = 1024 bytes.
    if (is_depth_format(format)) return u64(width) * height * 4;
    return vk_surface_size(width, height, format);
}

// Bytes of a region of a buffer copy: rows of rowLength texels (the width when
// 0), the last one only as long as the region.
u64 region_bytes(u32 width, u32 height, u32 depth, u32 rowLength, VkFormat format) {
    // A row length of 0, or one shorter than the width, is treated as the width; that is, the rows
    // are tightly packed.
    const u32 pitchTexels = rowLength > width ? rowLength : width;
    const u64 rows = copy_surface_bytes(pitchTexels, height, format);
    // The last row is counted only up to the region width. Worked example with a depth format (4
    // bytes per texel), width 10, height 4, rowLength 16: rows = 16*4*4 = 256, slack = 64 - 40 =
    // 24, result 232, which is three full 64-byte rows plus a 40-byte last row.
    const u64 slack = copy_surface_bytes(pitchTexels, 1, format) - copy_surface_bytes(width, 1, format);
    return rows * depth - slack;
}

// The two planes of a video texture's subresource: luma at byte 0, the
// half-size interleaved chroma at byte w x h.
u32 video_plane_regions(const Texture* texture, u32 layer, u32 mip, VkBufferImageCopy* regions) {
    // Example at 1920 x 1080, mip 0: luma covers bytes 0 to 2073600, and chroma starts at 2073600
    // with a 960 x 540 extent. The bufferOffset of both regions is fixed from the buffer's start.
    const u32 w = mip_size(texture->mWidth, mip);
    const u32 h = mip_size(texture->mHeight, mip);
    regions[0] = VkBufferImageCopy{};
    regions[0].bufferOffset = 0;
    regions[0].bufferRowLength = w;
    regions[0].bufferImageHeight = h;
    regions[0].imageSubresource = {VK_IMAGE_ASPECT_PLANE_0_BIT, mip, layer, 1};
    regions[0].imageExtent = {w, h, 1};
    regions[1] = VkBufferImageCopy{};
    regions[1].bufferOffset = u64(w) * h;
    regions[1].bufferRowLength = w / 2;
    regions[1].bufferImageHeight = h / 2;
    regions[1].imageSubresource = {VK_IMAGE_ASPECT_PLANE_1_BIT, mip, layer, 1};
    regions[1].imageExtent = {w / 2, h / 2, 1};
    return 2;
}

u64 video_plane_bytes(const Texture* texture, u32 mip) {
    const u64 w = mip_size(texture->mWidth, mip);
    const u64 h = mip_size(texture->mHeight, mip);
    // Chroma counts 2 bytes per half-size texel because its two channels are interleaved. At 1920
    // x 1080 this gives 2073600 + 960*540*2 = 3110400. For an odd w or h, integer division drops
    // the last chroma column or row.
    return w * h + (w / 2) * (h / 2) * 2;
}

bool check_subresource(const char* command, const Texture* texture, i32 layer, i32 mip) {
    // Layer and mip arrive signed, so a negative value is rejected here instead of wrapping into a
    // huge index.
    if (layer < 0 || u32(layer) >= image_layer_count(texture) || mip < 0 || u32(mip) >= texture->mMipCount) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: %s: layer %d, mip %d is not a subresource of the texture.",
                      command, layer, mip);
        return false;
    }
    return true;
}

bool check_buffer(const char* command, const GraphicsBuffer* buffer, u64 offset, u64 bytes) {
    if (buffer_holds(buffer, offset, bytes)) return true;
    KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: %s: %llu bytes at offset %llu do not fit a buffer of %llu bytes.",
                  command, (unsigned long long)bytes, (unsigned long long)offset, (unsigned long long)buffer->mSize);
    return false;
}

}  // namespace

// Uploads one mip to every layer. Layer 0 is passed only so that the mip gets checked. A mip above
// 0x7FFFFFFF becomes -1, so the signed check rejects it with a defined conversion.
void cmdb_copy_buffer_to_texture_mip(CommandBuffer* cmd, GraphicsBuffer* buffer, u64 offset, Texture* texture,
                                     u32 mip) {
    static const char* const kCommand = "cmdb_copy_buffer_to_texture_mip";
    if (!check_subresource(kCommand, texture, 0, mip > 0x7FFFFFFFu ? -1 : i32(mip))) return;
    if (!transfer_size_known(texture, false)) return;
    const u32 layers = image_layer_count(texture);
    // The layers sit back to back, each mip_bytes(texture, mip, 1) apart: with 3 layers of s bytes
    // they start at offset, offset+s and offset+2s, so the buffer must hold 3s from offset.
    if (!check_buffer(kCommand, buffer, offset, mip_bytes(texture, mip, layers))) return;

    ScratchScope scratch;
    VkBufferImageCopy* regions = scratch.allocate_array<VkBufferImageCopy>(layers);
    if (!regions) {
        report_assertion("Vulkan API: Out of scratch memory for the texture upload.");
        return;
    }
    const VkExtent3D extent = mip_extent(texture, mip);
    u64 running = offset;
    for (u32 layer = 0; layer < layers; ++layer) {
        regions[layer] = VkBufferImageCopy{};
        regions[layer].bufferOffset = running;
        regions[layer].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip, layer, 1};
        regions[layer].imageExtent = extent;
        running += mip_bytes(texture, mip, 1);
    }
    prepare_transfer_write(cmd->mCommandBuffer, texture);
    vkCmdCopyBufferToImage(cmd->mCommandBuffer, buffer->mBuffer, texture->mImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           layers, regions);
    transition_texture(cmd->mCommandBuffer, texture, VK_IMAGE_LAYOUT_GENERAL);
}

// A video texture fills both planes from the buffer's start and ignores offset. Any other texture
// gets one colour region of the given mip and layer at offset.
void cmdb_copy_buffer_to_texture_plane(CommandBuffer* cmd, GraphicsBuffer* buffer, u64 offset, Texture* texture,
                                       i32 layer, i32 mip) {
    static const char* const kCommand = "cmdb_copy_buffer_to_texture_plane";
    if (!check_subresource(kCommand, texture, layer, mip)) return;
    if (!transfer_size_known(texture, false)) return;
    VkBufferImageCopy regions[2];
    u32 count = 1;
    if (is_video_texture(texture)) {
        // The planes sit at fixed places from the start of the buffer.
        if (!check_buffer(kCommand, buffer, 0, video_plane_bytes(texture, u32(mip)))) return;
        count = video_plane_regions(texture, u32(layer), u32(mip), regions);
    } else {
        if (!check_buffer(kCommand, buffer, offset, mip_bytes(texture, u32(mip), 1))) return;
        regions[0] = VkBufferImageCopy{};
        regions[0].bufferOffset = offset;
        regions[0].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, u32(mip), u32(layer), 1};
        regions[0].imageExtent = mip_extent(texture, u32(mip));
    }
    prepare_transfer_write(cmd->mCommandBuffer, texture);
    vkCmdCopyBufferToImage(cmd->mCommandBuffer, buffer->mBuffer, texture->mImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           count, regions);
    transition_texture(cmd->mCommandBuffer, texture, VK_IMAGE_LAYOUT_GENERAL);
}

namespace {

// Copies one mip level of layer 0 of the source into one of the destination,
// over the extent both have.
void copy_texture_mip(CommandBuffer* cmd, Texture* source, u32 sourceMip, Texture* destination, u32 destinationMip) {
    // One image cannot be both the source and the destination here: transitioning the source and
    // then preparing the destination would change the same tracked layout twice.
    if (source == destination) {
        report_assertion("Vulkan API: A texture cannot be copied onto itself.");
        return;
    }
    const VkExtent3D from = mip_extent(source, sourceMip);
    const VkExtent3D to = mip_extent(destination, destinationMip);
    VkImageCopy region{};
    region.srcSubresource = {texture_aspects(source), sourceMip, 0, 1};
    region.dstSubresource = {texture_aspects(destination), destinationMip, 0, 1};
    // Each axis takes the smaller size: a 256 x 128 source mip copied to a 128 x 256 destination
    // mip copies 128 x 128.
    region.extent = {from.width < to.width ? from.width : to.width, from.height < to.height ? from.height : to.height,
                     from.depth < to.depth ? from.depth : to.depth};
    transition_texture(cmd->mCommandBuffer, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    prepare_transfer_write(cmd->mCommandBuffer, destination);
    vkCmdCopyImage(cmd->mCommandBuffer, source->mImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination->mImage,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
}

}  // namespace

// Copies mip 0 of layer 0 to mip 0 of layer 0 without the subresource checks that
// cmdb_copy_texture_layer makes.
void cmdb_copy_texture(CommandBuffer* cmd, Texture* source, Texture* destination) {
    copy_texture_mip(cmd, source, 0, destination, 0);
}

// Both mips are checked against layer 0, the only layer copy_texture_mip copies.
void cmdb_copy_texture_layer(CommandBuffer* cmd, Texture* source, i32 sourceMip, Texture* destination,
                             i32 destinationMip) {
    static const char* const kCommand = "cmdb_copy_texture_layer";
    if (!check_subresource(kCommand, source, 0, sourceMip) ||
        !check_subresource(kCommand, destination, 0, destinationMip))
        return;
    copy_texture_mip(cmd, source, u32(sourceMip), destination, u32(destinationMip));
}

// Reads a rectangle of mip 0 of one layer into the buffer. offset and extent are read as x, y
// pairs. A nonzero rowLength sets the buffer pitch in texels; 0 packs rows tightly.
void cmdb_copy_texture_region_to_buffer(CommandBuffer* cmd, Texture* texture, i32 layer, const i32* offset,
                                        const i32* extent, GraphicsBuffer* buffer, u64 bufferOffset, i32 rowLength) {
    static const char* const kCommand = "cmdb_copy_texture_region_to_buffer";
    if (!check_subresource(kCommand, texture, layer, 0)) return;
    if (!transfer_size_known(texture, true)) return;
    // The sums are taken in u64 so that a large offset plus extent cannot wrap as i32 would.
    // Example: on a 64-wide texture, offset 60 with extent 8 reaches 68 and is rejected.
    if (offset[0] < 0 || offset[1] < 0 || extent[0] <= 0 || extent[1] <= 0 ||
        u64(offset[0]) + u64(extent[0]) > texture->mWidth || u64(offset[1]) + u64(extent[1]) > texture->mHeight ||
        (rowLength != 0 && rowLength < extent[0])) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG,
                      "Vulkan API: %s: the rectangle (%d, %d) %d x %d with row length %d does not fit a %u x %u "
                      "texture.",
                      kCommand, offset[0], offset[1], extent[0], extent[1], rowLength, texture->mWidth,
                      texture->mHeight);
        return;
    }
    if (!check_buffer(kCommand, buffer, bufferOffset,
                      region_bytes(u32(extent[0]), u32(extent[1]), 1, u32(rowLength), texture->mFormat)))
        return;
    VkBufferImageCopy region{};
    region.bufferOffset = bufferOffset;
    region.bufferRowLength = u32(rowLength);
    // Only a single layer is copied, so the image height matters only when a row length is given;
    // 0 keeps it tightly packed.
    region.bufferImageHeight = rowLength != 0 ? u32(extent[1]) : 0u;
    region.imageSubresource = {copy_aspect(texture), 0, u32(layer), 1};
    region.imageOffset = {offset[0], offset[1], 0};
    region.imageExtent = {u32(extent[0]), u32(extent[1]), 1};
    transition_texture(cmd->mCommandBuffer, texture, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    vkCmdCopyImageToBuffer(cmd->mCommandBuffer, texture->mImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           buffer->mBuffer, 1, &region);
    barrier_after_transfer(cmd->mCommandBuffer, buffer->mBuffer);
}

// A video texture writes both planes from the buffer's start and ignores offset. Any other texture
// writes the full mip extent tightly packed (row length 0) at offset, using the aspect copy_aspect
// picks.
void cmdb_copy_texture_to_buffer_plane(CommandBuffer* cmd, Texture* texture, i32 layer, i32 mip,
                                       GraphicsBuffer* buffer, u64 offset) {
    static const char* const kCommand = "cmdb_copy_texture_to_buffer_plane";
    if (!check_subresource(kCommand, texture, layer, mip)) return;
    if (!transfer_size_known(texture, true)) return;
    VkBufferImageCopy regions[2];
    u32 count = 1;
    if (is_video_texture(texture)) {
        if (!check_buffer(kCommand, buffer, 0, video_plane_bytes(texture, u32(mip)))) return;
        count = video_plane_regions(texture, u32(layer), u32(mip), regions);
    } else {
        const VkExtent3D extent = mip_extent(texture, u32(mip));
        if (!check_buffer(kCommand, buffer, offset,
                          region_bytes(extent.width, extent.height, extent.depth, 0, texture->mFormat)))
            return;
        regions[0] = VkBufferImageCopy{};
        regions[0].bufferOffset = offset;
        regions[0].imageSubresource = {copy_aspect(texture), u32(mip), u32(layer), 1};
        regions[0].imageExtent = extent;
    }
    transition_texture(cmd->mCommandBuffer, texture, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    vkCmdCopyImageToBuffer(cmd->mCommandBuffer, texture->mImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           buffer->mBuffer, count, regions);
    barrier_after_transfer(cmd->mCommandBuffer, buffer->mBuffer);
}

}  // namespace vk_backend
