/*
 * Interns texts under a 64-bit FNV-1a hash of their bytes: mTexts maps each id to its stored text,
 * and mAliases maps an id to the hash of its lowercased form, which lets case-insensitive checks
 * go through the alias. Id 0 stands for no text. The first text stored under an id stays: a later
 * add under the same id, even with other text, returns the id and changes nothing. Formatted texts
 * are printed on the thread's scratch memory when there is some, then copied into the cache. The
 * free functions reach the Singleton instance and return 0 or "" when there is none.
 */
#include "core/string_cache.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/cstring_utils.h"
#include "core/linear_allocator.h"
#include "core/memory_globals.h"

namespace {

// About 1.37 buckets per expected entry, never fewer than 26; for example 10 entries give 13,
// which is raised to 26.
u32 scaled_buckets(u32 count) {
    const u32 b = u32(float(count) * 1.37f);
    return b > 26 ? b : 26;
}

}  // namespace

StringCache::StringCache(Allocator* allocator, u32 capacity)
    : mAllocator(allocator), mTexts(allocator), mAliases(allocator) {
    if (capacity > 0) reserve(capacity);
}

// A length of 0 means strlen. Each byte is sign-extended before the XOR, so bytes from 0x80 up mix
// in as negative values; with ignoreCase each byte is lowercased first.
StringCacheId StringCache::hash(const char* s, u64 length, bool ignoreCase) {
    if (!s) return 0;
    if (length == 0) length = std::strlen(s);
    if (!ignoreCase) return hash_on(kFnv1aOffsetBasis, s, length);
    u64 h = kFnv1aOffsetBasis;
    for (u64 i = 0; i < length; ++i) {
        const char c = char(std::tolower(u8(s[i])));
        h = (h ^ u64(i64(static_cast<signed char>(c)))) * kFnv1aPrime;
    }
    return h;
}

// Continues from a given value, so a text hashed in pieces matches the whole:
// hash_on(hash_on(basis, a), b) equals the hash of a followed by b.
StringCacheId StringCache::hash_on(StringCacheId id, const char* s, u64 length) {
    u64 h = id;
    for (u64 i = 0; i < length; ++i) h = (h ^ u64(i64(static_cast<signed char>(s[i])))) * kFnv1aPrime;
    return h;
}

// A caller's id is used as given, without checking it against the text.
StringCacheId StringCache::add(const char* s, u64 length, StringCacheId id, bool alias) {
    if (!s) return 0;
    // The length is cut to 32 bits.
    const u32 n = u32(length ? length : std::strlen(s));
    if (id == 0) id = hash(s, n, false);
    {
        String& text = mTexts[id];
        if (!text.empty()) return id;
        // Exactly n bytes are copied: a slice of a longer text is never read
        // past its end.
        text.assign(s, n);
    }
    // Aliases are only made for a new text, since an existing id returned above. Example: "Hello"
    // gets an alias to the id of "hello", under which the text "hello" is stored; a text that is
    // already lowercase hashes the same and gets none.
    if (alias) {
        const StringCacheId lower = hash(s, n, true);
        if (lower != id) {
            mAliases[id] = lower;
            String& lowered = mTexts[lower];
            // The stored copy is lowercased in place.
            if (lowered.empty() && lowered.assign(s, n) && lowered.data()) string_to_lower(lowered.data());
        }
    }
    return id;
}

const char* StringCache::find(StringCacheId id) const {
    const String* text = mTexts.get(id);
    return text ? text->c_str() : nullptr;
}

// The returned text is the one stored under the id, which may be an earlier text with the same
// hash.
const char* StringCache::intern(const char* s, u64 length, StringCacheId* outId) {
    if (!s) return nullptr;
    const StringCacheId id = add(s, length, 0, false);
    if (outId) *outId = id;
    return find(id);
}

// With ignoreCase, an id that is not stored itself still counts when its alias's text is.
bool StringCache::contains(StringCacheId id, bool ignoreCase) const {
    if (mTexts.contains(id)) return true;
    if (ignoreCase) {
        if (const u64* lower = mAliases.get(id)) return mTexts.contains(*lower);
    }
    return false;
}

// Zero never equals a nonzero id. Case-insensitive comparison maps each side through its alias
// when it has one: "Hello" and "HELLO" both map to the id of "hello", which has no alias and stays
// as it is.
bool StringCache::equals(StringCacheId a, StringCacheId b, bool ignoreCase) const {
    if (a == b) return true;
    if (a == 0 || b == 0 || !ignoreCase) return false;
    if (const u64* la = mAliases.get(a)) a = *la;
    if (const u64* lb = mAliases.get(b)) b = *lb;
    return a == b;
}

// 0 when the id has no alias.
StringCacheId StringCache::alias_of(StringCacheId id) const {
    const u64* lower = mAliases.get(id);
    return lower ? *lower : 0;
}

StringCacheId StringCache::format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const StringCacheId id = vformat(fmt, args);
    va_end(args);
    return id;
}

StringCacheId StringCache::vformat(const char* fmt, va_list args) {
    if (!fmt) return 0;
    va_list measure;
    va_copy(measure, args);
    // Measured on a copy, since the print below consumes args; a failed or empty result gives 0.
    const int n = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (n < 1) return 0;
    // The text is printed on the thread's scratch memory when there is some,
    // else on the cache's own allocator.
    LinearAllocator* scratch = memory_globals::initialized() ? memory_globals::thread_linear_allocator() : nullptr;
    const u32 mark = scratch ? scratch->offset() : 0;
    StringCacheId id = 0;
    {
        // The temporary is destroyed at the end of this block, before the scratch rewind below.
        String text(scratch ? static_cast<Allocator*>(scratch) : mAllocator);
        char* out = text.resize(u32(n));
        if (out) {
            // n + 1 leaves room for the terminator that vsnprintf writes.
            std::vsnprintf(out, size_t(n) + 1, fmt, args);
            // The id is the plain hash of the printed text; no alias is made.
            id = hash(out, u32(n), false);
            String& entry = mTexts[id];
            if (entry.empty()) entry.assign(out, u32(n));
        }
    }
    // A locked scratch allocator is left for its own scope to rewind.
    if (scratch && !scratch->locked()) scratch->reset(mark);
    return id;
}

void StringCache::reserve(u32 capacity) {
    mTexts.rehash(scaled_buckets(capacity));
    // Aliases are sized for a quarter of the texts.
    mAliases.rehash(scaled_buckets(capacity / 4));
}

void StringCache::clear() {
    mAliases.clear();
    mTexts.clear();
}

StringCacheId string_cache_add(const char* s, u64 length, StringCacheId id, bool alias) {
    // Unlike StringCache::add, an empty C string with length 0 gives 0 here.
    if (!s || (length == 0 && *s == 0)) return 0;
    StringCache* cache = Singleton<StringCache>::get();
    return cache ? cache->add(s, length, id, alias) : 0;
}

const char* string_cache_lookup(StringCacheId id) {
    // Id 0, a missing cache and an unknown id all give "", never null.
    if (id == 0) return "";
    StringCache* cache = Singleton<StringCache>::get();
    if (!cache) return "";
    const char* text = cache->find(id);
    return text ? text : "";
}
