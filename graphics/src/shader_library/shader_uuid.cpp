// The uuid of a shader's build description and the 64-bit hash combiner.
#include <cstring>

#include "core/hash_map.h"
#include "graphics/shader_library.h"

namespace {

constexpr u64 kFnvOffset = 0xcbf29ce484222325ull;
constexpr u64 kFnvPrime = 0x100000001b3ull;
constexpr u64 kGolden = 0x9e3779b97f4a7c15ull;

u64 fnv1a(const void* data, size_t size) {
    const u8* p = static_cast<const u8*>(data);
    u64 h = kFnvOffset;
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= kFnvPrime;
    }
    return h;
}

// FNV-1a over the little-endian bytes of a value.
template <class T>
u64 fnv_of(T value) {
    u8 bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = u8(u64(value) >> (8 * i));
    return fnv1a(bytes, sizeof(T));
}

u64 combine_step(u64 seed, u64 value) {
    return seed ^ (fnv_of<u64>(value) + kGolden + (seed << 6) + (seed >> 2));
}

// A text up to its first NUL; an empty String is "".
const char* text_of(const String& s) { return s.c_str(); }

}  // namespace

u64 hash_combine(u64 a, u64 b) { return combine_step(combine_step(0, a), b); }

u64 hash_combine(i32 a, u64 b) { return hash_combine(u64(i64(a)), b); }

u64 shader_uuid(const ShaderSource& source) {
    const char* path = text_of(source.path);
    const char* entry = text_of(source.entryPoint);
    u64 h = hash_combine(u64(0), murmur_hash64a(path, i32(std::strlen(path)), 0));
    h = hash_combine(h, murmur_hash64a(entry, i32(std::strlen(entry)), 0));
    h = hash_combine(h, fnv_of<u32>(source.keyStrings.mSize));
    for (u32 i = 0; i < source.keyStrings.mSize; ++i) {
        const char* key = text_of(source.keyStrings.mData[i]);
        h = hash_combine(h, fnv1a(key, std::strlen(key)));
    }
    return hash_combine(h, fnv_of<u8>(source.keyFlag));
}
