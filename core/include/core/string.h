#pragma once
// String: the engine's text type, an allocator plus a character Vector that
// always stores the terminating NUL. The empty string has no characters at all
// (size 0, possibly no block); a text of length n has n + 1 characters with a
// NUL at index n.
#include "core/allocator.h"
#include "core/types.h"
#include "core/vector.h"

class String {
public:
    String() = default;
    explicit String(Allocator* allocator) : mAllocator(allocator), mChars(allocator) {}
    // Copies len bytes of src (which need not be NUL-terminated); len 0 gives
    // the empty string without a block.
    String(Allocator* allocator, const char* src, u32 len);
    // Copies a NUL-terminated text (null counts as empty).
    String(Allocator* allocator, const char* src);
    // Same allocator as the other.
    String(const String& o);
    String(String&& o) noexcept;
    // Assignment keeps this string's allocator.
    String& operator=(const String& o);
    String& operator=(String&& o) noexcept;
    String& operator=(const char* s);
    ~String() = default;

    // Null or empty: the string becomes empty (the block stays). Otherwise the
    // characters and the terminator are copied, growing by the vector rule.
    // False when the block cannot grow (the string is left as it was).
    bool assign(const char* s);
    bool assign(const char* s, u32 len);
    bool assign(const String& o);

    bool append(const char* s);
    bool append(const char* s, u32 len);
    bool append(char c);

    // Length len: NULs at index len and, when the string was empty, at 0; the
    // characters between keep their old values or are zero for new ones. The
    // caller writes them, for instance with a formatted print of exactly len
    // characters into data() (buffer size len + 1). Returns data(), or null when
    // the block cannot grow.
    char* resize(u32 len);
    void clear() { mChars.clear(); }

    const char* c_str() const { return mChars.mSize > 0 ? mChars.mData : ""; }
    char* data() { return mChars.mSize > 0 ? mChars.mData : nullptr; }
    u32 length() const { return mChars.mSize > 0 ? mChars.mSize - 1 : 0; }
    bool empty() const { return length() == 0; }
    Allocator* allocator() const { return mAllocator; }

    bool equals(const char* s) const;
    bool operator==(const char* s) const { return equals(s); }
    bool operator==(const String& o) const;

    // Replaces the text with its normal form (defined with the path helpers).
    void normalize_path();

    Allocator* mAllocator = nullptr;
    Vector<char> mChars;
};
