// JSON toolkit: allocator adapter, document memory, guarded parsing, member
// writers and readers, log-safe texts.

#include "asset_model/json_helpers.h"

#include "json_emitter.h"

#include "core/log.h"
#include "core/memory_globals.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Passes the expression text unchanged to report_assertion_failed.
void json_report_assertion(const char* expression) { report_assertion_failed(expression); }

// ---------------------------------------------------------------------------
// JsonAllocator

void* JsonAllocator::Malloc(size_t size) {
    // Without a delegate there is nowhere to take memory from: the assertion reports it and the
    // caller gets null.
    if (!KIV_ASSERT(mDelegate != nullptr)) return nullptr;
    // A zero-byte request gives null without reaching the delegate.
    if (size == 0) return nullptr;
    // Every block is asked for with 8-byte alignment, whatever the caller stores in it.
    return mDelegate->allocate(size, 8);
}

// Realloc never resizes in place. It takes a fresh block from the delegate and copies the smaller
// of the two sizes into it: growing 16 bytes to 24 copies 16, shrinking 24 to 16 copies 16. The
// old block is not released here.
void* JsonAllocator::Realloc(void* originalPtr, size_t originalSize, size_t newSize) {
    if (newSize == 0) return nullptr;
    if (!KIV_ASSERT(mDelegate != nullptr)) return nullptr;
    void* block = mDelegate->allocate(newSize, 8);
    // The copy is skipped for a first allocation, which has no old block or a zero old size.
    if (block && originalPtr && originalSize) std::memcpy(block, originalPtr, std::min(originalSize, newSize));
    return block;
}

// ---------------------------------------------------------------------------
// JsonStackAllocator

JsonStackAllocator::~JsonStackAllocator() { std::free(mSpare); }

// Keeps one spare block ready for the next growth of a stack. A spare that already holds `bytes`
// is kept as it is. Requests above mLimit are refused. Otherwise a new block replaces the spare.
bool JsonStackAllocator::prepare(u64 bytes) {
    if (mSpare && mSpareBytes >= bytes) return true;
    if (bytes > mLimit) return false;
    void* block = std::malloc(size_t(bytes));
    if (!block) return false;
    // The old spare is freed only after the new malloc succeeded, so a failed prepare leaves the
    // earlier spare in place.
    std::free(mSpare);
    mSpare = block;
    mSpareBytes = bytes;
    return true;
}

// A zero size frees the old block and gives null. Otherwise a prepared spare that is large enough
// is handed out, filled with the old contents, and the old block is freed.
void* JsonStackAllocator::Realloc(void* old, size_t oldSize, size_t newSize) {
    if (newSize == 0) {
        std::free(old);
        return nullptr;
    }
    if (mSpare && newSize <= mSpareBytes) {
        void* block = mSpare;
        // The spare is used once: the next growth needs another prepare before it can be served
        // from a set-aside block.
        mSpare = nullptr;
        if (old && oldSize) std::memcpy(block, old, std::min(oldSize, newSize));
        std::free(old);
        return block;
    }
    // Only for a stack whose growth nobody prepared (a document built without
    // its JsonMemory's stack).
    return std::realloc(old, newSize);
}

// Blocks handed out here come from malloc or realloc, so std::free matches them all.
void JsonStackAllocator::Free(void* p) { std::free(p); }

// ---------------------------------------------------------------------------
// JsonMemory

struct JsonMemory::Chunk {
    // Chunks form a singly linked list, newest first. mChunks is the one being filled.
    Chunk* next;
    u64 capacity;  // bytes after the header
    // Bytes of the data area given out so far, counted from the data's first byte.
    u64 used;
};

namespace {

// The Chunk fields fit inside this header, and the rest is padding.
constexpr u64 kChunkHeader = 64;  // keeps the chunk's first byte 64-byte aligned
// 8 << 20 = 8,388,608 bytes of data per ordinary chunk.
constexpr u64 kChunkBytes = 8ull << 20;

// Valid only for power-of-two alignments. For example, align_up(13, 8) = (13 + 7) & ~7 = 16, and
// align_up(16, 8) stays 16.
u64 align_up(u64 value, u64 alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// The data area starts right after the fixed-size header.
u8* chunk_data(void* chunk) { return static_cast<u8*>(chunk) + kChunkHeader; }

}  // namespace

// The scratch and heap may both be null. The heap is looked up later in add_chunk. Both stacks are
// capped at kJsonHeapLimit, independent of heapLimit. mHeapReserved counts the header plus
// capacity of every chunk taken.
JsonMemory::JsonMemory(LinearAllocator* scratch, u64 heapLimit, Allocator* heap)
    : mScratch(scratch),
      mHeap(heap),
      mHeapLimit(heapLimit),
      mHeapReserved(0),
      mChunks(nullptr),
      mDocumentStack(kJsonHeapLimit),
      mReaderStack(kJsonHeapLimit) {}

// Only chunks are freed here. Blocks taken from the scratch allocator stay with it. A chunk exists
// only after mHeap gave it, so mHeap is set whenever this loop runs.
JsonMemory::~JsonMemory() {
    while (mChunks) {
        Chunk* next = mChunks->next;
        mHeap->deallocate(mChunks);
        mChunks = next;
    }
}

// Scratch space is used only while the block, its largest alignment gap and kJsonScratchHeadroom
// bytes still leave room below capacity.
bool JsonMemory::scratch_fits(u64 size) const {
    if (!mScratch) return false;
    const u64 used = mScratch->offset();
    const u64 capacity = mScratch->storage_size();
    // The block may need up to 7 bytes of alignment gap (every request is 8-aligned
    // or less), and the allocator never hands out its last byte.
    return used + size + 8 + kJsonScratchHeadroom < capacity;
}

// Only the newest chunk is tried, so the unused tail of an older chunk is never reused. For
// example, with used 100 and alignment 16, the block starts at 112 and must end by capacity.
bool JsonMemory::chunk_fits(u64 size, u32 alignment) const {
    return mChunks && align_up(mChunks->used, alignment) + size <= mChunks->capacity;
}

// A chunk's capacity is the larger of size + alignment (room for the request after any gap) and
// the smaller of 8 MiB and the budget left minus a header. With a 20 MiB limit, two chunks of 8
// MiB come first. A third then gets 4 MiB − 192 bytes, which brings reserved to exactly 20 MiB. A
// fourth is refused.
JsonMemory::Chunk* JsonMemory::add_chunk(u64 size, u32 alignment) {
    const u64 left = mHeapLimit > mHeapReserved ? mHeapLimit - mHeapReserved : 0;
    const u64 capacity = std::max(size + alignment, std::min(kChunkBytes, left > kChunkHeader ? left - kChunkHeader : 0));
    if (mHeapReserved + kChunkHeader + capacity > mHeapLimit) return nullptr;
    // When no heap was given, the default allocator is used if the memory globals are up.
    // Otherwise no chunk can be made.
    if (!mHeap && memory_globals::initialized()) mHeap = memory_globals::default_allocator();
    // The block is 64-aligned and the header is 64 bytes, so the data area is 64-aligned as well.
    void* block = mHeap ? mHeap->allocate(kChunkHeader + capacity, 64) : nullptr;
    if (!block) return nullptr;
    Chunk* chunk = static_cast<Chunk*>(block);
    // The new chunk becomes the head, and the previous chunk's unused tail is abandoned.
    chunk->next = mChunks;
    chunk->capacity = capacity;
    chunk->used = 0;
    mChunks = chunk;
    mHeapReserved += kChunkHeader + capacity;
    return chunk;
}

// True when the next allocate(size, 8) is sure to succeed, because it checks the same sources in
// the same order. Size zero needs no memory, since allocate gives null for it.
bool JsonMemory::reserve(u64 size) {
    if (size == 0 || scratch_fits(size) || chunk_fits(size, 8)) return true;
    // The heap block is taken now, so that the allocation that follows cannot fail.
    return add_chunk(size, 8) != nullptr;
}

// Serves a block from scratch first (for alignments up to 8), then from the newest chunk, then
// from a new chunk. Null means the heap budget or the heap itself could not supply it.
void* JsonMemory::allocate(u64 size, u32 alignment) {
    if (size == 0) return nullptr;
    // An alignment of zero is treated as no alignment.
    if (alignment == 0) alignment = 1;
    // Scratch is limited to alignments up to 8, because scratch_fits budgets at most 7 bytes of
    // alignment gap.
    if (alignment <= 8 && scratch_fits(size)) return mScratch->allocate(size, alignment);
    if (!chunk_fits(size, alignment) && !add_chunk(size, alignment)) return nullptr;
    // For example, with used 13 and alignment 8, the block starts at offset 16 and used becomes 16
    // + size.
    const u64 at = align_up(mChunks->used, alignment);
    mChunks->used = at + size;
    return chunk_data(mChunks) + at;
}

// Reports the assertion and gives null, so a caller that tries gets no block and its old one stays
// as it was.
void* JsonMemory::reallocate(void*, u64, u32) {
    report_assertion("JsonMemory: blocks of a JSON document are never reallocated in place.");
    return nullptr;
}

// Single blocks are never given back. Chunk memory returns only in the destructor, and scratch
// blocks stay with the scratch allocator.
void JsonMemory::deallocate(void*) {}

// No per-block sizes are recorded, so none can be reported.
u64 JsonMemory::allocation_size(void*) { return 0; }

// ---------------------------------------------------------------------------
// Parsing

namespace {

using JsonMember = JsonValue::Member;

// Forwards the parser's events to the document, refusing nesting deeper than
// kJsonMaxDepth and any block that the document's memory cannot give. RapidJSON
// writes into its blocks without testing them, so each is reserved before the
// document asks for it: the blocks of the values, and those of the document's
// working stack, which holds every value whose array or object has not ended.
class GuardedHandler {
public:
    // Why the handler refused an event. It stays None when the document itself refused, or when
    // nothing was refused.
    enum class Stop { None, TooDeep, TooLarge };

    GuardedHandler(JsonDocument& document, JsonMemory& memory) : mDocument(document), mMemory(memory) {}

    // Each scalar event first budgets one stack slot, then forwards to the document.
    bool Null() { return pushed() && mDocument.Null(); }
    bool Bool(bool b) { return pushed() && mDocument.Bool(b); }
    bool Int(int i) { return pushed() && mDocument.Int(i); }
    bool Uint(unsigned u) { return pushed() && mDocument.Uint(u); }
    bool Int64(int64_t i) { return pushed() && mDocument.Int64(i); }
    bool Uint64(uint64_t u) { return pushed() && mDocument.Uint64(u); }
    bool Double(double d) { return pushed() && mDocument.Double(d); }
    // A copied number or string text longer than the inline limit is checked against the memory
    // before the document copies it.
    bool RawNumber(const char* str, rapidjson::SizeType length, bool copy) {
        return string_fits(length, copy) && pushed() && mDocument.RawNumber(str, length, copy);
    }
    bool String(const char* str, rapidjson::SizeType length, bool copy) {
        return string_fits(length, copy) && pushed() && mDocument.String(str, length, copy);
    }
    bool Key(const char* str, rapidjson::SizeType length, bool copy) {
        return string_fits(length, copy) && pushed() && mDocument.Key(str, length, copy);
    }
    // enter runs before pushed, so an overly deep document is reported as TooDeep even when the
    // stack is also full.
    bool StartObject() { return enter() && pushed() && mDocument.StartObject(); }
    // Depth drops before the checks. On failure the parse stops, so the count no longer matters.
    bool EndObject(rapidjson::SizeType count) {
        --mDepth;
        // The document moves the members off its stack into one new block of count members. That
        // block is reserved here. An empty object reserves zero bytes, which always succeeds.
        if (!block_fits(u64(count) * sizeof(JsonMember)) || !mDocument.EndObject(count)) return false;
        // Each member was counted as two pushes, its key and its value, which together are one
        // Member.
        mStackBytes -= u64(count) * sizeof(JsonMember);  // the members leave the stack
        return true;
    }
    bool StartArray() { return enter() && pushed() && mDocument.StartArray(); }
    // The elements move off the stack into one block of count values, reserved first, the same way
    // as for objects.
    bool EndArray(rapidjson::SizeType count) {
        --mDepth;
        if (!block_fits(u64(count) * sizeof(JsonValue)) || !mDocument.EndArray(count)) return false;
        mStackBytes -= u64(count) * sizeof(JsonValue);  // the elements leave the stack
        return true;
    }

    // Read after the parse to tell a limit stop apart from a syntax error.
    Stop stop() const { return mStop; }

private:
    // Counts the arrays and objects still open. The level kJsonMaxDepth is allowed and the one
    // after it is refused.
    bool enter() {
        if (++mDepth <= kJsonMaxDepth) return true;
        mStop = Stop::TooDeep;
        return false;
    }
    // Records TooLarge when the memory cannot promise the block, so the caller can report why the
    // parse stopped.
    bool block_fits(u64 bytes) {
        if (mMemory.reserve(bytes)) return true;
        mStop = Stop::TooLarge;
        return false;
    }
    // When copy is false, the document refers to the given text instead of allocating.
    bool string_fits(rapidjson::SizeType length, bool copy) {
        // Short strings live inside the value itself.
        if (!copy || length <= 13) return true;
        // The extra byte is the terminating zero stored after the copied text: a 20-byte string
        // reserves 21.
        return block_fits(u64(length) + 1);
    }
    // Every event but the ends pushes one value on the document's stack. When the
    // stack is full it grows (to half as much again, or to its first capacity),
    // into the block set aside here, which is larger than that.
    bool pushed() {
        // mStackBytes mirrors the bytes the document stack holds. For example, at capacity 1024 an
        // overflowing push prepares max(2048, needed, 1024) = 2048, which covers growth to 1536.
        // At capacity 0, before the first push, it prepares 1024.
        const u64 needed = mStackBytes + sizeof(JsonValue);
        const u64 capacity = mDocument.GetStackCapacity();
        if (needed > capacity &&
            !mMemory.document_stack()->prepare(std::max({2 * capacity, needed, u64(kDocumentStackStart)}))) {
            mStop = Stop::TooLarge;
            return false;
        }
        mStackBytes = needed;
        return true;
    }

    // The floor on the prepared block, so the first growth from an empty stack is covered.
    static constexpr u64 kDocumentStackStart = 1024;  // RapidJSON's first stack capacity

    JsonDocument& mDocument;
    JsonMemory& mMemory;
    // Bytes pushed and not yet moved into arrays or objects.
    u64 mStackBytes = 0;
    u32 mDepth = 0;
    Stop mStop = Stop::None;
};

// Passed to Populate, which calls it with the document. The parse's result and the handler's stop
// reason stay in these fields for the caller to read afterwards.
struct ParseGenerator {
    JsonMemory& memory;
    const char* text;
    u64 size;
    rapidjson::ParseResult result;
    GuardedHandler::Stop stop = GuardedHandler::Stop::None;

    bool operator()(JsonDocument& document) {
        rapidjson::MemoryStream memoryStream(text, size_t(size));
        // Drops a UTF-8 byte-order mark, one byte at a time.
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memoryStream);
        // The reader's stack holds the string being read, which the text holds too:
        // its block is taken, checked, for the whole text, and it never grows.
        if (!memory.reader_stack()->prepare(size + 1)) {
            // The reader never ran, so an error is set here so that the caller sees a failed parse
            // at offset 0.
            result.Set(rapidjson::kParseErrorTermination);
            stop = GuardedHandler::Stop::TooLarge;
            return false;
        }
        // The initial capacity equals the prepared block, so the reader's first stack allocation
        // takes the spare.
        rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, JsonStackAllocator> reader(
            memory.reader_stack(), size_t(size) + 1);
        GuardedHandler handler(document, memory);
        // Default flags copy every string and stop at the first error.
        result = reader.Parse<rapidjson::kParseDefaultFlags>(stream, handler);
        // Copied on success too, where it stays None.
        stop = handler.stop();
        return !result.IsError();
    }
};

}  // namespace

bool json_parse_text_at(JsonDocument& document, JsonMemory& memory, const char* text, u64 size,
                        JsonParseFailure* failure) {
    // A null text is parsed as zero bytes, which fails as an empty document.
    static const char kEmpty[1] = {0};
    if (!text) {
        text = kEmpty;
        size = 0;
    }
    // The result starts out without an error, and stop starts at None.
    ParseGenerator generator{memory, text, size, {}};
    document.Populate(generator);
    if (!generator.result.IsError()) return true;

    // RapidJSON's English message is the default. It is replaced when the handler stopped for
    // depth or size, because the library then reports only a termination.
    const char* message = rapidjson::GetParseError_En(generator.result.Code());
    if (generator.stop == GuardedHandler::Stop::TooDeep)
        message = "The document nests arrays and objects too deeply.";
    else if (generator.stop == GuardedHandler::Stop::TooLarge)
        message = "The document is too large for the memory available to it.";
    // failure may be null, in which case only the return value tells the outcome.
    if (failure) *failure = {u64(generator.result.Offset()), message};
    return false;
}

// Same as json_parse_text_at, but logs the message under tag instead of returning it. The offset
// is not logged.
bool json_parse_text(JsonDocument& document, JsonMemory& memory, const char* text, u64 size, const char* tag) {
    JsonParseFailure failure;
    if (json_parse_text_at(document, memory, text, size, &failure)) return true;
    KIV_LOG_ERROR(tag, "Error while parsing the json data: %s", failure.message);
    return false;
}

namespace {

// At most the characters that a writer gives a value nested `depth` levels deep,
// in either layout: each element with its separator, line break and indentation,
// each string with at most six characters a byte.
u64 text_bound(const JsonValue& value, u64 depth) {
    // One element costs a separator and a line break (2) plus four spaces for each level of its
    // indentation. For example, [1,2] at depth 0 gives 3 + 2 × (6 + 25) = 65, against the 16
    // characters of its pretty form.
    const u64 element = 2 + 4 * (depth + 1);
    u64 bytes = 3 + 4 * depth;  // brackets, the last line break and its indentation
    switch (value.GetType()) {
        case rapidjson::kStringType: return 2 + 6 * u64(value.GetStringLength());
        case rapidjson::kArrayType:
            for (const JsonValue& e : value.GetArray()) bytes += element + text_bound(e, depth + 1);
            return bytes;
        case rapidjson::kObjectType:
            for (const auto& m : value.GetObject())
                bytes += element + 4 + 6 * u64(m.name.GetStringLength()) + text_bound(m.value, depth + 1);
            return bytes;
        // Each number counts 25 characters, whatever its value.
        default: return 25;  // a number, true, false or null
    }
}

}  // namespace

bool json_serialize(const JsonValue& value, String& out, bool pretty) {
    // All the room the text can take, taken and checked up front: the buffer then
    // never grows on its own.
    const u64 bound = text_bound(value, 0);
    JsonTextOutput text(bound, kJsonTextUnlimited);
    // On failure, out is cleared so no caller sees partial text.
    if (!text.room(bound)) {
        out.clear();
        return false;
    }
    bool ok;
    if (pretty) {
        rapidjson::PrettyWriter<JsonTextOutput::Buffer> writer(text.buffer());
        ok = value.Accept(writer);
    } else {
        rapidjson::Writer<JsonTextOutput::Buffer> writer(text.buffer());
        ok = value.Accept(writer);
    }
    // The copy into out can fail on its own, and it then gets the same cleared result.
    if (ok && json_copy_text(text.text(), text.size(), out)) return true;
    out.clear();
    return false;
}

// ---------------------------------------------------------------------------
// Member lookup and writers

const JsonValue* json_find_member(const JsonValue& object, const char* name) {
    // A non-object gives null instead of being passed to FindMember. With duplicate names, the
    // first member found is returned.
    if (!object.IsObject()) return nullptr;
    const JsonValue::ConstMemberIterator it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

namespace {

// A non-object is returned unchanged and value is not added. The key text is copied through the
// allocator, and AddMember moves value into the object. Returning the object lets calls be
// chained.
JsonValue& add_member(JsonValue& object, const char* name, JsonValue& value, JsonAllocator& allocator) {
    if (!object.IsObject()) return object;
    JsonValue key(name, allocator);
    object.AddMember(key, value, allocator);
    return object;
}

// The floats are widened to double before they are stored.
JsonValue float_array(const f32* values, u32 count, JsonAllocator& allocator) {
    JsonValue array(rapidjson::kArrayType);
    // Each PushBack may grow the array through the allocator, whose Realloc copies into a fresh
    // block.
    for (u32 i = 0; i < count; ++i) array.PushBack(JsonValue(double(values[i])), allocator);
    return array;
}

}  // namespace

JsonValue& json_add_bool(JsonValue& object, const char* name, bool value, JsonAllocator& allocator) {
    JsonValue v(value);
    return add_member(object, name, v, allocator);
}

JsonValue& json_add_float(JsonValue& object, const char* name, f32 value, JsonAllocator& allocator) {
    JsonValue v{double(value)};
    return add_member(object, name, v, allocator);
}

JsonValue& json_add_float2(JsonValue& object, const char* name, const float2& value, JsonAllocator& allocator) {
    JsonValue v = float_array(&value.x, 2, allocator);
    return add_member(object, name, v, allocator);
}

JsonValue& json_add_float3(JsonValue& object, const char* name, const float3& value, JsonAllocator& allocator) {
    JsonValue v = float_array(&value.x, 3, allocator);
    return add_member(object, name, v, allocator);
}

JsonValue& json_add_float4(JsonValue& object, const char* name, const float4& value, JsonAllocator& allocator) {
    JsonValue v = float_array(&value.x, 4, allocator);
    return add_member(object, name, v, allocator);
}

// Writes the four floats that start at x, the same way as the float4 overload.
JsonValue& json_add_float4(JsonValue& object, const char* name, const quaternion& value, JsonAllocator& allocator) {
    JsonValue v = float_array(&value.x, 4, allocator);
    return add_member(object, name, v, allocator);
}

JsonValue& json_add_uint(JsonValue& object, const char* name, u32 value, JsonAllocator& allocator) {
    // Stored as unsigned, so it reads back through IsUint.
    JsonValue v{unsigned(value)};
    return add_member(object, name, v, allocator);
}

JsonValue& json_add_uint2(JsonValue& object, const char* name, const uint2& value, JsonAllocator& allocator) {
    JsonValue v(rapidjson::kArrayType);
    v.PushBack(JsonValue(unsigned(value.x)), allocator);
    v.PushBack(JsonValue(unsigned(value.y)), allocator);
    return add_member(object, name, v, allocator);
}

JsonValue& json_add_uint64(JsonValue& object, const char* name, u64 value, JsonAllocator& allocator) {
    JsonValue v{uint64_t(value)};
    return add_member(object, name, v, allocator);
}

JsonValue& json_add_string(JsonValue& object, const char* name, const char* value, JsonAllocator& allocator) {
    // A null value is written as an empty string, and the text is copied through the allocator.
    JsonValue v(value ? value : "", allocator);
    return add_member(object, name, v, allocator);
}

// ---------------------------------------------------------------------------
// Member readers

JsonMembers::JsonMembers(const JsonValue& object) {
    // A non-object or empty object leaves the members unset, so every find gives null.
    if (object.IsObject() && object.MemberCount() > 0) {
        // The members of an object lie one after another, so they can be indexed from the first.
        mMembers = &*object.MemberBegin();
        mCount = object.MemberCount();
    }
}

// Expects names to be asked for mostly in document order. The member at the cursor is tried first,
// then all members from the start. For example, with members a, b, c: find a takes 0 and moves the
// cursor to 1. find c takes 2 by scanning and marks it. find b takes 1, and the cursor skips the
// marked 2 to reach 3. Every later find gives null.
const JsonValue* JsonMembers::find(const char* name, size_t length) {
    // Once every member has been handed out, under other names, none can match.
    if (mCursor >= mCount) return nullptr;
    // Compares length, then bytes, so name need not be zero-terminated and embedded zeros compare
    // exactly.
    auto matches = [&](u32 i) {
        const JsonValue& key = mMembers[i].name;
        return key.GetStringLength() == length && std::memcmp(key.GetString(), name, length) == 0;
    };
    u32 at = mCount;
    if (matches(mCursor)) {
        at = mCursor;
    } else {
        // The scan starts at 0, so it gives the first member of that name, whether it was handed
        // out or not.
        for (u32 i = 0; i < mCount; ++i)
            if (matches(i)) {
                at = i;
                break;
            }
    }
    if (at == mCount) return nullptr;
    // Members before the cursor were all handed out under other names, so a match
    // at the cursor is the first member of its name.
    if (at < 64) mHandedOut |= 1ull << at;
    if (at == mCursor) ++mCursor;
    while (mCursor < mCount && mCursor < 64 && ((mHandedOut >> mCursor) & 1)) ++mCursor;
    return &mMembers[at].value;
}

namespace {

// The first n elements of an array as floats, when they are all numbers.
bool read_floats(const JsonValue& array, f32* out, u32 count) {
    // Every element is checked before any is written, so on false out is left untouched. The
    // caller must ensure the array has count elements.
    for (u32 i = 0; i < count; ++i)
        if (!array[i].IsNumber()) return false;
    for (u32 i = 0; i < count; ++i) out[i] = array[i].GetFloat();
    return true;
}

// IsUint refuses negative numbers, values above 32 bits and fractional numbers.
bool read_uints(const JsonValue& array, u32* out, u32 count) {
    for (u32 i = 0; i < count; ++i)
        if (!array[i].IsUint()) return false;
    for (u32 i = 0; i < count; ++i) out[i] = array[i].GetUint();
    return true;
}

// Requires exactly N elements: a longer array is refused, unlike json_value_float_array.
template <u32 N>
bool exact_floats(const JsonValue* value, f32 (&out)[N]) {
    return value && value->IsArray() && value->Size() == N && read_floats(*value, out, N);
}

}  // namespace

// Each value reader leaves *out untouched when it returns false. A null value, such as a missing
// member, gives false.
bool json_value_bool(const JsonValue* value, bool* out) {
    if (!value || !value->IsBool()) return false;
    *out = value->GetBool();
    return true;
}

bool json_value_float(const JsonValue* value, f32* out) {
    if (!value || !value->IsNumber()) return false;
    *out = value->GetFloat();
    return true;
}

bool json_value_uint(const JsonValue* value, u32* out) {
    if (!value || !value->IsUint()) return false;
    *out = value->GetUint();
    return true;
}

bool json_value_uint64(const JsonValue* value, u64* out) {
    if (!value || !value->IsUint64()) return false;
    *out = value->GetUint64();
    return true;
}

bool json_value_string(const JsonValue* value, JsonText* out) {
    if (!value || !value->IsString()) return false;
    out->data = value->GetString();
    // strnlen stops at the first zero byte, so "ab\0cd" gives length 2.
    out->length = u32(strnlen(out->data, value->GetStringLength()));
    return true;
}

bool json_value_float2(const JsonValue* value, float2* out) {
    f32 v[2];
    if (!exact_floats(value, v)) return false;
    *out = float2(v[0], v[1]);
    return true;
}

bool json_value_float3(const JsonValue* value, float3* out) {
    f32 v[3];
    if (!exact_floats(value, v)) return false;
    *out = float3(v[0], v[1], v[2]);
    return true;
}

bool json_value_float4(const JsonValue* value, float4* out) {
    f32 v[4];
    if (!exact_floats(value, v)) return false;
    *out = float4(v[0], v[1], v[2], v[3]);
    return true;
}

bool json_value_quaternion(const JsonValue* value, quaternion* out) {
    f32 v[4];
    if (!exact_floats(value, v)) return false;
    *out = quaternion_normalize(quaternion(v[0], v[1], v[2], v[3]));
    return true;
}

bool json_value_uint2(const JsonValue* value, uint2* out) {
    u32 v[2];
    if (!value || !value->IsArray() || value->Size() != 2 || !read_uints(*value, v, 2)) return false;
    *out = uint2(v[0], v[1]);
    return true;
}

bool json_value_float_array(const JsonValue* value, f32* out, u32 count) {
    // Longer arrays are allowed and only the first count elements are read. A count of 0 succeeds
    // for any array.
    return value && value->IsArray() && value->Size() >= count && read_floats(*value, out, count);
}

bool json_value_uint_array(const JsonValue* value, u32* out, u32 count) {
    return value && value->IsArray() && value->Size() >= count && read_uints(*value, out, count);
}

// The colour rule: an array with at least three numbers gives its first three;
// a shorter array gives white. False (nothing taken) for anything else.
bool json_value_color3(const JsonValue* value, float3* out) {
    if (!value || !value->IsArray()) return false;
    // For example, [0.5] gives white, and [1, 0, 0, 0.5] gives (1, 0, 0).
    if (value->Size() < 3) {
        *out = float3(1.0f, 1.0f, 1.0f);
        return true;
    }
    f32 v[3];
    // A non-number among the first three elements gives false and leaves out untouched.
    if (!read_floats(*value, v, 3)) return false;
    *out = float3(v[0], v[1], v[2]);
    return true;
}

// Each part falls back to 1 on its own. For example, a missing colour with opacity 0.5 gives (1,
// 1, 1, 0.5). The result is false only when neither part was read.
bool json_value_color_opacity(const JsonValue* color, const JsonValue* opacity, float4* out) {
    float3 rgb(1.0f, 1.0f, 1.0f);
    f32 alpha = 1.0f;
    const bool colorTaken = json_value_color3(color, &rgb);
    const bool opacityTaken = json_value_float(opacity, &alpha);
    if (!colorTaken && !opacityTaken) return false;
    *out = float4(rgb, alpha);
    return true;
}

// Each generated reader looks the member up by name and hands it to the value reader. A missing
// member or a non-object gives false.
#define KIV_JSON_READER(name, Type, reader)                                                         \
    bool name(const JsonValue& object, const char* member, Type* out) {                            \
        return reader(json_find_member(object, member), out);                                      \
    }                                                                                               \


KIV_JSON_READER(json_read_bool, bool, json_value_bool)
KIV_JSON_READER(json_read_float, f32, json_value_float)
KIV_JSON_READER(json_read_uint, u32, json_value_uint)
KIV_JSON_READER(json_read_uint64, u64, json_value_uint64)
KIV_JSON_READER(json_read_string, JsonText, json_value_string)
KIV_JSON_READER(json_read_float2, float2, json_value_float2)
KIV_JSON_READER(json_read_float3, float3, json_value_float3)
KIV_JSON_READER(json_read_float4, float4, json_value_float4)
KIV_JSON_READER(json_read_quaternion, quaternion, json_value_quaternion)
KIV_JSON_READER(json_read_uint2, uint2, json_value_uint2)
KIV_JSON_READER(json_read_color3, float3, json_value_color3)
#undef KIV_JSON_READER

bool json_read_float_array(const JsonValue& object, const char* name, f32* out, u32 count) {
    return json_value_float_array(json_find_member(object, name), out, count);
}
bool json_read_uint_array(const JsonValue& object, const char* name, u32* out, u32 count) {
    return json_value_uint_array(json_find_member(object, name), out, count);
}
bool json_read_color_opacity(const JsonValue& object, const char* colorName, const char* opacityName, float4* out) {
    return json_value_color_opacity(json_find_member(object, colorName), json_find_member(object, opacityName), out);
}

// ---------------------------------------------------------------------------
// Log-safe texts

namespace {

// Length of the valid UTF-8 sequence at s (at most `left` bytes), 0 when invalid.
u32 utf8_sequence_length(const u8* s, u64 left, u32* codepoint) {
    const u8 c = s[0];
    u32 length;
    u32 cp;
    // ASCII bytes are whole sequences by themselves.
    if (c < 0x80) {
        *codepoint = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid.
    if (left < length) return 0;
    for (u32 i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // Refuses overlong three- and four-byte forms, UTF-16 surrogates and values past U+10FFFF. For
    // example, E0 80 80 decodes to 0, below 0x800, and ED A0 80 decodes to the surrogate D800.
    if ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    *codepoint = cp;
    return length;
}

// Writes into the caller's buffer and keeps it zero-terminated, always holding back four bytes for
// "..." and its zero.
class BoundedText {
public:
    BoundedText(char* buffer, u32 capacity) : mBuffer(buffer), mCapacity(capacity) {
        if (mCapacity) mBuffer[0] = 0;
    }
    // Appends n bytes when they fit with room left for the ellipsis; false otherwise.
    bool put(const char* bytes, u32 n) {
        // With capacity 10, at most 6 bytes of text are accepted. Below capacity 5 nothing fits.
        // Once a piece is refused, every later piece is refused too, so the output never skips a
        // piece and resumes.
        if (mFull || mCapacity < 5 || mLength + n > mCapacity - 4) {
            mFull = true;
            return false;
        }
        std::memcpy(mBuffer + mLength, bytes, n);
        mLength += n;
        // Terminated after each piece, so the buffer is a valid string even without finish.
        mBuffer[mLength] = 0;
        return true;
    }
    void finish() {
        // With capacity 10 and length 6, "..." lands at bytes 6 to 8 and the zero at 9. A capacity
        // of 1 to 3 keeps only the empty string set by the constructor.
        if (mFull && mCapacity >= 4) {
            std::memcpy(mBuffer + std::min(mLength, mCapacity - 4), "...", 4);
        }
    }

private:
    char* mBuffer;
    u32 mCapacity;
    u32 mLength = 0;
    bool mFull = false;
};

}  // namespace

void log_safe_text(const char* text, u64 length, char* buffer, u32 capacity) {
    if (!buffer || capacity == 0) return;
    BoundedText out(buffer, capacity);
    const u8* s = reinterpret_cast<const u8*>(text ? text : "");
    u64 i = 0;
    while (i < length) {
        char escaped[16];
        u32 codepoint = 0;
        const u32 n = utf8_sequence_length(s + i, length - i, &codepoint);
        bool ok;
        if (n == 0) {
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", unsigned(s[i]));
            ok = out.put(escaped, 4);
            i += 1;
        } else if (codepoint < 0x20 || codepoint == 0x7F || (codepoint >= 0x80 && codepoint < 0xA0)) {
            switch (codepoint) {
                case '\n': ok = out.put("\\n", 2); break;
                case '\r': ok = out.put("\\r", 2); break;
                case '\t': ok = out.put("\\t", 2); break;
                default:
                    if (codepoint < 0x80) {
                        std::snprintf(escaped, sizeof(escaped), "\\x%02X", unsigned(codepoint));
                        ok = out.put(escaped, 4);
                    } else {
                        std::snprintf(escaped, sizeof(escaped), "\\u%04X", unsigned(codepoint));
                        ok = out.put(escaped, 6);
                    }
            }
            i += n;
        } else {
            ok = out.put(reinterpret_cast<const char*>(s + i), n);
            i += n;
        }
        // Stops at the first refused piece, and finish then marks the cut.
        if (!ok) break;
    }
    out.finish();
}

// Strings appear as their escaped content without quotes, while objects and arrays appear only as
// placeholders.
void json_value_log_text(const JsonValue& value, char* buffer, u32 capacity) {
    if (!buffer || capacity == 0) return;
    // 40 characters hold any 64-bit integer or any %.17g double.
    char number[40];
    const char* text = nullptr;
    switch (value.GetType()) {
        case rapidjson::kStringType:
            log_safe_text(value.GetString(), value.GetStringLength(), buffer, capacity);
            return;
        case rapidjson::kNullType: text = "null"; break;
        case rapidjson::kFalseType: text = "false"; break;
        case rapidjson::kTrueType: text = "true"; break;
        case rapidjson::kObjectType: text = "{...}"; break;
        case rapidjson::kArrayType: text = "[...]"; break;
        case rapidjson::kNumberType:
            // Non-negative integers print as unsigned and negative ones as signed. Other numbers
            // use 17 significant digits, so 0.1 prints as 0.10000000000000001.
            if (value.IsUint64())
                std::snprintf(number, sizeof(number), "%" PRIu64, u64(value.GetUint64()));
            else if (value.IsInt64())
                std::snprintf(number, sizeof(number), "%" PRId64, i64(value.GetInt64()));
            else
                std::snprintf(number, sizeof(number), "%.17g", value.GetDouble());
            text = number;
            break;
    }
    // Placeholders and numbers go through the same escaping and truncation as strings.
    log_safe_text(text, std::strlen(text), buffer, capacity);
}
