/*
 * Bounded copies and appends for NUL-terminated byte strings and u16 strings, plus searches and
 * case tests. The byte-string copies cut only at whole UTF-8 characters, and each capacity counts
 * the terminator. Most functions treat a null subject string as empty.
 */
#include "core/cstring_utils.h"

#include <cctype>
#include <cstring>

#include "core/log.h"

namespace {

// Steps 3 and 4 of the bounded copy: copies at most n bytes of src to dst,
// padding with NULs, then makes the window's last byte the terminator, removing
// a UTF-8 character cut by the window whole.
void copy_window_utf8(char* dst, const char* src, u32 n) {
    if (n == 0) return;
    std::strncpy(dst, src, n);
    u32 k = n - 1;
    // With n of 4 and src "ab" followed by bytes C3 A9 and more, the loop clears A9 at 3, stops at
    // the lead C3 at 2, and the line below clears it, leaving "ab".
    while (k > 0 && (u8(dst[k]) & 0xC0u) == 0x80u) {
        dst[k] = 0;
        --k;
    }
    dst[k] = 0;
}

}  // namespace

void string_append_bounded(char* dst, const char* src, u32 capacity) {
    const u64 pos = dst ? std::strlen(dst) : 0;
    if (pos >= capacity) {
        report_assertion("Target string is too long.");
        return;
    }
    // The window is what capacity leaves after the current text: capacity 8 with "abc" gives 5
    // bytes, so at most 4 are appended.
    copy_window_utf8(dst + pos, src, capacity - u32(pos));
}

void string_copy_bounded(char* dst, const char* src, u32 capacity) { copy_window_utf8(dst, src, capacity); }

void wstring_append_bounded(u16* dst, const u16* src, u32 capacity) {
    const u64 pos = wstring_length(dst);
    if (pos >= capacity) {
        report_assertion("Target string is too long.");
        return;
    }
    wstring_copy_bounded(dst + pos, src, capacity - u32(pos));
}

void wstring_copy_bounded(u16* dst, const u16* src, u32 capacity) {
    if (capacity == 0) return;
    for (u32 i = 0; i < capacity; ++i) {
        dst[i] = src[i];
        if (src[i] == 0) return;
    }
    // With no terminator within capacity, the copy is cut at capacity - 1 units.
    dst[capacity - 1] = 0;
}

bool string_starts_with(const char* s, const char* prefix) {
    if (!s) s = "";
    for (; *prefix; ++prefix, ++s) {
        if (*s != *prefix) return false;
    }
    return true;
}

bool string_ends_with(const char* s, const char* suffix) {
    if (!s) s = "";
    const u64 n = std::strlen(s);
    const u64 m = std::strlen(suffix);
    if (m > n) return false;
    return std::memcmp(s + n - m, suffix, m) == 0;
}

bool wstring_ends_with(const u16* s, const u16* suffix) {
    const u64 n = wstring_length(s);
    const u64 m = wstring_length(suffix);
    if (m > n) return false;
    return std::memcmp(s + n - m, suffix, m * sizeof(u16)) == 0;
}

bool string_chars_in_set(const char* s, const char* set) {
    // An empty string passes even against an empty set.
    if (!s || !*s) return true;
    if (!set || !*set) return false;
    for (; *s; ++s) {
        if (!std::strchr(set, *s)) return false;
    }
    return true;
}

u32 string_find(const char* s, const char* sub) {
    if (!s) s = "";
    const u64 n = std::strlen(s);
    const u64 m = std::strlen(sub);
    if (m == 0) return 0;
    if (m > n) return kStringNotFound;
    const char* hit = std::strstr(s, sub);
    return hit ? u32(hit - s) : kStringNotFound;
}

u32 string_find_last(const char* s, const char* sub) {
    if (!s) s = "";
    const u64 n = std::strlen(s);
    const u64 m = std::strlen(sub);
    if (m == 0) return u32(n);
    if (m > n) return kStringNotFound;
    // i-- > 0 tests before it decrements, so the first offset tried is n - m: for "abab" and "ab"
    // that is 2, the last match.
    for (u64 i = n - m + 1; i-- > 0;) {
        if (std::memcmp(s + i, sub, m) == 0) return u32(i);
    }
    return kStringNotFound;
}

bool string_contains_char(const char* s, char c) {
    // A null string counts as empty, matching strchr, which finds the terminator when c is 0.
    if (!s) return c == 0;
    return std::strchr(s, c) != nullptr;
}

bool string_is_lower(const char* s) {
    for (; *s; ++s) {
        // The u8 cast keeps negative chars out of isupper, which takes only unsigned char values
        // or EOF.
        if (std::isupper(u8(*s))) return false;
    }
    return true;
}

u64 wstring_length(const u16* s) {
    if (!s) return 0;
    u64 n = 0;
    while (s[n]) ++n;
    return n;
}

void string_to_lower(char* s) {
    if (!s) return;
    for (; *s; ++s) *s = char(std::tolower(u8(*s)));
}

void string_to_upper(char* s) {
    if (!s) return;
    for (; *s; ++s) *s = char(std::toupper(u8(*s)));
}
