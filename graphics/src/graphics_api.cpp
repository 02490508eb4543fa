// The graphics function table: backend selection and release.
#include "graphics/graphics_api.h"

#include <mutex>

#include "core/log.h"
#include "core/memory_globals.h"
#include "vulkan/vk_backend.h"
#include "vulkan/vk_host_allocation.h"

namespace gfx {

GraphicsAPI g_api;

namespace {

constexpr const char* kGraphicsApiTag = "Graphics API";

// Guards set_backend and shutdown_backend; the slots are read without it.
std::mutex gBackendMutex;

}  // namespace

bool set_backend(GraphicsBackend kind) {
    std::lock_guard<std::mutex> lock(gBackendMutex);
    if (g_api.mBackend != GraphicsBackend::None) report_assertion("GraphicsAPI: The backend has already been set.");

    Allocator* allocator = memory_globals::default_allocator();
    g_api.mAllocator = allocator;

    // The arena is made only for a kind that is accepted: a refused selection leaves
    // no arena behind that nothing would ever destroy.
    if (kind != GraphicsBackend::Vulkan) {
        KIV_LOG_ERROR(kGraphicsApiTag, "Unknown graphics API.");
        return false;
    }
    // A second selection keeps the arena of the first: the driver may still hold
    // command-scope blocks in it.
    if (!g_api.mTemporaryAllocator && allocator)
        g_api.mTemporaryAllocator = allocator_new<ArenaAllocator>(allocator, allocator, kTemporaryArenaBytes);

    g_api.mBackend = GraphicsBackend::Vulkan;
    vk_backend::install_host_allocation_callbacks();
    vk_backend::fill_function_table(g_api);
    return true;
}

void shutdown_backend() {
    std::lock_guard<std::mutex> lock(gBackendMutex);
    if (g_api.mBackend == GraphicsBackend::None) report_assertion("GraphicsAPI: The backend has not been set.");

    if (g_api.mBackend == GraphicsBackend::Vulkan)
        vk_backend::remove_host_allocation_callbacks();
    else
        KIV_LOG_ERROR(kGraphicsApiTag, "Unknown graphics API.");

    if (g_api.mTemporaryAllocator) allocator_delete(g_api.mAllocator, g_api.mTemporaryAllocator);
    g_api = GraphicsAPI{};
}

}  // namespace gfx
