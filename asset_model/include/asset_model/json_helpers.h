#pragma once
// The engine's JSON toolkit on RapidJSON: an allocator adapter over engine
// allocators, the memory of one document, strict parsing with the format rules
// shared by every JSON file of the engine, member writers and member readers.
//
// Readers fetch one named member into an engine field only when it has the
// expected shape and return false, leaving the destination untouched, otherwise.
// They never log and accept any value (a non-object included) without harm.

#include "asset_model/json.h"
#include "core/allocator.h"
#include "core/linear_allocator.h"
#include "core/math.h"
#include "core/string.h"
#include "core/types.h"

// RapidJSON allocator concept over an engine Allocator. Blocks are never freed one
// by one: the whole document goes when its memory is released.
class JsonAllocator {
public:
    static const bool kNeedFree = false;

    JsonAllocator() : mDelegate(nullptr) {}
    explicit JsonAllocator(Allocator* delegate) : mDelegate(delegate) {}

    void* Malloc(size_t size);
    void* Realloc(void* originalPtr, size_t originalSize, size_t newSize);
    static void Free(void*) {}

    Allocator* mDelegate;
};

// RapidJSON allocator of the parser's working stacks (the document's stack of the
// values not yet placed, the reader's stack of the string being read), on the C
// runtime heap. Those stacks grow without testing what they get, so whoever
// drives them sets the block of the next growth aside first (prepare, checked),
// and the growth takes it.
class JsonStackAllocator {
public:
    static const bool kNeedFree = true;

    JsonStackAllocator() = default;
    explicit JsonStackAllocator(u64 limit) : mLimit(limit) {}
    ~JsonStackAllocator();
    JsonStackAllocator(const JsonStackAllocator&) = delete;
    JsonStackAllocator& operator=(const JsonStackAllocator&) = delete;

    // A block of at least `bytes` for the next growth; false when it would be
    // larger than the limit or the heap has none.
    bool prepare(u64 bytes);

    void* Malloc(size_t size) { return Realloc(nullptr, 0, size); }
    void* Realloc(void* old, size_t oldSize, size_t newSize);
    static void Free(void* p);

private:
    u64 mLimit = ~u64(0);
    void* mSpare = nullptr;
    u64 mSpareBytes = 0;
};

using JsonValue = rapidjson::GenericValue<rapidjson::UTF8<>, JsonAllocator>;
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, JsonAllocator, JsonStackAllocator>;

// A text inside a document: valid while the document lives.
struct JsonText {
    const char* data;
    u32 length;  // bytes up to the first NUL
};

// Nesting deeper than this is refused: the parser recurses once per level.
constexpr u32 kJsonMaxDepth = 256;
// Scratch memory a document leaves free for the code that runs while it lives.
constexpr u64 kJsonScratchHeadroom = 1ull << 20;
// Heap memory one document may take once the scratch memory is used up.
constexpr u64 kJsonHeapLimit = 1ull << 30;

// Why a writer refused a record: the path of the first number that is not
// finite (as "instance_array[2].position[0]"), or no memory for the text.
struct JsonWriteFailure {
    char path[160] = {};  // empty unless a number was refused
    bool noMemory = false;
};

// Memory of one JSON document: the given scratch allocator while it has room
// (keeping kJsonScratchHeadroom free), then blocks of the heap allocator (the
// memory globals' default allocator when none is given) up to heapLimit bytes.
// Scratch blocks are released by the caller's scratch rewind, the heap blocks
// when this object dies.
class JsonMemory final : public Allocator {
public:
    explicit JsonMemory(LinearAllocator* scratch, u64 heapLimit = kJsonHeapLimit, Allocator* heap = nullptr);
    ~JsonMemory() override;
    JsonMemory(const JsonMemory&) = delete;
    JsonMemory& operator=(const JsonMemory&) = delete;

    // Makes sure that the next block of this many bytes (alignment 8 or less) can
    // be handed out, taking a heap block now when the scratch memory and the heap
    // block being filled have no room; false when the heap limit or the heap
    // allocator refuses it.
    bool reserve(u64 size);
    u64 heap_bytes() const { return mHeapReserved; }

    // The allocators of the parser's working stacks, whose blocks may be as large
    // as kJsonHeapLimit whatever heapLimit is. The document must be built on the
    // first: JsonDocument(&allocator, 0, memory.document_stack()).
    JsonStackAllocator* document_stack() { return &mDocumentStack; }
    JsonStackAllocator* reader_stack() { return &mReaderStack; }

    void* allocate(u64 size, u32 alignment) override;
    void* reallocate(void* ptr, u64 size, u32 alignment) override;
    void deallocate(void* ptr) override;
    u64 allocation_size(void* ptr) override;

private:
    struct Chunk;
    bool scratch_fits(u64 size) const;
    bool chunk_fits(u64 size, u32 alignment) const;
    Chunk* add_chunk(u64 size, u32 alignment);

    LinearAllocator* mScratch;
    Allocator* mHeap;  // set when the first heap block is taken, if not given
    u64 mHeapLimit;
    u64 mHeapReserved;
    Chunk* mChunks;  // newest first; the newest is the one being filled
    JsonStackAllocator mDocumentStack;
    JsonStackAllocator mReaderStack;
};

// Parses a text with the rules of every JSON format of the engine: strict JSON
// (no comments, trailing commas or NaN literals), an optional UTF-8 byte-order
// mark, nothing but whitespace after the root value (a NUL byte ends the text),
// at most kJsonMaxDepth levels of nesting, and every block of the document and of
// the parser's working stacks checked against `memory` before it is taken. The
// document must allocate from `memory` and have its document_stack().
// On failure logs "Error while parsing the json data: %s" at ERROR under `tag`
// and returns false.
bool json_parse_text(JsonDocument& document, JsonMemory& memory, const char* text, u64 size, const char* tag);

// Where and why a parse stopped: the offset in the text and RapidJSON's
// English message (or the depth or memory limit's own).
struct JsonParseFailure {
    u64 offset = 0;
    const char* message = "";
};
// json_parse_text without the log line: on failure fills `failure` (optional)
// for a message of the caller's own.
bool json_parse_text_at(JsonDocument& document, JsonMemory& memory, const char* text, u64 size,
                        JsonParseFailure* failure);

// No limit on the size of the block that holds a text being written.
constexpr u64 kJsonTextUnlimited = ~u64(0);

// Serialises a value (pretty: four spaces per level) into `out`. Fails, leaving
// `out` empty, when the value holds a number that is not finite or its text finds
// no memory.
bool json_serialize(const JsonValue& value, String& out, bool pretty);

// Member lookup: the first member of that name, or null (also for a non-object).
const JsonValue* json_find_member(const JsonValue& object, const char* name);

// Member writers: each appends one member (name copied) to an object and returns
// the object. A value that is not an object is returned unchanged.
JsonValue& json_add_bool(JsonValue& object, const char* name, bool value, JsonAllocator& allocator);
JsonValue& json_add_float(JsonValue& object, const char* name, f32 value, JsonAllocator& allocator);
JsonValue& json_add_float2(JsonValue& object, const char* name, const float2& value, JsonAllocator& allocator);
JsonValue& json_add_float3(JsonValue& object, const char* name, const float3& value, JsonAllocator& allocator);
JsonValue& json_add_float4(JsonValue& object, const char* name, const float4& value, JsonAllocator& allocator);
JsonValue& json_add_float4(JsonValue& object, const char* name, const quaternion& value, JsonAllocator& allocator);
JsonValue& json_add_uint(JsonValue& object, const char* name, u32 value, JsonAllocator& allocator);
JsonValue& json_add_uint2(JsonValue& object, const char* name, const uint2& value, JsonAllocator& allocator);
JsonValue& json_add_uint64(JsonValue& object, const char* name, u64 value, JsonAllocator& allocator);
JsonValue& json_add_string(JsonValue& object, const char* name, const char* value, JsonAllocator& allocator);

// Looks members of one object up by name: the first member of that name, as
// json_find_member gives it, but in one step when members are asked for in the
// order in which they appear (the order of the engine's writers). Every name may
// be asked for at most once per JsonMembers; that keeps each answer the first
// member of its name. A value that is not an object has no members.
class JsonMembers {
public:
    explicit JsonMembers(const JsonValue& object);
    const JsonValue* find(const char* name, size_t length);
    template <size_t N>
    const JsonValue* find(const char (&name)[N]) {
        return find(name, N - 1);
    }

private:
    const JsonValue::Member* mMembers = nullptr;
    u32 mCount = 0;
    u32 mCursor = 0;     // every member before it has been handed out
    u64 mHandedOut = 0;  // members 0 to 63 handed out so far
};

// Member readers.
bool json_read_bool(const JsonValue& object, const char* name, bool* out);
bool json_read_float(const JsonValue& object, const char* name, f32* out);     // any number
bool json_read_uint(const JsonValue& object, const char* name, u32* out);      // fits in 32 bits
bool json_read_uint64(const JsonValue& object, const char* name, u64* out);    // fits in 64 bits
bool json_read_string(const JsonValue& object, const char* name, JsonText* out);
// Arrays of exactly 2, 3 or 4 numbers.
bool json_read_float2(const JsonValue& object, const char* name, float2* out);
bool json_read_float3(const JsonValue& object, const char* name, float3* out);
bool json_read_float4(const JsonValue& object, const char* name, float4* out);
// Four numbers (x, y, z, w), normalised; a zero quaternion stays zero.
bool json_read_quaternion(const JsonValue& object, const char* name, quaternion* out);
// Exactly two numbers that fit in 32 bits.
bool json_read_uint2(const JsonValue& object, const char* name, uint2* out);
// The first count elements of an array of at least count numbers.
bool json_read_float_array(const JsonValue& object, const char* name, f32* out, u32 count);
bool json_read_uint_array(const JsonValue& object, const char* name, u32* out, u32 count);
// Any array: its first three numbers when it has at least three, else (1, 1, 1).
bool json_read_color3(const JsonValue& object, const char* name, float3* out);
// Colour and opacity read together: (r, g, b) by the colour rule, a from the
// opacity number; each defaults to 1; false when neither member was taken.
bool json_read_color_opacity(const JsonValue& object, const char* colorName, const char* opacityName, float4* out);

// The readers behind the member readers: the same rules on a value that was
// already looked up (null when the member is absent).
bool json_value_bool(const JsonValue* value, bool* out);
bool json_value_float(const JsonValue* value, f32* out);
bool json_value_uint(const JsonValue* value, u32* out);
bool json_value_uint64(const JsonValue* value, u64* out);
bool json_value_string(const JsonValue* value, JsonText* out);
bool json_value_float2(const JsonValue* value, float2* out);
bool json_value_float3(const JsonValue* value, float3* out);
bool json_value_float4(const JsonValue* value, float4* out);
bool json_value_quaternion(const JsonValue* value, quaternion* out);
bool json_value_uint2(const JsonValue* value, uint2* out);
bool json_value_float_array(const JsonValue* value, f32* out, u32 count);
bool json_value_uint_array(const JsonValue* value, u32* out, u32 count);
bool json_value_color3(const JsonValue* value, float3* out);
bool json_value_color_opacity(const JsonValue* color, const JsonValue* opacity, float4* out);

// The member readers on members looked up through a JsonMembers.
#define KIV_JSON_MEMBERS_READER(Type)                                                  \
    template <size_t N>                                                                \
    bool json_read_##Type(JsonMembers& members, const char (&name)[N], auto* out) {    \
        return json_value_##Type(members.find(name), out);                             \
    }
KIV_JSON_MEMBERS_READER(bool)
KIV_JSON_MEMBERS_READER(float)
KIV_JSON_MEMBERS_READER(uint)
KIV_JSON_MEMBERS_READER(uint64)
KIV_JSON_MEMBERS_READER(string)
KIV_JSON_MEMBERS_READER(float2)
KIV_JSON_MEMBERS_READER(float3)
KIV_JSON_MEMBERS_READER(float4)
KIV_JSON_MEMBERS_READER(quaternion)
KIV_JSON_MEMBERS_READER(uint2)
KIV_JSON_MEMBERS_READER(color3)
#undef KIV_JSON_MEMBERS_READER

template <size_t N, size_t M>
bool json_read_color_opacity(JsonMembers& members, const char (&colorName)[N], const char (&opacityName)[M],
                             float4* out) {
    const JsonValue* color = members.find(colorName);
    return json_value_color_opacity(color, members.find(opacityName), out);
}

// A value as it may appear in a log line: strings with control characters
// escaped and cut to a bounded length, other values named by their kind.
void json_value_log_text(const JsonValue& value, char* buffer, u32 capacity);
// The same escaping for any text.
void log_safe_text(const char* text, u64 length, char* buffer, u32 capacity);
