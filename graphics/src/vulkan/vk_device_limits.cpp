// The device limits that resource sizes are chosen by.
#include "graphics/device_limits.h"

#include "vk_device.h"

namespace gfx {

DeviceLimits device_limits(Device* device) {
    DeviceLimits limits;
    // The minimums of the Vulkan specification.
    limits.maxStorageBufferRange = u64(1) << 27;
    limits.maxImageDimension2D = 4096;
    limits.maxImageDimensionCube = 4096;
    limits.maxImageDimension3D = 256;
    if (!device || device->mPhysicalDevice == VK_NULL_HANDLE) return limits;
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(device->mPhysicalDevice, &properties);
    limits.maxStorageBufferRange = properties.limits.maxStorageBufferRange;
    limits.maxImageDimension2D = properties.limits.maxImageDimension2D;
    limits.maxImageDimensionCube = properties.limits.maxImageDimensionCube;
    limits.maxImageDimension3D = properties.limits.maxImageDimension3D;
    return limits;
}

}  // namespace gfx
