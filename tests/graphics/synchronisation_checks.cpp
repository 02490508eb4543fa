// The validation layer's synchronisation checks, switched through the
// layer's environment setting.
#include "synchronisation_checks.h"

#include <cstdlib>

// The blocks the checks leave behind are the layer's own: the leak checker is
// told so in tests/leak_checker.cpp.
void synchronisation_checks(bool on) {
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
