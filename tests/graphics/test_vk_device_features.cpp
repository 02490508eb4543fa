// The feature chain of device creation, and the failure paths of creation.
#include <cstdlib>
#include <vector>

#include "core/memory_globals.h"
#include "test_support.h"
#include "vulkan/vk_device.h"
#include "vulkan/vk_device_features.h"

using namespace vk_backend;

namespace {

std::vector<VkStructureType> chain_types(void* head) {
    std::vector<VkStructureType> types;
    for (auto* s = static_cast<VkBaseOutStructure*>(head); s; s = s->pNext) types.push_back(s->sType);
    return types;
}

FeatureChain everything_supported() {
    FeatureChain s;
    s.vulkan12.descriptorIndexing = VK_TRUE;
    s.vulkan12.bufferDeviceAddress = VK_TRUE;
    s.vulkan13.synchronization2 = VK_TRUE;
    s.vulkan13.dynamicRendering = VK_TRUE;
    s.dynamicState.extendedDynamicState = VK_TRUE;
    s.dynamicState3.extendedDynamicState3PolygonMode = VK_TRUE;
    s.storage16.storageBuffer16BitAccess = VK_TRUE;
    s.derivatives.computeDerivativeGroupQuads = VK_TRUE;
    s.accelerationStructure.accelerationStructure = VK_TRUE;
    s.rayQuery.rayQuery = VK_TRUE;
    s.rayTracingPipeline.rayTracingPipeline = VK_TRUE;
    return s;
}

TEST(VulkanDeviceFeatures, TheFullChainInItsOrder) {
    FeatureScope scope{true, true, true, true, true};
    const FeatureChain supported = everything_supported();
    FeatureChain enabled;
    const std::vector<VkStructureType> expected = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES,
        KIV_VK_STRUCTURE_TYPE_COMPUTE_SHADER_DERIVATIVES_FEATURES,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR,
    };
    EXPECT_EQ(chain_types(build_feature_chain(scope, supported, enabled)), expected);
    EXPECT_TRUE(enabled.vulkan12.descriptorIndexing);
    EXPECT_TRUE(enabled.derivatives.computeDerivativeGroupQuads);
    // Only the listed features are asked for, never everything the device has.
    EXPECT_FALSE(enabled.vulkan12.drawIndirectCount);
    EXPECT_FALSE(enabled.derivatives.computeDerivativeGroupLinear);
}

TEST(VulkanDeviceFeatures, OptionalStructuresOnlyWithTheirGroupAndSupport) {
    FeatureChain supported = everything_supported();
    FeatureChain enabled;

    // Without the ray-tracing group none of its structures is chained, compute-shader
    // derivatives included.
    FeatureScope noRayTracing{true, true, true, true, false};
    std::vector<VkStructureType> types = chain_types(build_feature_chain(noRayTracing, supported, enabled));
    EXPECT_EQ(types.size(), 5u);
    for (VkStructureType t : types) EXPECT_NE(t, KIV_VK_STRUCTURE_TYPE_COMPUTE_SHADER_DERIVATIVES_FEATURES);

    // With the group, a feature the device does not report is left out.
    supported.derivatives.computeDerivativeGroupQuads = VK_FALSE;
    supported.rayQuery.rayQuery = VK_FALSE;
    FeatureChain enabled2;
    FeatureScope all{true, true, true, true, true};
    types = chain_types(build_feature_chain(all, supported, enabled2));
    const std::vector<VkStructureType> expected = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR,
    };
    EXPECT_EQ(types, expected);

    // A requested core feature the device lacks stays off.
    supported.vulkan12.bufferDeviceAddress = VK_FALSE;
    FeatureChain enabled3;
    build_feature_chain(all, supported, enabled3);
    EXPECT_FALSE(enabled3.vulkan12.bufferDeviceAddress);
    EXPECT_TRUE(enabled3.vulkan12.descriptorIndexing);

    // Without the required group and on an old device, nothing is chained.
    FeatureChain enabled4;
    EXPECT_EQ(build_feature_chain(FeatureScope{}, supported, enabled4), nullptr);
}

// Creation that cannot complete returns null and leaves nothing behind. Each case
// runs in a child process, since it changes the loader's environment.
void creation_fails_cleanly(const char* variable, const char* value, const char* message) {
    setenv(variable, value, 1);
    ScopedLogCapture capture;
    const u64 before = memory_globals::bytes_in_use();
    if (!gfx::set_backend(GraphicsBackend::Vulkan)) std::exit(2);
    gfx::request_validation_layer();
    if (gfx::create_device(EDeviceSelection::Best, 0) != nullptr) std::exit(3);
    if (capture.logger().count(kAssertTag, message) != 1) std::exit(4);
    gfx::destroy_device(nullptr);
    gfx::shutdown_backend();
    if (memory_globals::bytes_in_use() != before) std::exit(5);
    std::exit(0);
}

TEST(VulkanDeviceCreation, FailureReturnsNullAndReleasesEverything) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The validation layer cannot be found: there is no instance, so nothing more
    // can be created.
    EXPECT_EXIT(creation_fails_cleanly("VK_LAYER_PATH", "/nonexistent", "Vulkan API: Failed to create instance."),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
