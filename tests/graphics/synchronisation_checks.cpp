// The validation layer's synchronisation checks, switched through the
// layer's environment setting.
#include "synchronisation_checks.h"

#include <cstdlib>

#include <dlfcn.h>

void synchronisation_checks(bool on) {
    // The layer stays loaded after its instances are gone, so that the leak
    // checker can still name the blocks its checks leave behind (they are the
    // layer's: tests/leak_checker.cpp).
    static void* layer = dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
    (void)layer;
    // Debian 13's layer (1.4.309) counts what shaders read and write through
    // their descriptors only with the shader-access setting on; Debian 12's
    // (1.3.239) always does, and ignores the setting it does not know.
    if (on) {
        setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
        setenv("VK_KHRONOS_VALIDATION_SYNCVAL_SHADER_ACCESSES_HEURISTIC", "true", 1);
    } else {
        unsetenv("VK_LAYER_ENABLES");
        unsetenv("VK_KHRONOS_VALIDATION_SYNCVAL_SHADER_ACCESSES_HEURISTIC");
    }
}
