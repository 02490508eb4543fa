/*
 * A bump allocator over one buffer taken from the parent at construction, guarded by a mutex. Each
 * block gets a 16-byte record plus alignment padding before it and moves the offset forward.
 * deallocate only counts blocks down, and the whole buffer is reused once the live count reaches
 * zero.
 */
#include "core/arena_allocator.h"

#include <cstring>

#include "core/log.h"
#include "scratch_block_record.h"

ArenaAllocator::ArenaAllocator(Allocator* parent, u32 bytes) : mParent(parent), mStorage(parent) {
    // On failure the storage is released, leaving capacity 0, so every later placement fails.
    if (bytes > 0 && !mStorage.resize_uninitialized(bytes)) mStorage.release();
}

void* ArenaAllocator::place_locked(u64 size, u32 alignment) {
    const u64 capacity = mStorage.mSize;
    const uintptr_t position = reinterpret_cast<uintptr_t>(mStorage.mData) + mOffset;
    const u64 gap = scratch_gap_after_header(position, alignment);
    // 64-bit arithmetic: a huge size must not wrap around and pass the test.
    if (size >= capacity || u64(mOffset) + size + gap + 16 >= capacity) {
        report_assertion("Arena Allocator: Out of memory.");
        return nullptr;
    }
    // With offset 0, capacity 1024, gap 0 and size 100, total is 116 and the next block starts at
    // offset 116; the >= test above means the buffer is never filled to its last byte.
    const u64 total = size + gap + 16;
    u8* p = reinterpret_cast<u8*>(position + gap + 16);
    store_scratch_record(p, mOffset, u32(gap + 16), u32(total));
    mOffset = u32(mOffset + total);
    return p;
}

void* ArenaAllocator::allocate(u64 size, u32 alignment) {
    if (size == 0) return nullptr;
    std::lock_guard<std::mutex> lock(mMutex);
    void* p = place_locked(size, alignment);
    if (p) ++mLiveCount;
    return p;
}

void* ArenaAllocator::reallocate(void* p, u64 size, u32 alignment) {
    if (size == 0) return nullptr;
    if (!p) return allocate(size, alignment);
    std::lock_guard<std::mutex> lock(mMutex);
    // A fresh block is always placed and the old one stays where it is, still counted as the one
    // live block; the copy takes the smaller of the new size and the old payload.
    void* q = place_locked(size, alignment);
    if (!q) return nullptr;
    const ScratchBlockRecord old = load_scratch_record(p);
    const u64 usable = u64(old.total) - old.headerLength;
    std::memcpy(q, p, size < usable ? size : usable);
    return q;
}

void ArenaAllocator::deallocate(void* p) {
    if (!p) return;
    std::lock_guard<std::mutex> lock(mMutex);
    if (mLiveCount == 0) {
        report_assertion("ArenaAllocator: deallocate called with no live allocations.");
        return;
    }
    if (--mLiveCount == 0) mOffset = 0;
}

u64 ArenaAllocator::allocation_size(void* p) { return p ? load_scratch_record(p).total : 0; }

bool ArenaAllocator::owns(const void* p) {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto start = reinterpret_cast<uintptr_t>(mStorage.mData);
    return mStorage.mData && a >= start && a < start + mStorage.mSize;
}

u32 ArenaAllocator::live_count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLiveCount;
}

u32 ArenaAllocator::offset() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mOffset;
}
