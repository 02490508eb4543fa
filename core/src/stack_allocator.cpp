/*
 * Hands out blocks from one buffer taken from the parent, strictly last in, first out. Each block
 * has an alignment gap and a 16-byte record below it, holding the top before the block, the header
 * length and the total, and deallocate pops by restoring that recorded top. Reallocation is
 * refused.
 */
#include "core/stack_allocator.h"

#include "core/log.h"
#include "scratch_block_record.h"

StackAllocator::StackAllocator(Allocator* parent, u32 bytes) : mParent(parent), mStorage(parent) {
    // When the buffer cannot be had it is released, capacity stays zero and every allocate returns
    // null.
    if (bytes > 0 && !mStorage.resize_uninitialized(bytes)) mStorage.release();
}

void* StackAllocator::allocate(u64 size, u32 alignment) {
    const u64 capacity = mStorage.mSize;
    if (size == 0 || mTop == capacity) return nullptr;
    const uintptr_t position = reinterpret_cast<uintptr_t>(mStorage.mData) + mTop;
    // Example: position 0x1008 with alignment 32 gives (0x1018 % 32) = 24, so the gap is 8, the
    // block starts at 0x1020 and takes size + 24 bytes.
    const u64 gap = scratch_gap_after_header(position, alignment);
    // 64-bit arithmetic: a huge size must not wrap around and pass the test.
    if (size > capacity) return nullptr;
    const u64 total = size + gap + 16;
    if (u64(mTop) + total > capacity) return nullptr;
    u8* p = reinterpret_cast<u8*>(position + gap + 16);
    store_scratch_record(p, mTop, u32(gap + 16), u32(total));
    mTop = u32(mTop + total);
    return p;
}

void* StackAllocator::reallocate(void*, u64, u32) {
    report_assertion("Stack allocator doesn't allow reallocations.");
    return nullptr;
}

void StackAllocator::deallocate(void* p) {
    if (!p) return;
    const ScratchBlockRecord rec = load_scratch_record(p);
    // The block must end exactly at the top; a mismatch is reported, yet the top still drops to
    // the recorded value.
    if (u64(rec.previous) + rec.total != mTop) report_assertion("StackAllocator: deallocate called in the wrong order.");
    mTop = rec.previous;
}

// The size counts the gap and the header, not only the bytes requested.
u64 StackAllocator::allocation_size(void* p) { return p ? load_scratch_record(p).total : 0; }
