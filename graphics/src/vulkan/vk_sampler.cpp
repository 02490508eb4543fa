// Samplers.
#include "vk_conversions.h"
#include "graphics/graphics_api.h"
#include "vk_device.h"
#include "vk_host_allocation.h"
#include "vk_resources.h"

namespace vk_backend {

namespace {

// The standard border colour nearest to the description's: the device is not
// created with custom border colours, so the three fixed ones stand in.
VkBorderColor border_color(const float4& c) {
    if (c.x == 0.0f && c.y == 0.0f && c.z == 0.0f && c.w == 0.0f) return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    if (c.x >= 1.0f && c.y >= 1.0f && c.z >= 1.0f) return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    return VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
}

// MirrorOnce needs the samplerMirrorClampToEdge feature, which the device is
// not created with: it samples as Mirror, which agrees with it on [-1, 1].
VkSamplerAddressMode address_mode(u32 mode) {
    if (mode == u32(EAddressMode::MirrorOnce)) return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    return vk_address_mode(mode);
}

}  // namespace

Sampler* create_sampler(Device* device, const SamplerDesc* desc) {
    const SamplerDesc d = desc ? *desc : SamplerDesc{};
    VkSamplerCreateInfo info = vk_init<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    const VkFilter filter = d.filter == u32(EFilter::Point) ? VK_FILTER_NEAREST : vk_filter(d.filter);
    info.magFilter = filter;
    info.minFilter = filter;
    info.mipmapMode = d.filter == u32(EFilter::Point) ? VK_SAMPLER_MIPMAP_MODE_NEAREST : VK_SAMPLER_MIPMAP_MODE_LINEAR;
    info.addressModeU = address_mode(d.addressU);
    info.addressModeV = address_mode(d.addressV);
    info.addressModeW = address_mode(d.addressW);
    info.mipLodBias = 0.0f;
    info.anisotropyEnable = d.filter == u32(EFilter::Anisotropic) ? VK_TRUE : VK_FALSE;
    info.maxAnisotropy = d.filter == u32(EFilter::Anisotropic) ? float(d.maxAnisotropy) : 1.0f;
    info.compareEnable = VK_FALSE;
    info.compareOp = VK_COMPARE_OP_ALWAYS;
    info.minLod = float(d.minLod);
    info.maxLod = float(d.maxLod);
    const bool border = d.addressU == u32(EAddressMode::Border) || d.addressV == u32(EAddressMode::Border) ||
                        d.addressW == u32(EAddressMode::Border);
    info.borderColor = border ? border_color(d.borderColor) : VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    info.unnormalizedCoordinates = VK_FALSE;

    VkSampler handle = VK_NULL_HANDLE;
    if (!vk_check(vkCreateSampler(device->mDevice, &info, host_allocation_callbacks(), &handle),
                  "Vulkan API: Failed to create a sampler."))
        return nullptr;
    Sampler* s = allocator_new<Sampler>(gfx::allocator());
    if (!s) {
        vkDestroySampler(device->mDevice, handle, host_allocation_callbacks());
        return nullptr;
    }
    s->mAllocator = gfx::allocator();
    s->mDevice = device;
    s->mSampler = handle;
    device->mSamplerCount.fetch_add(1);
    return s;
}

void destroy_sampler(Sampler* sampler) {
    if (!sampler) return;
    vkDestroySampler(sampler->mDevice->mDevice, sampler->mSampler, host_allocation_callbacks());
    sampler->mDevice->mSamplerCount.fetch_sub(1);
    allocator_delete(sampler->mAllocator, sampler);
}

}  // namespace vk_backend
