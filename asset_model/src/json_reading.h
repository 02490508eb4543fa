#pragma once
// Small helpers shared by the scene and camera-profile readers.

#include "asset_model/json_helpers.h"
#include "core/string_cache.h"

#include <cstring>

// Byte-for-byte comparison of a document text with a literal (length first).
inline bool text_is(const JsonText& text, const char* literal) {
    const size_t n = std::strlen(literal);
    return text.length == n && std::memcmp(text.data, literal, n) == 0;
}

// True when the value is a string equal to the literal.
inline bool value_is(const JsonValue& value, const char* literal) {
    if (!value.IsString()) return false;
    const size_t n = std::strlen(literal);
    return value.GetStringLength() == n && std::memcmp(value.GetString(), literal, n) == 0;
}

// The id of a text; the empty text has none.
inline StringCacheId intern(const JsonText& text) {
    return text.length ? string_cache_add(text.data, text.length, 0, false) : 0;
}

// Interns a string member into `out`; false (out untouched) when it is no string.
inline bool read_interned(const JsonValue& object, const char* name, StringCacheId* out) {
    JsonText text;
    if (!json_read_string(object, name, &text)) return false;
    *out = intern(text);
    return true;
}

// A value shown in a log line, escaped and bounded.
struct LogText {
    explicit LogText(const JsonValue& value) { json_value_log_text(value, text, sizeof(text)); }
    char text[256];
};
