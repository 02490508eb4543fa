#pragma once
// The feature chain handed to vkCreateDevice.
//
// A structure is chained only when the device's API version or an enabled
// extension group provides it, and each feature is switched on only when the
// device reports it; the optional ray-tracing group's structures (compute-shader
// derivatives, acceleration structures, ray queries, ray-tracing pipelines) are
// left out entirely when the group is not enabled or the feature is not reported.
// Samplers use two optional features where the device has them: mirror-once
// addressing (samplerMirrorClampToEdge, Vulkan 1.2) and custom border colours
// given without the image format (VK_EXT_custom_border_color).
#include "vk_common.h"

namespace vk_backend {

struct FeatureChain {
    VkPhysicalDeviceVulkan12Features vulkan12 =
        vk_init<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    VkPhysicalDeviceVulkan13Features vulkan13 =
        vk_init<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    VkPhysicalDeviceExtendedDynamicStateFeaturesEXT dynamicState =
        vk_init<VkPhysicalDeviceExtendedDynamicStateFeaturesEXT>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT);
    VkPhysicalDeviceExtendedDynamicState3FeaturesEXT dynamicState3 =
        vk_init<VkPhysicalDeviceExtendedDynamicState3FeaturesEXT>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT);
    VkPhysicalDevice16BitStorageFeatures storage16 =
        vk_init<VkPhysicalDevice16BitStorageFeatures>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES);
    VkComputeShaderDerivativesFeatures derivatives =
        vk_init<VkComputeShaderDerivativesFeatures>(KIV_VK_STRUCTURE_TYPE_COMPUTE_SHADER_DERIVATIVES_FEATURES);
    VkPhysicalDeviceAccelerationStructureFeaturesKHR accelerationStructure =
        vk_init<VkPhysicalDeviceAccelerationStructureFeaturesKHR>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR);
    VkPhysicalDeviceRayQueryFeaturesKHR rayQuery =
        vk_init<VkPhysicalDeviceRayQueryFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR);
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR rayTracingPipeline =
        vk_init<VkPhysicalDeviceRayTracingPipelineFeaturesKHR>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR);
    VkPhysicalDeviceCustomBorderColorFeaturesEXT customBorderColor =
        vk_init<VkPhysicalDeviceCustomBorderColorFeaturesEXT>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT);
};

// Which structures the device can take.
struct FeatureScope {
    bool vulkan12 = false;      // device API version 1.2 or later
    bool vulkan13 = false;      // 1.3 or later
    bool storage16 = false;     // 1.1 or later
    bool dynamicState = false;  // the required group is enabled
    bool rayTracing = false;    // the ray-tracing group is enabled
    bool customBorderColor = false;  // the custom-border-colour extension is enabled
};

// Reads what the device supports for every structure in scope.
void query_supported_features(VkPhysicalDevice physical, const FeatureScope& scope, FeatureChain& supported);

// Fills `enabled` from `supported` and links the structures to chain; returns the
// head of the chain (null when nothing is chained).
void* build_feature_chain(const FeatureScope& scope, const FeatureChain& supported, FeatureChain& enabled);

}  // namespace vk_backend
