#pragma once
// The 16-byte record that the stack and arena allocators keep right below each
// block's address.
#include <cstring>

#include "core/types.h"

struct ScratchBlockRecord {
    u32 previous;      // top (stack) or offset (arena) before the block was placed
    u32 headerLength;  // alignment gap + 16
    u32 total;         // size + gap + 16
    u32 unused;
};
static_assert(sizeof(ScratchBlockRecord) == 16);

// The record sits right below the block, which for alignments under 4 need not
// be 4-aligned itself: it is copied in and out bytewise, never accessed in place.
inline ScratchBlockRecord load_scratch_record(const void* p) {
    ScratchBlockRecord rec;
    std::memcpy(&rec, static_cast<const u8*>(p) - sizeof(ScratchBlockRecord), sizeof(rec));
    return rec;
}
inline void store_scratch_record(void* p, u32 previous, u32 headerLength, u32 total) {
    const u32 fields[3] = {previous, headerLength, total};  // the last four bytes are not written
    std::memcpy(static_cast<u8*>(p) - sizeof(ScratchBlockRecord), fields, sizeof(fields));
}

// Gap that makes position + 16 a multiple of the alignment (0 counts as 1).
inline u64 scratch_gap_after_header(uintptr_t position, u32 alignment) {
    if (alignment <= 1) return 0;
    const u64 r = (position + 16) % alignment;
    return r ? alignment - r : 0;
}
