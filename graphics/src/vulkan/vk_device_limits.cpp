// The device limits that resource sizes are chosen by, and the device's
// identity as other APIs name it.
#include "graphics/device_limits.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "graphics/device_identity.h"
#include "graphics/device_limits_testing.h"
#include "graphics/exported_memory.h"

#include "vk_conversions.h"
#include "vk_device.h"
#include "vk_pipelines.h"
#include "vk_resources.h"

namespace {

// What tests lowered the devices' limits to (0: the devices' own).
std::atomic<u64> g_storageRangeCap{0};
std::atomic<u64> g_bufferBytesCap{0};
std::atomic<u64> g_bindlessCap{0};

u64 capped(u64 value, const std::atomic<u64>& cap) {
    const u64 c = cap.load(std::memory_order_relaxed);
    return c != 0 && c < value ? c : value;
}

}  // namespace

namespace vk_backend {

u64 storage_buffer_range(VkPhysicalDevice physicalDevice, u64 bytes) {
    // Every device reaches 2^27 bytes; only a larger binding, or one on a device
    // a test lowered, needs the device's own figure.
    const u64 cap = g_storageRangeCap.load(std::memory_order_relaxed);
    if (bytes <= (u64(1) << 27) && (cap == 0 || bytes <= cap)) return bytes;
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physicalDevice, &properties);
    return capped(properties.limits.maxStorageBufferRange, g_storageRangeCap);
}

u64 max_buffer_size(VkPhysicalDevice physicalDevice) {
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physicalDevice, &properties);
    if (properties.apiVersion < VK_API_VERSION_1_3) return ~u64(0);
    VkPhysicalDeviceMaintenance4Properties maintenance4 =
        vk_init<VkPhysicalDeviceMaintenance4Properties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES);
    VkPhysicalDeviceProperties2 properties2 =
        vk_init<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    properties2.pNext = &maintenance4;
    vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
    return maintenance4.maxBufferSize;
}

u32 array_descriptor_capacity(VkPhysicalDevice physicalDevice) {
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physicalDevice, &properties);
    const VkPhysicalDeviceLimits& l = properties.limits;
    // A stage holds up to three texture arrays (2D, 3D, cube) and one sampler
    // array beside its single textures and samplers: each array takes at most
    // a quarter (textures) or a half (samplers) of what a stage and a set may
    // hold, and a quarter of all the stage's resources.
    const u32 textures = std::min(l.maxPerStageDescriptorSampledImages, l.maxDescriptorSetSampledImages) / 4;
    const u32 samplers = std::min(l.maxPerStageDescriptorSamplers, l.maxDescriptorSetSamplers) / 2;
    const u32 resources = l.maxPerStageResources / 4;
    return std::min({kMaxArrayDescriptors, textures, samplers, resources});
}

}  // namespace vk_backend

namespace gfx {

DeviceLimits device_limits(Device* device) {
    using vk_backend::vk_init;
    DeviceLimits limits;
    // The minimums of the Vulkan specification.
    limits.maxStorageBufferRange = u64(1) << 27;
    limits.minStorageBufferOffsetAlignment = 256;
    limits.maxBufferBytes = u64(1) << 30;
    limits.maxImageDimension2D = 4096;
    limits.maxImageDimensionCube = 4096;
    limits.maxImageDimension3D = 256;
    limits.maxComputeWorkGroupCountX = 65535;
    limits.maxBindlessDescriptors = kDefaultArrayDescriptors;
    if (device && device->mPhysicalDevice != VK_NULL_HANDLE) {
        // The largest buffer is bounded by both the buffer's size limit (Vulkan
        // 1.3) and the largest single memory allocation (1.1).
        VkPhysicalDeviceMaintenance3Properties maintenance3 =
            vk_init<VkPhysicalDeviceMaintenance3Properties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES);
        VkPhysicalDeviceProperties2 properties2 =
            vk_init<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
        properties2.pNext = &maintenance3;
        vkGetPhysicalDeviceProperties2(device->mPhysicalDevice, &properties2);
        const VkPhysicalDeviceLimits& l = properties2.properties.limits;
        limits.maxStorageBufferRange = l.maxStorageBufferRange;
        limits.minStorageBufferOffsetAlignment = l.minStorageBufferOffsetAlignment;
        limits.maxBufferBytes = std::min<u64>(maintenance3.maxMemoryAllocationSize,
                                              vk_backend::max_buffer_size(device->mPhysicalDevice));
        limits.maxImageDimension2D = l.maxImageDimension2D;
        limits.maxImageDimensionCube = l.maxImageDimensionCube;
        limits.maxImageDimension3D = l.maxImageDimension3D;
        limits.maxComputeWorkGroupCountX = l.maxComputeWorkGroupCount[0];
        limits.maxBindlessDescriptors = device->mArrayDescriptors;
    }
    limits.maxStorageBufferRange = capped(limits.maxStorageBufferRange, g_storageRangeCap);
    limits.maxBufferBytes = capped(limits.maxBufferBytes, g_bufferBytesCap);
    limits.maxBindlessDescriptors = u32(capped(limits.maxBindlessDescriptors, g_bindlessCap));
    return limits;
}

u32 render_texture_sample_counts(Device* device, ETextureFormat format, u8 unorderedAccess) {
    return vk_backend::render_texture_sample_counts(device, format, unorderedAccess);
}

u32 depth_resolve_modes(Device* device) {
    u32 modes = 1u << u32(EResolveMode::SampleZero);
    if (!device || device->mPhysicalDevice == VK_NULL_HANDLE) return modes;
    VkPhysicalDeviceDepthStencilResolveProperties resolve =
        vk_backend::vk_init<VkPhysicalDeviceDepthStencilResolveProperties>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_STENCIL_RESOLVE_PROPERTIES);
    VkPhysicalDeviceProperties2 properties =
        vk_backend::vk_init<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    properties.pNext = &resolve;
    vkGetPhysicalDeviceProperties2(device->mPhysicalDevice, &properties);
    for (const EResolveMode mode : {EResolveMode::Average, EResolveMode::Min, EResolveMode::Max})
        if (resolve.supportedDepthResolveModes & vk_backend::vk_resolve_mode(u32(mode))) modes |= 1u << u32(mode);
    return modes;
}

bool device_uuid(Device* device, u8 out[16]) {
    if (!device || !out || device->mPhysicalDevice == VK_NULL_HANDLE) return false;
    return vk_backend::physical_device_uuid(device->mPhysicalDevice, out);
}

Device* create_device_with_uuid(const u8 uuid[16]) { return vk_backend::create_device_with_uuid(uuid); }

u32 physical_device_identities(PhysicalDeviceIdentity* out, u32 capacity, u32* offered) {
    using vk_backend::vk_init;
    if (offered) *offered = 0;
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
    VkPhysicalDevice devices[kMaxPhysicalDevices];
    u32 listed = count < kMaxPhysicalDevices ? count : kMaxPhysicalDevices;
    VkResult result = VK_SUCCESS;
    if (listed > 0) result = vkEnumeratePhysicalDevices(instance, &listed, devices);
    if (result < 0) listed = 0;
    // VK_INCOMPLETE: there are more than were listed (the count taken first, or
    // more by now); VK_SUCCESS: all of them were (fewer, when one went since).
    if (offered) *offered = result == VK_SUCCESS ? listed : count;
    const u32 filled = listed < capacity ? listed : capacity;
    for (u32 i = 0; i < filled; ++i) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(devices[i], &properties);
        out[i] = PhysicalDeviceIdentity{};
        std::snprintf(out[i].name, sizeof(out[i].name), "%s", properties.deviceName);
        vk_backend::physical_device_uuid(devices[i], out[i].uuid);  // left all zero when it reports none
    }
    vkDestroyInstance(instance, nullptr);
    return filled;
}

}  // namespace gfx

namespace device_limits_testing {

void lower_storage_buffer_range(u64 bytes) { g_storageRangeCap.store(bytes, std::memory_order_relaxed); }
void lower_buffer_bytes(u64 bytes) { g_bufferBytesCap.store(bytes, std::memory_order_relaxed); }
void lower_bindless_descriptors(u32 count) { g_bindlessCap.store(count, std::memory_order_relaxed); }
void use_device_limits() {
    g_storageRangeCap.store(0, std::memory_order_relaxed);
    g_bufferBytesCap.store(0, std::memory_order_relaxed);
    g_bindlessCap.store(0, std::memory_order_relaxed);
}

}  // namespace device_limits_testing
