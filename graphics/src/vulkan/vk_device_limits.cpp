// The device limits that resource sizes are chosen by, and the device's
// identity as other APIs name it.
#include "graphics/device_limits.h"

#include <cstring>

#include "graphics/exported_memory.h"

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

bool device_uuid(Device* device, u8 out[16]) {
    using vk_backend::vk_init;
    if (!device || !out || device->mPhysicalDevice == VK_NULL_HANDLE) return false;
    VkPhysicalDeviceIDProperties id = vk_init<VkPhysicalDeviceIDProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES);
    VkPhysicalDeviceProperties2 properties = vk_init<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    properties.pNext = &id;
    vkGetPhysicalDeviceProperties2(device->mPhysicalDevice, &properties);
    static const u8 kNone[VK_UUID_SIZE] = {};
    if (std::memcmp(id.deviceUUID, kNone, VK_UUID_SIZE) == 0) return false;
    std::memcpy(out, id.deviceUUID, VK_UUID_SIZE);
    return true;
}

}  // namespace gfx
