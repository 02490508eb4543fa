#pragma once
// Streams a JSON text straight into a RapidJSON writer (compact or pretty),
// member by member, without building a document first: the text is the one the
// writer would produce from a document with the same members in the same order.
//
// Floats are widened to doubles. A float that is not finite cannot be written;
// the emitter remembers where the first one was (as a path such as
// "instance_array[3].position") and the caller throws the text away.

#include "asset_model/json.h"
#include "core/log.h"
#include "core/math.h"
#include "core/string.h"
#include "core/types.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

template <class Writer>
class JsonEmitter {
public:
    explicit JsonEmitter(Writer& writer) : mWriter(writer) {}

    void begin_object() { mWriter.StartObject(); }
    void end_object() { mWriter.EndObject(); }
    void begin_array() { mWriter.StartArray(); }
    void end_array() { mWriter.EndArray(); }

    template <u32 N>
    void key(const char (&name)[N]) {
        mKey = name;
        mWriter.Key(name, N - 1);
    }

    // Location of the values that follow, for the message about a non-finite number.
    void push(const char* name, i64 index = -1) {
        if (mDepth < kMaxPath) mPath[mDepth] = PathPart{name, index};
        ++mDepth;
    }
    void pop() { --mDepth; }

    template <u32 N>
    void put_bool(const char (&name)[N], bool value) {
        key(name);
        mWriter.Bool(value);
    }
    template <u32 N>
    void put_uint(const char (&name)[N], u32 value) {
        key(name);
        mWriter.Uint(value);
    }
    template <u32 N>
    void put_uint64(const char (&name)[N], u64 value) {
        key(name);
        mWriter.Uint64(value);
    }
    template <u32 N>
    void put_string(const char (&name)[N], const char* text) {
        key(name);
        if (!text) text = "";
        mWriter.String(text, rapidjson::SizeType(std::strlen(text)));
    }
    template <u32 N>
    void put_float(const char (&name)[N], f32 value) {
        key(name);
        number(value);
    }
    template <u32 N>
    void put_floats(const char (&name)[N], const f32* values, u32 count) {
        key(name);
        mWriter.StartArray();
        for (u32 i = 0; i < count; ++i) number(values[i]);
        mWriter.EndArray();
    }
    template <u32 N>
    void put_float2(const char (&name)[N], const float2& v) {
        const f32 values[2] = {v.x, v.y};
        put_floats(name, values, 2);
    }
    template <u32 N>
    void put_float3(const char (&name)[N], const float3& v) {
        const f32 values[3] = {v.x, v.y, v.z};
        put_floats(name, values, 3);
    }
    template <u32 N>
    void put_quaternion(const char (&name)[N], const quaternion& q) {
        const f32 values[4] = {q.x, q.y, q.z, q.w};
        put_floats(name, values, 4);
    }
    template <u32 N>
    void put_uint2(const char (&name)[N], const uint2& v) {
        key(name);
        mWriter.StartArray();
        mWriter.Uint(v.x);
        mWriter.Uint(v.y);
        mWriter.EndArray();
    }

    bool failed() const { return mFailed; }
    const char* failure_path() const { return mFailurePath; }

private:
    static constexpr u32 kMaxPath = 6;
    struct PathPart {
        const char* name;
        i64 index;
    };

    void number(f32 value) {
        if (!std::isfinite(value)) {
            note_failure();
            mWriter.Null();  // keeps the writer's structure; the text is thrown away
            return;
        }
        mWriter.Double(double(value));
    }

    void note_failure() {
        if (mFailed) return;
        mFailed = true;
        u32 at = 0;
        auto append = [&](const char* format, auto... args) {
            if (at >= sizeof(mFailurePath)) return;
            const int n = std::snprintf(mFailurePath + at, sizeof(mFailurePath) - at, format, args...);
            if (n > 0) at += u32(n);
        };
        const u32 depth = mDepth < kMaxPath ? mDepth : kMaxPath;
        for (u32 i = 0; i < depth; ++i) {
            append(i == 0 ? "%s" : ".%s", mPath[i].name);
            if (mPath[i].index >= 0) append("[%" PRId64 "]", mPath[i].index);
        }
        append(depth == 0 ? "%s" : ".%s", mKey ? mKey : "");
    }

    Writer& mWriter;
    PathPart mPath[kMaxPath] = {};
    u32 mDepth = 0;
    const char* mKey = nullptr;
    bool mFailed = false;
    char mFailurePath[160] = {};
};

// Copies a finished text into `out`; false (and `out` empty) when it cannot.
inline bool json_copy_text(const char* text, size_t length, String& out) {
    if (length == 0 || length > 0xFFFFFFFEull) {
        out.clear();
        return length == 0;
    }
    // The characters are copied over at once: no need to clear them first.
    Vector<char>& chars = out.mChars;
    if (!chars.resize_uninitialized(u32(length) + 1)) {
        out.clear();
        return false;
    }
    std::memcpy(chars.mData, text, length);
    chars.mData[length] = 0;
    return true;
}
