#pragma once
// The entry of the benchmarks that run on the Vulkan backend: a runtime
// directory for the driver when the environment has none (removed at the
// end), the engine's memory globals on a tracking allocator, the backend, and
// `run` between them. Returns what `run` returns, or 1 when the backend does
// not start.
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "core/memory_globals.h"
#include "graphics/graphics_api.h"

template <typename Run>
int run_vulkan_bench(const char* name, Run&& run) {
    std::string dir = std::string("/tmp/kiv-bench-") + name + "-run-XXXXXX";
    const bool madeDir = !std::getenv("XDG_RUNTIME_DIR") && mkdtemp(dir.data());
    if (madeDir) setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    memory_globals::init(SystemAllocatorType::Track);
    memory_globals::register_thread();
    int status = 1;
    if (gfx::set_backend(GraphicsBackend::Vulkan)) {
        status = run();
        gfx::shutdown_backend();
    }
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    if (madeDir) rmdir(dir.c_str());
    return status;
}
