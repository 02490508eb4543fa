#pragma once
// Streams a JSON text straight into a RapidJSON writer (compact or pretty),
// member by member, without building a document first: the text is the one the
// writer would produce from a document with the same members in the same order.
//
// Floats are widened to doubles. A float that is not finite cannot be written;
// the emitter remembers where the first one was (as a path such as
// "instance_array[3].position") and the caller throws the text away.
//
// The text grows in a RapidJSON string buffer on the C runtime heap, which grows
// without testing what the heap gives it. So the writers ask the emitter for room
// at the start of every record (and it asks for more before a long string), more
// than the record can take; the room is taken from the heap then, checked, and
// given to the buffer when it grows. When the heap has no room the writers stop
// there and the caller throws the text away.

#include "asset_model/json.h"
#include "asset_model/json_helpers.h"
#include "core/log.h"
#include "core/math.h"
#include "core/string.h"
#include "core/types.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// RapidJSON allocator of the text buffer. The buffer grows only into the block
// that grow() made ahead of it; grow() is the only place that asks the heap for a
// block of the text, and it checks what it gets.
class JsonTextAllocator {
public:
    static const bool kNeedFree = true;

    // RapidJSON's stack needs a default constructor; the text's buffer is always given one.
    JsonTextAllocator() : mLimit(kJsonTextUnlimited) {}
    explicit JsonTextAllocator(u64 limit) : mLimit(limit) {}
    JsonTextAllocator(const JsonTextAllocator&) = delete;
    JsonTextAllocator& operator=(const JsonTextAllocator&) = delete;

    // Moves the buffer's block (null for none yet) to one of `bytes`, keeping its
    // contents, for the buffer's next growth to take over. False, with the block
    // left as it was, when the limit or the heap refuses.
    bool grow(void* block, u64 bytes) {
        if (bytes > mLimit) return false;
        void* moved = std::realloc(block, size_t(bytes));
        if (!moved) return false;
        mGrown = moved;
        mGrownBytes = bytes;
        return true;
    }

    void* Malloc(size_t size) { return Realloc(nullptr, 0, size); }
    void* Realloc(void* old, size_t, size_t newSize) {
        if (newSize == 0) {
            std::free(old);
            return nullptr;
        }
        if (mGrown && newSize <= mGrownBytes) {
            // grow() has moved `old` here already.
            void* block = mGrown;
            mGrown = nullptr;
            return block;
        }
        // Not reached: every growth of the buffer is made by grow() first.
        return std::realloc(old, newSize);
    }
    static void Free(void* p) { std::free(p); }

    // True between grow() and the growth of the buffer that takes its block.
    bool holds_grown_block() const { return mGrown != nullptr; }

private:
    u64 mLimit;
    void* mGrown = nullptr;
    u64 mGrownBytes = 0;
};

// A text being written: its allocator and its RapidJSON string buffer.
class JsonTextOutput {
public:
    using Buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, JsonTextAllocator>;

    // `expected` is about the length of the text: the first block is taken for it
    // when the heap has one, a smaller one when not.
    JsonTextOutput(u64 expected, u64 limit) : mAllocator(limit), mBuffer(&mAllocator, 0) {
        if (!room(std::max<u64>(expected, 256))) room(256);
    }

    // Makes sure that `bytes` more characters go into the buffer without it taking
    // memory on its own; false when the heap has no room for them.
    bool room(u64 bytes) {
        auto& stack = mBuffer.stack_;
        const u64 size = stack.GetSize();
        const u64 capacity = stack.GetCapacity();
        if (capacity - size >= bytes) return true;
        // The buffer grows exactly when it lacks room for `bytes` (as tested here),
        // to half as much again or to the size it needs; the block is made larger.
        const u64 grown = std::max(capacity * 2, size + bytes);
        if (!mAllocator.grow(stack.template Bottom<char>(), grown)) return false;
        mBuffer.Reserve(size_t(bytes));
        KIV_ASSERT(!mAllocator.holds_grown_block());
        return true;
    }

    Buffer& buffer() { return mBuffer; }
    const char* text() const { return mBuffer.stack_.template Bottom<char>(); }
    u64 size() const { return mBuffer.GetSize(); }

private:
    JsonTextAllocator mAllocator;
    Buffer mBuffer;
};

// What RapidJSON does for its own string buffer, done for the text buffer too:
// indentation in one go, and numbers converted straight into the buffer instead of
// character by character.
inline void PutN(JsonTextOutput::Buffer& buffer, char c, size_t n) { std::memset(buffer.Push(n), c, n); }

namespace rapidjson {

template <>
inline bool Writer<JsonTextOutput::Buffer>::WriteUint(unsigned u) {
    char* digits = os_->Push(10);
    const char* end = internal::u32toa(u, digits);
    os_->Pop(size_t(10 - (end - digits)));
    return true;
}

template <>
inline bool Writer<JsonTextOutput::Buffer>::WriteUint64(uint64_t u) {
    char* digits = os_->Push(20);
    const char* end = internal::u64toa(u, digits);
    os_->Pop(size_t(20 - (end - digits)));
    return true;
}

template <>
inline bool Writer<JsonTextOutput::Buffer>::WriteDouble(double d) {
    if (internal::Double(d).IsNanOrInf()) return false;  // JSON has no such numbers
    char* digits = os_->Push(25);
    const char* end = internal::dtoa(d, digits, maxDecimalPlaces_);
    os_->Pop(size_t(25 - (end - digits)));
    return true;
}

}  // namespace rapidjson

// Room that one record takes at most, its strings of up to kJsonLongString bytes
// included: about a hundred tokens, each with its separator, line break and
// indentation (four spaces for each of at most six levels) in the pretty layout,
// numbers of at most 25 characters, a dozen strings of at most six characters a
// byte, and the closing brackets of what the record ends. The largest record, an
// instance with every material key, takes less than half of it.
constexpr u64 kJsonRecordRoom = 16384;
// Strings longer than this ask for room of their own.
constexpr u64 kJsonLongString = 64;

template <class Writer>
class JsonEmitter {
public:
    JsonEmitter(Writer& writer, JsonTextOutput& text) : mWriter(writer), mText(text) {}

    // Room for what follows up to the next call: the writers call it at the start
    // of every record and stop when it gives false, the text having no memory left.
    // A record's members fit in kJsonRecordRoom, but for long strings, which ask
    // for their own room.
    bool record(u64 bytes = kJsonRecordRoom) {
        if (KIV_UNLIKELY(mOutOfMemory)) return false;
        if (KIV_LIKELY(mText.room(bytes))) return true;
        mOutOfMemory = true;
        return false;
    }

    void begin_object() { mWriter.StartObject(); }
    void end_object() { mWriter.EndObject(); }
    void begin_array() { mWriter.StartArray(); }
    void end_array() { mWriter.EndArray(); }

    template <u32 N>
    void key(const char (&name)[N]) {
        static_assert(N <= kJsonLongString, "keys are short");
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
        size_t length = std::strlen(text);
        // At most six characters for each byte, and the quotes. Without room the
        // string is left empty and the record ends as it can; the next record()
        // stops the writing.
        if (KIV_UNLIKELY(length > kJsonLongString) && !record(kJsonRecordRoom + 6 * u64(length))) length = 0;
        mWriter.String(text, rapidjson::SizeType(length));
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
    // The text found no memory: the writing stopped, the text is unfinished.
    bool out_of_memory() const { return mOutOfMemory; }

private:
    static constexpr u32 kMaxPath = 6;
    struct PathPart {
        const char* name;
        i64 index;
    };

    void number(f32 value) {
        if (KIV_UNLIKELY(!std::isfinite(value))) {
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
    JsonTextOutput& mText;
    bool mOutOfMemory = false;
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
