// JSON toolkit: member readers and writers, the allocator adapter, document
// memory, guarded parsing and log-safe texts.

#include "address_sanitizer.h"
#include "test_support.h"

#include "asset_model/json_helpers.h"
#include "core/linear_allocator.h"
#include "core/scratch_scope.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <algorithm>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// A document parsed on the calling thread's scratch memory.
struct Parsed {
    // Builds the members in their declaration order: the scratch scope, then the memory on that
    // scope's allocator, then the adapter over the memory, then the document on the adapter and
    // the memory's document stack. Reordering the fields would hand a member one that is not built
    // yet. Destruction runs the other way, so the document is gone before the scope rewinds the
    // scratch. With no scratch given, the calling thread's linear allocator is used.
    explicit Parsed(const std::string& text, u64 heapLimit = kJsonHeapLimit, LinearAllocator* scratch = nullptr,
                    Allocator* heap = nullptr)
        : scope(scratch ? scratch : memory_globals::thread_linear_allocator()),
          memory(scope.allocator(), heapLimit, heap),
          allocator(&memory),
          doc(&allocator, 0, memory.document_stack()) {
        // "Test" becomes the tag of the parse error lines, as the "[ERROR][Test]" lines expected
        // below show.
        ok = json_parse_text(doc, memory, text.data(), text.size(), "Test");
    }
    ScratchScope scope;
    JsonMemory memory;
    JsonAllocator allocator;
    JsonDocument doc;
    // The parse result; tests assert on it before reading doc.
    bool ok;
};

class JsonHelpersTest : public AssetModelTest {};

TEST_F(JsonHelpersTest, ScalarReaders) {
    // "b2" appears twice, false then true, to check the first-member rule. "big" is 4294967296,
    // one past the u32 range, and "u64" is the largest u64. "nul" holds an embedded NUL, and
    // "half" is a fraction under a second name.
    Parsed p(R"({"b": true, "i": 3, "f": 1.5, "s": "3", "neg": -1, "half": 1.5, "big": 4294967296,
                 "u64": 18446744073709551615, "empty": "", "nul": "a\u0000b", "b2": false, "b2": true})");
    ASSERT_TRUE(p.ok);
    bool b = false;
    EXPECT_TRUE(json_read_bool(p.doc, "b", &b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(json_read_bool(p.doc, "b2", &b));  // the first member of a name counts
    EXPECT_FALSE(b);
    EXPECT_FALSE(json_read_bool(p.doc, "i", &b));

    // Starts at -7 so the checks can see whether a read wrote it; after the read of "i" it holds
    // 3.
    f32 f = -7.0f;
    EXPECT_TRUE(json_read_float(p.doc, "i", &f));
    EXPECT_EQ(f, 3.0f);
    // The string "3" is refused, so readers do not convert between types. The missing key also
    // fails, and f still holds 3 after both.
    EXPECT_FALSE(json_read_float(p.doc, "s", &f));
    EXPECT_FALSE(json_read_float(p.doc, "missing", &f));
    EXPECT_EQ(f, 3.0f);

    // "neg", "half" and "big" fail for a sign, a fraction and 4294967296 being past 4294967295. u
    // keeps 77 through all three, and only the plain integer is accepted.
    u32 u = 77;
    EXPECT_FALSE(json_read_uint(p.doc, "neg", &u));
    EXPECT_FALSE(json_read_uint(p.doc, "half", &u));
    EXPECT_FALSE(json_read_uint(p.doc, "big", &u));
    EXPECT_EQ(u, 77u);
    EXPECT_TRUE(json_read_uint(p.doc, "i", &u));
    EXPECT_EQ(u, 3u);

    u64 w = 0;
    // The largest u64, 18446744073709551615, reads back exactly; a negative number is refused here
    // as well.
    EXPECT_TRUE(json_read_uint64(p.doc, "u64", &w));
    EXPECT_EQ(w, ~0ull);
    EXPECT_FALSE(json_read_uint64(p.doc, "neg", &w));

    JsonText t{nullptr, 99};
    EXPECT_TRUE(json_read_string(p.doc, "empty", &t));
    EXPECT_EQ(t.length, 0u);
    EXPECT_TRUE(json_read_string(p.doc, "nul", &t));
    EXPECT_EQ(t.length, 1u);
    EXPECT_FALSE(json_read_string(p.doc, "i", &t));

    // Readers accept any value as the object, a non-object included.
    EXPECT_FALSE(json_read_float(p.doc["i"], "x", &f));
    EXPECT_FALSE(json_read_bool(p.doc["s"], "x", &b));
    // Failed reads and type mismatches write nothing to the log.
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(JsonHelpersTest, VectorReaders) {
    // The members cover arrays that are too short or too long, mixed and null elements, an object,
    // negative and fractional integers, and empty and one-element arrays.
    Parsed p(R"({"two": [1, 2], "three": [1, 2, 3], "four": [1, 2, 3, 4], "q2": [0, 0, 0, 2], "q0": [0, 0, 0, 0],
                 "mixed": [1, "2", 3], "nulls": [null, null, null], "u2": [7, 8], "u2neg": [-1, 8],
                 "u2float": [1.5, 2], "obj": {"x": 1}, "empty": [], "one": [1]})");
    ASSERT_TRUE(p.ok);
    // Set to 9s so the failed reads can be seen not to write into v, not even partly.
    float3 v(9.0f, 9.0f, 9.0f);
    // float3 needs exactly three numbers: two and four elements both fail.
    EXPECT_FALSE(json_read_float3(p.doc, "two", &v));
    EXPECT_FALSE(json_read_float3(p.doc, "four", &v));
    EXPECT_FALSE(json_read_float3(p.doc, "mixed", &v));
    EXPECT_FALSE(json_read_float3(p.doc, "nulls", &v));
    EXPECT_FALSE(json_read_float3(p.doc, "obj", &v));
    EXPECT_EQ(v.x, 9.0f);
    EXPECT_TRUE(json_read_float3(p.doc, "three", &v));
    EXPECT_EQ(v.z, 3.0f);

    float2 v2;
    EXPECT_TRUE(json_read_float2(p.doc, "two", &v2));
    EXPECT_EQ(v2.y, 2.0f);
    float4 v4;
    EXPECT_TRUE(json_read_float4(p.doc, "four", &v4));
    EXPECT_EQ(v4.w, 4.0f);

    quaternion q(5, 5, 5, 5);
    // [0, 0, 0, 2] comes back with w 1 and x 0, so the fourth element is w and a quaternion of
    // length 2 is scaled to length 1. The zero quaternion comes back with w 0: it is kept unscaled
    // and still accepted. Three elements are refused.
    EXPECT_TRUE(json_read_quaternion(p.doc, "q2", &q));
    EXPECT_EQ(q.w, 1.0f);
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_TRUE(json_read_quaternion(p.doc, "q0", &q));
    EXPECT_EQ(q.w, 0.0f);
    EXPECT_FALSE(json_read_quaternion(p.doc, "three", &q));

    uint2 u(1, 1);
    // uint2 refuses -1, 1.5 and a three-element array; u keeps 1 through all three.
    EXPECT_FALSE(json_read_uint2(p.doc, "u2neg", &u));
    EXPECT_FALSE(json_read_uint2(p.doc, "u2float", &u));
    EXPECT_FALSE(json_read_uint2(p.doc, "three", &u));
    EXPECT_EQ(u.x, 1u);
    EXPECT_TRUE(json_read_uint2(p.doc, "u2", &u));
    EXPECT_EQ(u.y, 8u);

    f32 fa[2] = {0, 0};
    // The array readers take the first n elements of a longer array: "three" gives 1 and 2. They
    // fail on a shorter one, and on a non-number within the first n ("mixed" has "2" second).
    EXPECT_TRUE(json_read_float_array(p.doc, "three", fa, 2));
    EXPECT_EQ(fa[1], 2.0f);
    EXPECT_FALSE(json_read_float_array(p.doc, "one", fa, 2));
    EXPECT_FALSE(json_read_float_array(p.doc, "mixed", fa, 2));
    u32 ua[2] = {0, 0};
    EXPECT_TRUE(json_read_uint_array(p.doc, "three", ua, 2));
    EXPECT_FALSE(json_read_uint_array(p.doc, "u2neg", ua, 2));
    // The failed read of [-1, 8] leaves ua[0] at the 1 read from "three".
    EXPECT_EQ(ua[0], 1u);

    float3 c(0, 0, 0);
    // An empty array still succeeds, with the three channels summing to 3. Four elements give
    // their first three, a mixed array fails, and an object fails and leaves the color at zero.
    EXPECT_TRUE(json_read_color3(p.doc, "empty", &c));
    EXPECT_EQ(c.x + c.y + c.z, 3.0f);
    EXPECT_TRUE(json_read_color3(p.doc, "four", &c));
    EXPECT_EQ(c.z, 3.0f);
    EXPECT_FALSE(json_read_color3(p.doc, "mixed", &c));
    c = float3(0, 0, 0);
    EXPECT_FALSE(json_read_color3(p.doc, "obj", &c));
    EXPECT_EQ(c.x, 0.0f);
}

TEST_F(JsonHelpersTest, ColorAndOpacity) {
    Parsed p(R"({"a": {"opacity": 0.25}, "b": {}, "c": {"color": [0.5], "opacity": "x"},
                 "d": {"color": [0.1, 0.2, 0.3], "opacity": 0.5}})");
    ASSERT_TRUE(p.ok);
    float4 out(0, 0, 0, 0);
    // Without a color member the call still succeeds: x comes out 1 and the opacity 0.25 lands in
    // w.
    EXPECT_TRUE(json_read_color_opacity(p.doc["a"], "color", "opacity", &out));
    EXPECT_EQ(out.x, 1.0f);
    EXPECT_EQ(out.w, 0.25f);
    out = float4(0, 0, 0, 0);
    // With neither member present, the call fails and out stays zero.
    EXPECT_FALSE(json_read_color_opacity(p.doc["b"], "color", "opacity", &out));
    EXPECT_EQ(out.x, 0.0f);
    // A one-element color and a string opacity still succeed, with all four channels summing to 4.
    EXPECT_TRUE(json_read_color_opacity(p.doc["c"], "color", "opacity", &out));
    EXPECT_EQ(out.x + out.y + out.z + out.w, 4.0f);
    EXPECT_TRUE(json_read_color_opacity(p.doc["d"], "color", "opacity", &out));
    // Both members valid: the color fills x to z and the opacity fills w.
    EXPECT_EQ(out.y, 0.2f);
    EXPECT_EQ(out.w, 0.5f);
}

// JsonMembers answers exactly as json_find_member does (the first member of a
// name), whatever the order of the questions, duplicates and long objects included.
TEST_F(JsonHelpersTest, MemberLookupMatchesTheFirstMember) {
    // Builds one object of 120 members over 90 names. The first 90 members are k0 to k89, each
    // holding its own index.
    std::string text = "{";
    const u32 keys = 90;
    for (u32 i = 0; i < keys + 30; ++i) {
        // For i = 90 the key is (90 * 7) % 90 = 0, so "k0" appears again with value 90, while the
        // first "k0" holds 0.
        const u32 key = i < keys ? i : (i * 7) % keys;  // the last 30 repeat earlier names
        text += (i ? ",\"k" : "\"k") + std::to_string(key) + "\":" + std::to_string(i);
    }
    text += "}";
    Parsed p(text);
    ASSERT_TRUE(p.ok);

    u32 seed = 12345;
    // Fifty rounds, each asking in a new order.
    for (u32 round = 0; round < 50; ++round) {
        // A random order of distinct names, present and absent, often mostly ascending.
        std::vector<u32> order;
        // 100 names: k0 to k89 are present and k90 to k99 are absent.
        for (u32 k = 0; k < keys + 10; ++k) order.push_back(k);
        for (u32 k = 0; k < order.size(); ++k) {
            // A fixed-seed linear congruential step gives the same orders on every run.
            seed = seed * 1664525u + 1013904223u;
            // On odd rounds each name swaps with one at most two places ahead, so the order stays
            // mostly ascending. On even rounds the swap may reach any later place, and the min
            // keeps j at or below the last index.
            const u32 span = round % 2 ? 3 : u32(order.size());
            const u32 j = std::min<u32>(u32(order.size()) - 1, k + (seed >> 8) % span);
            std::swap(order[k], order[j]);
        }
        // A new JsonMembers each round, so no state from an earlier order carries over.
        JsonMembers members(p.doc);
        for (u32 k : order) {
            const std::string name = "k" + std::to_string(k);
            const JsonValue* expected = json_find_member(p.doc, name.c_str());
            // Compares pointers: the lookup must return the very member that json_find_member
            // returns, which for a repeated name is the first.
            EXPECT_EQ(members.find(name.c_str(), name.size()), expected) << name;
        }
    }

    // A number as the root: find returns nullptr instead of reading it as an object.
    JsonValue notAnObject(3);
    JsonMembers none(notAnObject);
    EXPECT_EQ(none.find("k1"), nullptr);
}

TEST_F(JsonHelpersTest, WritersKeepOrderAndNumberForms) {
    ScratchScope scope;
    JsonMemory memory(scope.allocator());
    JsonAllocator allocator(&memory);
    JsonValue root(rapidjson::kObjectType);
    // Members are added in this order, and the expected text keeps that order.
    json_add_uint(root, "version", 1, allocator);
    json_add_float(root, "f", 0.1f, allocator);
    json_add_float(root, "one", 1.0f, allocator);
    json_add_bool(root, "b", false, allocator);
    json_add_float2(root, "f2", float2(100.0f, -0.5f), allocator);
    json_add_float3(root, "f3", float3(1, 2, 3), allocator);
    json_add_float4(root, "f4", float4(1, 2, 3, 4), allocator);
    json_add_float4(root, "q", quaternion(), allocator);
    json_add_uint2(root, "u2", uint2(256, 7), allocator);
    json_add_uint64(root, "uuid", ~0ull, allocator);
    json_add_string(root, "s", "a\"b\n", allocator);
    json_add_string(root, "a_long_member_name_that_is_copied", "", allocator);

    String out(&heap());
    ASSERT_TRUE(json_serialize(root, out, false));
    // Floats are widened to double and printed in full, so 0.1f gives 0.10000000149011612. Whole
    // floats keep ".0" while uints do not. The default quaternion writes as [0.0,0.0,0.0,1.0]. The
    // quote and newline in the string are escaped, and the long member name and the empty string
    // both come through.
    EXPECT_EQ(to_std(out),
              R"({"version":1,"f":0.10000000149011612,"one":1.0,"b":false,"f2":[100.0,-0.5],"f3":[1.0,2.0,3.0],)"
              R"("f4":[1.0,2.0,3.0,4.0],"q":[0.0,0.0,0.0,1.0],"u2":[256,7],"uuid":18446744073709551615,)"
              R"("s":"a\"b\n","a_long_member_name_that_is_copied":""})");

    JsonValue small(rapidjson::kObjectType);
    json_add_float3(small, "v", float3(0.5f, 0, 0), allocator);
    JsonValue empty(rapidjson::kArrayType);
    small.AddMember("e", empty, allocator);
    // true selects the pretty form: four-space indents, one array element per line, and an empty
    // array as [].
    ASSERT_TRUE(json_serialize(small, out, true));
    EXPECT_EQ(to_std(out), "{\n    \"v\": [\n        0.5,\n        0.0,\n        0.0\n    ],\n    \"e\": []\n}");

    // A writer given something other than an object leaves it alone.
    JsonValue number(5);
    json_add_bool(number, "x", true, allocator);
    // A number stays a number after the writer call.
    EXPECT_TRUE(number.IsInt());
}

TEST_F(JsonHelpersTest, SerializeRefusesNonFiniteNumbers) {
    ScratchScope scope;
    JsonMemory memory(scope.allocator());
    JsonAllocator allocator(&memory);
    JsonValue root(rapidjson::kObjectType);
    json_add_float(root, "a", 1.0f, allocator);
    // The infinity sits inside the second member, after a finite one.
    json_add_float3(root, "b", float3(0, std::numeric_limits<f32>::infinity(), 0), allocator);
    // Starts with "previous" to show that a refused serialize leaves out empty, with neither its
    // old text nor a partial document.
    String out(&heap(), "previous");
    EXPECT_FALSE(json_serialize(root, out, true));
    EXPECT_EQ(out.length(), 0u);
}

TEST_F(JsonHelpersTest, AllocatorAdapter) {
    // A 4096-byte linear allocator on the test heap sits directly under the adapter.
    LinearAllocator scratch(&heap(), 4096);
    JsonAllocator allocator(&scratch);
    // A request for zero bytes returns nullptr.
    EXPECT_EQ(allocator.Malloc(0), nullptr);
    char* a = static_cast<char*>(allocator.Malloc(8));
    ASSERT_NE(a, nullptr);
    std::memcpy(a, "abcdefg", 8);
    // A realloc to size 0 returns nullptr, and the old block still holds its bytes.
    EXPECT_EQ(allocator.Realloc(a, 8, 0), nullptr);
    EXPECT_STREQ(a, "abcdefg");
    // Shrinking to 4 keeps the first 4 bytes; growing to 16 copies those 4 into the returned
    // block.
    char* b = static_cast<char*>(allocator.Realloc(a, 8, 4));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::memcmp(b, "abcd", 4), 0);
    char* c = static_cast<char*>(allocator.Realloc(b, 4, 16));
    EXPECT_EQ(std::memcmp(c, "abcd", 4), 0);
    // A null pointer with old size 0 acts as a fresh allocation.
    EXPECT_NE(allocator.Realloc(nullptr, 0, 16), nullptr);

    // An adapter built with no delegate returns nullptr and logs exactly one assertion line.
    JsonAllocator none;
    EXPECT_EQ(none.Malloc(16), nullptr);
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0], "[ERROR][KIV][ASSERT_FAILURE] Assertion failed: mDelegate != nullptr");
}

TEST_F(JsonHelpersTest, ParseErrorsAndTextRules) {
    struct Case {
        std::string text;
        bool ok;
        const char* message;
    };
    // Each case gives the text, the expected result and the message after the common prefix;
    // nullptr means the parse must log nothing. Neither a comment nor NaN is accepted. "{} x"
    // fails, but "{}\0garbage" (10 bytes, built with an explicit length) passes, so the parse ends
    // at the NUL. An array root is accepted at this level.
    const Case cases[] = {
        {"", false, "The document is empty."},
        {" \t\r\n", false, "The document is empty."},
        {"{\"a\": 1,}", false, "Missing a name for object member."},
        {"{\"a\": 1 \"b\": 2}", false, "Missing a comma or '}' after an object member."},
        {"{} x", false, "The document root must not be followed by other values."},
        {"{\"a\": NaN}", false, "Invalid value."},
        {"// c\n{}", false, "Invalid value."},
        {"\xEF\xBB\xBF{}", true, nullptr},
        {"\xEF{}", true, nullptr},
        {std::string("{}\0garbage", 10), true, nullptr},
        {"[1, 2]", true, nullptr},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so each case's line count starts at zero.
        clear_log();
        Parsed p(c.text);
        EXPECT_EQ(p.ok, c.ok) << c.text;
        if (c.message) {
            ASSERT_EQ(log_lines().size(), 1u) << c.text;
            EXPECT_EQ(log_lines()[0], std::string("[ERROR][Test] Error while parsing the json data: ") + c.message);
        } else {
            EXPECT_TRUE(log_lines().empty()) << log_text();
        }
    }
}

TEST_F(JsonHelpersTest, DeepNestingIsRefusedWithoutRecursingFurther) {
    // 200000 bytes of brackets: 100000 opening ones and then 100000 closing ones.
    const u32 depth = 100000;
    std::string text(depth, '[');
    text += std::string(depth, ']');
    Parsed deep(text);
    EXPECT_FALSE(deep.ok);
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0],
              "[ERROR][Test] Error while parsing the json data: The document nests arrays and objects too deeply.");

    clear_log();
    // Exactly kJsonMaxDepth levels still parse, so the limit value itself is allowed.
    std::string fits(kJsonMaxDepth, '[');
    fits += std::string(kJsonMaxDepth, ']');
    Parsed ok(fits);
    EXPECT_TRUE(ok.ok) << log_text();
}

// A document bigger than the scratch memory moves on to heap blocks; the scratch
// allocator keeps its headroom and the heap blocks go back when the memory dies.
TEST_F(JsonHelpersTest, LargeDocumentSpillsFromScratchToHeap) {
    // 60000 strings of 20 letters, 23 bytes each with quotes and comma, about 1.38 MB. Element i
    // repeats 'a' + i % 26, so element 59999 is 'r' (59999 % 26 = 17).
    std::string text = "[";
    for (u32 i = 0; i < 60000; ++i) text += (i ? ",\"" : "\"") + std::string(20, char('a' + i % 26)) + "\"";
    text += "]";

    // The count from before is compared after the scratch allocator and the parse are gone, so
    // every heap block must have been given back.
    const u64 before = memory_globals::bytes_in_use();
    {
        // The scratch holds the headroom plus 256 KiB, far less than the document, so heap blocks
        // must be used.
        LinearAllocator scratch(&heap(), u32(kJsonScratchHeadroom + (256u << 10)));
        {
            Parsed p(text, kJsonHeapLimit, &scratch);
            ASSERT_TRUE(p.ok) << log_text();
            EXPECT_GT(p.memory.heap_bytes(), 0u);
            // During the parse the scratch never gets closer than kJsonScratchHeadroom bytes to
            // its end.
            EXPECT_LE(u64(scratch.offset()) + kJsonScratchHeadroom, u64(scratch.storage_size()));
            ASSERT_EQ(p.doc.Size(), 60000u);
            EXPECT_STREQ(p.doc[59999].GetString(), std::string(20, char('a' + 59999 % 26)).c_str());
        }
        // With the Parsed destroyed, its ScratchScope has rewound the scratch to 0.
        EXPECT_EQ(scratch.offset(), 0u);
    }
    EXPECT_EQ(memory_globals::bytes_in_use(), before);
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(JsonHelpersTest, DocumentBeyondItsMemoryFailsCleanly) {
    std::string text = "[";
    // 100000 ones, with a 64 KiB heap limit and only 4096 scratch bytes beyond the headroom.
    for (u32 i = 0; i < 100000; ++i) text += i ? ",1" : "1";
    text += "]";
    LinearAllocator scratch(&heap(), u32(kJsonScratchHeadroom + 4096));
    Parsed p(text, 64u << 10, &scratch);
    EXPECT_FALSE(p.ok);
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0],
              "[ERROR][Test] Error while parsing the json data: The document is too large for the memory available "
              "to it.");
    // Even on failure, the heap use stays within the given limit.
    EXPECT_LE(p.memory.heap_bytes(), 64u << 10);
}

// An allocator with no memory left to give.
class EmptyHeap final : public Allocator {
public:
    // Counts each request it refuses, so a test can tell that the parser asked for heap memory.
    void* allocate(u64, u32) override {
        ++refused;
        return nullptr;
    }
    // reallocate refuses as well but is not counted.
    void* reallocate(void*, u64, u32) override { return nullptr; }
    void deallocate(void*) override {}
    u64 allocation_size(void*) override { return 0; }
    u32 refused = 0;
};

// The scratch memory is used up and the heap has nothing left either, well below
// the heap limit: the parse stops with its message instead of writing a string or
// an array through the failed allocation.
TEST_F(JsonHelpersTest, HeapWithoutMemoryFailsCleanly) {
    // 20000 strings of 30 's' and 100000 ones: one text spends its memory on string bytes, the
    // other on array values.
    std::string strings = "[";
    for (u32 i = 0; i < 20000; ++i) strings += (i ? ",\"" : "\"") + std::string(30, 's') + "\"";
    std::string numbers = "[";
    for (u32 i = 0; i < 100000; ++i) numbers += i ? ",1" : "1";
    for (std::string* text : {&strings, &numbers}) {
        *text += "]";
        clear_log();
        LinearAllocator scratch(&heap(), u32(kJsonScratchHeadroom + 4096));
        EmptyHeap empty;
        // With EmptyHeap as the heap, every allocation fails once the scratch is used up.
        Parsed p(*text, kJsonHeapLimit, &scratch, &empty);
        EXPECT_FALSE(p.ok);
        EXPECT_GT(empty.refused, 0u);
        // No heap byte is counted, since none was granted.
        EXPECT_EQ(p.memory.heap_bytes(), 0u);
        ASSERT_EQ(log_lines().size(), 1u) << log_text();
        EXPECT_EQ(log_lines()[0],
                  "[ERROR][Test] Error while parsing the json data: The document is too large for the memory "
                  "available to it.");
    }
}

// RapidJSON keeps the values of an array on a working stack until the array ends;
// that stack lives on the C runtime heap. Here the process may not grow by more
// than 400 MiB, and the array's values need more: the parse stops with its
// message instead of writing through the block that the heap refused.
TEST_F(JsonHelpersTest, WorkingStackWithoutMemoryFailsCleanly) {
#if KIV_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#else
    std::string text = "[";
    text.reserve(50u << 20);
    // 24 << 20 is 25165824 values. With the commas the text is 50331649 bytes, just under the 50
    // MiB reserved up front.
    for (u32 i = 0; i < 24u << 20; ++i) text += i ? ",0" : "0";
    text += "]";
    // EXPECT_EXIT runs the block in a child process. The address-space limit set there therefore
    // stays out of the test process, and the child reports its result only by exit code.
    // std::_Exit ends the child without running destructors or exit handlers.
    EXPECT_EXIT(
        {
            u64 pages = 0;
            if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
                // The first field of statm is the process size in pages. If it cannot be read,
                // pages is 0 and the limit is only 400 MiB.
                if (std::fscanf(statm, "%" SCNu64, &pages) != 1) pages = 0;
                std::fclose(statm);
            }
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = pages * u64(sysconf(_SC_PAGESIZE)) + (400ull << 20);
            setrlimit(RLIMIT_AS, &limit);
            Parsed p(text);
            const bool refused = !p.ok && log_lines().size() == 1 &&
                                 log_lines()[0] ==
                                     "[ERROR][Test] Error while parsing the json data: The document is too large "
                                     "for the memory available to it.";
            std::_Exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

TEST_F(JsonHelpersTest, LogTextsAreEscapedAndBounded) {
    char buffer[64];
    const char raw[] = "a\x1b[31mred\n\t\x7f\xc2\x9b!\xff\xe2\x82";
    log_safe_text(raw, sizeof(raw) - 1, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "a\\x1B[31mred\\n\\t\\x7F\\u009B!\\xFF\\xE2\\x82");

    const std::string utf8 = "caf\xc3\xa9 \xe2\x82\xac";  // valid text stays as it is
    log_safe_text(utf8.data(), utf8.size(), buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer), utf8);

    const std::string longText(500, 'x');
    char small[16];
    // 16 bytes hold 12 'x', "..." and the terminating NUL: 12 + 3 + 1 = 16.
    log_safe_text(longText.data(), longText.size(), small, sizeof(small));
    EXPECT_STREQ(small, "xxxxxxxxxxxx...");

    Parsed p(R"([null, true, 3, -4, 1.5, {"a": 1}, [1], "t\u0007"])");
    ASSERT_TRUE(p.ok);
    // Scalars print as their JSON text, objects and arrays only as {...} and [...], and strings
    // without quotes with their control characters escaped.
    const char* expected[] = {"null", "true", "3", "-4", "1.5", "{...}", "[...]", "t\\x07"};
    for (u32 i = 0; i < 8; ++i) {
        json_value_log_text(p.doc[i], buffer, sizeof(buffer));
        EXPECT_STREQ(buffer, expected[i]);
    }
}

}  // namespace
