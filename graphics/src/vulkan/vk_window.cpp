// The native window of a device.
#include "vk_window.h"

#include "vk_device.h"

namespace vk_backend {

Window* create_window(Device* device, i32 width, i32 height, const char* title) {
    if (!device || !device->mWindowSystemAvailable) return nullptr;
    KIV_LOG_ERROR(kVulkanApiTag, "Vulkan API: create_window is not available in this build.");
    return nullptr;
}

}  // namespace vk_backend
