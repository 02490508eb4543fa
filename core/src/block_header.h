#pragma once
// The 16-byte record that the header-based allocators keep right below each
// caller address: a u64 (total size for the system allocator, owner for the
// tracking ones), the header length and, for the debug tracking allocator, the
// block's serial.
#include "core/types.h"

struct BlockHeaderRecord {
    u64 first;
    u32 length;
    u32 serial;
};
static_assert(sizeof(BlockHeaderRecord) == 16);

inline BlockHeaderRecord* block_record_of(void* p) {
    return reinterpret_cast<BlockHeaderRecord*>(static_cast<u8*>(p) - sizeof(BlockHeaderRecord));
}
