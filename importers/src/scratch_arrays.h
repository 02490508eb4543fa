#pragma once
// Temporary arrays of the mesh processing. They come from the calling thread's
// linear scratch allocator while they fit in what is left of it (and the caller
// allows it), else from the default allocator; the heap blocks are freed and
// the scratch allocator is rewound to the mark taken at construction when the
// object goes away, unless an enclosing user holds the scratch allocator locked
// (that user rewinds it). Scopes nest in LIFO order.
#include <cstring>

#include "core/allocator.h"
#include "core/linear_allocator.h"
#include "core/memory_globals.h"
#include "core/types.h"

class ScratchArrays {
public:
    ScratchArrays() {
        mLinear = memory_globals::initialized() ? memory_globals::thread_linear_allocator() : nullptr;
        if (mLinear) mMark = mLinear->offset();
    }
    ~ScratchArrays() { release(); }
    ScratchArrays(const ScratchArrays&) = delete;
    ScratchArrays& operator=(const ScratchArrays&) = delete;

    // count elements of T, uninitialised; null (nothing logged) when neither
    // allocator can give them or the size does not fit in 64 bits.
    template <class T>
    T* take(u64 count, bool scratchAllowed = true) {
        if (count == 0) count = 1;
        if (count > ~u64(0) / sizeof(T)) return nullptr;
        return static_cast<T*>(take_bytes(count * sizeof(T), alignof(T) > 8 ? u32(alignof(T)) : 8u, scratchAllowed));
    }
    // Same, every byte zero.
    template <class T>
    T* take_zeroed(u64 count, bool scratchAllowed = true) {
        T* p = take<T>(count, scratchAllowed);
        if (p) std::memset(static_cast<void*>(p), 0, (count == 0 ? 1 : count) * sizeof(T));
        return p;
    }

    // True when `bytes` would still fit in the scratch allocator.
    bool scratch_fits(u64 bytes) const {
        if (!mLinear) return false;
        const u64 left = u64(mLinear->storage_size()) - mLinear->offset();
        return bytes + 64 <= left;
    }

    // Frees what was taken and rewinds; the object may be used again.
    void release() {
        Allocator* heap = memory_globals::initialized() ? memory_globals::default_allocator() : nullptr;
        for (u32 i = 0; i < mHeapCount; ++i)
            if (heap) heap->deallocate(mHeap[i]);
        mHeapCount = 0;
        if (mLinear && !mLinear->locked()) mLinear->reset(mMark);
    }

private:
    void* take_bytes(u64 bytes, u32 alignment, bool scratchAllowed) {
        if (scratchAllowed && scratch_fits(bytes + alignment)) {
            if (void* p = mLinear->allocate(bytes, alignment)) return p;
        }
        if (mHeapCount == kMaxHeapBlocks || !memory_globals::initialized()) return nullptr;
        Allocator* heap = memory_globals::default_allocator();
        void* p = heap ? heap->allocate(bytes, alignment) : nullptr;
        if (p) mHeap[mHeapCount++] = p;
        return p;
    }

    static constexpr u32 kMaxHeapBlocks = 16;
    LinearAllocator* mLinear = nullptr;
    u32 mMark = 0;
    void* mHeap[kMaxHeapBlocks] = {};
    u32 mHeapCount = 0;
};
