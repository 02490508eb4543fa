#pragma once
// ScratchScope: the guard around scratch work on a linear allocator (by
// default the calling thread's). On entry it saves the offset as its mark and,
// when the allocator is unlocked, locks it and remembers that it did. On exit
// only the scope that set the lock unlocks and rewinds; a scope nested inside
// it leaves its temporaries in place, so that data built by inner code stays
// valid until the outermost scope ends. An unlocked allocator is rewound by
// every scope.
#include "core/linear_allocator.h"
#include "core/types.h"

class ScratchScope {
public:
    // The calling thread's linear allocator; a scope on an unregistered thread
    // has none and hands out null.
    ScratchScope();
    explicit ScratchScope(LinearAllocator* allocator);
    ~ScratchScope();
    ScratchScope(const ScratchScope&) = delete;
    ScratchScope& operator=(const ScratchScope&) = delete;

    LinearAllocator* allocator() const { return mAllocator; }
    u32 mark() const { return mMark; }
    bool locked_here() const { return mLockedHere; }

    // Temporary memory that lives until the owning scope ends; null when it
    // does not fit.
    void* allocate(u64 size, u32 alignment = 8) { return mAllocator ? mAllocator->allocate(size, alignment) : nullptr; }
    template <class T>
    T* allocate_array(u32 count) {
        return static_cast<T*>(allocate(u64(count) * sizeof(T), alignof(T) > 8 ? u32(alignof(T)) : 8u));
    }

private:
    LinearAllocator* mAllocator;
    u32 mMark = 0;
    bool mLockedHere = false;
};
