// The strict export layer's failing queue (strict_device_loss.h): on request,
// the Nth submission or fence wait of a device fails the way a GPU driver's
// does. VK_ERROR_DEVICE_LOST loses the device for good; an out-of-memory
// result fails that one call and leaves the device as it was.
//
// A lost device runs nothing any more: every later submission, wait, idle
// wait, query read, image acquisition and presentation returns
// VK_ERROR_DEVICE_LOST without reaching the driver, and returns at once (a
// real device must answer such calls in finite time). At the moment of the
// loss the layer lets the software device finish what it was given, as a
// lost GPU would have stopped it: the application's destroy calls, still
// valid on a lost device, then never free what the driver below still runs.

#include "strict_device_loss.h"

#include <cstring>
#include <map>
#include <mutex>

namespace {

struct LossDevice {
    PFN_vkQueueSubmit queueSubmit = nullptr;
    PFN_vkWaitForFences waitForFences = nullptr;
    PFN_vkGetFenceStatus getFenceStatus = nullptr;
    PFN_vkQueueWaitIdle queueWaitIdle = nullptr;
    PFN_vkDeviceWaitIdle deviceWaitIdle = nullptr;
    PFN_vkGetQueryPoolResults getQueryPoolResults = nullptr;
    PFN_vkAcquireNextImageKHR acquireNextImage = nullptr;
    PFN_vkQueuePresentKHR queuePresent = nullptr;
    VkDevice device = VK_NULL_HANDLE;
    bool lost = false;
};

struct Request {
    int call = -1;        // EStrictQueueCall, -1: none
    unsigned countdown = 0;  // calls of that kind still to pass
    VkResult result = VK_SUCCESS;
};

std::mutex g_lossMutex;
std::map<void*, LossDevice> g_lossDevices;
Request g_request;
unsigned g_failures = 0;

template <typename T>
void* key_of(T handle) {
    return *reinterpret_cast<void**>(handle);
}

LossDevice* find(void* key) {
    auto it = g_lossDevices.find(key);
    return it == g_lossDevices.end() ? nullptr : &it->second;
}

// Whether this call of `call` is the one to fail (the lock is held); its
// result when it is. A loss quiesces the driver below first.
bool fails_now(LossDevice& d, int call, VkResult* result) {
    if (g_request.call != call) return false;
    if (g_request.countdown > 1) {
        --g_request.countdown;
        return false;
    }
    *result = g_request.result;
    g_request.call = -1;
    ++g_failures;
    if (*result == VK_ERROR_DEVICE_LOST) {
        d.deviceWaitIdle(d.device);
        d.lost = true;
    }
    return true;
}

}  // namespace

VkResult strict_device_loss_queue_submit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits, VkFence fence) {
    PFN_vkQueueSubmit next = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lossMutex);
        LossDevice* d = find(key_of(queue));
        if (!d) return VK_ERROR_INITIALIZATION_FAILED;
        if (d->lost) return VK_ERROR_DEVICE_LOST;
        VkResult failure = VK_SUCCESS;
        if (fails_now(*d, int(EStrictQueueCall::Submit), &failure)) return failure;
        next = d->queueSubmit;
    }
    return next(queue, count, submits, fence);
}

namespace {

VKAPI_ATTR VkResult VKAPI_CALL loss_WaitForFences(VkDevice device, uint32_t count, const VkFence* fences,
                                                  VkBool32 waitAll, uint64_t timeout) {
    PFN_vkWaitForFences next = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lossMutex);
        LossDevice* d = find(key_of(device));
        if (!d) return VK_ERROR_INITIALIZATION_FAILED;
        if (d->lost) return VK_ERROR_DEVICE_LOST;
        VkResult failure = VK_SUCCESS;
        if (fails_now(*d, int(EStrictQueueCall::Wait), &failure)) return failure;
        next = d->waitForFences;
    }
    return next(device, count, fences, waitAll, timeout);
}

// The calls that only answer VK_ERROR_DEVICE_LOST once the device is lost.
#define KIV_LOSS_PASS(member, key, ...)                             \
    decltype(LossDevice::member) next = nullptr;                    \
    {                                                               \
        std::lock_guard<std::mutex> lock(g_lossMutex);              \
        LossDevice* d = find(key_of(key));                          \
        if (!d) return VK_ERROR_INITIALIZATION_FAILED;              \
        if (d->lost) return VK_ERROR_DEVICE_LOST;                   \
        next = d->member;                                           \
    }                                                               \
    return next(__VA_ARGS__);

VKAPI_ATTR VkResult VKAPI_CALL loss_GetFenceStatus(VkDevice device, VkFence fence) {
    KIV_LOSS_PASS(getFenceStatus, device, device, fence)
}

VKAPI_ATTR VkResult VKAPI_CALL loss_QueueWaitIdle(VkQueue queue) { KIV_LOSS_PASS(queueWaitIdle, queue, queue) }

VKAPI_ATTR VkResult VKAPI_CALL loss_DeviceWaitIdle(VkDevice device) { KIV_LOSS_PASS(deviceWaitIdle, device, device) }

VKAPI_ATTR VkResult VKAPI_CALL loss_GetQueryPoolResults(VkDevice device, VkQueryPool pool, uint32_t first,
                                                        uint32_t count, size_t size, void* data, VkDeviceSize stride,
                                                        VkQueryResultFlags flags) {
    KIV_LOSS_PASS(getQueryPoolResults, device, device, pool, first, count, size, data, stride, flags)
}

VKAPI_ATTR VkResult VKAPI_CALL loss_AcquireNextImageKHR(VkDevice device, VkSwapchainKHR swapChain, uint64_t timeout,
                                                        VkSemaphore semaphore, VkFence fence, uint32_t* index) {
    KIV_LOSS_PASS(acquireNextImage, device, device, swapChain, timeout, semaphore, fence, index)
}

VKAPI_ATTR VkResult VKAPI_CALL loss_QueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* info) {
    KIV_LOSS_PASS(queuePresent, queue, queue, info)
}

#undef KIV_LOSS_PASS

}  // namespace

PFN_vkVoidFunction strict_device_loss_function(const char* name) {
#define KIV_LOSS_ENTRY(fn) \
    if (std::strcmp(name, "vk" #fn) == 0) return reinterpret_cast<PFN_vkVoidFunction>(loss_##fn);
    KIV_LOSS_ENTRY(WaitForFences)
    KIV_LOSS_ENTRY(GetFenceStatus)
    KIV_LOSS_ENTRY(QueueWaitIdle)
    KIV_LOSS_ENTRY(DeviceWaitIdle)
    KIV_LOSS_ENTRY(GetQueryPoolResults)
    KIV_LOSS_ENTRY(AcquireNextImageKHR)
    KIV_LOSS_ENTRY(QueuePresentKHR)
#undef KIV_LOSS_ENTRY
    return nullptr;
}

void strict_device_loss_attach(VkDevice device, PFN_vkGetDeviceProcAddr next) {
    LossDevice d;
    d.device = device;
#define KIV_LOSS_NEXT(member, name) d.member = reinterpret_cast<decltype(d.member)>(next(device, name));
    KIV_LOSS_NEXT(queueSubmit, "vkQueueSubmit")
    KIV_LOSS_NEXT(waitForFences, "vkWaitForFences")
    KIV_LOSS_NEXT(getFenceStatus, "vkGetFenceStatus")
    KIV_LOSS_NEXT(queueWaitIdle, "vkQueueWaitIdle")
    KIV_LOSS_NEXT(deviceWaitIdle, "vkDeviceWaitIdle")
    KIV_LOSS_NEXT(getQueryPoolResults, "vkGetQueryPoolResults")
    KIV_LOSS_NEXT(acquireNextImage, "vkAcquireNextImageKHR")
    KIV_LOSS_NEXT(queuePresent, "vkQueuePresentKHR")
#undef KIV_LOSS_NEXT
    std::lock_guard<std::mutex> lock(g_lossMutex);
    g_lossDevices[key_of(device)] = d;
}

void strict_device_loss_detach(VkDevice device) {
    std::lock_guard<std::mutex> lock(g_lossMutex);
    g_lossDevices.erase(key_of(device));
}

// ---- the tests' controls

// From now on, the `nth` call (1: the next one) of kind `call` fails with
// `result`; replaces an earlier request. A call of -1 withdraws it.
STRICT_LAYER_EXPORT void kiv_strict_fail_queue_call(int call, unsigned nth, int result) {
    std::lock_guard<std::mutex> lock(g_lossMutex);
    g_request.call = nth == 0 ? -1 : call;
    g_request.countdown = nth;
    g_request.result = VkResult(result);
}

// Calls failed on request so far.
STRICT_LAYER_EXPORT unsigned kiv_strict_failed_queue_calls() {
    std::lock_guard<std::mutex> lock(g_lossMutex);
    return g_failures;
}

// No request, no failures counted; devices made from now on are not lost.
STRICT_LAYER_EXPORT void kiv_strict_queue_reset() {
    std::lock_guard<std::mutex> lock(g_lossMutex);
    g_request = Request{};
    g_failures = 0;
}
