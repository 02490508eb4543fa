// Vulkan instance and device: creation, extension groups, feature chain, queues,
// device-extension entry points and the leak report at destruction.
#include "vk_device.h"

#include <GLFW/glfw3.h>

#include <cstdlib>
#include <cstring>

#include "core/linear_allocator.h"
#include "core/memory_globals.h"
#include "core/scratch_scope.h"
#include "graphics/device_identity.h"
#include "graphics/gpu_capture.h"
#include "graphics/graphics_api.h"
#include "vk_conversions.h"
#include "vk_debug_messenger.h"
#include "vk_device_features.h"
#include "vk_host_allocation.h"
#include "vk_process_heap.h"

namespace vk_backend {

namespace {

// Set by request_validation_layer and read by create_instance, check_device_extensions and
// create_device_on, so it must be set before create_device for the layer, the messenger and the
// DebugUtils bit to take effect.
std::atomic<bool> gValidationRequested{false};

// Passed by address as a one-element layer array when validation is requested.
constexpr const char* kValidationLayerName = "VK_LAYER_KHRONOS_validation";

// Extension groups, tested against the physical device's extensions in this order.
// A group is enabled only when all its names are offered.
constexpr const char* kRequiredExtensions[] = {
    VK_KHR_SWAPCHAIN_EXTENSION_NAME,
    VK_KHR_SYNCHRONIZATION_2_EXTENSION_NAME,
    VK_EXT_EXTENDED_DYNAMIC_STATE_EXTENSION_NAME,
    VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME,
};
// All six names must be offered, the deferred-operations and descriptor-indexing ones included;
// with any one missing, none is enabled and RayTracing stays off.
constexpr const char* kRayTracingExtensions[] = {
    VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME,     VK_KHR_RAY_QUERY_EXTENSION_NAME,
    VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME,       VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME,
    KIV_VK_KHR_COMPUTE_SHADER_DERIVATIVES_NAME,       VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME,
};
// Memory shared with other APIs travels as opaque file descriptors. Semaphores are
// never shared, so the group asks only for the platform-neutral semaphore extension.
constexpr const char* kExternalMemoryExtensions[] = {
    VK_KHR_EXTERNAL_MEMORY_EXTENSION_NAME,
    VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME,
    VK_KHR_EXTERNAL_SEMAPHORE_EXTENSION_NAME,
};
// When offered, sets mAddressBindingReport, which makes the device-level messenger also ask for
// DEVICE_ADDRESS_BINDING messages.
constexpr const char* kAddressBindingReportExtensions[] = {
    VK_EXT_DEVICE_ADDRESS_BINDING_REPORT_EXTENSION_NAME,
};
// When offered, sets mCustomBorderColors provisionally; create_device_on narrows it to what the
// feature query enables.
constexpr const char* kCustomBorderColorExtensions[] = {
    VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME,
};
// Enabling this group sets VideoEncode, which is cleared again when no family encodes H.264 or
// probe_video_encode finds the encoder unusable.
constexpr const char* kVideoExtensions[] = {
    VK_KHR_VIDEO_QUEUE_EXTENSION_NAME,
    VK_KHR_VIDEO_ENCODE_QUEUE_EXTENSION_NAME,
    VK_KHR_VIDEO_ENCODE_H264_EXTENSION_NAME,
};

// Array length as a compile-time u32, so each group's count follows its array.
template <class T, u32 N>
constexpr u32 count_of(const T (&)[N]) {
    // N is deduced from the array type, so adding a name to a group needs no other change.
    return N;
}

// Allocation callbacks for the device and its objects; the instance and the messenger are created
// and destroyed with nullptr instead, and each object must be destroyed with the same choice it
// was created with.
const VkAllocationCallbacks* callbacks() { return host_allocation_callbacks(); }

// ---------------------------------------------------------------------------
// Instance

bool extension_listed(const VkExtensionProperties* list, u32 count, const char* name) {
    // Exact, case-sensitive match by linear scan.
    for (u32 i = 0; i < count; ++i)
        if (std::strcmp(list[i].extensionName, name) == 0) return true;
    return false;
}

// Keeps the surface extension from being added twice when GLFW already asked for it.
bool name_listed(const Vector<const char*>& names, const char* name) {
    for (const char* n : names)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

// Two-call enumeration into scratch memory that the caller releases; a failing first call or an
// empty list gives false.
bool instance_extension_available(Allocator* scratch, const char* name) {
    u32 count = 0;
    // A zero count gives false without allocating.
    if (vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) != VK_SUCCESS || count == 0) return false;
    Vector<VkExtensionProperties> list(scratch);
    if (!list.resize(count)) return false;
    // Only negative results fail; VK_INCOMPLETE still leaves `count` at the number of entries
    // written.
    if (vkEnumerateInstanceExtensionProperties(nullptr, &count, list.data()) < 0) return false;
    return extension_listed(list.data(), count, name);
}

// Starts the window system. GLFW 3.4 (Debian 13's) is built for both X11 and
// Wayland and follows a Wayland session where 3.3 (Debian 12's) only had X11;
// Wayland has neither window positions nor cursor warping, which the window's
// screen coordinates rest on. A display named in DISPLAY (X11, or XWayland in a
// Wayland session) is taken first; failing that, GLFW picks.
bool init_window_system() {
#ifdef GLFW_PLATFORM_X11
    // X11 is tried only when DISPLAY is set and GLFW was built with it; the hint must be set
    // before glfwInit to count.
    if (std::getenv("DISPLAY") && glfwPlatformSupported(GLFW_PLATFORM_X11) == GLFW_TRUE) {
        glfwInitHint(GLFW_PLATFORM, GLFW_PLATFORM_X11);
        if (glfwInit() == GLFW_TRUE) return true;
    }
    // After a failed X11 attempt the hint is reset, so the second glfwInit lets GLFW choose the
    // platform.
    glfwInitHint(GLFW_PLATFORM, GLFW_ANY_PLATFORM);
#endif
    // Without platform hints in the GLFW headers, this plain call is the only attempt.
    return glfwInit() == GLFW_TRUE;
}

bool create_instance(Device* device, VkDebugUtilsMessengerCreateInfoEXT* messengerInfo) {
    // Everything allocated from the scratch allocator after `mark` (the extension list and the
    // surface probe) is released once vkCreateInstance returns.
    LinearAllocator* scratch = memory_globals::thread_linear_allocator();
    const u32 mark = scratch->offset();

    // A failed window-system start only turns windows off: the instance is still created, without
    // GLFW's extensions, and the device can run headless. A start without Vulkan support logs and
    // goes on.
    if (!init_window_system()) {
        device->mWindowSystemAvailable = false;
    } else if (glfwVulkanSupported() != GLFW_TRUE) {
        report_assertion("Vulkan API: GLFW does not support Vulkan.");
    }

    VkApplicationInfo app = vk_init<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "None";
    app.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    app.pEngineName = "Kiv Renderer";
    app.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    // The requested API version comes from KIV_VK_API_VERSION; the device's own version is checked
    // later, when the feature scope is built.
    app.apiVersion = KIV_VK_API_VERSION;

    Vector<const char*> extensions(scratch);
    // GLFW owns the returned name strings; only the pointers are copied into the list.
    if (device->mWindowSystemAvailable) {
        u32 count = 0;
        const char** names = glfwGetRequiredInstanceExtensions(&count);
        for (u32 i = 0; names && i < count; ++i) extensions.push_back(names[i]);
    }
    // The required swap-chain device extension depends on the surface extension;
    // without a window system it is added here so that the device stays valid.
    if (!name_listed(extensions, VK_KHR_SURFACE_EXTENSION_NAME) &&
        instance_extension_available(scratch, VK_KHR_SURFACE_EXTENSION_NAME))
        extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
    // Debug utils is requested on every instance, with or without validation.
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);

    // Read once, so layer and pNext agree for this instance.
    const bool validation = gValidationRequested.load();
    VkInstanceCreateInfo info = vk_init<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = extensions.size();
    info.ppEnabledExtensionNames = extensions.data();
    info.enabledLayerCount = validation ? 1u : 0u;
    info.ppEnabledLayerNames = validation ? &kValidationLayerName : nullptr;
    // With validation, the messages of instance creation and destruction reach the
    // same callback as every later one.
    if (validation) info.pNext = messengerInfo;

    // The instance uses no allocation callbacks, matching the nullptr of vkDestroyInstance in
    // release_device.
    const VkResult result = vkCreateInstance(&info, nullptr, &device->mInstance);
    // The names must stay alive until vkCreateInstance returns, hence the release only here; it is
    // skipped while the scratch allocator is locked.
    if (!scratch->locked()) scratch->reset(mark);
    // The handle is cleared on failure so that release_device does not destroy it.
    if (!vk_check(result, "Vulkan API: Failed to create instance.")) {
        device->mInstance = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Physical device

u32 enumerate_physical_devices(VkInstance instance, Vector<VkPhysicalDevice>& out) {
    // Two-call enumeration; a failing first call logs, then falls through to the zero-count check.
    u32 count = 0;
    if (vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS)
        report_assertion("Vulkan API: Failed to enumerate physical devices.");
    if (count == 0) {
        report_assertion("Vulkan API: No vulkan compatible devices found");
        return 0;
    }
    // An allocation failure gives 0 without a message.
    if (!out.resize(count)) return 0;
    // Negative results fail; VK_INCOMPLETE is accepted and the list shrinks to the `count`
    // actually written.
    if (vkEnumeratePhysicalDevices(instance, &count, out.data()) < 0) {
        report_assertion("Vulkan API: Failed to enumerate physical devices.");
        return 0;
    }
    out.resize(count);
    return count;
}

// With a UUID, the device of that UUID among the first kMaxPhysicalDevices (the
// ones physical_device_identities lists); otherwise by the selection.
VkPhysicalDevice choose_physical_device(VkInstance instance, EDeviceSelection kind, u32 value, const u8* uuid) {
    // The device list lives in scratch memory released when the scope ends; only the returned
    // handle leaves this function.
    ScratchScope scope;
    Allocator* scratch = scope.allocator();
    Vector<VkPhysicalDevice> devices(scratch);
    const u32 count = enumerate_physical_devices(instance, devices);

    // A UUID overrides `kind` and `value`; no device with that UUID gives VK_NULL_HANDLE rather
    // than another device.
    if (uuid) {
        for (u32 i = 0; i < count && i < kMaxPhysicalDevices; ++i) {
            u8 id[VK_UUID_SIZE];
            if (physical_device_uuid(devices[i], id) && std::memcmp(id, uuid, VK_UUID_SIZE) == 0) return devices[i];
        }
        return VK_NULL_HANDLE;
    }
    switch (kind) {
    case EDeviceSelection::Best: {
        // One summary per device: its type, heap count and the full heap array, for
        // pick_best_physical_device.
        Vector<PhysicalDeviceSummary> summaries(scratch);
        if (!summaries.resize(count)) return VK_NULL_HANDLE;
        for (u32 i = 0; i < count; ++i) {
            VkPhysicalDeviceProperties properties;
            VkPhysicalDeviceMemoryProperties memory;
            vkGetPhysicalDeviceProperties(devices[i], &properties);
            vkGetPhysicalDeviceMemoryProperties(devices[i], &memory);
            summaries[i].type = properties.deviceType;
            summaries[i].heapCount = memory.memoryHeapCount;
            std::memcpy(summaries[i].heaps, memory.memoryHeaps, sizeof(memory.memoryHeaps));
        }
        // -1 when no device has a device-local heap of nonzero size.
        const i32 best = pick_best_physical_device(summaries.data(), count);
        return best >= 0 ? devices[u32(best)] : VK_NULL_HANDLE;
    }
    case EDeviceSelection::ByVendor: {
        // The EGPUVendor number becomes a PCI id; the first device in enumeration order with that
        // id is taken.
        const u32 vendorId = vendor_to_id(value);
        for (u32 i = 0; i < count; ++i) {
            VkPhysicalDeviceProperties properties;
            vkGetPhysicalDeviceProperties(devices[i], &properties);
            if (properties.vendorID == vendorId) return devices[i];
        }
        return VK_NULL_HANDLE;
    }
    case EDeviceSelection::ByIndex:
        // An index past the enumerated devices gives VK_NULL_HANDLE.
        return value < count ? devices[value] : VK_NULL_HANDLE;
    }
    // A selection outside the three cases gives VK_NULL_HANDLE.
    return VK_NULL_HANDLE;
}

// The number of queues used from a family, capped at kMaxQueuesPerFamily: a family of 16 queues
// gives kMaxQueuesPerFamily, one of 1 gives 1. The cap keeps queue counts within the kPriorities
// array of create_device_on.
u32 queues_taken(const VkQueueFamilyProperties& family) {
    return family.queueCount < kMaxQueuesPerFamily ? family.queueCount : kMaxQueuesPerFamily;
}

// The graphics family; the video-encode family is chosen once the device's
// extensions are known (find_video_encode_family).
void find_queue_families(Device* device) {
    u32 count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device->mPhysicalDevice, &count, nullptr);
    // The family list is freed on return; only the index and queue count are kept.
    Vector<VkQueueFamilyProperties> families(gfx::allocator());
    // On allocation failure no family is recorded.
    if (!families.resize(count)) return;
    vkGetPhysicalDeviceQueueFamilyProperties(device->mPhysicalDevice, &count, families.data());
    // Every family with both graphics and compute overwrites the last, so the highest such index
    // wins: with families 0 and 2 qualifying, 2 is taken.
    for (u32 i = 0; i < count; ++i) {
        const VkQueueFlags flags = families[i].queueFlags;
        if ((flags & VK_QUEUE_GRAPHICS_BIT) && (flags & VK_QUEUE_COMPUTE_BIT)) {
            device->mGraphicsFamily = i;
            device->mGraphicsQueueCount = queues_taken(families[i]);
        }
    }
}

// ---------------------------------------------------------------------------
// Extension groups

bool group_offered(const Vector<VkExtensionProperties>& available, const char* const* names, u32 count) {
    // Every name of the group must be offered; an empty list fails any group.
    for (u32 i = 0; i < count; ++i)
        if (!extension_listed(available.data(), available.size(), names[i])) return false;
    return true;
}

// The pointers name the static group arrays, so they outlive the scratch memory of this function.
void append_group(Vector<const char*>& enabled, const char* const* names, u32 count) {
    for (u32 i = 0; i < count; ++i) enabled.push_back(names[i]);
}

// Fills the enabled-extension list and the capability bits.
void check_device_extensions(Device* device, Vector<const char*>& enabled) {
    // The capture-tool test comes first: with a tool in the process the device
    // never gets the external-memory group.
    const bool captureTool = gpu_capture::gpu_capture_tool_present();

    LinearAllocator* scratch = memory_globals::thread_linear_allocator();
    const u32 mark = scratch->offset();
    Vector<VkExtensionProperties> available(scratch);
    u32 count = 0;
    // On any enumeration failure the list is emptied, the required group fails and `enabled` stays
    // empty, which create_device_on reads as no dynamic state.
    if (vkEnumerateDeviceExtensionProperties(device->mPhysicalDevice, nullptr, &count, nullptr) == VK_SUCCESS &&
        available.resize(count) &&
        vkEnumerateDeviceExtensionProperties(device->mPhysicalDevice, nullptr, &count, available.data()) >= 0)
        available.resize(count);
    else
        available.clear();

    // Recorded whether or not the required group is offered; device_get_memory_size reads it.
    device->mMemoryBudget = extension_listed(available.data(), available.size(), VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);

    // Without the required group no optional group is tested either, so only the DebugUtils bit
    // can be set.
    if (!group_offered(available, kRequiredExtensions, count_of(kRequiredExtensions))) {
        report_assertion("Vulkan API: The minimum extensions not supported.");
    } else {
        append_group(enabled, kRequiredExtensions, count_of(kRequiredExtensions));
        if (group_offered(available, kRayTracingExtensions, count_of(kRayTracingExtensions))) {
            append_group(enabled, kRayTracingExtensions, count_of(kRayTracingExtensions));
            device->mCapabilities |= u32(EDeviceFeature::RayTracing);
        }
        if (!captureTool && group_offered(available, kExternalMemoryExtensions, count_of(kExternalMemoryExtensions))) {
            append_group(enabled, kExternalMemoryExtensions, count_of(kExternalMemoryExtensions));
            device->mCapabilities |= u32(EDeviceFeature::ExternalMemory);
        }
        if (group_offered(available, kAddressBindingReportExtensions, count_of(kAddressBindingReportExtensions))) {
            append_group(enabled, kAddressBindingReportExtensions, count_of(kAddressBindingReportExtensions));
            device->mAddressBindingReport = true;
        }
        if (group_offered(available, kCustomBorderColorExtensions, count_of(kCustomBorderColorExtensions))) {
            append_group(enabled, kCustomBorderColorExtensions, count_of(kCustomBorderColorExtensions));
            device->mCustomBorderColors = true;  // until the feature query says otherwise
        }
        if (group_offered(available, kVideoExtensions, count_of(kVideoExtensions))) {
            append_group(enabled, kVideoExtensions, count_of(kVideoExtensions));
            device->mCapabilities |= u32(EDeviceFeature::VideoEncode);
        }
    }
    // The DebugUtils bit follows the validation request alone; load_debug_utils_functions clears
    // it again when the label entry points are missing.
    if (gValidationRequested.load()) device->mCapabilities |= u32(EDeviceFeature::DebugUtils);

    // `enabled` holds only pointers to the static arrays, so releasing the scratch list of offered
    // extensions leaves it intact.
    if (!scratch->locked()) scratch->reset(mark);
}

// ---------------------------------------------------------------------------
// Replacement entry points of missing optional extensions: they do nothing and
// report success, so that callers ask device_has_feature where it matters.

constexpr VkDeviceSize kReplacementBuildSize = 64;
// Returned by noop_get_structure_address in place of a real address.
constexpr VkDeviceAddress kReplacementDeviceAddress = 0xDEADBEEF;

// Reports success without writing the output handle, so the caller's handle keeps whatever it
// held.
VKAPI_ATTR VkResult VKAPI_CALL noop_create_acceleration_structure(VkDevice, const VkAccelerationStructureCreateInfoKHR*,
                                                                  const VkAllocationCallbacks*,
                                                                  VkAccelerationStructureKHR*) {
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL noop_destroy_acceleration_structure(VkDevice, VkAccelerationStructureKHR,
                                                               const VkAllocationCallbacks*) {}
// All three sizes are set to kReplacementBuildSize, so callers that size buffers from them get a
// nonzero size.
VKAPI_ATTR void VKAPI_CALL noop_get_build_sizes(VkDevice, VkAccelerationStructureBuildTypeKHR,
                                                const VkAccelerationStructureBuildGeometryInfoKHR*, const uint32_t*,
                                                VkAccelerationStructureBuildSizesInfoKHR* sizes) {
    // Null output is tolerated.
    if (!sizes) return;
    sizes->accelerationStructureSize = kReplacementBuildSize;
    sizes->updateScratchSize = kReplacementBuildSize;
    sizes->buildScratchSize = kReplacementBuildSize;
}
VKAPI_ATTR VkDeviceAddress VKAPI_CALL noop_get_structure_address(VkDevice,
                                                                 const VkAccelerationStructureDeviceAddressInfoKHR*) {
    return kReplacementDeviceAddress;
}
VKAPI_ATTR void VKAPI_CALL noop_cmd_build_structures(VkCommandBuffer, uint32_t,
                                                     const VkAccelerationStructureBuildGeometryInfoKHR*,
                                                     const VkAccelerationStructureBuildRangeInfoKHR* const*) {}
VKAPI_ATTR VkResult VKAPI_CALL noop_create_rt_pipelines(VkDevice, VkDeferredOperationKHR, VkPipelineCache, uint32_t,
                                                        const VkRayTracingPipelineCreateInfoKHR*,
                                                        const VkAllocationCallbacks*, VkPipeline*) {
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL noop_cmd_trace_rays(VkCommandBuffer, const VkStridedDeviceAddressRegionKHR*,
                                               const VkStridedDeviceAddressRegionKHR*,
                                               const VkStridedDeviceAddressRegionKHR*,
                                               const VkStridedDeviceAddressRegionKHR*, uint32_t, uint32_t, uint32_t) {}
// Reports success but writes nothing into the caller's handle buffer.
VKAPI_ATTR VkResult VKAPI_CALL noop_get_group_handles(VkDevice, VkPipeline, uint32_t, uint32_t, size_t, void*) {
    return VK_SUCCESS;
}

// Success with kInvalidSharedHandle, so the caller holds no descriptor to close.
VKAPI_ATTR VkResult VKAPI_CALL noop_get_memory_fd(VkDevice, const VkMemoryGetFdInfoKHR*, int* fd) {
    if (fd) *fd = kInvalidSharedHandle;
    return VK_SUCCESS;
}

// Success without writing the messenger handle.
VKAPI_ATTR VkResult VKAPI_CALL noop_create_messenger(VkInstance, const VkDebugUtilsMessengerCreateInfoEXT*,
                                                     const VkAllocationCallbacks*, VkDebugUtilsMessengerEXT*) {
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL noop_destroy_messenger(VkInstance, VkDebugUtilsMessengerEXT, const VkAllocationCallbacks*) {}
VKAPI_ATTR void VKAPI_CALL noop_begin_label(VkCommandBuffer, const VkDebugUtilsLabelEXT*) {}
VKAPI_ATTR void VKAPI_CALL noop_end_label(VkCommandBuffer) {}
VKAPI_ATTR VkResult VKAPI_CALL noop_set_object_name(VkDevice, const VkDebugUtilsObjectNameInfoEXT*) {
    return VK_SUCCESS;
}

// ---------------------------------------------------------------------------
// Function loaders

template <class Fn>
void load_device_function(VkDevice device, const char* name, Fn& out) {
    // vkGetDeviceProcAddr gives null for a command of an extension not enabled on the device; the
    // loaders below test that null to install replacements.
    out = reinterpret_cast<Fn>(vkGetDeviceProcAddr(device, name));
}

template <class Fn>
void load_instance_function(VkInstance instance, const char* name, Fn& out) {
    // Instance-level counterpart, for commands that take an instance or physical device.
    out = reinterpret_cast<Fn>(vkGetInstanceProcAddr(instance, name));
}

// Loaded with no replacement: these three depend only on the required group.
void load_extended_dynamic_state_functions(Device* device) {
    ExtendedDynamicStateFunctions& f = device->mDynamicState;
    load_device_function(device->mDevice, "vkCmdSetPrimitiveTopologyEXT", f.setPrimitiveTopology);
    load_device_function(device->mDevice, "vkCmdSetPolygonModeEXT", f.setPolygonMode);
    load_device_function(device->mDevice, "vkCmdSetRasterizationSamplesEXT", f.setRasterizationSamples);
}

void load_ray_tracing_functions(Device* device) {
    RayTracingFunctions& f = device->mRayTracing;
    // Loaded only with the capability bit; otherwise the pointers keep what they held.
    if (device->mCapabilities & u32(EDeviceFeature::RayTracing)) {
        const VkDevice d = device->mDevice;
        load_device_function(d, "vkCreateAccelerationStructureKHR", f.createAccelerationStructure);
        load_device_function(d, "vkDestroyAccelerationStructureKHR", f.destroyAccelerationStructure);
        load_device_function(d, "vkGetAccelerationStructureBuildSizesKHR", f.getAccelerationStructureBuildSizes);
        load_device_function(d, "vkGetAccelerationStructureDeviceAddressKHR", f.getAccelerationStructureDeviceAddress);
        load_device_function(d, "vkCmdBuildAccelerationStructuresKHR", f.cmdBuildAccelerationStructures);
        load_device_function(d, "vkCreateRayTracingPipelinesKHR", f.createRayTracingPipelines);
        load_device_function(d, "vkCmdTraceRaysKHR", f.cmdTraceRays);
        load_device_function(d, "vkGetRayTracingShaderGroupHandlesKHR", f.getRayTracingShaderGroupHandles);

        // The pipeline properties are chained under VkPhysicalDeviceProperties2 so that one query
        // fills both.
        VkPhysicalDeviceRayTracingPipelinePropertiesKHR rt =
            vk_init<VkPhysicalDeviceRayTracingPipelinePropertiesKHR>(
                VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR);
        VkPhysicalDeviceProperties2 properties =
            vk_init<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
        properties.pNext = &rt;
        vkGetPhysicalDeviceProperties2(device->mPhysicalDevice, &properties);
        RayTracingProperties& p = device->mRayTracingProperties;
        p.shaderGroupBaseAlignment = rt.shaderGroupBaseAlignment;
        p.shaderGroupHandleSize = rt.shaderGroupHandleSize;
        p.shaderGroupHandleAlignment = rt.shaderGroupHandleAlignment;
        // An alignment of 0 is treated as 1 to avoid a division by zero. A handle size of 32 with
        // alignment 64 gives (32 + 63) / 64 * 64 = 64; with alignment 32 it stays 32.
        const u32 a = rt.shaderGroupHandleAlignment ? rt.shaderGroupHandleAlignment : 1u;
        p.shaderGroupHandleSizeAligned = (rt.shaderGroupHandleSize + a - 1) / a * a;
    }
    // The create entry point alone decides: when it is null, the bit is cleared, all eight entry
    // points get replacements and the properties are zeroed.
    if (!f.createAccelerationStructure) {
        device->mCapabilities &= ~u32(EDeviceFeature::RayTracing);
        f.createAccelerationStructure = noop_create_acceleration_structure;
        f.destroyAccelerationStructure = noop_destroy_acceleration_structure;
        f.getAccelerationStructureBuildSizes = noop_get_build_sizes;
        f.getAccelerationStructureDeviceAddress = noop_get_structure_address;
        f.cmdBuildAccelerationStructures = noop_cmd_build_structures;
        f.createRayTracingPipelines = noop_create_rt_pipelines;
        f.cmdTraceRays = noop_cmd_trace_rays;
        f.getRayTracingShaderGroupHandles = noop_get_group_handles;
        device->mRayTracingProperties = RayTracingProperties{};
    }
}

void load_external_memory_functions(Device* device) {
    // Loaded only with the capability; a null result clears the bit and installs the replacement,
    // which reports success with no descriptor.
    if (device->mCapabilities & u32(EDeviceFeature::ExternalMemory))
        load_device_function(device->mDevice, "vkGetMemoryFdKHR", device->mGetMemoryHandle);
    if (!device->mGetMemoryHandle) {
        device->mCapabilities &= ~u32(EDeviceFeature::ExternalMemory);
        device->mGetMemoryHandle = noop_get_memory_fd;
    }
}

// Creates the validation messenger on the instance (before the device, so that
// device creation is validated too).
void create_debug_messenger(Device* device, const VkDebugUtilsMessengerCreateInfoEXT& info) {
    // Both entry points are loaded and kept in mDebugUtils; without either one no messenger is
    // created and no message is logged.
    PFN_vkCreateDebugUtilsMessengerEXT create = nullptr;
    load_instance_function(device->mInstance, "vkCreateDebugUtilsMessengerEXT", create);
    load_instance_function(device->mInstance, "vkDestroyDebugUtilsMessengerEXT", device->mDebugUtils.destroyMessenger);
    device->mDebugUtils.createMessenger = create;
    if (!create || !device->mDebugUtils.destroyMessenger) return;
    // No allocation callbacks, matching the nullptr of destroy_debug_messenger; a failure logs and
    // leaves no handle.
    if (create(device->mInstance, &info, nullptr, &device->mDebugMessenger) != VK_SUCCESS) {
        report_assertion("Vulkan API: Failed to create the debug utils messenger.");
        device->mDebugMessenger = VK_NULL_HANDLE;
    }
}

// Clears the handle, so release_device and load_debug_utils_functions can both call it and only
// the first destroys anything.
void destroy_debug_messenger(Device* device) {
    if (device->mDebugMessenger != VK_NULL_HANDLE && device->mDebugUtils.destroyMessenger)
        device->mDebugUtils.destroyMessenger(device->mInstance, device->mDebugMessenger, nullptr);
    device->mDebugMessenger = VK_NULL_HANDLE;
}

void load_debug_utils_functions(Device* device) {
    DebugUtilsFunctions& f = device->mDebugUtils;
    // The create and destroy entry points are loaded again from the instance, over what
    // create_debug_messenger stored.
    if (device->mCapabilities & u32(EDeviceFeature::DebugUtils)) {
        load_instance_function(device->mInstance, "vkCreateDebugUtilsMessengerEXT", f.createMessenger);
        load_instance_function(device->mInstance, "vkDestroyDebugUtilsMessengerEXT", f.destroyMessenger);
        load_device_function(device->mDevice, "vkCmdBeginDebugUtilsLabelEXT", f.cmdBeginLabel);
        load_device_function(device->mDevice, "vkCmdEndDebugUtilsLabelEXT", f.cmdEndLabel);
        load_device_function(device->mDevice, "vkSetDebugUtilsObjectNameEXT", f.setObjectName);
    }
    // The begin-label entry point decides. The messenger is destroyed before destroyMessenger is
    // replaced, since destroy_debug_messenger calls through that pointer and the replacement would
    // do nothing.
    if (!f.cmdBeginLabel) {
        device->mCapabilities &= ~u32(EDeviceFeature::DebugUtils);
        destroy_debug_messenger(device);
        f.createMessenger = noop_create_messenger;
        f.destroyMessenger = noop_destroy_messenger;
        f.cmdBeginLabel = noop_begin_label;
        f.cmdEndLabel = noop_end_label;
        f.setObjectName = noop_set_object_name;
    }
}

// A zero count makes every caller see an empty format list.
VKAPI_ATTR VkResult VKAPI_CALL noop_video_format_properties(VkPhysicalDevice, const VkPhysicalDeviceVideoFormatInfoKHR*,
                                                            uint32_t* count, VkVideoFormatPropertiesKHR*) {
    if (count) *count = 0;
    return VK_SUCCESS;
}
// Leaves the capability structure as the caller filled it.
VKAPI_ATTR VkResult VKAPI_CALL noop_video_capabilities(VkPhysicalDevice, const VkVideoProfileInfoKHR*,
                                                       VkVideoCapabilitiesKHR*) {
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL noop_create_video_session(VkDevice, const VkVideoSessionCreateInfoKHR*,
                                                         const VkAllocationCallbacks*, VkVideoSessionKHR*) {
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL noop_destroy_video_session(VkDevice, VkVideoSessionKHR, const VkAllocationCallbacks*) {}
VKAPI_ATTR VkResult VKAPI_CALL noop_create_session_parameters(VkDevice, const VkVideoSessionParametersCreateInfoKHR*,
                                                              const VkAllocationCallbacks*,
                                                              VkVideoSessionParametersKHR*) {
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL noop_destroy_session_parameters(VkDevice, VkVideoSessionParametersKHR,
                                                           const VkAllocationCallbacks*) {}
VKAPI_ATTR VkResult VKAPI_CALL noop_update_session_parameters(VkDevice, VkVideoSessionParametersKHR,
                                                              const VkVideoSessionParametersUpdateInfoKHR*) {
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL noop_session_memory_requirements(VkDevice, VkVideoSessionKHR, uint32_t* count,
                                                                VkVideoSessionMemoryRequirementsKHR*) {
    // Zero requirements, so no memory is bound.
    if (count) *count = 0;
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL noop_bind_session_memory(VkDevice, VkVideoSessionKHR, uint32_t,
                                                        const VkBindVideoSessionMemoryInfoKHR*) {
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL noop_begin_video_coding(VkCommandBuffer, const VkVideoBeginCodingInfoKHR*) {}
VKAPI_ATTR void VKAPI_CALL noop_control_video_coding(VkCommandBuffer, const VkVideoCodingControlInfoKHR*) {}
VKAPI_ATTR void VKAPI_CALL noop_encode_video(VkCommandBuffer, const VkVideoEncodeInfoKHR*) {}
VKAPI_ATTR void VKAPI_CALL noop_end_video_coding(VkCommandBuffer, const VkVideoEndCodingInfoKHR*) {}
VKAPI_ATTR VkResult VKAPI_CALL noop_encoded_session_parameters(VkDevice,
                                                               const VkVideoEncodeSessionParametersGetInfoKHR*,
                                                               VkVideoEncodeSessionParametersFeedbackInfoKHR*,
                                                               size_t* size, void*) {
    // Zero bytes, so no parameter data is read back.
    if (size) *size = 0;
    return VK_SUCCESS;
}

void init_h264_profile(Device* device) {
    // The chain lives inside the Device: list points at profile, profile at h264, and the format
    // query's pNext points at the list, so the pointers stay valid while the Device stays where it
    // is.
    H264ProfileChain& c = device->mH264Profile;
    c.h264 = vk_init<VkVideoEncodeH264ProfileInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PROFILE_INFO_KHR);
    // Main profile, 4:2:0, 8-bit luma and chroma: the only profile the device is asked about.
    c.h264.stdProfileIdc = STD_VIDEO_H264_PROFILE_IDC_MAIN;
    c.profile = vk_init<VkVideoProfileInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR);
    c.profile.pNext = &c.h264;
    c.profile.videoCodecOperation = VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR;
    c.profile.chromaSubsampling = VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR;
    c.profile.lumaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
    c.profile.chromaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
    c.list = vk_init<VkVideoProfileListInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_PROFILE_LIST_INFO_KHR);
    c.list.profileCount = 1;
    c.list.pProfiles = &c.profile;
}

// The formats the driver offers for the profile's images of this usage, into
// `out` (scratch memory). False when the query fails; a usage the driver does
// not support gives an empty list.
bool query_video_formats(Device* device, VkImageUsageFlags usage, Vector<VkVideoFormatPropertiesKHR>& out) {
    // Calls through mVideo, so the entry point must be loaded; probe_video_encode checks that
    // before calling.
    VideoFunctions& f = device->mVideo;
    VkPhysicalDeviceVideoFormatInfoKHR info =
        vk_init<VkPhysicalDeviceVideoFormatInfoKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VIDEO_FORMAT_INFO_KHR);
    info.pNext = &device->mH264Profile.list;
    info.imageUsage = usage;
    u32 count = 0;
    const VkResult first = f.getPhysicalDeviceVideoFormatProperties(device->mPhysicalDevice, &info, &count, nullptr);
    // An unsupported usage or format is an empty list, not a failure; any other error fails.
    if (first == VK_ERROR_IMAGE_USAGE_NOT_SUPPORTED_KHR || first == VK_ERROR_FORMAT_NOT_SUPPORTED) count = 0;
    else if (first != VK_SUCCESS) return false;
    if (count == 0) {
        out.clear();
        return true;
    }
    // Each entry's sType must be set before the driver writes into it.
    if (!out.resize(count)) return false;
    for (u32 i = 0; i < count; ++i)
        out[i] = vk_init<VkVideoFormatPropertiesKHR>(VK_STRUCTURE_TYPE_VIDEO_FORMAT_PROPERTIES_KHR);
    // Negative results fail; VK_INCOMPLETE is accepted and the list shrinks to the count written.
    if (f.getPhysicalDeviceVideoFormatProperties(device->mPhysicalDevice, &info, &count, out.data()) < 0) return false;
    if (count < out.size()) out.resize(count);
    return true;
}

// Chooses the encoder's images: one kind for input and reconstructed pictures
// where the driver offers both usages together, separate ones otherwise
// (vk_video_formats.h). False when the driver offers no usable choice.
bool query_video_picture_format(Device* device) {
    // The three lists live in scratch memory released at the end; mVideoPictures and
    // mVideoPictureFormat take the results before that.
    LinearAllocator* scratch = memory_globals::thread_linear_allocator();
    const u32 mark = scratch->offset();
    Vector<VkVideoFormatPropertiesKHR> source(scratch), dpb(scratch), both(scratch);
    bool found = true;
    // The input-picture list comes first; an error or an empty list ends the search with a
    // message.
    if (!query_video_formats(device, VK_IMAGE_USAGE_VIDEO_ENCODE_SRC_BIT_KHR, source)) {
        report_assertion("Encoder Extension: Failed to query video format properties.");
        found = false;
    } else if (source.empty()) {
        report_assertion("Video Encoder Extension: No compatible configs.");
        found = false;
    }
    if (found) {
        // A first format other than two-plane 4:2:0 only logs; the search goes on.
        if (source[0].format != VK_FORMAT_G8_B8R8_2PLANE_420_UNORM)
            report_assertion("Vulkan API: Unsupported video encoder format.");
        // The combined usage and the reference-picture usage are both queried; either failing ends
        // the search.
        found = query_video_formats(device,
                                    VK_IMAGE_USAGE_VIDEO_ENCODE_SRC_BIT_KHR | VK_IMAGE_USAGE_VIDEO_ENCODE_DPB_BIT_KHR,
                                    both) &&
                query_video_formats(device, VK_IMAGE_USAGE_VIDEO_ENCODE_DPB_BIT_KHR, dpb);
        if (!found) report_assertion("Encoder Extension: Failed to query video format properties.");
    }
    if (found) {
        // choose_video_picture_formats decides from the three lists, and its `usable` flag is the
        // result.
        device->mVideoPictures = choose_video_picture_formats(both.data(), both.size(), source.data(), source.size(),
                                                              dpb.data(), dpb.size());
        found = device->mVideoPictures.usable;
        if (!found) report_assertion("Video Encoder Extension: No compatible configs.");
        // The input-picture format is stored even when the choice is not usable.
        device->mVideoPictureFormat = device->mVideoPictures.source.format;
    }
    if (!scratch->locked()) scratch->reset(mark);
    return found;
}

void load_video_functions(Device* device) {
    VideoFunctions& f = device->mVideo;
    if (device->mCapabilities & u32(EDeviceFeature::VideoEncode)) {
        const VkInstance i = device->mInstance;
        const VkDevice d = device->mDevice;
        // The two capability queries are instance-level, the others device-level.
        load_instance_function(i, "vkGetPhysicalDeviceVideoFormatPropertiesKHR",
                               f.getPhysicalDeviceVideoFormatProperties);
        load_instance_function(i, "vkGetPhysicalDeviceVideoCapabilitiesKHR", f.getPhysicalDeviceVideoCapabilities);
        load_device_function(d, "vkCreateVideoSessionKHR", f.createVideoSession);
        load_device_function(d, "vkDestroyVideoSessionKHR", f.destroyVideoSession);
        load_device_function(d, "vkCreateVideoSessionParametersKHR", f.createVideoSessionParameters);
        load_device_function(d, "vkDestroyVideoSessionParametersKHR", f.destroyVideoSessionParameters);
        load_device_function(d, "vkUpdateVideoSessionParametersKHR", f.updateVideoSessionParameters);
        load_device_function(d, "vkGetVideoSessionMemoryRequirementsKHR", f.getVideoSessionMemoryRequirements);
        load_device_function(d, "vkBindVideoSessionMemoryKHR", f.bindVideoSessionMemory);
        load_device_function(d, "vkCmdBeginVideoCodingKHR", f.cmdBeginVideoCoding);
        load_device_function(d, "vkCmdControlVideoCodingKHR", f.cmdControlVideoCoding);
        load_device_function(d, "vkCmdEncodeVideoKHR", f.cmdEncodeVideo);
        load_device_function(d, "vkCmdEndVideoCodingKHR", f.cmdEndVideoCoding);
        load_device_function(d, "vkGetEncodedVideoSessionParametersKHR", f.getEncodedVideoSessionParameters);
    }
    // The read of the encode feedback, kept beside the entry points that record it.
    load_device_function(device->mDevice, "vkGetQueryPoolResults", f.getQueryPoolResults);
    // Runs whether or not the group was enabled; it installs the replacements when encoding is not
    // usable.
    probe_video_encode(device);
}

// ---------------------------------------------------------------------------
// Tear-down shared by destroy_device and the failure paths of create_device.

void release_device(Device* device) {
    // Before the tear-down, whose frees then trim the arenas of the device's threads.
    if (device->mKeepsProcessHeap) release_process_heap();
    // Cleared so that the heap is given back only once.
    device->mKeepsProcessHeap = false;
    // Waits for and destroys any queues left; after destroy_device they are already cleared and
    // these loops do nothing.
    for (CommandQueue& q : device->mGraphicsQueues) destroy_command_queue(&q);
    for (CommandQueue& q : device->mVideoQueues) destroy_command_queue(&q);
    device->mGraphicsQueues.clear();
    device->mVideoQueues.clear();

    // GLFW is shut down before the device and instance are destroyed.
    glfwTerminate();
    // Destroyed with the same callbacks it was created with; skipped when creation failed.
    if (device->mDevice != VK_NULL_HANDLE) vkDestroyDevice(device->mDevice, callbacks());
    // The messenger outlives the device so that its destruction is validated too.
    destroy_debug_messenger(device);
    if (device->mInstance != VK_NULL_HANDLE) vkDestroyInstance(device->mInstance, nullptr);
    // The Device is freed with its own allocator; the caller's pointer is invalid afterwards.
    allocator_delete(device->mAllocator, device);
}

}  // namespace

// ---------------------------------------------------------------------------

u32 device_type_score(VkPhysicalDeviceType type) {
    // Ranking used by pick_best_physical_device: discrete 4, virtual 3, integrated 2, CPU 1,
    // anything else 0.
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 3;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
    default: return 0;
    }
}

// Scans every device-local heap of every device. A heap is considered only when its device's type
// scores at least as high as the type chosen so far, and it wins when it is larger than the
// largest heap chosen so far. With a discrete device of 4 GiB listed before an integrated one of 8
// GiB, the integrated one is skipped for its lower score and the discrete one is returned.
i32 pick_best_physical_device(const PhysicalDeviceSummary* devices, u32 count) {
    VkPhysicalDeviceType bestType = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    VkDeviceSize bestSize = 0;
    i32 chosen = -1;
    for (u32 i = 0; i < count; ++i) {
        const PhysicalDeviceSummary& d = devices[i];
        // The count is clamped to the heap array's size.
        const u32 heaps = d.heapCount < VK_MAX_MEMORY_HEAPS ? d.heapCount : VK_MAX_MEMORY_HEAPS;
        for (u32 h = 0; h < heaps; ++h) {
            if (device_type_score(d.type) < device_type_score(bestType)) continue;
            if ((d.heaps[h].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) && d.heaps[h].size > bestSize) {
                chosen = i32(i);
                bestType = d.type;
                bestSize = d.heaps[h].size;
            }
        }
    }
    return chosen;
}

void find_video_encode_family(Device* device, PFN_vkGetPhysicalDeviceQueueFamilyProperties2 query) {
    // The family is set to all ones and the count to zero first, so every early return leaves no
    // video family.
    device->mVideoFamily = 0xFFFFFFFFu;
    device->mVideoQueueCount = 0;
    u32 count = 0;
    // The query is passed in so that the caller provides the entry point.
    query(device->mPhysicalDevice, &count, nullptr);
    Vector<VkQueueFamilyProperties2> families(gfx::allocator());
    Vector<VkQueueFamilyVideoPropertiesKHR> video(gfx::allocator());
    // No families or a failed allocation returns with no video family.
    if (count == 0 || !families.resize(count) || !video.resize(count)) return;
    for (u32 i = 0; i < count; ++i) {
        // Each family chains its own video-properties entry, so the codec operations can be read
        // per family; both lists are freed on return.
        video[i] = vk_init<VkQueueFamilyVideoPropertiesKHR>(VK_STRUCTURE_TYPE_QUEUE_FAMILY_VIDEO_PROPERTIES_KHR);
        families[i] = vk_init<VkQueueFamilyProperties2>(VK_STRUCTURE_TYPE_QUEUE_FAMILY_PROPERTIES_2);
        families[i].pNext = &video[i];
    }
    query(device->mPhysicalDevice, &count, families.data());
    // The loop is bounded by the list size too; of all the families that encode H.264, the highest
    // index wins.
    for (u32 i = 0; i < count && i < families.size(); ++i) {
        // A family that encodes video may encode other codecs only.
        if (!(families[i].queueFamilyProperties.queueFlags & VK_QUEUE_VIDEO_ENCODE_BIT_KHR) ||
            !(video[i].videoCodecOperations & VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR))
            continue;
        device->mVideoFamily = i;
        device->mVideoQueueCount = queues_taken(families[i].queueFamilyProperties);
    }
}

void probe_video_encode(Device* device) {
    VideoFunctions& f = device->mVideo;
    // The profile is filled with or without video support.
    init_h264_profile(device);
    // The capability and format queries run only with the entry points loaded.
    bool usable = f.createVideoSession && f.getPhysicalDeviceVideoCapabilities &&
                  f.getPhysicalDeviceVideoFormatProperties;
    // With the entry points loaded, the capabilities are queried through the chain video → encode
    // → H.264.
    if (usable) {
        VkVideoEncodeH264CapabilitiesKHR h264 =
            vk_init<VkVideoEncodeH264CapabilitiesKHR>(VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_CAPABILITIES_KHR);
        VkVideoEncodeCapabilitiesKHR encode =
            vk_init<VkVideoEncodeCapabilitiesKHR>(VK_STRUCTURE_TYPE_VIDEO_ENCODE_CAPABILITIES_KHR);
        encode.pNext = &h264;
        VkVideoCapabilitiesKHR capabilities = vk_init<VkVideoCapabilitiesKHR>(VK_STRUCTURE_TYPE_VIDEO_CAPABILITIES_KHR);
        capabilities.pNext = &encode;
        // Without the capabilities nothing of the encoder can be sized or
        // checked: encoding is off, and this line is the one that says so.
        usable = vk_check(f.getPhysicalDeviceVideoCapabilities(device->mPhysicalDevice, &device->mH264Profile.profile,
                                                               &capabilities),
                          "Video Encoder Extension: Failed to query capabilities.");
        if (usable) {
            device->mVideoHeaderVersion = capabilities.stdHeaderVersion;
            device->mVideoMaxExtent[0] = capabilities.maxCodedExtent.width;
            device->mVideoMaxExtent[1] = capabilities.maxCodedExtent.height;
            VideoEncodeLimits& limits = device->mVideoLimits;
            limits.flags = capabilities.flags;
            // An alignment of 0 is stored as 1, so later rounding to it never divides by zero.
            limits.bitstreamSizeAlignment =
                capabilities.minBitstreamBufferSizeAlignment > 0 ? capabilities.minBitstreamBufferSizeAlignment : 1;
            limits.minExtent[0] = capabilities.minCodedExtent.width;
            limits.minExtent[1] = capabilities.minCodedExtent.height;
            limits.maxDpbSlots = capabilities.maxDpbSlots;
            limits.maxActiveReferencePictures = capabilities.maxActiveReferencePictures;
            limits.rateControlModes = encode.rateControlModes;
            limits.maxBitrate = encode.maxBitrate;
            limits.feedbackFlags = encode.supportedEncodeFeedbackFlags;
            limits.maxLevel = h264.maxLevelIdc;
            limits.requiresGopRemainingFrames = h264.requiresGopRemainingFrames == VK_TRUE;
            limits.prefersGopRemainingFrames = h264.prefersGopRemainingFrames == VK_TRUE;
            // Without a picture format the encoder cannot be used.
            usable = query_video_picture_format(device);
        }
    }
    // Clears the capability bit and every limit, and installs the replacements for all entry
    // points except getQueryPoolResults.
    if (!usable) {
        device->mCapabilities &= ~u32(EDeviceFeature::VideoEncode);
        device->mVideoHeaderVersion = VkExtensionProperties{};
        device->mVideoMaxExtent[0] = 0;
        device->mVideoMaxExtent[1] = 0;
        device->mVideoLimits = VideoEncodeLimits{};
        device->mVideoPictures = VideoPictureFormats{};
        f.getPhysicalDeviceVideoFormatProperties = noop_video_format_properties;
        f.getPhysicalDeviceVideoCapabilities = noop_video_capabilities;
        f.createVideoSession = noop_create_video_session;
        f.destroyVideoSession = noop_destroy_video_session;
        f.createVideoSessionParameters = noop_create_session_parameters;
        f.destroyVideoSessionParameters = noop_destroy_session_parameters;
        f.updateVideoSessionParameters = noop_update_session_parameters;
        f.getVideoSessionMemoryRequirements = noop_session_memory_requirements;
        f.bindVideoSessionMemory = noop_bind_session_memory;
        f.cmdBeginVideoCoding = noop_begin_video_coding;
        f.cmdControlVideoCoding = noop_control_video_coding;
        f.cmdEncodeVideo = noop_encode_video;
        f.cmdEndVideoCoding = noop_end_video_coding;
        f.getEncodedVideoSessionParameters = noop_encoded_session_parameters;
    }
}

// Must be called before create_device to affect it.
void request_validation_layer() { gValidationRequested.store(true); }

bool validation_layer_requested() { return gValidationRequested.load(); }

bool physical_device_uuid(VkPhysicalDevice physicalDevice, u8 out[16]) {
    // The ID properties are chained under VkPhysicalDeviceProperties2.
    VkPhysicalDeviceIDProperties id = vk_init<VkPhysicalDeviceIDProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES);
    VkPhysicalDeviceProperties2 properties = vk_init<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    properties.pNext = &id;
    vkGetPhysicalDeviceProperties2(physicalDevice, &properties);
    static const u8 kNone[VK_UUID_SIZE] = {};
    // A UUID of all zero bytes counts as none: false, and `out` is left untouched.
    if (std::memcmp(id.deviceUUID, kNone, VK_UUID_SIZE) == 0) return false;
    std::memcpy(out, id.deviceUUID, VK_UUID_SIZE);
    return true;
}

// Selection without a UUID.
Device* create_device(EDeviceSelection kind, u32 value) { return create_device_on(kind, value, nullptr); }

Device* create_device_with_uuid(const u8 uuid[16]) {
    // A null UUID returns nullptr without creating anything; with a UUID, the selection is
    // ignored.
    return uuid ? create_device_on(EDeviceSelection::Best, 0, uuid) : nullptr;
}

Device* create_device_on(EDeviceSelection kind, u32 value, const u8* uuid) {
    Allocator* allocator = gfx::allocator();
    // The Device keeps the allocator it was made with; release_device frees it through that.
    Device* device = allocator ? allocator_new<Device>(allocator, allocator) : nullptr;
    if (!device) return nullptr;

    // This messenger info goes into the instance's pNext and covers the messages of instance
    // creation and destruction; it never asks for address bindings.
    VkDebugUtilsMessengerCreateInfoEXT messengerInfo = debug_messenger_create_info(false);
    if (!create_instance(device, &messengerInfo)) {
        // Nothing can be created without an instance.
        release_device(device);
        return nullptr;
    }

    // No device found, or none of the UUID, frees everything and returns nullptr.
    device->mPhysicalDevice = choose_physical_device(device->mInstance, kind, value, uuid);
    if (device->mPhysicalDevice == VK_NULL_HANDLE) {
        release_device(device);
        return nullptr;
    }

    find_queue_families(device);

    VkPhysicalDeviceFeatures coreFeatures;
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceFeatures(device->mPhysicalDevice, &coreFeatures);
    vkGetPhysicalDeviceProperties(device->mPhysicalDevice, &properties);
    // The PCI vendor id is turned into an EGPUVendor number.
    device->mVendor = EGPUVendor(vendor_from_id(properties.vendorID));
    device->mName.assign(properties.deviceName);
    // Only a CPU device keeps the process heap; release_device gives it back.
    if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) device->mKeepsProcessHeap = keep_process_heap();

    Vector<const char*> extensions(allocator);
    check_device_extensions(device, extensions);
    // Video queues only from a family that encodes H.264; without one, encoding is off.
    if (device->mCapabilities & u32(EDeviceFeature::VideoEncode)) {
        find_video_encode_family(device, vkGetPhysicalDeviceQueueFamilyProperties2);
        if (device->mVideoQueueCount == 0) device->mCapabilities &= ~u32(EDeviceFeature::VideoEncode);
    }

    // Validation messages from here on, device creation included.
    if (gValidationRequested.load())
        create_debug_messenger(device, debug_messenger_create_info(device->mAddressBindingReport));

    // Queue 0 and 1 of a family get priority 1.0, queue 2 gets 0.5 and queue 3 gets 0.0;
    // queues_taken keeps each count within this array.
    static const float kPriorities[kMaxQueuesPerFamily] = {1.0f, 1.0f, 0.5f, 0.0f};
    VkDeviceQueueCreateInfo queues[2] = {vk_init<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO),
                                         vk_init<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO)};
    u32 queueInfoCount = 0;
    // Without a graphics family no graphics queue is requested.
    if (device->mGraphicsQueueCount > 0) {
        queues[queueInfoCount].queueFamilyIndex = device->mGraphicsFamily;
        queues[queueInfoCount].queueCount = device->mGraphicsQueueCount;
        queues[queueInfoCount].pQueuePriorities = kPriorities;
        ++queueInfoCount;
    }
    // A family that encodes video and also draws is requested once, with the graphics queues.
    if (device->mVideoQueueCount > 0 && device->mVideoFamily != device->mGraphicsFamily) {
        queues[queueInfoCount].queueFamilyIndex = device->mVideoFamily;
        queues[queueInfoCount].queueCount = device->mVideoQueueCount;
        queues[queueInfoCount].pQueuePriorities = kPriorities;
        ++queueInfoCount;
    }

    FeatureScope scope;
    // Each scope flag follows the device's reported API version: 1.1 for 16-bit storage, 1.2 and
    // 1.3 for their feature blocks.
    scope.storage16 = properties.apiVersion >= VK_API_VERSION_1_1;
    scope.vulkan12 = properties.apiVersion >= VK_API_VERSION_1_2;
    scope.vulkan13 = properties.apiVersion >= VK_API_VERSION_1_3;
    scope.dynamicState = extensions.size() > 0;  // the required group is enabled
    scope.rayTracing = (device->mCapabilities & u32(EDeviceFeature::RayTracing)) != 0;
    scope.customBorderColor = device->mCustomBorderColors;
    FeatureChain supported;
    FeatureChain enabled;
    // `supported` is what the device reports; build_feature_chain fills `enabled` from it and
    // returns the chain head, which points into `enabled`, so both must live until vkCreateDevice
    // returns.
    query_supported_features(device->mPhysicalDevice, scope, supported);

    VkDeviceCreateInfo info = vk_init<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    info.pNext = build_feature_chain(scope, supported, enabled);
    // Mirror-clamp addressing counts only when the 1.2 block was chained and enabled.
    device->mSamplerMirrorOnce = scope.vulkan12 && enabled.vulkan12.samplerMirrorClampToEdge;
    // Narrows the provisional flag from check_device_extensions to the feature actually enabled.
    device->mCustomBorderColors = scope.customBorderColor && enabled.customBorderColor.customBorderColors;
    info.queueCreateInfoCount = queueInfoCount;
    info.pQueueCreateInfos = queues;
    info.enabledExtensionCount = extensions.size();
    info.ppEnabledExtensionNames = extensions.data();
    // Every core feature the device reports is enabled.
    info.pEnabledFeatures = &coreFeatures;
    const VkResult result = vkCreateDevice(device->mPhysicalDevice, &info, callbacks(), &device->mDevice);
    // Frees the extension list once the device holds the names.
    extensions = Vector<const char*>(allocator);
    // A failed device frees everything and returns nullptr.
    if (!vk_check(result, "Vulkan API: Failed to create the device.")) {
        // Queues and entry points need a device: nothing more can be set up.
        device->mDevice = VK_NULL_HANDLE;
        release_device(device);
        return nullptr;
    }

    // A failed resize leaves that kind of queue with none.
    if (device->mGraphicsQueues.resize(device->mGraphicsQueueCount))
        for (u32 i = 0; i < device->mGraphicsQueueCount; ++i)
            init_command_queue(device, &device->mGraphicsQueues[i], device->mGraphicsFamily, i);
    if (device->mVideoQueues.resize(device->mVideoQueueCount))
        for (u32 i = 0; i < device->mVideoQueueCount; ++i)
            init_command_queue(device, &device->mVideoQueues[i], device->mVideoFamily, i);

    // Nanoseconds per timestamp tick, as Vulkan defines it.
    device->mTimestampPeriod = properties.limits.timestampPeriod;
    device->mArrayDescriptors = array_descriptor_capacity(device->mPhysicalDevice);
    // The border-color sampler limit is read only when the feature is enabled.
    if (device->mCustomBorderColors) {
        VkPhysicalDeviceCustomBorderColorPropertiesEXT border = vk_init<VkPhysicalDeviceCustomBorderColorPropertiesEXT>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_PROPERTIES_EXT);
        VkPhysicalDeviceProperties2 properties2 =
            vk_init<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
        properties2.pNext = &border;
        vkGetPhysicalDeviceProperties2(device->mPhysicalDevice, &properties2);
        device->mMaxCustomBorderColorSamplers = border.maxCustomBorderColorSamplers;
    }

    // All loaders run after the device exists. Debug utils comes before video, so the messenger is
    // settled before probe_video_encode logs anything.
    load_extended_dynamic_state_functions(device);
    load_ray_tracing_functions(device);
    load_external_memory_functions(device);
    load_debug_utils_functions(device);
    load_video_functions(device);
    return device;
}

void destroy_device(Device* device) {
    // A null device is ignored.
    if (!device) return;
    // The counters are read before any tear-down; they count resources the caller has not
    // destroyed.
    const bool leaked = device->mBufferBytes.load() != 0 || device->mTextureBytes.load() != 0 ||
                        device->mTextureCount.load() != 0 || device->mBufferCount.load() != 0 ||
                        device->mComputeShaderCount.load() != 0 || device->mGraphicsPipelineCount.load() != 0 ||
                        device->mRTPipelineCount.load() != 0 || device->mSamplerCount.load() != 0 ||
                        device->mAccelerationStructureCount.load() != 0;
    // Queues first: destroying them waits until each is idle.
    for (CommandQueue& q : device->mGraphicsQueues) destroy_command_queue(&q);
    for (CommandQueue& q : device->mVideoQueues) destroy_command_queue(&q);
    device->mGraphicsQueues.clear();
    device->mVideoQueues.clear();
    // The report only logs; the resources are not freed here.
    if (leaked) report_assertion("Vulkan API: Vulkan Device has still active resources, memory leak detected.");
    release_device(device);
}

EGPUVendor device_get_vendor(Device* device) { return device->mVendor; }

// The string lives as long as the Device.
const char* device_name(Device* device) { return device->mName.c_str(); }

// The VkDevice handle as an untyped pointer.
void* device_native_handle(Device* device) { return device->mDevice; }

u32 device_get_queue_family_index(Device* device, EQueueType type) {
    switch (type) {
    case EQueueType::Graphics: return device->mGraphicsQueueCount;
    case EQueueType::VideoEncode: return device->mVideoQueueCount;
    }
    return 0;
}

// Every requested bit must be set: RayTracing | VideoEncode needs both, and 0 gives true.
bool device_has_feature(Device* device, u32 features) { return (device->mCapabilities & features) == features; }

u64 device_get_memory_size(Device* device) {
    VkPhysicalDeviceMemoryBudgetPropertiesEXT budget =
        vk_init<VkPhysicalDeviceMemoryBudgetPropertiesEXT>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT);
    VkPhysicalDeviceMemoryProperties2 memory =
        vk_init<VkPhysicalDeviceMemoryProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2);
    // The usage figures exist only where the device offers the budget query.
    if (device->mMemoryBudget) memory.pNext = &budget;
    vkGetPhysicalDeviceMemoryProperties2(device->mPhysicalDevice, &memory);
    if (!device->mMemoryBudget) return 0;
    u64 used = 0;
    // Sums the current usage of every device-local heap; host heaps are left out.
    for (u32 i = 0; i < memory.memoryProperties.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i)
        if (memory.memoryProperties.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) used += budget.heapUsage[i];
    return used;
}

// Byte counters kept by the device, not a driver query.
u64 device_get_memory_buffers(Device* device) { return device->mBufferBytes.load(); }

u64 device_get_memory_textures(Device* device) { return device->mTextureBytes.load(); }

void init_command_queue(Device* device, CommandQueue* queue, u32 family, u32 index) {
    // Every queue, video queues included, takes the graphics-queue vector's allocator.
    queue->mAllocator = device->mGraphicsQueues.allocator();
    queue->mDevice = device;
    queue->mFrameIndex = 0;
    vkGetDeviceQueue(device->mDevice, family, index, &queue->mQueue);

    VkFenceCreateInfo fenceInfo = vk_init<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    // The fence is created signaled and then reset, so it starts unsignaled; a creation failure
    // leaves no handle, which destroy_command_queue skips.
    fenceInfo.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    if (vk_check(vkCreateFence(device->mDevice, &fenceInfo, callbacks(), &queue->mFence),
                 "Vulkan API: Failed to create fence."))
        vk_check(vkResetFences(device->mDevice, 1, &queue->mFence), "Vulkan API: Failed to reset fence.");
    else
        queue->mFence = VK_NULL_HANDLE;

    VkSemaphoreCreateInfo semaphoreInfo = vk_init<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    // Two semaphores per frame in flight; each failed one is left as no handle and skipped at
    // destruction.
    for (u32 i = 0; i < kFramesInFlight; ++i) {
        if (!vk_check(vkCreateSemaphore(device->mDevice, &semaphoreInfo, callbacks(), &queue->mImageSemaphores[i]),
                      "Vulkan API: Failed to create an image semaphore."))
            queue->mImageSemaphores[i] = VK_NULL_HANDLE;
        if (!vk_check(vkCreateSemaphore(device->mDevice, &semaphoreInfo, callbacks(), &queue->mRenderSemaphores[i]),
                      "Vulkan API: Failed to create a render semaphore."))
            queue->mRenderSemaphores[i] = VK_NULL_HANDLE;
    }
}

void destroy_command_queue(CommandQueue* queue) {
    Device* device = queue->mDevice;
    // A queue without a device, or whose device has no VkDevice, is left as it is.
    if (!device || device->mDevice == VK_NULL_HANDLE) return;
    // A device out of use runs nothing any more: there is nothing to wait for.
    if (queue->mQueue != VK_NULL_HANDLE && !device->failed()) vkQueueWaitIdle(queue->mQueue);
    if (queue->mFence != VK_NULL_HANDLE) vkDestroyFence(device->mDevice, queue->mFence, callbacks());
    for (u32 i = 0; i < kFramesInFlight; ++i) {
        if (queue->mImageSemaphores[i] != VK_NULL_HANDLE)
            vkDestroySemaphore(device->mDevice, queue->mImageSemaphores[i], callbacks());
        if (queue->mRenderSemaphores[i] != VK_NULL_HANDLE)
            vkDestroySemaphore(device->mDevice, queue->mRenderSemaphores[i], callbacks());
    }
    *queue = CommandQueue{};
}

CommandQueue* queue_request(Device* device, EQueueType type, u32 index) {
    switch (type) {
    case EQueueType::Graphics:
        // An index past the queues gives nullptr; the pointer stays valid until the queue vector
        // is cleared in destroy_device.
        return index < device->mGraphicsQueues.size() ? &device->mGraphicsQueues[index] : nullptr;
    case EQueueType::VideoEncode:
        return index < device->mVideoQueues.size() ? &device->mVideoQueues[index] : nullptr;
    }
    return nullptr;
}

}  // namespace vk_backend
