#pragma once
// The engine's memory interface and the two heap allocators.
//
// Contract of every Allocator:
// - alignment is a power of two (at least 1); the returned address is a
//   multiple of it;
// - allocate with size 0 returns null and does nothing else;
// - a request that cannot be met returns null;
// - deallocate of null does nothing;
// - allocation_size is the allocator's own measure of a live block, headers
//   and alignment gaps included;
// - reallocate is given the alignment the block was allocated with; when it
//   returns null the old block stays valid;
// - whoever allocates from an allocator frees to that same allocator.
#include <atomic>
#include <new>
#include <utility>

#include "core/types.h"

class Allocator {
public:
    virtual ~Allocator() = default;
    virtual void* allocate(u64 size, u32 alignment) = 0;
    virtual void* reallocate(void* p, u64 size, u32 alignment) = 0;
    virtual void deallocate(void* p) = 0;
    virtual u64 allocation_size(void* p) = 0;
};

// Creates an engine object in a block of `allocator` (alignment 8, or the
// type's own when larger); null when the allocator has no room.
template <class T, class... Args>
T* allocator_new(Allocator* allocator, Args&&... args) {
    constexpr u32 alignment = alignof(T) > 8 ? u32(alignof(T)) : 8u;
    void* p = allocator->allocate(sizeof(T), alignment);
    return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}

// Runs the destructor and returns the block to the allocator it came from.
template <class T>
void allocator_delete(Allocator* allocator, T* object) {
    if (!object) return;
    object->~T();
    allocator->deallocate(object);
}

// Blocks from the C runtime's aligned heap. Each block carries a header of
// h = max(alignment, 16) bytes in front of the caller's address; its last 16
// bytes hold the block's total size (size + h, u64) at p-16 and h (u32) at p-8.
class SystemAllocator : public Allocator {
public:
    void* allocate(u64 size, u32 alignment) override;
    // Takes a new block, copies the leading bytes and frees the old one.
    void* reallocate(void* p, u64 size, u32 alignment) override;
    void deallocate(void* p) override;
    // size + h.
    u64 allocation_size(void* p) override;
};

// Counts live bytes (sum of allocation_size over live blocks) and live blocks.
// A tracked block is a system block holding a second header (owner at p-16,
// header length at p-8) in front of the caller's bytes; its measure is
// size + 2h.
class TrackAllocator : public Allocator {
public:
    void* allocate(u64 size, u32 alignment) override;
    void* reallocate(void* p, u64 size, u32 alignment) override;
    void deallocate(void* p) override;
    u64 allocation_size(void* p) override;

    i64 live_bytes() const { return mLiveBytes.load(std::memory_order_relaxed); }
    i64 live_blocks() const { return mLiveBlocks.load(std::memory_order_relaxed); }

private:
    SystemAllocator mSystem;
    std::atomic<i64> mLiveBytes{0};
    std::atomic<i64> mLiveBlocks{0};
};

using TrackingAllocator = TrackAllocator;

// Header length of the header-based allocators for an alignment.
constexpr u32 block_header_length(u32 alignment) { return alignment <= 16 ? 16u : alignment; }
