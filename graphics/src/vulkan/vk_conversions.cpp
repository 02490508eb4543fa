// Conversion tables from the graphics vocabulary to Vulkan, and barrier helpers.
#include "vk_conversions.h"

#include "graphics/graphics_enums.h"
#include "graphics/texture_format.h"

namespace vk_backend {

namespace {

// VkFormat of each ETextureFormat number 0 to 61 (62, None, converts to nothing).
// Format 53 (BC1 RGB sRGB) takes the BC1 RGB sRGB block format; no loader
// produces it.
constexpr VkFormat kFormats[] = {
    VK_FORMAT_R8_SNORM,                  // 0
    VK_FORMAT_R8_UNORM,                  // 1
    VK_FORMAT_R8_SINT,                   // 2
    VK_FORMAT_R8_UINT,                   // 3
    VK_FORMAT_R8G8_SNORM,                // 4
    VK_FORMAT_R8G8_UNORM,                // 5
    VK_FORMAT_R8G8_SINT,                 // 6
    VK_FORMAT_R8G8_UINT,                 // 7
    VK_FORMAT_R8G8B8_SNORM,              // 8
    VK_FORMAT_R8G8B8_UNORM,              // 9
    VK_FORMAT_R8G8B8_SINT,               // 10
    VK_FORMAT_R8G8B8_UINT,               // 11
    VK_FORMAT_R8G8B8A8_SNORM,            // 12
    VK_FORMAT_R8G8B8A8_UNORM,            // 13
    VK_FORMAT_R8G8B8A8_SINT,             // 14
    VK_FORMAT_R8G8B8A8_UINT,             // 15
    VK_FORMAT_R8G8B8A8_SRGB,             // 16
    VK_FORMAT_B8G8R8A8_UNORM,            // 17
    VK_FORMAT_B8G8R8A8_SRGB,             // 18
    VK_FORMAT_R16_SFLOAT,                // 19
    VK_FORMAT_R16_SNORM,                 // 20
    VK_FORMAT_R16_UNORM,                 // 21
    VK_FORMAT_R16_SINT,                  // 22
    VK_FORMAT_R16_UINT,                  // 23
    VK_FORMAT_R16G16_SFLOAT,             // 24
    VK_FORMAT_R16G16_SNORM,              // 25
    VK_FORMAT_R16G16_UNORM,              // 26
    VK_FORMAT_R16G16_SINT,               // 27
    VK_FORMAT_R16G16_UINT,               // 28
    VK_FORMAT_R16G16B16A16_SFLOAT,       // 29
    VK_FORMAT_R16G16B16A16_SNORM,        // 30
    VK_FORMAT_R16G16B16A16_UNORM,        // 31
    VK_FORMAT_R16G16B16A16_SINT,         // 32
    VK_FORMAT_R16G16B16A16_UINT,         // 33
    VK_FORMAT_R32_SFLOAT,                // 34
    VK_FORMAT_R32_SINT,                  // 35
    VK_FORMAT_R32_UINT,                  // 36
    VK_FORMAT_R32G32_SFLOAT,             // 37
    VK_FORMAT_R32G32_SINT,               // 38
    VK_FORMAT_R32G32_UINT,               // 39
    VK_FORMAT_R32G32B32_SFLOAT,          // 40
    VK_FORMAT_R32G32B32_SINT,            // 41
    VK_FORMAT_R32G32B32_UINT,            // 42
    VK_FORMAT_R32G32B32A32_SFLOAT,       // 43
    VK_FORMAT_R32G32B32A32_SINT,         // 44
    VK_FORMAT_R32G32B32A32_UINT,         // 45
    VK_FORMAT_R64_SFLOAT,                // 46
    VK_FORMAT_R64_SINT,                  // 47
    VK_FORMAT_R64_UINT,                  // 48
    VK_FORMAT_D32_SFLOAT,                // 49
    VK_FORMAT_D32_SFLOAT_S8_UINT,        // 50
    VK_FORMAT_D24_UNORM_S8_UINT,         // 51
    VK_FORMAT_BC1_RGB_UNORM_BLOCK,       // 52
    VK_FORMAT_BC1_RGB_SRGB_BLOCK,        // 53
    VK_FORMAT_BC1_RGBA_UNORM_BLOCK,      // 54
    VK_FORMAT_BC1_RGBA_SRGB_BLOCK,       // 55
    VK_FORMAT_BC3_UNORM_BLOCK,           // 56
    VK_FORMAT_BC3_SRGB_BLOCK,            // 57
    VK_FORMAT_BC5_SNORM_BLOCK,           // 58
    VK_FORMAT_BC5_UNORM_BLOCK,           // 59
    VK_FORMAT_B10G11R11_UFLOAT_PACK32,   // 60
    VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,  // 61
};
static_assert(sizeof(kFormats) / sizeof(kFormats[0]) == u32(ETextureFormat::None),
              "one Vulkan format per texture format below None");

u32 block_count(u32 width, u32 height) { return ((width + 3) / 4) * ((height + 3) / 4); }

template <class T>
T report_unknown(const char* message) {
    report_assertion(message);
    return T(kInvalidVkEnum);
}

}  // namespace

VkFormat to_vk_format(u32 format) {
    if (format < u32(ETextureFormat::None)) return kFormats[format];
    report_assertion("Vulkan API: Unknown VK Format");
    return VK_FORMAT_R8G8B8A8_SNORM;
}

namespace {

// How the size rule measures a format.
enum class SurfaceRule : u8 { Unknown, Texel, Block, TwoPlane420 };

// The rule of a format and its bytes per texel or per 4 x 4 block.
SurfaceRule surface_rule(VkFormat format, u32* bytes) {
    switch (format) {
    case VK_FORMAT_R8_UNORM:
    case VK_FORMAT_R8_SNORM:
    case VK_FORMAT_R8_UINT:
    case VK_FORMAT_R8_SINT: *bytes = 1; return SurfaceRule::Texel;

    case VK_FORMAT_R8G8_UNORM:
    case VK_FORMAT_R8G8_SNORM:
    case VK_FORMAT_R8G8_UINT:
    case VK_FORMAT_R8G8_SINT:
    case VK_FORMAT_R16_UNORM:
    case VK_FORMAT_R16_SNORM:
    case VK_FORMAT_R16_UINT:
    case VK_FORMAT_R16_SINT:
    case VK_FORMAT_R16_SFLOAT: *bytes = 2; return SurfaceRule::Texel;

    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SNORM:
    case VK_FORMAT_R8G8B8A8_UINT:
    case VK_FORMAT_R8G8B8A8_SINT:
    case VK_FORMAT_R8G8B8A8_SRGB:
    // The window's swap-chain images and the colour targets read back from them are
    // BGRA8; without a size their transfers could not be checked and were refused.
    case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_SRGB:
    case VK_FORMAT_R16G16_UNORM:
    case VK_FORMAT_R16G16_SNORM:
    case VK_FORMAT_R16G16_UINT:
    case VK_FORMAT_R16G16_SINT:
    case VK_FORMAT_R16G16_SFLOAT:
    case VK_FORMAT_R32_UINT:
    case VK_FORMAT_R32_SINT:
    case VK_FORMAT_R32_SFLOAT: *bytes = 4; return SurfaceRule::Texel;

    case VK_FORMAT_R16G16B16A16_UNORM:
    case VK_FORMAT_R16G16B16A16_SNORM:
    case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R16G16B16A16_SINT:
    case VK_FORMAT_R16G16B16A16_SFLOAT:
    case VK_FORMAT_R32G32_UINT:
    case VK_FORMAT_R32G32_SINT:
    case VK_FORMAT_R32G32_SFLOAT: *bytes = 8; return SurfaceRule::Texel;

    case VK_FORMAT_R32G32B32_UINT:
    case VK_FORMAT_R32G32B32_SINT:
    case VK_FORMAT_R32G32B32_SFLOAT: *bytes = 12; return SurfaceRule::Texel;

    case VK_FORMAT_R32G32B32A32_UINT:
    case VK_FORMAT_R32G32B32A32_SINT:
    case VK_FORMAT_R32G32B32A32_SFLOAT: *bytes = 16; return SurfaceRule::Texel;

    case VK_FORMAT_BC1_RGB_UNORM_BLOCK:
    case VK_FORMAT_BC1_RGB_SRGB_BLOCK:
    case VK_FORMAT_BC1_RGBA_UNORM_BLOCK:
    case VK_FORMAT_BC1_RGBA_SRGB_BLOCK: *bytes = 8; return SurfaceRule::Block;

    case VK_FORMAT_BC3_UNORM_BLOCK:
    case VK_FORMAT_BC3_SRGB_BLOCK:
    case VK_FORMAT_BC5_UNORM_BLOCK:
    case VK_FORMAT_BC5_SNORM_BLOCK: *bytes = 16; return SurfaceRule::Block;

    case VK_FORMAT_G8_B8R8_2PLANE_420_UNORM: *bytes = 1; return SurfaceRule::TwoPlane420;

    default: *bytes = 0; return SurfaceRule::Unknown;
    }
}

}  // namespace

u32 vk_surface_size(u32 width, u32 height, VkFormat format) {
    const u32 texels = width * height;
    u32 bytes = 0;
    switch (surface_rule(format, &bytes)) {
    case SurfaceRule::Texel: return texels * bytes;
    case SurfaceRule::Block: return block_count(width, height) * bytes;
    case SurfaceRule::TwoPlane420: return texels + texels / 2;
    case SurfaceRule::Unknown: break;
    }
    report_assertion("Vulkan API: Missing required format, support it.");
    return 0;
}

bool vk_surface_size_known(VkFormat format) {
    u32 bytes = 0;
    return surface_rule(format, &bytes) != SurfaceRule::Unknown;
}

bool is_depth_format(VkFormat format) {
    return format == VK_FORMAT_D32_SFLOAT || format == VK_FORMAT_D24_UNORM_S8_UINT ||
           format == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

bool has_stencil_aspect(VkFormat format) {
    return format == VK_FORMAT_D24_UNORM_S8_UINT || format == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

bool is_video_format(VkFormat format) { return format == VK_FORMAT_G8_B8R8_2PLANE_420_UNORM; }

VkDescriptorType vk_descriptor_type(u32 bindingKind) {
    switch (u8(bindingKind)) {
    case u8(EBindingKind::CBuffer): return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case u8(EBindingKind::RWTexture): return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case u8(EBindingKind::SampledTexture): return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case u8(EBindingKind::StorageBuffer): return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case u8(EBindingKind::SamplerState): return VK_DESCRIPTOR_TYPE_SAMPLER;
    case u8(EBindingKind::RTAS): return VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
    default: return report_unknown<VkDescriptorType>("Vulkan API: Unknown binding type");
    }
}

VkBlendFactor vk_blend_factor(u32 factor) {
    // The API order puts the alpha factors before the destination-colour ones.
    switch (EBlendFactor(factor)) {
    case EBlendFactor::Zero: return VK_BLEND_FACTOR_ZERO;
    case EBlendFactor::One: return VK_BLEND_FACTOR_ONE;
    case EBlendFactor::SrcColor: return VK_BLEND_FACTOR_SRC_COLOR;
    case EBlendFactor::InvSrcColor: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case EBlendFactor::SrcAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case EBlendFactor::InvSrcAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case EBlendFactor::DstAlpha: return VK_BLEND_FACTOR_DST_ALPHA;
    case EBlendFactor::InvDstAlpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case EBlendFactor::DstColor: return VK_BLEND_FACTOR_DST_COLOR;
    case EBlendFactor::InvDstColor: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    }
    return report_unknown<VkBlendFactor>("Vulkan API: Unknown Blend Factor.");
}

VkBlendOp vk_blend_op(u32 op) {
    switch (EBlendOp(op)) {
    case EBlendOp::Add: return VK_BLEND_OP_ADD;
    case EBlendOp::Subtract: return VK_BLEND_OP_SUBTRACT;
    case EBlendOp::RevSubtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case EBlendOp::Min: return VK_BLEND_OP_MIN;
    case EBlendOp::Max: return VK_BLEND_OP_MAX;
    }
    return report_unknown<VkBlendOp>("Vulkan API: Unknown Blend Operation.");
}

namespace {

// ECompareFunc and VkCompareOp share their numbering.
VkCompareOp compare_op(u32 func, const char* message) {
    if (func <= u32(ECompareFunc::Always)) return VkCompareOp(func);
    return report_unknown<VkCompareOp>(message);
}

}  // namespace

VkCompareOp vk_depth_compare(u32 func) { return compare_op(func, "Vulkan API: Unknown Depth test."); }

VkCompareOp vk_stencil_compare(u32 func) { return compare_op(func, "Vulkan API: Unknown Stencil test."); }

VkStencilOp vk_stencil_op(u32 op) {
    switch (EStencilOp(op)) {
    case EStencilOp::Keep: return VK_STENCIL_OP_KEEP;
    case EStencilOp::Zero: return VK_STENCIL_OP_ZERO;
    case EStencilOp::Replace: return VK_STENCIL_OP_REPLACE;
    case EStencilOp::IncrSat: return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
    case EStencilOp::DecrSat: return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
    case EStencilOp::Invert: return VK_STENCIL_OP_INVERT;
    case EStencilOp::IncrWrap: return VK_STENCIL_OP_INCREMENT_AND_WRAP;
    case EStencilOp::DecrWrap: return VK_STENCIL_OP_DECREMENT_AND_WRAP;
    }
    return report_unknown<VkStencilOp>("Vulkan API: Unknown Stencil operation.");
}

VkFilter vk_filter(u32 filter) {
    switch (EFilter(filter)) {
    case EFilter::Point: return VK_FILTER_NEAREST;
    case EFilter::Linear:
    case EFilter::Anisotropic: return VK_FILTER_LINEAR;
    }
    return report_unknown<VkFilter>("Vulkan API: Unknown Filter.");
}

VkSamplerAddressMode vk_address_mode(u32 mode) {
    switch (EAddressMode(mode)) {
    case EAddressMode::Wrap: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case EAddressMode::Mirror: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case EAddressMode::Clamp: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case EAddressMode::Border: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    case EAddressMode::MirrorOnce: return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    }
    return report_unknown<VkSamplerAddressMode>("Vulkan API: Unknown Sampler address mode.");
}

VkSampleCountFlagBits vk_sample_count(u32 sampleCount) {
    switch (ESampleCount(u8(sampleCount))) {
    case ESampleCount::One: return VK_SAMPLE_COUNT_1_BIT;
    case ESampleCount::Two: return VK_SAMPLE_COUNT_2_BIT;
    case ESampleCount::Four: return VK_SAMPLE_COUNT_4_BIT;
    case ESampleCount::Eight: return VK_SAMPLE_COUNT_8_BIT;
    }
    return report_unknown<VkSampleCountFlagBits>("Vulkan API: Unknown sample count.");
}

VkResolveModeFlagBits vk_resolve_mode(u32 mode) {
    switch (EResolveMode(u8(mode))) {
    case EResolveMode::SampleZero: return VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
    case EResolveMode::Average: return VK_RESOLVE_MODE_AVERAGE_BIT;
    case EResolveMode::Min: return VK_RESOLVE_MODE_MIN_BIT;
    case EResolveMode::Max: return VK_RESOLVE_MODE_MAX_BIT;
    }
    return report_unknown<VkResolveModeFlagBits>("Vulkan API: Unknown resolve mode.");
}

VkImageType vk_image_type(u16 dimension) {
    switch (ETextureDimension(dimension)) {
    case ETextureDimension::Tex1D:
    case ETextureDimension::Tex1DArray: return VK_IMAGE_TYPE_1D;
    case ETextureDimension::Tex2D:
    case ETextureDimension::Tex2DArray:
    case ETextureDimension::TexCube:
    case ETextureDimension::TexCubeArray: return VK_IMAGE_TYPE_2D;
    case ETextureDimension::Tex3D: return VK_IMAGE_TYPE_3D;
    default: return VkImageType(kInvalidVkEnum);
    }
}

VkImageViewType vk_view_type(u16 dimension) {
    switch (ETextureDimension(dimension)) {
    case ETextureDimension::Tex1D:
    case ETextureDimension::Tex1DArray:
    case ETextureDimension::Tex2D:
    case ETextureDimension::Tex2DArray: return VK_IMAGE_VIEW_TYPE_2D;
    case ETextureDimension::Tex3D: return VK_IMAGE_VIEW_TYPE_3D;
    case ETextureDimension::TexCube:
    case ETextureDimension::TexCubeArray: return VK_IMAGE_VIEW_TYPE_CUBE;
    default: return VkImageViewType(kInvalidVkEnum);
    }
}

bool is_array_dimension(u16 dimension) {
    switch (ETextureDimension(dimension)) {
    case ETextureDimension::Tex1DArray:
    case ETextureDimension::Tex2DArray:
    case ETextureDimension::TexCube:
    case ETextureDimension::TexCubeArray: return true;
    default: return false;
    }
}

bool is_cube_dimension(u16 dimension) {
    return dimension == u16(ETextureDimension::TexCube) || dimension == u16(ETextureDimension::TexCubeArray);
}

u32 texture_view_layers(u16 dimension, u32 depth) { return dimension == u16(ETextureDimension::Tex3D) ? 1u : depth; }

u32 vendor_from_id(u32 vendorId) {
    switch (vendorId) {
    case 0x1002: return u32(EGPUVendor::AMD);
    case 0x10DE: return u32(EGPUVendor::NVIDIA);
    case 0x8086: return u32(EGPUVendor::Intel);
    default: return u32(EGPUVendor::Other);
    }
}

u32 vendor_to_id(u32 vendor) {
    switch (EGPUVendor(vendor)) {
    case EGPUVendor::Intel: return 0x8086;
    case EGPUVendor::AMD: return 0x1002;
    case EGPUVendor::NVIDIA: return 0x10DE;
    default: return 0xFFFF;
    }
}

void set_object_debug_name(VkDevice, u64, VkObjectType, const char*) {}

namespace {

// What a layout is used for, as a synchronisation scope. The tracked layout is
// the only record of how an image was last used, so each scope covers every
// access that the engine makes in that layout: a GENERAL image may have been
// written by any shader stage (compute, fragment, ray tracing) or by a clear,
// and will next be read or written by any of them.
struct LayoutScope {
    VkPipelineStageFlags2 stages;
    VkAccessFlags2 access;
};

// The accesses that a barrier leaving `layout` must make available.
LayoutScope source_scope(VkImageLayout layout) {
    switch (layout) {
    case VK_IMAGE_LAYOUT_UNDEFINED:
        // Contents are discarded: there is nothing to make available. The
        // transition still waits on what the submission waits for before it
        // (a swap-chain image's acquire semaphore, which names all commands):
        // a barrier with no source stage would not be chained to that wait.
        return {VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_NONE};
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        return {VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        // Reads only: the later writes wait for them, nothing to make available.
        return {VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_NONE};
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        // Draws and the multisample resolve write colour attachments.
        return {VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT};
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
        // Depth tests write in the fragment-test stages; a depth resolve writes in
        // the colour-output stage.
        return {VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT |
                    VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT};
    case VK_IMAGE_LAYOUT_PRESENT_SRC_KHR:
        // The presentation engine's reads are ordered by the acquire semaphore.
        return {VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_NONE};
    default:
        // GENERAL and anything else: whatever wrote it.
        return {VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT};
    }
}

// The accesses that a barrier entering `layout` must make the writes visible to.
LayoutScope destination_scope(VkImageLayout layout) {
    switch (layout) {
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        return {VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        return {VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT};
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        return {VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT};
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
        // Depth tests read and write in the fragment-test stages; a depth
        // resolve reads the multisampled image and writes the resolved one in
        // the colour-output stage, as colour-attachment accesses.
        return {VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT |
                    VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
                    VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT};
    case VK_IMAGE_LAYOUT_PRESENT_SRC_KHR:
        // Presentation waits on the submission's semaphore, not on this barrier.
        return {VK_PIPELINE_STAGE_2_NONE, VK_ACCESS_2_NONE};
    default:
        // GENERAL: any shader stage or a clear reads or writes next.
        return {VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT};
    }
}

}  // namespace

void record_barriers(VkCommandBuffer cmd, const VkMemoryBarrier2* memory, u32 memoryCount,
                     const VkBufferMemoryBarrier2* buffers, u32 bufferCount, const VkImageMemoryBarrier2* images,
                     u32 imageCount) {
    // The backend records one or two barriers at a time; a longer list would
    // go in as given.
    constexpr u32 kMaxBarriers = 8;
    VkMemoryBarrier2 all[kMaxBarriers];
    u32 count = 0;
    const bool copies = memoryCount + bufferCount + imageCount <= kMaxBarriers;
    if (copies) {
        for (u32 i = 0; i < memoryCount; ++i) all[count++] = memory[i];
        auto add = [&](VkPipelineStageFlags2 src, VkPipelineStageFlags2 dst) {
            for (u32 i = 0; i < count; ++i)
                if (all[i].srcStageMask == src && all[i].dstStageMask == dst) return;  // already stated
            VkMemoryBarrier2 b = vk_init<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
            b.srcStageMask = src;
            b.dstStageMask = dst;
            all[count++] = b;
        };
        for (u32 i = 0; i < bufferCount; ++i) add(buffers[i].srcStageMask, buffers[i].dstStageMask);
        for (u32 i = 0; i < imageCount; ++i) add(images[i].srcStageMask, images[i].dstStageMask);
    }
    VkDependencyInfo dependency = vk_init<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dependency.memoryBarrierCount = copies ? count : memoryCount;
    dependency.pMemoryBarriers = copies ? all : memory;
    dependency.bufferMemoryBarrierCount = bufferCount;
    dependency.pBufferMemoryBarriers = buffers;
    dependency.imageMemoryBarrierCount = imageCount;
    dependency.pImageMemoryBarriers = images;
    vkCmdPipelineBarrier2(cmd, &dependency);
}

VkImageMemoryBarrier2 layout_barrier(VkImage image, u32 mipCount, u32 layerCount, u32 oldLayout, u32 newLayout,
                                     u8 depth, u8 stencil) {
    VkImageMemoryBarrier2 barrier = vk_init<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
    barrier.oldLayout = VkImageLayout(oldLayout);
    barrier.newLayout = VkImageLayout(newLayout);
    const LayoutScope source = source_scope(barrier.oldLayout);
    const LayoutScope destination = destination_scope(barrier.newLayout);
    barrier.srcStageMask = source.stages;
    barrier.srcAccessMask = source.access;
    barrier.dstStageMask = destination.stages;
    barrier.dstAccessMask = destination.access;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    if (depth) {
        barrier.subresourceRange.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
        if (stencil) barrier.subresourceRange.aspectMask |= VK_IMAGE_ASPECT_STENCIL_BIT;
    } else {
        barrier.subresourceRange.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    }
    barrier.subresourceRange.baseMipLevel = 0;
    barrier.subresourceRange.levelCount = mipCount;
    barrier.subresourceRange.baseArrayLayer = 0;
    barrier.subresourceRange.layerCount = layerCount;
    return barrier;
}

void transition_image_layout(VkCommandBuffer cmd, VkImage image, u32 mipCount, u32 layerCount, u32* currentLayout,
                             u32 newLayout, u8 depth, u8 stencil) {
    if (*currentLayout == newLayout) return;
    const VkImageMemoryBarrier2 barrier =
        layout_barrier(image, mipCount, layerCount, *currentLayout, newLayout, depth, stencil);
    record_barriers(cmd, nullptr, 0, nullptr, 0, &barrier, 1);
    *currentLayout = newLayout;
}

void barrier_after_transfer(VkCommandBuffer cmd, VkBuffer buffer) {
    VkBufferMemoryBarrier2 barrier = vk_init<VkBufferMemoryBarrier2>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2);
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
    barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    // Every later use on the device, and the host reading a readback buffer
    // after the queue's fence.
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT | VK_ACCESS_2_HOST_READ_BIT;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = buffer;
    barrier.offset = 0;
    barrier.size = VK_WHOLE_SIZE;
    record_barriers(cmd, nullptr, 0, &barrier, 1, nullptr, 0);
}

}  // namespace vk_backend
