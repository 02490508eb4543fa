#pragma once
// Every translation from the graphics vocabulary to Vulkan, the format
// predicates, the surface-size rule of texture copies and the two barrier
// helpers of command recording. A value outside a table logs the conversion's
// own assertion line and yields its fallback, which the caller passes on.
#include "core/types.h"
#include "vk_common.h"

namespace vk_backend {

// Fallback of the enumeration conversions.
constexpr u32 kInvalidVkEnum = 0x7FFFFFFF;

// ETextureFormat number to VkFormat; anything but 0 to 61 logs
// "Vulkan API: Unknown VK Format" and yields R8G8B8A8_SNORM.
VkFormat to_vk_format(u32 format);

// Bytes of one width x height surface of a format (whole 4 x 4 blocks for the
// block formats, both planes for NV12), computed in 32 bits; 0 with
// "Vulkan API: Missing required format, support it." for a format it does not know.
u32 vk_surface_size(u32 width, u32 height, VkFormat format);
// Whether vk_surface_size knows the format (asks without logging).
bool vk_surface_size_known(VkFormat format);

bool is_depth_format(VkFormat format);
bool has_stencil_aspect(VkFormat format);
bool is_video_format(VkFormat format);

VkDescriptorType vk_descriptor_type(u32 bindingKind);  // low byte of an EBindingKind
VkBlendFactor vk_blend_factor(u32 factor);
VkBlendOp vk_blend_op(u32 op);
VkCompareOp vk_depth_compare(u32 func);
VkCompareOp vk_stencil_compare(u32 func);
VkStencilOp vk_stencil_op(u32 op);
VkFilter vk_filter(u32 filter);
VkSamplerAddressMode vk_address_mode(u32 mode);
VkSampleCountFlagBits vk_sample_count(u32 sampleCount);  // low byte of an ESampleCount
VkResolveModeFlagBits vk_resolve_mode(u32 mode);         // low byte of an EResolveMode

// Dimension conversions (16-bit ETextureDimension); values above 6 give the
// fallback without a message, and the predicates false.
VkImageType vk_image_type(u16 dimension);
VkImageViewType vk_view_type(u16 dimension);
bool is_array_dimension(u16 dimension);
bool is_cube_dimension(u16 dimension);
// Layers of the whole-image view: 1 for a 3D texture, else the depth argument.
u32 texture_view_layers(u16 dimension, u32 depth);

// PCI vendor id to EGPUVendor number and back (Other is 0xFFFF).
u32 vendor_from_id(u32 vendorId);
u32 vendor_to_id(u32 vendor);

// Names a Vulkan object for debugging tools; records nothing.
void set_object_debug_name(VkDevice device, u64 objectHandle, VkObjectType objectType, const char* name);

// Records a pipeline barrier: the given memory, buffer and image barriers, and
// for each buffer and image barrier an execution-only memory barrier with its
// stage masks. Every barrier of the backend goes through here.
//
// A buffer or image barrier already orders every command in its source stages
// before every command in its destination stages, whatever resource they
// touch; only its memory dependency is limited to the resource it names. The
// validation layers of Debian 12 (1.3.239) and Debian 13 (1.4.309) both apply
// the execution dependency to that resource alone and report a write after a
// read of any other resource that the barrier orders. The execution-only
// barrier states the same dependency in a form they read; a GPU pays nothing
// for it, since it adds no stage and no access.
void record_barriers(VkCommandBuffer cmd, const VkMemoryBarrier2* memory, u32 memoryCount,
                     const VkBufferMemoryBarrier2* buffers, u32 bufferCount, const VkImageMemoryBarrier2* images,
                     u32 imageCount);

// Records one image barrier from the tracked layout to newLayout over mips
// [0, mipCount) and layers [0, layerCount), and stores newLayout as the tracked
// one; records nothing when the layout is already newLayout. The barrier waits
// for every access the engine makes in the old layout (any shader or a clear for
// GENERAL) and makes its writes visible to every access of the new one.
void transition_image_layout(VkCommandBuffer cmd, VkImage image, u32 mipCount, u32 layerCount, u32* currentLayout,
                             u32 newLayout, u8 depth, u8 stencil);

// The image barrier from `oldLayout` to `newLayout` over mips [0, mipCount)
// and layers [0, layerCount) that transition_image_layout records: it waits
// for every access the engine makes in the old layout and makes the writes
// visible to every access of the new one. With both layouts the same, it
// orders the image's uses in that layout before and after it.
VkImageMemoryBarrier2 layout_barrier(VkImage image, u32 mipCount, u32 layerCount, u32 oldLayout, u32 newLayout,
                                     u8 depth, u8 stencil);

// Orders a transfer write to the whole buffer before any later read or write,
// on the device and by the host.
void barrier_after_transfer(VkCommandBuffer cmd, VkBuffer buffer);

}  // namespace vk_backend
