#pragma once
// BitmapAllocator: fixed-size blocks in one storage block (alignment 64) taken
// from a parent, one bit per block (1 = in use).
#include "core/allocator.h"
#include "core/types.h"
#include "core/vector.h"

class BitmapAllocator : public Allocator {
public:
    BitmapAllocator(Allocator* parent, u32 blockSize, u32 blockCount);
    ~BitmapAllocator() override;
    BitmapAllocator(const BitmapAllocator&) = delete;
    BitmapAllocator& operator=(const BitmapAllocator&) = delete;

    // The first free block; null for size 0, a size above the block size, an
    // alignment above 64 (or one the block size is not a multiple of), or when
    // every block is taken.
    void* allocate(u64 size, u32 alignment) override;
    // Refused: "BitmapAllocator doesn't allow for reallocations"; null.
    void* reallocate(void* p, u64 size, u32 alignment) override;
    // Clears the block's bit; a pointer outside the storage (null included) is
    // reported ("BitmapAllocator: Memory was not allocated by this allocator.").
    void deallocate(void* p) override;
    // The block size, for any pointer.
    u64 allocation_size(void* p) override { return mBlockSize; }

    u32 block_size() const { return mBlockSize; }
    Allocator* parent() const { return mParent; }
    u32 block_count() const { return mBlockCount; }
    const u8* storage() const { return mStorage; }
    bool block_in_use(u32 index) const;

private:
    Allocator* mParent;
    u32 mBlockSize;
    u32 mBlockCount;
    Vector<u64> mBits;
    u8* mStorage = nullptr;
};
