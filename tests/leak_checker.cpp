// What the leak checker of the sanitized test programs is told; compiled into
// every test program. Blocks that libraries outside the engine keep are theirs,
// not the engine's.
//
// A library that is unloaded takes with it the globals through which its blocks
// are still reachable, and leaves no name by which a suppression could match
// them: its blocks would show as leaks under unknown frames. Two libraries are
// opened and closed again while the tests run, and stay loaded here instead:
// - libX11, which GLFW 3.4 opens itself to try the X11 platform and closes when
//   no display answers (GLFW 3.3 links it); its thread support and resource
//   database keep their blocks once set up;
// - lavapipe, which the Vulkan loader closes with the last instance; its LLVM
//   threads keep blocks of their own.
#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

namespace {
[[maybe_unused]] void* const gX11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NODELETE);
[[maybe_unused]] void* const gLavapipe = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
}  // namespace
#endif

// The synchronisation checks of the validation layer leave a few of their own
// blocks behind when the device is destroyed (synchronisation_checks.cpp keeps
// the layer loaded, so that they can be named).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libVkLayer_khronos_validation.so\n";
}
