#pragma once
// Host-allocation callbacks through which the Vulkan driver takes its host memory
// from the engine: command-scope blocks from the graphics arena, all others from
// the graphics allocator. Blocks are freed and reallocated by the allocator that
// owns them, whatever scope the driver names.
#include <atomic>

#include "vk_common.h"

namespace vk_backend {

// Fill and clear the callbacks record, under its own mutex (set_backend and
// shutdown_backend call them).
void install_host_allocation_callbacks();
void remove_host_allocation_callbacks();

// The record passed as pAllocator to the backend's create and destroy calls;
// null while no callbacks are installed.
const VkAllocationCallbacks* host_allocation_callbacks();

// The three callbacks, also used directly by the tests.
void* VKAPI_PTR host_allocate(void* userData, size_t size, size_t alignment, VkSystemAllocationScope scope);
void* VKAPI_PTR host_reallocate(void* userData, void* original, size_t size, size_t alignment,
                                VkSystemAllocationScope scope);
void VKAPI_PTR host_free(void* userData, void* memory);

// Running counts of the blocks handed to the driver, by source.
struct HostAllocationCounts {
    u64 arenaBlocks = 0;       // command-scope blocks served by the arena
    u64 allocatorBlocks = 0;   // blocks of other scopes, served by the graphics allocator
    u64 arenaOverflows = 0;    // command-scope blocks the full arena could not hold
};
HostAllocationCounts host_allocation_counts();

}  // namespace vk_backend
