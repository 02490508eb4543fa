#pragma once
// Queue failures from the strict export layer in a test (strict_device_loss.cpp):
// while a StrictExportLayer lives, a StrictQueueFailure has the Nth submission
// or fence wait of the engine's device fail with a result of the test's
// choosing, as a GPU driver's would. VK_ERROR_DEVICE_LOST loses the device:
// from then on submissions, waits and the rest answer VK_ERROR_DEVICE_LOST at
// once. An out-of-memory result fails that one call.

#include <dlfcn.h>
#include <vulkan/vulkan.h>

#include "strict_device_loss.h"

class StrictQueueFailure {
public:
    StrictQueueFailure() {
        // The library the loader loaded for the layer (dlopen hands out the same one).
        mLibrary = dlopen(KIV_STRICT_EXPORT_LAYER_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!mLibrary) return;
        mFail = reinterpret_cast<void (*)(int, unsigned, int)>(dlsym(mLibrary, "kiv_strict_fail_queue_call"));
        mFailed = reinterpret_cast<unsigned (*)()>(dlsym(mLibrary, "kiv_strict_failed_queue_calls"));
        mReset = reinterpret_cast<void (*)()>(dlsym(mLibrary, "kiv_strict_queue_reset"));
        if (mReset) mReset();
    }
    ~StrictQueueFailure() {
        if (mReset) mReset();
        if (mLibrary) dlclose(mLibrary);
    }
    StrictQueueFailure(const StrictQueueFailure&) = delete;
    StrictQueueFailure& operator=(const StrictQueueFailure&) = delete;

    bool ready() const { return mFail && mFailed && mReset; }
    // The nth call of this kind from now on (1: the next) fails with `result`.
    void fail(EStrictQueueCall call, unsigned nth, VkResult result) const {
        if (mFail) mFail(int(call), nth, int(result));
    }
    // Calls failed so far.
    unsigned failed() const { return mFailed ? mFailed() : 0; }

private:
    void* mLibrary = nullptr;
    void (*mFail)(int, unsigned, int) = nullptr;
    unsigned (*mFailed)() = nullptr;
    void (*mReset)() = nullptr;
};
