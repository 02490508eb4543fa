#pragma once
// Small helpers shared by the scene and camera-profile readers.

#include "asset_model/json_helpers.h"
#include "core/string_cache.h"

#include <cmath>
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

// A short text of a JSON value for a message: integers in decimal, other
// numbers as the writers write them (1.0, 0.5, 1e39), arrays one level deep
// and at most four elements, other values by their kind ("a string").
void describe_json_value(const JsonValue& value, char* out, size_t size);

// Whether a value that is a number stays finite as a 32-bit float (values of
// other kinds pass).
bool json_number_fits_float(const JsonValue& value);

// Member reads that say why a value the file holds is not taken: one WARNING
// line naming where the member sits, its key, its value and what the format
// expects there; the field keeps what it held. A number beyond the range of a
// 32-bit float is refused like a value of the wrong kind, since it would be
// read as infinity, which no writer writes. Absent and null members are
// passed over without a line. A value that is taken costs the plain read.
class CheckedReads {
public:
    // With reportShapes false only numbers beyond the float range are reported
    // (values of other kinds are still refused, silently).
    CheckedReads(const char* tag, const char* source, bool reportShapes = true);

    // The element the next members belong to ("camera_array element 2"), and
    // a part of it ("material_override", "frame_array element 0"; null for
    // none). Both texts must outlive the reads.
    void at(const char* array, u32 index, const char* part = nullptr, u32 partIndex = kNoIndex);

    bool read_bool(const JsonValue* value, const char* key, bool* out) {
        return json_value_bool(value, out) || refused(value, key, "true or false");
    }
    bool read_uint(const JsonValue* value, const char* key, u32* out) {
        return json_value_uint(value, out) || refused(value, key, "an integer from 0 to 4294967295");
    }
    bool read_uuid(const JsonValue* value, const char* key, u64* out) {
        return json_value_uint64(value, out) || refused(value, key, "an integer from 0 to 18446744073709551615");
    }
    bool read_float(const JsonValue* value, const char* key, f32* out) {
        return read_finite(json_value_float, value, key, out, "a number within +-3.4028235e38");
    }
    bool read_float2(const JsonValue* value, const char* key, float2* out) {
        return read_finite(json_value_float2, value, key, out, "an array of 2 numbers within +-3.4028235e38");
    }
    bool read_float3(const JsonValue* value, const char* key, float3* out) {
        return read_finite(json_value_float3, value, key, out, "an array of 3 numbers within +-3.4028235e38");
    }
    bool read_quaternion(const JsonValue* value, const char* key, quaternion* out) {
        return read_finite(json_value_quaternion, value, key, out, "an array of 4 numbers within +-3.4028235e38");
    }
    // The colour rule: any array, its first three numbers when it has three.
    bool read_color3(const JsonValue* value, const char* key, float3* out) {
        return read_finite(json_value_color3, value, key, out, "an array of 3 numbers within +-3.4028235e38");
    }
    // A string; `expected` names what it may be ("a string" when null), and
    // `outcome` what follows a refusal ("it is ignored" when null).
    bool read_text(const JsonValue* value, const char* key, JsonText* out, const char* expected = nullptr,
                   const char* outcome = nullptr) {
        return json_value_string(value, out) || refused(value, key, expected ? expected : "a string", outcome);
    }
    bool read_string(const JsonValue* value, const char* key, TextInterner& texts, StringCacheId* out) {
        return texts.take(value, out) || refused(value, key, "a string");
    }

    // The same reads of a member looked up by name.
#define KIV_CHECKED_MEMBER_READ(method, Type)                            \
    template <size_t N>                                                  \
    bool method(JsonMembers& members, const char (&key)[N], Type* out) { \
        return method(members.find(key), key, out);                      \
    }
    KIV_CHECKED_MEMBER_READ(read_bool, bool)
    KIV_CHECKED_MEMBER_READ(read_float, f32)
    KIV_CHECKED_MEMBER_READ(read_uint, u32)
    KIV_CHECKED_MEMBER_READ(read_uuid, u64)
    KIV_CHECKED_MEMBER_READ(read_float2, float2)
    KIV_CHECKED_MEMBER_READ(read_float3, float3)
    KIV_CHECKED_MEMBER_READ(read_quaternion, quaternion)
    KIV_CHECKED_MEMBER_READ(read_color3, float3)
#undef KIV_CHECKED_MEMBER_READ
    template <size_t N>
    bool read_text(JsonMembers& members, const char (&key)[N], JsonText* out, const char* expected = nullptr,
                   const char* outcome = nullptr) {
        return read_text(members.find(key), key, out, expected, outcome);
    }
    template <size_t N>
    bool read_string(JsonMembers& members, const char (&key)[N], TextInterner& texts, StringCacheId* out) {
        return read_string(members.find(key), key, texts, out);
    }

    // The line itself, for a value refused by a rule of the caller's own.
    void refuse(const char* key, const JsonValue& value, const char* expected, const char* outcome = nullptr) const;
    // A word that names no member of the key's enumeration: the same line with
    // the word itself (escaped) as the value. Given whatever reportShapes says.
    void refuse_word(const char* key, const JsonText& word, const char* expected,
                     const char* outcome = nullptr) const;
    // A key the element cannot do without is absent (or null): one line naming
    // the element and the key.
    void missing(const char* key, const char* expected, const char* outcome) const;
    // Where the members read now sit, as the lines name it ("camera_array
    // element 2 of dir/scene.json, material_override"), into `out`.
    void place(char* out, size_t size) const;

    static constexpr u32 kNoIndex = 0xFFFFFFFFu;

private:
    // A value the reader did not take: false, after the line when it is
    // present and not null (one of another kind only with reportShapes).
    bool refused(const JsonValue* value, const char* key, const char* expected, const char* outcome = nullptr) const {
        return value && !value->IsNull() && report(*value, key, expected, outcome);
    }
    // The line of refused; false.
    bool report(const JsonValue& value, const char* key, const char* expected, const char* outcome) const;

    // Reads through `reader` and takes what it gives only when every
    // component is finite.
    template <class Reader, class T>
    bool read_finite(Reader reader, const JsonValue* value, const char* key, T* out, const char* expected) {
        T read;
        if (reader(value, &read) && finite(read)) {
            *out = read;
            return true;
        }
        return refused(value, key, expected);
    }
    static bool finite(f32 v) { return std::isfinite(v); }
    static bool finite(const float2& v) { return finite(v.x) && finite(v.y); }
    static bool finite(const float3& v) { return finite(v.x) && finite(v.y) && finite(v.z); }
    static bool finite(const quaternion& v) { return finite(v.x) && finite(v.y) && finite(v.z) && finite(v.w); }

    const char* mTag;
    const char* mSource;
    bool mReportShapes;
    const char* mArray = nullptr;
    u32 mIndex = kNoIndex;
    const char* mPart = nullptr;
    u32 mPartIndex = kNoIndex;
};
