#pragma once
// The strict export layer (strict_export_layer.cpp) in a test: while a
// StrictExportLayer lives, devices created by the engine run through the layer,
// which rounds exportable buffers' memory requirements up to a granularity,
// asks for dedicated allocations, records breaches of both, and records every
// exported memory object for the strict importers (exported_memory_truth.h).
// The test program is built with KIV_STRICT_EXPORT_LAYER_DIR (the layer's
// manifest directory) and KIV_STRICT_EXPORT_LAYER_PATH (its library).

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "exported_memory_truth.h"

enum class EStrictDedication : int { None = 0, Preferred = 1, Required = 2 };

class StrictExportLayer {
public:
    StrictExportLayer(uint64_t granularity, EStrictDedication dedication) {
        mLibrary = dlopen(KIV_STRICT_EXPORT_LAYER_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!mLibrary) return;
        mConfigure = reinterpret_cast<void (*)(uint64_t, int)>(dlsym(mLibrary, "kiv_strict_export_configure"));
        mBreachCount = reinterpret_cast<unsigned (*)()>(dlsym(mLibrary, "kiv_strict_export_breach_count"));
        mBreaches = reinterpret_cast<const char* (*)()>(dlsym(mLibrary, "kiv_strict_export_breaches"));
        if (!mConfigure || !mBreachCount || !mBreaches) return;
        mConfigure(granularity, int(dedication));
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

private:
    void* mLibrary = nullptr;
    void (*mConfigure)(uint64_t, int) = nullptr;
    unsigned (*mBreachCount)() = nullptr;
    const char* (*mBreaches)() = nullptr;
    bool mReady = false;
};
