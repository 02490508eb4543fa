// The feature chain handed to vkCreateDevice.
#include "vk_device_features.h"

namespace vk_backend {

namespace {

// Appends structures to a pNext chain in order.
class ChainBuilder {
public:
    explicit ChainBuilder(void** head) : mTail(head) { *mTail = nullptr; }
    template <class T>
    void add(T& s) {
        s.pNext = nullptr;
        *mTail = &s;
        mTail = &s.pNext;
    }

private:
    void** mTail;
};

}  // namespace

void query_supported_features(VkPhysicalDevice physical, const FeatureScope& scope, FeatureChain& supported) {
    VkPhysicalDeviceFeatures2 features2 =
        vk_init<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    ChainBuilder chain(&features2.pNext);
    if (scope.vulkan12) chain.add(supported.vulkan12);
    if (scope.vulkan13) chain.add(supported.vulkan13);
    if (scope.dynamicState) {
        chain.add(supported.dynamicState);
        chain.add(supported.dynamicState3);
    }
    if (scope.storage16) chain.add(supported.storage16);
    if (scope.rayTracing) {
        chain.add(supported.derivatives);
        chain.add(supported.accelerationStructure);
        chain.add(supported.rayQuery);
        chain.add(supported.rayTracingPipeline);
    }
    if (scope.customBorderColor) chain.add(supported.customBorderColor);
    vkGetPhysicalDeviceFeatures2(physical, &features2);
}

void* build_feature_chain(const FeatureScope& scope, const FeatureChain& supported, FeatureChain& enabled) {
    void* head = nullptr;
    ChainBuilder chain(&head);
    if (scope.vulkan12) {
        const VkPhysicalDeviceVulkan12Features& s = supported.vulkan12;
        VkPhysicalDeviceVulkan12Features& e = enabled.vulkan12;
        e.shaderFloat16 = s.shaderFloat16;
        e.shaderInt8 = s.shaderInt8;
        e.descriptorIndexing = s.descriptorIndexing;
        e.shaderSampledImageArrayNonUniformIndexing = s.shaderSampledImageArrayNonUniformIndexing;
        e.descriptorBindingPartiallyBound = s.descriptorBindingPartiallyBound;
        e.descriptorBindingVariableDescriptorCount = s.descriptorBindingVariableDescriptorCount;
        e.runtimeDescriptorArray = s.runtimeDescriptorArray;
        e.scalarBlockLayout = s.scalarBlockLayout;
        e.separateDepthStencilLayouts = s.separateDepthStencilLayouts;
        e.bufferDeviceAddress = s.bufferDeviceAddress;
        e.vulkanMemoryModel = s.vulkanMemoryModel;
        e.vulkanMemoryModelDeviceScope = s.vulkanMemoryModelDeviceScope;
        e.samplerMirrorClampToEdge = s.samplerMirrorClampToEdge;
        chain.add(e);
    }
    if (scope.vulkan13) {
        enabled.vulkan13.shaderDemoteToHelperInvocation = supported.vulkan13.shaderDemoteToHelperInvocation;
        enabled.vulkan13.synchronization2 = supported.vulkan13.synchronization2;
        enabled.vulkan13.dynamicRendering = supported.vulkan13.dynamicRendering;
        // glslc's Vulkan 1.3 target declares work-group sizes with LocalSizeId,
        // which needs maintenance4.
        enabled.vulkan13.maintenance4 = supported.vulkan13.maintenance4;
        chain.add(enabled.vulkan13);
    }
    if (scope.dynamicState) {
        enabled.dynamicState.extendedDynamicState = supported.dynamicState.extendedDynamicState;
        chain.add(enabled.dynamicState);
        enabled.dynamicState3.extendedDynamicState3PolygonMode =
            supported.dynamicState3.extendedDynamicState3PolygonMode;
        enabled.dynamicState3.extendedDynamicState3RasterizationSamples =
            supported.dynamicState3.extendedDynamicState3RasterizationSamples;
        chain.add(enabled.dynamicState3);
    }
    if (scope.storage16) {
        enabled.storage16.storageBuffer16BitAccess = supported.storage16.storageBuffer16BitAccess;
        enabled.storage16.uniformAndStorageBuffer16BitAccess = supported.storage16.uniformAndStorageBuffer16BitAccess;
        chain.add(enabled.storage16);
    }
    // The optional ray-tracing group: each structure only with its extension
    // enabled and its feature reported.
    if (scope.rayTracing && supported.derivatives.computeDerivativeGroupQuads) {
        enabled.derivatives.computeDerivativeGroupQuads = VK_TRUE;
        chain.add(enabled.derivatives);
    }
    if (scope.rayTracing && supported.accelerationStructure.accelerationStructure) {
        enabled.accelerationStructure.accelerationStructure = VK_TRUE;
        chain.add(enabled.accelerationStructure);
    }
    if (scope.rayTracing && supported.rayQuery.rayQuery) {
        enabled.rayQuery.rayQuery = VK_TRUE;
        chain.add(enabled.rayQuery);
    }
    if (scope.rayTracing && supported.rayTracingPipeline.rayTracingPipeline) {
        enabled.rayTracingPipeline.rayTracingPipeline = VK_TRUE;
        chain.add(enabled.rayTracingPipeline);
    }
    // Custom border colours are used only as the samplers make them: without the
    // format of the images they are sampled with.
    if (scope.customBorderColor && supported.customBorderColor.customBorderColors &&
        supported.customBorderColor.customBorderColorWithoutFormat) {
        enabled.customBorderColor.customBorderColors = VK_TRUE;
        enabled.customBorderColor.customBorderColorWithoutFormat = VK_TRUE;
        chain.add(enabled.customBorderColor);
    }
    return head;
}

}  // namespace vk_backend
