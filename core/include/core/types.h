#pragma once
// Fixed-width scalar names used throughout the engine.
#include <cstddef>
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;
using f32 = float;
using f64 = double;

// Keeps a symbol inside the shared object that links it, whatever the build's
// default visibility: each Python module owns its own copy of the core state.
#define KIV_HIDDEN __attribute__((visibility("hidden")))

#define KIV_LIKELY(x) __builtin_expect(!!(x), 1)
#define KIV_UNLIKELY(x) __builtin_expect(!!(x), 0)
