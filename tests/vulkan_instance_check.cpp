// Every Vulkan instance a test program creates must be destroyed by the end of
// its tests, and no other check would tell: the loader keeps each instance on a
// list of its own, so an instance never destroyed stays reachable for the leak
// checker, and instances are created without the engine's allocation callbacks,
// so the engine's memory counts never see them. Compiled into every test program
// that links the Vulkan loader (kiv_gtest), this file takes the place of the
// loader's vkCreateInstance and vkDestroyInstance for the whole program: each
// hands the call on to the loader and keeps the record of the live instances, and
// the program fails at its end for each instance still alive, naming the test
// that created it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct LiveInstance {
    VkInstance instance;
    std::string createdBy;
};

std::mutex gMutex;
std::vector<LiveInstance>& live_instances() {
    static std::vector<LiveInstance> live;
    return live;
}

// The loader's own entry point of that name.
template <class Function>
Function loader_function(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::string running_test() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test ? std::string(test->test_suite_name()) + "." + test->name() : "no test (outside the tests)";
}

class VulkanInstanceCheck final : public ::testing::Environment {
public:
    void TearDown() override {
        std::lock_guard<std::mutex> lock(gMutex);
        for (const LiveInstance& live : live_instances())
            ADD_FAILURE() << "a Vulkan instance created by " << live.createdBy << " was never destroyed";
    }
};

const ::testing::Environment* const gCheck = ::testing::AddGlobalTestEnvironment(new VulkanInstanceCheck);

}  // namespace

extern "C" VKAPI_ATTR VkResult VKAPI_CALL vkCreateInstance(const VkInstanceCreateInfo* pCreateInfo,
                                                           const VkAllocationCallbacks* pAllocator,
                                                           VkInstance* pInstance) {
    static const auto create = loader_function<PFN_vkCreateInstance>("vkCreateInstance");
    if (!create) return VK_ERROR_INITIALIZATION_FAILED;
    const VkResult result = create(pCreateInfo, pAllocator, pInstance);
    if (result == VK_SUCCESS && pInstance && *pInstance != VK_NULL_HANDLE) {
        std::lock_guard<std::mutex> lock(gMutex);
        live_instances().push_back({*pInstance, running_test()});
    }
    return result;
}

extern "C" VKAPI_ATTR void VKAPI_CALL vkDestroyInstance(VkInstance instance, const VkAllocationCallbacks* pAllocator) {
    static const auto destroy = loader_function<PFN_vkDestroyInstance>("vkDestroyInstance");
    if (instance != VK_NULL_HANDLE) {
        std::lock_guard<std::mutex> lock(gMutex);
        std::vector<LiveInstance>& live = live_instances();
        live.erase(std::remove_if(live.begin(), live.end(),
                                  [&](const LiveInstance& l) { return l.instance == instance; }),
                   live.end());
    }
    if (destroy) destroy(instance, pAllocator);
}
