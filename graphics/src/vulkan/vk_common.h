#pragma once
// Shared by every file of the Vulkan backend: the Vulkan headers, the shims that
// let the backend build with headers of several versions, and the
// failure-reporting helpers.
#include <vulkan/vulkan.h>

#include "core/log.h"
#include "core/types.h"

// API version requested for the instance.
#ifdef VK_API_VERSION_1_4
#define KIV_VK_API_VERSION VK_API_VERSION_1_4
#else
#define KIV_VK_API_VERSION VK_MAKE_API_VERSION(0, 1, 4, 0)
#endif

// Compute-shader derivatives: the KHR extension was promoted from the NV one with
// the same structure and structure-type value; older headers only know the NV name.
#ifdef VK_KHR_compute_shader_derivatives
using VkComputeShaderDerivativesFeatures = VkPhysicalDeviceComputeShaderDerivativesFeaturesKHR;
#define KIV_VK_STRUCTURE_TYPE_COMPUTE_SHADER_DERIVATIVES_FEATURES \
    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_KHR
#else
using VkComputeShaderDerivativesFeatures = VkPhysicalDeviceComputeShaderDerivativesFeaturesNV;
#define KIV_VK_STRUCTURE_TYPE_COMPUTE_SHADER_DERIVATIVES_FEATURES \
    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_NV
#endif
#define KIV_VK_KHR_COMPUTE_SHADER_DERIVATIVES_NAME "VK_KHR_compute_shader_derivatives"

// H.264 encoding through Vulkan Video is built on every build and needs the final
// encode API (headers 1.3.274 and later; older ones only have a provisional
// interface with other structures). scripts/setup.sh provides such headers where
// the system's are older, and CMake puts them first.
#if !defined(VK_KHR_video_encode_queue) || !defined(VK_KHR_video_encode_h264)
#error "The Vulkan headers lack the final video-encode API: run scripts/setup.sh"
#endif

namespace vk_backend {

// A zeroed Vulkan structure with its type set.
template <class T>
constexpr T vk_init(VkStructureType type) {
    T s{};
    s.sType = type;
    return s;
}

// Tag of recoverable conditions and of the overlay's result check.
constexpr const char* kVulkanApiTag = "Vulkan API";
// Tag of warnings about binding names.
constexpr const char* kVulkanApiBindingTag = "VulkanAPI";
// Tag of validation output.
constexpr const char* kDebugLayerTag = "VulkanDebugLayer";

// Logs the assertion line with message as its text when result is not VK_SUCCESS;
// returns whether it succeeded.
inline bool vk_check(VkResult result, const char* message) {
    if (KIV_LIKELY(result == VK_SUCCESS)) return true;
    report_assertion(message);
    return false;
}

}  // namespace vk_backend
