/*
 * Keeps text in a char vector whose size counts the terminator, so size 0 means empty and a text
 * of len characters has size len + 1. The vector uses the allocator given at construction, and a
 * copy takes the source's allocator. assign and append both cope with source text that lies inside
 * this string's own buffer; they return false when the size would not fit in 32 bits or the buffer
 * cannot grow.
 */
#include "core/string.h"

#include <cstring>

String::String(Allocator* allocator, const char* src, u32 len) : mAllocator(allocator), mChars(allocator) {
    if (len == 0 || !src) return;
    assign(src, len);
}

String::String(Allocator* allocator, const char* src) : mAllocator(allocator), mChars(allocator) { assign(src); }

String::String(const String& o) : mAllocator(o.mAllocator), mChars(o.mAllocator) { assign(o); }

// The buffer and its allocator move together.
String::String(String&& o) noexcept : mAllocator(o.mAllocator), mChars(std::move(o.mChars)) {}

String& String::operator=(const String& o) {
    if (this != &o) assign(o);
    return *this;
}

String& String::operator=(String&& o) noexcept {
    if (this == &o) return *this;
    // A target without an allocator adopts the source's; the buffer is taken over only when both
    // allocators match, otherwise the text is copied and the source keeps its buffer.
    if (!mAllocator) mAllocator = o.mAllocator;
    if (mAllocator == o.mAllocator) {
        mChars = std::move(o.mChars);
    } else {
        assign(o);
    }
    return *this;
}

String& String::operator=(const char* s) {
    assign(s);
    return *this;
}

bool String::assign(const char* s) {
    if (!s || !*s) {
        mChars.clear();
        return true;
    }
    return assign(s, u32(std::strlen(s)));
}

bool String::assign(const char* s, u32 len) {
    if (!s || len == 0) {
        mChars.clear();
        return true;
    }
    if (len == 0xFFFFFFFFu) return false;  // no room for the terminator in a 32-bit count
    const u32 n = len + 1;
    const auto start = reinterpret_cast<uintptr_t>(mChars.mData);
    const auto at = reinterpret_cast<uintptr_t>(s);
    if (mChars.mData && at >= start && at < start + mChars.mCapacity) {
        // The text lies in this string's own block: it fits, and may overlap.
        std::memmove(mChars.mData, s, len);
        mChars.mData[len] = 0;
        mChars.mSize = n;
        return true;
    }
    // reserve may move the buffer; the source lies outside it, so it stays readable.
    if (!mChars.reserve(n)) return false;
    std::memcpy(mChars.mData, s, len);
    mChars.mData[len] = 0;
    mChars.mSize = n;
    return true;
}

bool String::assign(const String& o) {
    if (this == &o) return true;
    // Only a string with neither allocator nor buffer adopts the other's allocator; one holding
    // memory keeps its own.
    if (!mAllocator && mChars.mCapacity == 0) {
        // A string built without an allocator takes the other's.
        mAllocator = o.mAllocator;
        mChars.mAllocator = o.mAllocator;
    }
    if (o.mChars.mSize == 0) {
        mChars.clear();
        return true;
    }
    // The source's size counts its terminator, hence the minus one.
    return assign(o.mChars.mData, o.mChars.mSize - 1);
}

bool String::append(const char* s) { return s ? append(s, u32(std::strlen(s))) : true; }

bool String::append(const char* s, u32 len) {
    if (!s || len == 0) return true;
    const u32 old = length();
    // Example: 10 characters plus 5 give n = 16 with the terminator; the sum is checked in 64 bits
    // so that it fails instead of wrapping near 4 GiB.
    if (u64(old) + len + 1 > 0xFFFFFFFFull) return false;
    const u32 n = old + len + 1;
    const char* src = s;
    if (n > mChars.mCapacity) {
        const auto start = reinterpret_cast<uintptr_t>(mChars.mData);
        const auto at = reinterpret_cast<uintptr_t>(s);
        const bool inside = mChars.mData && at >= start && at < start + mChars.mCapacity;
        if (!mChars.reserve(n)) return false;
        // reserve may move the buffer, so text taken from it is read again at the same offset in
        // the new block; without growth the buffer stays in place.
        if (inside) src = mChars.mData + (at - start);
    }
    // memmove, since text from this string's own buffer may overlap the destination.
    std::memmove(mChars.mData + old, src, len);
    mChars.mData[old + len] = 0;
    mChars.mSize = n;
    return true;
}

bool String::append(char c) {
    // A zero char would end the text early, so it is not appended.
    if (c == 0) return true;
    return append(&c, 1);
}

// Returns the buffer for writing len characters, with the terminator already at len; a string that
// was empty also gets a zero first byte.
char* String::resize(u32 len) {
    if (len == 0xFFFFFFFFu) return nullptr;
    const bool wasEmpty = mChars.mSize == 0;
    if (!mChars.resize(len + 1)) return nullptr;
    if (wasEmpty) mChars.mData[0] = 0;
    mChars.mData[len] = 0;
    return mChars.mData;
}

// A null argument compares equal to an empty string.
bool String::equals(const char* s) const { return std::strcmp(c_str(), s ? s : "") == 0; }

bool String::operator==(const String& o) const {
    // Lengths first, then the bytes without the terminator.
    return length() == o.length() && std::memcmp(c_str(), o.c_str(), length()) == 0;
}
