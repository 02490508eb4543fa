// Samplers.
#include "vk_conversions.h"
#include "graphics/graphics_api.h"
#include "vk_device.h"
#include "vk_host_allocation.h"
#include "vk_resources.h"

namespace vk_backend {

namespace {

// The standard border colour nearest to the description's, for a device without
// custom border colours.
VkBorderColor standard_border_color(const float4& c) {
    if (c.x == 0.0f && c.y == 0.0f && c.z == 0.0f && c.w == 0.0f) return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    if (c.x >= 1.0f && c.y >= 1.0f && c.z >= 1.0f) return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    return VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
}

bool is_standard_border_color(const float4& c) {
    const bool black = c.x == 0.0f && c.y == 0.0f && c.z == 0.0f;
    const bool white = c.x == 1.0f && c.y == 1.0f && c.z == 1.0f;
    return (black && (c.w == 0.0f || c.w == 1.0f)) || (white && c.w == 1.0f);
}

// MirrorOnce is mirror-clamp-to-edge, which needs the samplerMirrorClampToEdge
// feature; without it the mode samples as Mirror, which agrees with it on [-1, 1].
VkSamplerAddressMode address_mode(const Device* device, u32 mode) {
    if (mode == u32(EAddressMode::MirrorOnce) && !device->mSamplerMirrorOnce)
        return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    return vk_address_mode(mode);
}

bool uses_mode(const SamplerDesc& d, EAddressMode mode) {
    return d.addressU == u32(mode) || d.addressV == u32(mode) || d.addressW == u32(mode);
}

}  // namespace

Sampler* create_sampler(Device* device, const SamplerDesc* desc) {
    const SamplerDesc d = desc ? *desc : SamplerDesc{};
    VkSamplerCreateInfo info = vk_init<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    const VkFilter filter = d.filter == u32(EFilter::Point) ? VK_FILTER_NEAREST : vk_filter(d.filter);
    info.magFilter = filter;
    info.minFilter = filter;
    info.mipmapMode = d.filter == u32(EFilter::Point) ? VK_SAMPLER_MIPMAP_MODE_NEAREST : VK_SAMPLER_MIPMAP_MODE_LINEAR;
    info.addressModeU = address_mode(device, d.addressU);
    info.addressModeV = address_mode(device, d.addressV);
    info.addressModeW = address_mode(device, d.addressW);
    if (uses_mode(d, EAddressMode::MirrorOnce) && !device->mSamplerMirrorOnce)
        KIV_LOG_WARNING(kVulkanApiTag,
                        "Vulkan API: The device has no mirror-once addressing; the sampler mirrors instead.");
    info.mipLodBias = 0.0f;
    info.anisotropyEnable = d.filter == u32(EFilter::Anisotropic) ? VK_TRUE : VK_FALSE;
    info.maxAnisotropy = d.filter == u32(EFilter::Anisotropic) ? float(d.maxAnisotropy) : 1.0f;
    info.compareEnable = VK_FALSE;
    info.compareOp = VK_COMPARE_OP_ALWAYS;
    info.minLod = float(d.minLod);
    info.maxLod = float(d.maxLod);
    info.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    info.unnormalizedCoordinates = VK_FALSE;

    // The description's border colour as it stands where the device takes custom
    // colours (up to its count of such samplers), else the nearest standard one.
    VkSamplerCustomBorderColorCreateInfoEXT custom = vk_init<VkSamplerCustomBorderColorCreateInfoEXT>(
        VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT);
    bool customBorder = false;
    if (uses_mode(d, EAddressMode::Border)) {
        if (device->mCustomBorderColors &&
            device->mCustomBorderColorSamplers.fetch_add(1) < device->mMaxCustomBorderColorSamplers) {
            customBorder = true;
            custom.customBorderColor.float32[0] = d.borderColor.x;
            custom.customBorderColor.float32[1] = d.borderColor.y;
            custom.customBorderColor.float32[2] = d.borderColor.z;
            custom.customBorderColor.float32[3] = d.borderColor.w;
            custom.format = VK_FORMAT_UNDEFINED;
            info.pNext = &custom;
            info.borderColor = VK_BORDER_COLOR_FLOAT_CUSTOM_EXT;
        } else {
            if (device->mCustomBorderColors) device->mCustomBorderColorSamplers.fetch_sub(1);
            info.borderColor = standard_border_color(d.borderColor);
            if (!is_standard_border_color(d.borderColor))
                KIV_LOG_WARNING(kVulkanApiTag,
                                "Vulkan API: The device takes no (further) custom border colour; the nearest "
                                "standard one stands in for (%g, %g, %g, %g).",
                                double(d.borderColor.x), double(d.borderColor.y), double(d.borderColor.z),
                                double(d.borderColor.w));
        }
    }

    VkSampler handle = VK_NULL_HANDLE;
    if (!vk_check(vkCreateSampler(device->mDevice, &info, host_allocation_callbacks(), &handle),
                  "Vulkan API: Failed to create a sampler.")) {
        if (customBorder) device->mCustomBorderColorSamplers.fetch_sub(1);
        return nullptr;
    }
    Sampler* s = allocator_new<Sampler>(gfx::allocator());
    if (!s) {
        vkDestroySampler(device->mDevice, handle, host_allocation_callbacks());
        if (customBorder) device->mCustomBorderColorSamplers.fetch_sub(1);
        return nullptr;
    }
    s->mAllocator = gfx::allocator();
    s->mDevice = device;
    s->mSampler = handle;
    s->mCustomBorderColor = customBorder ? 1 : 0;
    device->mSamplerCount.fetch_add(1);
    return s;
}

void destroy_sampler(Sampler* sampler) {
    if (!sampler) return;
    vkDestroySampler(sampler->mDevice->mDevice, sampler->mSampler, host_allocation_callbacks());
    sampler->mDevice->mSamplerCount.fetch_sub(1);
    if (sampler->mCustomBorderColor) sampler->mDevice->mCustomBorderColorSamplers.fetch_sub(1);
    allocator_delete(sampler->mAllocator, sampler);
}

}  // namespace vk_backend
