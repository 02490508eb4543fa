#pragma once
// ArenaAllocator: thread-safe bump allocation in one storage block taken from a
// parent; the whole storage becomes free again when the last live block is
// released. Blocks may be released in any order; no space is reclaimed before
// the last one goes. Each block carries the 16-byte record of the stack
// allocator (previous offset, header length, block total).
#include <mutex>

#include "core/allocator.h"
#include "core/types.h"
#include "core/vector.h"

class ArenaAllocator : public Allocator {
public:
    ArenaAllocator(Allocator* parent, u32 bytes);
    ~ArenaAllocator() override = default;
    ArenaAllocator(const ArenaAllocator&) = delete;
    ArenaAllocator& operator=(const ArenaAllocator&) = delete;

    // Null for size 0. A block whose end would not lie strictly below the end
    // of the storage is reported ("Arena Allocator: Out of memory.") and null
    // is returned.
    void* allocate(u64 size, u32 alignment) override;
    // Null p allocates; size 0 gives null (the old block stays live). Otherwise
    // a new block takes the old one's place in the live count and receives
    // min(size, old usable size) bytes of it; null (old block untouched) when
    // it does not fit.
    void* reallocate(void* p, u64 size, u32 alignment) override;
    // Counts the live blocks down; at 0 the offset returns to 0. With no live
    // block: "ArenaAllocator: deallocate called with no live allocations.".
    void deallocate(void* p) override;
    // The block total from its record; 0 for null.
    u64 allocation_size(void* p) override;

    // True when p lies in [storage start, storage start + storage size).
    bool owns(const void* p);
    u32 live_count();
    u32 offset();
    u32 storage_size() const { return mStorage.mSize; }
    Allocator* parent() const { return mParent; }

private:
    void* place_locked(u64 size, u32 alignment);

    Allocator* mParent;
    std::mutex mMutex;
    u32 mOffset = 0;
    u32 mLiveCount = 0;
    Vector<u8> mStorage;
};
