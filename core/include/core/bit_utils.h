#pragma once
// Integer bit helpers: alignment, scans, counts, Morton spreading, a 32-bit mix.
// All arithmetic wraps.
#include "core/types.h"

constexpr u32 align_up(u32 value, u32 alignment) { return (value + alignment - 1u) & (0u - alignment); }
constexpr u64 align_up64(u64 value, u64 alignment) { return (value + alignment - 1u) & (0ull - alignment); }

// True for 0 as well.
constexpr bool is_power_of_two(u32 x) { return (x & (x - 1u)) == 0; }
constexpr bool is_power_of_two64(u64 x) { return (x & (x - 1u)) == 0; }

// Index of the lowest set bit; 0 for 0.
constexpr u32 count_trailing_zeros(u32 x) { return x ? u32(__builtin_ctz(x)) : 0u; }
constexpr u32 count_trailing_zeros64(u64 x) { return x ? u32(__builtin_ctzll(x)) : 0u; }

// floor(log2 x); 0 for 0.
constexpr u32 highest_set_bit(u32 x) { return x ? 31u - u32(__builtin_clz(x)) : 0u; }
constexpr u32 highest_set_bit64(u64 x) { return x ? 63u - u32(__builtin_clzll(x)) : 0u; }

// 0 for x <= 1, else the exponent of the smallest power of two >= x.
constexpr u32 ceil_log2(u32 x) { return x <= 1u ? 0u : highest_set_bit(x - 1u) + 1u; }

constexpr u32 popcount(u32 x) { return u32(__builtin_popcount(x)); }
constexpr u32 popcount64(u64 x) { return u32(__builtin_popcountll(x)); }

constexpr u64 byte_swap64(u64 x) { return __builtin_bswap64(x); }

// Bits of a where mask is set, of b elsewhere.
constexpr u32 bit_select(u32 mask, u32 a, u32 b) { return (mask & a) | (~mask & b); }

// Bits 0..20 of x moved to bits 0, 3, 6, ..., 60; higher bits of x are ignored.
constexpr u64 morton_encode3(u32 x) {
    u64 v = x & 0x1FFFFFu;
    v = (v | (v << 32)) & 0x1F00000000FFFFull;
    v = (v | (v << 16)) & 0x1F0000FF0000FFull;
    v = (v | (v << 8)) & 0x100F00F00F00F00Full;
    v = (v | (v << 4)) & 0x10C30C30C30C30C3ull;
    v = (v | (v << 2)) & 0x1249249249249249ull;
    return v;
}

constexpr u32 hash_u32(u32 x) {
    x *= 1025u;
    x ^= x >> 6;
    x *= 9u;
    x ^= x >> 11;
    x *= 32769u;
    return x;
}
