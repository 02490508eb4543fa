/*
 * Two allocators built on the C runtime's aligned allocation. SystemAllocator puts a header of
 * block_header_length(alignment) bytes before each caller address. The last 16 bytes of that
 * header hold a BlockHeaderRecord with the block's total size and the header length, and
 * deallocate steps back by that length to reach the pointer posix_memalign returned.
 * TrackAllocator nests inside a block of its embedded SystemAllocator and adds a second header of
 * the same length, which holds its own address as owner. It keeps relaxed atomic counts of live
 * blocks and of live bytes, measured as each system block's total size.
 */
#include "core/allocator.h"

#include <cstdlib>
#include <cstring>

#include "block_header.h"
#include "core/bit_utils.h"
#include "core/log.h"

namespace {

using HeaderRecord = BlockHeaderRecord;
HeaderRecord* record_of(void* p) { return block_record_of(p); }

// One aligned block of `total` bytes from the C runtime, or null.
void* aligned_block(u64 total, u32 alignment) {
    void* block = nullptr;
    // posix_memalign needs a power of two that is a multiple of sizeof(void*); raising smaller
    // alignments to 16 meets that wherever pointers are at most 16 bytes, and still satisfies the
    // request.
    const size_t a = alignment < 16 ? 16 : alignment;
    if (posix_memalign(&block, a, size_t(total)) != 0) return nullptr;
    return block;
}

}  // namespace

void* SystemAllocator::allocate(u64 size, u32 alignment) {
    if (size == 0) return nullptr;
    if (!is_power_of_two(alignment)) {
        report_assertion("System allocator: Non power of two alignment not allowed.");
        return nullptr;
    }
    const u32 h = block_header_length(alignment);
    // Keeps size + h from wrapping around; a request that would wrap fails instead.
    if (size > ~u64(0) - h) return nullptr;
    u8* block = static_cast<u8*>(aligned_block(size + h, alignment));
    if (!block) return nullptr;
    u8* p = block + h;
    HeaderRecord* rec = record_of(p);
    // allocation_size reports this total, header included: with h of 16, a 100-byte request
    // records 116.
    rec->first = size + h;
    rec->length = h;
    return p;
}

void* SystemAllocator::reallocate(void* p, u64 size, u32 alignment) {
    if (!is_power_of_two(alignment)) {
        report_assertion("System allocator: Non power of two alignment not allowed.");
        return nullptr;
    }
    const u32 h = block_header_length(alignment);
    if (!p) return size ? allocate(size, alignment) : nullptr;
    if (size > ~u64(0) - h) return nullptr;
    const HeaderRecord old = *record_of(p);
    u8* oldBlock = static_cast<u8*>(p) - old.length;
    // The new block is obtained before the old one is freed, so on failure null comes back and p
    // stays valid with its contents.
    u8* block = static_cast<u8*>(aligned_block(size + h, alignment));
    if (!block) return nullptr;
    // The payload keeps its leading bytes, as a resize in place would.
    const u64 oldPayload = old.first - old.length;
    const u64 keep = oldPayload < size ? oldPayload : size;
    std::memcpy(block + h, static_cast<u8*>(p), size_t(keep));
    std::free(oldBlock);
    u8* q = block + h;
    HeaderRecord* rec = record_of(q);
    rec->first = size + h;
    rec->length = h;
    return q;
}

void SystemAllocator::deallocate(void* p) {
    if (!p) return;
    std::free(static_cast<u8*>(p) - record_of(p)->length);
}

u64 SystemAllocator::allocation_size(void* p) { return p ? record_of(p)->first : 0; }

void* TrackAllocator::allocate(u64 size, u32 alignment) {
    if (size == 0) return nullptr;
    if (!is_power_of_two(alignment)) {
        report_assertion("Track allocator: Non power of two alignment not allowed.");
        return nullptr;
    }
    const u32 h = block_header_length(alignment);
    // Room for two headers, this one and the system one, so the size the system allocator adds its
    // own header to cannot wrap either.
    if (size > ~u64(0) - 2 * u64(h)) return nullptr;
    u8* inner = static_cast<u8*>(mSystem.allocate(size + h, alignment));
    if (!inner) return nullptr;
    u8* p = inner + h;
    HeaderRecord* rec = record_of(p);
    rec->first = reinterpret_cast<u64>(static_cast<Allocator*>(this));
    rec->length = h;
    // Live bytes count the whole system block: with h of 16, a 100-byte request asks the system
    // for 116 and adds 132.
    mLiveBytes.fetch_add(i64(mSystem.allocation_size(inner)), std::memory_order_relaxed);
    mLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void* TrackAllocator::reallocate(void* p, u64 size, u32 alignment) {
    if (size == 0 || !is_power_of_two(alignment)) {
        report_assertion("Track allocator: Null reallocation not supported.");
        if (!is_power_of_two(alignment)) return nullptr;
    }
    if (!p) return allocate(size, alignment);
    const u32 h = block_header_length(alignment);
    if (size > ~u64(0) - 2 * u64(h)) return nullptr;
    u8* oldInner = static_cast<u8*>(p) - record_of(p)->length;
    // Measured before the resize, since the old block's record goes with it; the counter then
    // moves by the difference.
    const u64 oldMeasure = mSystem.allocation_size(oldInner);
    u8* inner = static_cast<u8*>(mSystem.reallocate(oldInner, size + h, alignment));
    if (!inner) return nullptr;
    u8* q = inner + h;
    HeaderRecord* rec = record_of(q);
    rec->first = reinterpret_cast<u64>(static_cast<Allocator*>(this));
    rec->length = h;
    mLiveBytes.fetch_add(i64(mSystem.allocation_size(inner)) - i64(oldMeasure), std::memory_order_relaxed);
    return q;
}

void TrackAllocator::deallocate(void* p) {
    if (!p) return;
    u8* inner = static_cast<u8*>(p) - record_of(p)->length;
    // Read before the system block is freed, as its record goes with it.
    const u64 measure = mSystem.allocation_size(inner);
    mSystem.deallocate(inner);
    mLiveBytes.fetch_sub(i64(measure), std::memory_order_relaxed);
    mLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
}

u64 TrackAllocator::allocation_size(void* p) {
    if (!p) return 0;
    return mSystem.allocation_size(static_cast<u8*>(p) - record_of(p)->length);
}
