#pragma once
// Temporary memory of the asset database: the calling thread's linear scratch
// allocator, rewound to the mark taken at construction when the scope ends
// unless an enclosing user holds it locked (that user rewinds); on a thread
// without scratch memory, the fallback allocator. Objects built on allocator()
// must be destroyed before the scope ends.
#include "core/allocator.h"
#include "core/linear_allocator.h"
#include "core/memory_globals.h"
#include "core/types.h"

class ScratchMemory {
public:
    explicit ScratchMemory(Allocator& fallback) : mFallback(fallback) {
        mLinear = memory_globals::initialized() ? memory_globals::thread_linear_allocator() : nullptr;
        if (mLinear) mMark = mLinear->offset();
    }
    ~ScratchMemory() {
        if (mLinear && !mLinear->locked()) mLinear->reset(mMark);
    }
    ScratchMemory(const ScratchMemory&) = delete;
    ScratchMemory& operator=(const ScratchMemory&) = delete;

    Allocator* allocator() const { return mLinear ? static_cast<Allocator*>(mLinear) : &mFallback; }
    LinearAllocator* linear() const { return mLinear; }

private:
    Allocator& mFallback;
    LinearAllocator* mLinear = nullptr;
    u32 mMark = 0;
};
