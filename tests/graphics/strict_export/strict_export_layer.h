#pragma once
// The strict export layer (strict_export_layer.cpp) in a test: while a
// StrictExportLayer lives, devices created by the engine run through the layer,
// which rounds exportable buffers' memory requirements up to a granularity,
// asks for dedicated allocations, answers whether buffer memory can be exported
// as a GPU driver does, records breaches of all three, records every exported
// memory object for the strict importers (exported_memory_truth.h) and the
// ownership transfers of exported buffers (strict_ownership.h). On request
// the physical devices tell themselves apart by UUID, as GPUs do, where the
// loader lists the software device several times (software_device_copies.h).
// The test program is built with KIV_STRICT_EXPORT_LAYER_DIR (the layer's
// manifest directory) and KIV_STRICT_EXPORT_LAYER_PATH (its library).

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "exported_memory_truth.h"

enum class EStrictDedication : int { None = 0, Preferred = 1, Required = 2 };
// The answer of vkGetPhysicalDeviceExternalBufferProperties for opaque fds.
enum class EStrictExportAnswer : int { Exportable = 0, DedicatedOnly = 1, NotExportable = 2 };

// Where an ownership record (StrictExportLayer::ownership) breaks the rules of
// memory shared with another API: the other API uses the buffer ('X') only
// after the GPU released it, and the GPU ('U') only after acquiring it back; a
// buffer nobody has used yet may go either way. Empty when the record holds.
inline std::string ownership_breaks(const std::string& record) {
    enum { Fresh, Gpu, Other } owner = Fresh;
    for (size_t i = 0; i < record.size(); ++i) {
        const std::string at = " at " + std::to_string(i) + " of " + record;
        switch (record[i]) {
        case 'A':
            if (owner == Gpu) return "an acquire of a buffer the GPU owns" + at;
            owner = Gpu;
            break;
        case 'R':
            if (owner == Other) return "a release of a buffer the other API owns" + at;
            owner = Other;
            break;
        case 'U':
            if (owner == Other) return "a GPU use without an acquire after the other API's" + at;
            owner = Gpu;
            break;
        case 'X':
            if (owner == Gpu) return "a use by the other API without a release before it" + at;
            owner = Other;
            break;
        default:
            return "an unknown event" + at;
        }
    }
    return "";
}

class StrictExportLayer {
public:
    StrictExportLayer(uint64_t granularity, EStrictDedication dedication) {
        mLibrary = dlopen(KIV_STRICT_EXPORT_LAYER_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!mLibrary) return;
        mConfigure = reinterpret_cast<void (*)(uint64_t, int)>(dlsym(mLibrary, "kiv_strict_export_configure"));
        mBreachCount = reinterpret_cast<unsigned (*)()>(dlsym(mLibrary, "kiv_strict_export_breach_count"));
        mBreaches = reinterpret_cast<const char* (*)()>(dlsym(mLibrary, "kiv_strict_export_breaches"));
        mAnswer = reinterpret_cast<void (*)(int)>(dlsym(mLibrary, "kiv_strict_export_answer_export"));
        mOwnership = reinterpret_cast<const char* (*)(uint64_t)>(dlsym(mLibrary, "kiv_strict_export_ownership"));
        mExternalUse = reinterpret_cast<void (*)(uint64_t)>(dlsym(mLibrary, "kiv_strict_export_external_use"));
        mDistinctUuids = reinterpret_cast<void (*)(int)>(dlsym(mLibrary, "kiv_strict_export_distinct_uuids"));
        auto resetOwnership = reinterpret_cast<void (*)()>(dlsym(mLibrary, "kiv_strict_export_ownership_reset"));
        if (!mConfigure || !mBreachCount || !mBreaches || !mAnswer || !mOwnership || !mExternalUse ||
            !mDistinctUuids || !resetOwnership)
            return;
        mConfigure(granularity, int(dedication));
        mAnswer(int(EStrictExportAnswer::Exportable));
        mDistinctUuids(0);
        resetOwnership();
        kiv_exported_memory_reset();
        // Read by the loader when an instance is created.
        setenv("VK_ADD_LAYER_PATH", KIV_STRICT_EXPORT_LAYER_DIR, 1);
        setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KIV_strict_export", 1);
        mReady = true;
    }
    ~StrictExportLayer() {
        unsetenv("VK_ADD_LAYER_PATH");
        unsetenv("VK_INSTANCE_LAYERS");
        if (mConfigure) mConfigure(0, 0);
        if (mAnswer) mAnswer(int(EStrictExportAnswer::Exportable));
        if (mDistinctUuids) mDistinctUuids(0);
        // The loader holds the library as long as it needs it.
        if (mLibrary) dlclose(mLibrary);
    }
    StrictExportLayer(const StrictExportLayer&) = delete;
    StrictExportLayer& operator=(const StrictExportLayer&) = delete;

    bool ready() const { return mReady; }
    // Changes what the layer asks of buffers made from now on (breaches cleared).
    void configure(uint64_t granularity, EStrictDedication dedication) const {
        if (mConfigure) mConfigure(granularity, int(dedication));
    }
    unsigned breach_count() const { return mBreachCount ? mBreachCount() : 0; }
    std::string breaches() const { return mBreaches ? mBreaches() : ""; }
    // How the layer answers whether buffer memory can be exported, from now on.
    void answer_export(EStrictExportAnswer answer) const {
        if (mAnswer) mAnswer(int(answer));
    }
    // What happened to an exported buffer (a VkBuffer), in the order the GPU ran
    // it: 'A' acquired from the external queue family, 'R' released to it, 'U'
    // used by a copy, and 'X' where external_use marked a use by another API.
    std::string ownership(uint64_t buffer) const { return mOwnership ? mOwnership(buffer) : ""; }
    void external_use(uint64_t buffer) const {
        if (mExternalUse) mExternalUse(buffer);
    }
    // From now on, of the physical devices the driver lists, each but the last
    // reports a UUID of its own (the driver's with its last two bytes XORed
    // with the device's position + 1); the last keeps the driver's.
    void tell_devices_apart(bool on) const {
        if (mDistinctUuids) mDistinctUuids(on ? 1 : 0);
    }

private:
    void* mLibrary = nullptr;
    void (*mConfigure)(uint64_t, int) = nullptr;
    unsigned (*mBreachCount)() = nullptr;
    const char* (*mBreaches)() = nullptr;
    void (*mAnswer)(int) = nullptr;
    const char* (*mOwnership)(uint64_t) = nullptr;
    void (*mExternalUse)(uint64_t) = nullptr;
    void (*mDistinctUuids)(int) = nullptr;
    bool mReady = false;
};
