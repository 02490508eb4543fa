// Host-allocation callbacks of the Vulkan backend.
#include "vk_host_allocation.h"

#include <cstring>
#include <mutex>

#include "core/arena_allocator.h"
#include "graphics/graphics_api.h"

namespace vk_backend {

namespace {

std::mutex gCallbacksMutex;
VkAllocationCallbacks gCallbacks{};

std::atomic<u64> gArenaBlocks{0};
std::atomic<u64> gAllocatorBlocks{0};
std::atomic<u64> gArenaOverflows{0};

// The driver may ask for any alignment; blocks are at least 8-aligned, and a
// size of 0 is served as 1 byte.
u32 host_alignment(size_t alignment) { return alignment < 8 ? 8u : u32(alignment); }
u64 host_size(size_t size) { return size == 0 ? 1u : u64(size); }

bool arena_owns(ArenaAllocator* arena, const void* p) { return arena && p && arena->owns(p); }

// Bytes of an arena block that belong to its user: the block total less the
// header and alignment gap in front of it. The block's record ends at the user
// address: previous offset at p-16, header length at p-12, block total at p-8.
u64 arena_usable_size(ArenaAllocator* arena, void* p) {
    u32 headerLength = 0;
    std::memcpy(&headerLength, static_cast<const u8*>(p) - 12, sizeof(headerLength));
    const u64 total = arena->allocation_size(p);
    return total > headerLength ? total - headerLength : 0;
}

void* allocate_from(VkSystemAllocationScope scope, u64 size, u32 alignment) {
    Allocator* allocator = gfx::allocator();
    if (scope == VK_SYSTEM_ALLOCATION_SCOPE_COMMAND) {
        ArenaAllocator* arena = gfx::temporary_allocator();
        if (void* p = arena ? arena->allocate(size, alignment) : nullptr) {
            gArenaBlocks.fetch_add(1, std::memory_order_relaxed);
            return p;
        }
        // The arena is full and has reported it. The driver must not receive
        // memory beyond the arena, so the block comes from the graphics allocator;
        // freeing it finds its owner all the same.
        gArenaOverflows.fetch_add(1, std::memory_order_relaxed);
    } else {
        gAllocatorBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    return allocator ? allocator->allocate(size, alignment) : nullptr;
}

}  // namespace

void* VKAPI_PTR host_allocate(void*, size_t size, size_t alignment, VkSystemAllocationScope scope) {
    return allocate_from(scope, host_size(size), host_alignment(alignment));
}

void* VKAPI_PTR host_reallocate(void*, void* original, size_t size, size_t alignment,
                                VkSystemAllocationScope scope) {
    if (!original) return allocate_from(scope, host_size(size), host_alignment(alignment));
    // The Vulkan contract: a reallocation to 0 bytes frees the block.
    if (size == 0) {
        host_free(nullptr, original);
        return nullptr;
    }
    const u32 align = host_alignment(alignment);
    // The block stays with the allocator that owns it, whatever scope the driver
    // names now: an arena block handed to the general allocator would be read as
    // a block of that allocator's own kind.
    ArenaAllocator* arena = gfx::temporary_allocator();
    if (arena_owns(arena, original)) {
        if (void* p = arena->reallocate(original, size, align)) return p;
        // The arena is full: move the block to the graphics allocator.
        gArenaOverflows.fetch_add(1, std::memory_order_relaxed);
        Allocator* allocator = gfx::allocator();
        void* p = allocator ? allocator->allocate(size, align) : nullptr;
        if (!p) return nullptr;
        const u64 keep = arena_usable_size(arena, original);
        std::memcpy(p, original, keep < size ? keep : size);
        arena->deallocate(original);
        return p;
    }
    Allocator* allocator = gfx::allocator();
    return allocator ? allocator->reallocate(original, size, align) : nullptr;
}

void VKAPI_PTR host_free(void*, void* memory) {
    if (!memory) return;
    ArenaAllocator* arena = gfx::temporary_allocator();
    if (arena_owns(arena, memory)) {
        arena->deallocate(memory);
        return;
    }
    if (Allocator* allocator = gfx::allocator()) allocator->deallocate(memory);
}

void install_host_allocation_callbacks() {
    std::lock_guard<std::mutex> lock(gCallbacksMutex);
    gCallbacks.pUserData = nullptr;
    gCallbacks.pfnAllocation = host_allocate;
    gCallbacks.pfnReallocation = host_reallocate;
    gCallbacks.pfnFree = host_free;
    gCallbacks.pfnInternalAllocation = nullptr;
    gCallbacks.pfnInternalFree = nullptr;
}

void remove_host_allocation_callbacks() {
    std::lock_guard<std::mutex> lock(gCallbacksMutex);
    gCallbacks = VkAllocationCallbacks{};
}

const VkAllocationCallbacks* host_allocation_callbacks() {
    return gCallbacks.pfnAllocation ? &gCallbacks : nullptr;
}

HostAllocationCounts host_allocation_counts() {
    HostAllocationCounts counts;
    counts.arenaBlocks = gArenaBlocks.load(std::memory_order_relaxed);
    counts.allocatorBlocks = gAllocatorBlocks.load(std::memory_order_relaxed);
    counts.arenaOverflows = gArenaOverflows.load(std::memory_order_relaxed);
    return counts;
}

}  // namespace vk_backend
