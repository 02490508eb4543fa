#pragma once
// Helpers shared by the command-recording files: the extent of a texture's
// image, its aspects, and the transition of the whole image.
//
// A texture tracks one layout for its whole image, so every transition covers
// every mip and every array layer: a barrier over part of the image would leave
// the rest in a layout the record no longer knows.
#include "vk_command_buffer.h"
#include "vk_conversions.h"
#include "vk_resources.h"

namespace vk_backend {

// Array layers of the image: the depth argument for the array dimensions, 1 for
// the others (a 3D texture's depth is its extent, not layers).
inline u32 image_layer_count(const Texture* texture) {
    return is_array_dimension(texture->mDimension) ? texture->mDepth : 1u;
}

inline bool is_3d_texture(const Texture* texture) { return texture->mDimension == u16(ETextureDimension::Tex3D); }

// A size at a mip level, never below 1.
inline u32 mip_size(u32 size, u32 mip) {
    const u32 reduced = mip < 32 ? size >> mip : 0u;
    return reduced > 0 ? reduced : 1u;
}

// Extent of one mip level of one layer: the depth shrinks with the mips for a 3D
// texture and is 1 for every other dimension.
inline VkExtent3D mip_extent(const Texture* texture, u32 mip) {
    return {mip_size(texture->mWidth, mip), mip_size(texture->mHeight, mip),
            is_3d_texture(texture) ? mip_size(texture->mDepth, mip) : 1u};
}

// Every aspect of the image: depth (and stencil) for depth formats, else colour.
inline VkImageAspectFlags texture_aspects(const Texture* texture) {
    if (!is_depth_format(texture->mFormat)) return VK_IMAGE_ASPECT_COLOR_BIT;
    VkImageAspectFlags aspects = VK_IMAGE_ASPECT_DEPTH_BIT;
    if (has_stencil_aspect(texture->mFormat)) aspects |= VK_IMAGE_ASPECT_STENCIL_BIT;
    return aspects;
}

// The one aspect a buffer copy of the texture addresses (copies name one aspect
// at a time): depth for depth formats, else colour.
inline VkImageAspectFlags copy_aspect(const Texture* texture) {
    return is_depth_format(texture->mFormat) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}

// Moves the whole image (all mips, all layers, every aspect) to a layout; records
// nothing when it is already there. The move orders every earlier use of the
// image, a rendering pass's included.
inline void transition_texture(VkCommandBuffer cmd, Texture* texture, VkImageLayout layout) {
    if (texture->mLayout == u32(layout)) return;
    transition_image_layout(cmd, texture->mImage, texture->mMipCount, image_layer_count(texture), &texture->mLayout,
                            u32(layout), is_depth_format(texture->mFormat) ? 1 : 0,
                            has_stencil_aspect(texture->mFormat) ? 1 : 0);
    texture->mAttachmentWritten = 0;
}

// The barrier over the whole image that keeps it in its layout, from every
// access the engine makes in that layout to every access it makes next in it.
inline VkImageMemoryBarrier2 barrier_in_layout(const Texture* texture) {
    return layout_barrier(texture->mImage, texture->mMipCount, image_layer_count(texture), texture->mLayout,
                          texture->mLayout, is_depth_format(texture->mFormat) ? 1 : 0,
                          has_stencil_aspect(texture->mFormat) ? 1 : 0);
}

// Readies a texture for a transfer write (a clear, a copy, an upload) in
// TRANSFER_DST_OPTIMAL. A move there orders every earlier use. An image
// already there was last written by another transfer write (every other use
// moves it elsewhere), which this one must follow.
inline void prepare_transfer_write(VkCommandBuffer cmd, Texture* texture) {
    if (texture->mLayout != u32(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL)) {
        transition_texture(cmd, texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        return;
    }
    const VkImageMemoryBarrier2 barrier = barrier_in_layout(texture);
    record_barriers(cmd, nullptr, 0, nullptr, 0, &barrier, 1);
}

// Readies an attachment for a rendering pass that loads and stores it: moves
// it to `layout`, or, when it is there already and an earlier pass wrote it,
// adds to `pending` the barrier that orders that pass before this one (two
// rendering passes on one attachment are not ordered otherwise); the caller
// records the pending barriers together. The image then counts as written.
inline void prepare_attachment(VkCommandBuffer cmd, Texture* texture, VkImageLayout layout,
                               VkImageMemoryBarrier2* pending, u32& pendingCount) {
    if (texture->mLayout != u32(layout))
        transition_texture(cmd, texture, layout);
    else if (texture->mAttachmentWritten)
        pending[pendingCount++] = barrier_in_layout(texture);
    texture->mAttachmentWritten = 1;
}

// The view that a render pass attaches: mip 0 of the first layer. Colour
// textures with several mips have a whole-image view of every mip, which an
// attachment may not use.
inline VkImageView attachment_view(const Texture* texture) {
    if (texture->mMipCount > 1 && texture->mMipViews[0]) return texture->mMipViews[0];
    return texture->mView;
}

// Bytes of `layers` surfaces of one mip level (depth slices count as surfaces).
inline u64 mip_bytes(const Texture* texture, u32 mip, u32 layers) {
    const VkExtent3D e = mip_extent(texture, mip);
    return u64(vk_surface_size(e.width, e.height, texture->mFormat)) * e.depth * layers;
}

// Whether a transfer between the texture and a buffer can be measured, so that
// the buffer can be checked: the size rule must know the format (readbacks also
// measure the depth aspect of depth formats, 4 bytes a texel). Reports the
// refusal otherwise; a copy that cannot be measured is not recorded.
inline bool transfer_size_known(const Texture* texture, bool readback) {
    if (vk_surface_size_known(texture->mFormat) || (readback && is_depth_format(texture->mFormat))) return true;
    report_assertion("Vulkan API: The texture's format has no known surface size; nothing is copied.");
    return false;
}

// True when [offset, offset + bytes) lies inside the buffer.
inline bool buffer_holds(const GraphicsBuffer* buffer, u64 offset, u64 bytes) {
    return offset <= buffer->mSize && bytes <= buffer->mSize - offset;
}

// A barrier over the whole image that keeps its layout, with the given scopes
// (vk_command_barriers.cpp). Nothing for an image never used (in UNDEFINED).
void barrier_image_in_place(VkCommandBuffer cmd, Texture* texture, VkPipelineStageFlags2 srcStages,
                            VkAccessFlags2 srcAccess, VkPipelineStageFlags2 dstStages, VkAccessFlags2 dstAccess);

// Orders acceleration-structure builds before everything that reads the
// structures or reuses their scratch memory (vk_command_work.cpp).
void barrier_after_build(VkCommandBuffer cmd);
// Copies the instances of the last tlas_upload_instances into the buffer the
// build reads, once per upload (vk_command_work.cpp).
void copy_pending_instances(CommandBuffer* cmd, TLAS* tlas);

}  // namespace vk_backend
