/*
 * Fixed-size blocks in one 64-aligned buffer from the parent, with one bit per block in mBits,
 * packed 64 to a word. If either allocation fails, mBlockCount stays 0 and no block is handed out.
 */
#include "core/bitmap_allocator.h"

#include "core/bit_utils.h"
#include "core/log.h"

BitmapAllocator::BitmapAllocator(Allocator* parent, u32 blockSize, u32 blockCount)
    : mParent(parent), mBlockSize(blockSize), mBlockCount(0), mBits(parent) {
    const u64 bytes = u64(blockSize) * blockCount;
    if (bytes == 0) return;
    mStorage = static_cast<u8*>(parent->allocate(bytes, 64));
    if (!mStorage) return;
    // Rounded up: 100 blocks need 2 words, with the top 28 bits of the second unused.
    const u32 words = u32((u64(blockCount) + 63) / 64);
    if (!mBits.resize(words)) {
        parent->deallocate(mStorage);
        mStorage = nullptr;
        return;
    }
    mBlockCount = blockCount;
}

BitmapAllocator::~BitmapAllocator() {
    if (mStorage) mParent->deallocate(mStorage);
}

void* BitmapAllocator::allocate(u64 size, u32 alignment) {
    if (size == 0 || size > mBlockSize || alignment > 64) return nullptr;
    // Block addresses are storage + index x block size with the storage aligned
    // to 64: only alignments that divide the block size hold for every block.
    if (alignment > 1 && mBlockSize % alignment != 0) return nullptr;
    for (u32 w = 0; w < mBits.mSize; ++w) {
        const u64 word = mBits.mData[w];
        if (word == ~0ull) continue;
        // Finds the lowest clear bit: for a word ending in binary 0111, ~word has three trailing
        // zeros, so bit 3 is taken.
        const u32 bit = count_trailing_zeros64(~word);
        const u64 index = u64(w) * 64 + bit;
        // A clear bit at or past mBlockCount lies in the last word's padding, and every earlier
        // word is full, so no block is free.
        if (index >= mBlockCount) return nullptr;
        mBits.mData[w] = word | (1ull << bit);
        return mStorage + index * mBlockSize;
    }
    return nullptr;
}

void* BitmapAllocator::reallocate(void*, u64, u32) {
    report_assertion("BitmapAllocator doesn't allow for reallocations");
    return nullptr;
}

void BitmapAllocator::deallocate(void* p) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto start = reinterpret_cast<uintptr_t>(mStorage);
    if (!p || !mStorage || a < start || a >= start + u64(mBlockSize) * mBlockCount) {
        report_assertion("BitmapAllocator: Memory was not allocated by this allocator.");
        return;
    }
    // Any address inside a block, not only its start, frees that block.
    const u64 index = (a - start) / mBlockSize;
    mBits.mData[index / 64] &= ~(1ull << (index % 64));
}

bool BitmapAllocator::block_in_use(u32 index) const {
    if (index >= mBlockCount) return false;
    return (mBits.mData[index / 64] >> (index % 64)) & 1u;
}
