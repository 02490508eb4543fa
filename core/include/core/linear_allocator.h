#pragma once
// LinearAllocator: bump allocation in one storage block taken from a parent.
// No headers, no single frees: callers save offset() as a mark and rewind to it
// with reset(). This is the per-thread scratch memory of the engine; the lock
// flag lets the outermost ScratchScope own the rewind (see scratch_scope.h).
#include "core/allocator.h"
#include "core/types.h"
#include "core/vector.h"

class LinearAllocator : public Allocator {
public:
    // Takes `bytes` of storage from the parent (alignment 8).
    LinearAllocator(Allocator* parent, u32 bytes);
    ~LinearAllocator() override = default;
    LinearAllocator(const LinearAllocator&) = delete;
    LinearAllocator& operator=(const LinearAllocator&) = delete;

    // Null for size 0. A block that would reach the end of the storage is
    // reported ("LinearAllocator: linear allocator out of memory.") and null is
    // returned; the offset does not move.
    void* allocate(u64 size, u32 alignment) override;
    // Refused: "Linear allocator doesn't allow reallocations."; null.
    void* reallocate(void* p, u64 size, u32 alignment) override;
    // Nothing: memory is released by reset().
    void deallocate(void* p) override {}
    u64 allocation_size(void* p) override { return 0; }

    // Rewinds to a mark read from offset() earlier. Refused while locked
    // ("Linear Allocator: Cannot reset a locked linear allocator.").
    void reset(u32 mark);

    u32 offset() const { return mOffset; }
    bool locked() const { return mLocked; }
    void set_locked(bool locked) { mLocked = locked; }
    u32 storage_size() const { return mStorage.mSize; }
    const u8* storage() const { return mStorage.mData; }
    Allocator* parent() const { return mParent; }
    bool owns(const void* p) const;

private:
    Allocator* mParent;
    u32 mOffset = 0;
    bool mLocked = false;
    Vector<u8> mStorage;
};
