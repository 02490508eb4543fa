#include "core/linear_allocator.h"

#include "core/log.h"

LinearAllocator::LinearAllocator(Allocator* parent, u32 bytes) : mParent(parent), mStorage(parent) {
    if (bytes > 0 && !mStorage.resize_uninitialized(bytes)) mStorage.release();
}

void* LinearAllocator::allocate(u64 size, u32 alignment) {
    if (size == 0) return nullptr;
    // All of it in 64 bits: a huge request must not wrap around and pass.
    const uintptr_t position = reinterpret_cast<uintptr_t>(mStorage.mData) + mOffset;
    const u64 gap = alignment > 1 && position % alignment ? alignment - position % alignment : 0;
    const u64 capacity = mStorage.mSize;
    if (size >= capacity || u64(mOffset) + gap + size >= capacity) {
        report_assertion("LinearAllocator: linear allocator out of memory.");
        return nullptr;
    }
    mOffset = u32(u64(mOffset) + gap + size);
    return reinterpret_cast<void*>(position + gap);
}

void* LinearAllocator::reallocate(void*, u64, u32) {
    report_assertion("Linear allocator doesn't allow reallocations.");
    return nullptr;
}

void LinearAllocator::reset(u32 mark) {
    if (mLocked) {
        report_assertion("Linear Allocator: Cannot reset a locked linear allocator.");
        return;
    }
    mOffset = mark;
}

bool LinearAllocator::owns(const void* p) const {
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto start = reinterpret_cast<uintptr_t>(mStorage.mData);
    return mStorage.mData && a >= start && a < start + mStorage.mSize;
}
