#pragma once
// StringCache: interned texts under 64-bit ids. The id of a text is the 64-bit
// FNV-1a hash of its bytes, each byte taken as a signed char and sign-extended
// before the XOR (so bytes 0x80..0xFF differ from the textbook FNV-1a); 0 means
// no string and the first text stored under an id stays. Each module has one
// cache, a Singleton<StringCache> created at start-up with the default
// allocator; components use string_cache_add and string_cache_lookup.
#include <cstdarg>

#include "core/allocator.h"
#include "core/hash_map.h"
#include "core/singleton.h"
#include "core/string.h"
#include "core/types.h"

using StringCacheId = u64;

constexpr u64 kFnv1aOffsetBasis = 0xCBF29CE484222325ull;
constexpr u64 kFnv1aPrime = 0x100000001B3ull;

class StringCache {
public:
    // Both maps start without a table; capacity > 0 reserves as reserve() does.
    explicit StringCache(Allocator* allocator, u32 capacity = 0);
    virtual ~StringCache() = default;
    StringCache(const StringCache&) = delete;
    StringCache& operator=(const StringCache&) = delete;

    // The id of length bytes of s (strlen(s) when length is 0), or of their
    // lower-case form with ignoreCase. Null s: 0; the empty text gives the
    // offset basis.
    static StringCacheId hash(const char* s, u64 length = 0, bool ignoreCase = false);
    // The id of a text that goes on from a text of id `id` with the length
    // bytes of s: hash("ab", 2) == hash_on(hash("a", 1), "b", 1). The ids of
    // many prefixes of one text cost one walk of it.
    static StringCacheId hash_on(StringCacheId id, const char* s, u64 length);

    // Stores the text under its id (computed when id is 0) unless a text is
    // already stored there, and returns the id. With alias, a text that has
    // upper-case letters also gets its lower-case form stored and linked.
    StringCacheId add(const char* s, u64 length = 0, StringCacheId id = 0, bool alias = false);
    // The stored text (the empty string when stored empty), or null.
    const char* find(StringCacheId id) const;
    // add, then the stored text; the id goes to outId when it is not null.
    const char* intern(const char* s, u64 length = 0, StringCacheId* outId = nullptr);
    bool contains(StringCacheId id, bool ignoreCase = false) const;
    bool equals(StringCacheId a, StringCacheId b, bool ignoreCase = false) const;
    // Interns a printf-style text; 0 when it is empty.
    StringCacheId format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    StringCacheId vformat(const char* format, va_list args);
    void reserve(u32 capacity);
    // Frees every text; the tables stay.
    void clear();

    u32 size() const { return mTexts.size(); }
    u32 alias_count() const { return mAliases.size(); }
    // The lower-case id linked to an id, or 0.
    StringCacheId alias_of(StringCacheId id) const;
    Allocator* allocator() const { return mAllocator; }

private:
    Allocator* mAllocator;
    HashMap<u64, String> mTexts;
    HashMap<u64, u64> mAliases;
};

// Null or empty text: 0, nothing stored. Otherwise the process-wide cache's add.
StringCacheId string_cache_add(const char* s, u64 length = 0, StringCacheId id = 0, bool alias = false);
// The text of an id; the empty string for 0 and for an id the cache does not
// hold (never null).
const char* string_cache_lookup(StringCacheId id);
