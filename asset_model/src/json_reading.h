#pragma once
// Small helpers shared by the scene and camera-profile readers.

#include "asset_model/json_helpers.h"
#include "core/string_cache.h"

#include <cstring>

// Byte-for-byte comparison of a document text with a literal (length first).
template <size_t N>
bool text_is(const JsonText& text, const char (&literal)[N]) {
    return text.length == N - 1 && std::memcmp(text.data, literal, N - 1) == 0;
}

// True when the value is a string equal to the literal.
template <size_t N>
bool value_is(const JsonValue& value, const char (&literal)[N]) {
    return value.IsString() && value.GetStringLength() == N - 1 && std::memcmp(value.GetString(), literal, N - 1) == 0;
}

// The id of a text; the empty text has none.
inline StringCacheId intern(const JsonText& text) {
    return text.length ? string_cache_add(text.data, text.length, 0, false) : 0;
}

// Interns the texts of one document. Files name the same meshes, textures and
// samplers over and over, so it remembers recent texts with their ids and skips
// the string cache for a text it has just seen. The texts it remembers belong to
// the document and must outlive it.
class TextInterner {
public:
    StringCacheId intern(const JsonText& text) {
        if (text.length == 0) return 0;
        Entry& entry = mEntries[slot(text)];
        if (entry.length == text.length && entry.data && std::memcmp(entry.data, text.data, text.length) == 0)
            return entry.id;
        const StringCacheId id = string_cache_add(text.data, text.length, 0, false);
        entry = Entry{text.data, text.length, id};
        return id;
    }

    // A string value into `out`; false (out untouched) when it is no string.
    bool take(const JsonValue* value, StringCacheId* out) {
        JsonText text;
        if (!json_value_string(value, &text)) return false;
        *out = intern(text);
        return true;
    }

    template <size_t N>
    bool read(JsonMembers& members, const char (&name)[N], StringCacheId* out) {
        return take(members.find(name), out);
    }

private:
    struct Entry {
        const char* data;
        u32 length;
        StringCacheId id;
    };
    static constexpr u32 kSlots = 256;

    static u32 slot(const JsonText& text) {
        // Paths differ mostly near their end: mix the length with the last bytes.
        u64 tail = 0;
        const u32 n = text.length < 8 ? text.length : 8;
        std::memcpy(&tail, text.data + text.length - n, n);
        return u32(((tail ^ text.length) * 0x9E3779B97F4A7C15ull) >> 56) % kSlots;
    }

    Entry mEntries[kSlots] = {};
};

// A value shown in a log line, escaped and bounded.
struct LogText {
    explicit LogText(const JsonValue& value) { json_value_log_text(value, text, sizeof(text)); }
    char text[256];
};
