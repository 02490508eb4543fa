// The validation layer's synchronisation checks, switched through the
// layer's environment setting.
#include "synchronisation_checks.h"

#include <cstdlib>

#include <dlfcn.h>

// The synchronisation checks of the installed validation layer (1.3.239) leave
// a few of their own blocks behind when the device is destroyed; they are the
// layer's, not the engine's, and the leak checker is told so.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libVkLayer_khronos_validation.so\n";
}

void synchronisation_checks(bool on) {
    // The layer stays loaded after its instances are gone, so that the leak
    // checker can still name it (see __lsan_default_suppressions above).
    static void* layer = dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
    (void)layer;
    if (on)
        setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
    else
        unsetenv("VK_LAYER_ENABLES");
}
