// The device limits that resource sizes are chosen by, and the device's
// identity as other APIs name it.
#include "graphics/device_limits.h"

#include <cstdio>
#include <cstring>

#include "graphics/device_identity.h"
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
    if (!device || !out || device->mPhysicalDevice == VK_NULL_HANDLE) return false;
    return vk_backend::physical_device_uuid(device->mPhysicalDevice, out);
}

Device* create_device_with_uuid(const u8 uuid[16]) { return vk_backend::create_device_with_uuid(uuid); }

u32 physical_device_identities(PhysicalDeviceIdentity* out, u32 capacity) {
    using vk_backend::vk_init;
    VkApplicationInfo app = vk_init<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "None";
    app.pEngineName = "Kiv Renderer";
    app.apiVersion = KIV_VK_API_VERSION;
    VkInstanceCreateInfo info = vk_init<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return 0;
    u32 count = 0;
    if (vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS) count = 0;
    VkPhysicalDevice devices[16];
    u32 listed = count < 16 ? count : 16;
    if (listed > 0 && vkEnumeratePhysicalDevices(instance, &listed, devices) < 0) listed = 0;
    for (u32 i = 0; i < listed && i < capacity; ++i) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(devices[i], &properties);
        out[i] = PhysicalDeviceIdentity{};
        std::snprintf(out[i].name, sizeof(out[i].name), "%s", properties.deviceName);
        vk_backend::physical_device_uuid(devices[i], out[i].uuid);  // left all zero when it reports none
    }
    vkDestroyInstance(instance, nullptr);
    return count;
}

}  // namespace gfx
