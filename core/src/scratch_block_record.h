#pragma once
// The 16-byte record that the stack and arena allocators keep right below each
// block's address.
#include "core/types.h"

struct ScratchBlockRecord {
    u32 previous;      // top (stack) or offset (arena) before the block was placed
    u32 headerLength;  // alignment gap + 16
    u32 total;         // size + gap + 16
    u32 unused;
};
static_assert(sizeof(ScratchBlockRecord) == 16);

inline ScratchBlockRecord* scratch_record_of(void* p) {
    return reinterpret_cast<ScratchBlockRecord*>(static_cast<u8*>(p) - sizeof(ScratchBlockRecord));
}

// Gap that makes position + 16 a multiple of the alignment (0 counts as 1).
inline u64 scratch_gap_after_header(uintptr_t position, u32 alignment) {
    if (alignment <= 1) return 0;
    const u64 r = (position + 16) % alignment;
    return r ? alignment - r : 0;
}
