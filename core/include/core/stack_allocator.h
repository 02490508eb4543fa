#pragma once
// StackAllocator: last-in-first-out blocks in one storage block taken from a
// parent. Each block carries a 16-byte record (previous top, header length,
// block total) right below the caller's address.
#include "core/allocator.h"
#include "core/types.h"
#include "core/vector.h"

class StackAllocator : public Allocator {
public:
    StackAllocator(Allocator* parent, u32 bytes);
    ~StackAllocator() override = default;
    StackAllocator(const StackAllocator&) = delete;
    StackAllocator& operator=(const StackAllocator&) = delete;

    // Null for size 0 and when the block does not fit (a block ending exactly at
    // the end of the storage fits); no message.
    void* allocate(u64 size, u32 alignment) override;
    // Refused: "Stack allocator doesn't allow reallocations."; null.
    void* reallocate(void* p, u64 size, u32 alignment) override;
    // Pops back to the block's previous top; a block that is not the most
    // recent one is reported ("StackAllocator: deallocate called in the wrong
    // order.") and everything placed after it is released with it.
    void deallocate(void* p) override;
    // The block total (size + gap + 16); 0 for null.
    u64 allocation_size(void* p) override;

    u32 top() const { return mTop; }
    u32 storage_size() const { return mStorage.mSize; }
    Allocator* parent() const { return mParent; }
    const u8* storage() const { return mStorage.mData; }

private:
    Allocator* mParent;
    u32 mTop = 0;
    Vector<u8> mStorage;
};
