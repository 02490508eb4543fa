#pragma once
// Helpers for NUL-terminated texts in fixed-size buffers: narrow strings are
// UTF-8 bytes, wide strings are 16-bit units.
#include "core/types.h"

// Appends src to the text in dst within a buffer of capacity bytes. The last
// byte of the buffer always ends up as the terminator, and a multi-byte UTF-8
// character cut by the capacity is removed whole. A buffer already holding
// capacity characters or more is reported ("Target string is too long.") and
// left unchanged.
void string_append_bounded(char* dst, const char* src, u32 capacity);
void wstring_append_bounded(u16* dst, const u16* src, u32 capacity);

// Copies src into dst within capacity bytes (UTF-8 trimming as above); nothing
// for capacity 0.
void string_copy_bounded(char* dst, const char* src, u32 capacity);
void wstring_copy_bounded(u16* dst, const u16* src, u32 capacity);

bool string_starts_with(const char* s, const char* prefix);
// A null s counts as empty.
bool string_ends_with(const char* s, const char* suffix);
bool wstring_ends_with(const u16* s, const u16* suffix);

// True when every character of s occurs in set (true for a null or empty s;
// false for a non-empty s with a null or empty set).
bool string_chars_in_set(const char* s, const char* set);

constexpr u32 kStringNotFound = 0xFFFFFFFFu;
// Index of the first occurrence of sub (0 for an empty sub), kStringNotFound
// when absent. A null s counts as empty.
u32 string_find(const char* s, const char* sub);
// Index of the last occurrence (the length of s for an empty sub).
u32 string_find_last(const char* s, const char* sub);

// c = 0 counts as contained.
bool string_contains_char(const char* s, char c);
// True when no character is an upper-case letter.
bool string_is_lower(const char* s);
u64 wstring_length(const u16* s);

// In place, with the C library's tolower / toupper.
void string_to_lower(char* s);
void string_to_upper(char* s);
