/*
 * Tests StringCache, which maps 64-bit ids to stored texts, together with the free functions
 * string_cache_add and string_cache_lookup that reach it through Singleton<StringCache>. The
 * fixture starts tracking memory globals and creates the singleton before each test. After each
 * test it destroys the cache, then checks that the thread's linear allocator is back at offset 0
 * and that nothing leaked, so every stored text must be released by destroy. The tests cover ids
 * from hash, slices and explicit ids, lower-case aliases, formatted text, growth and clear, and
 * the assertions raised on misuse of the singleton.
 */
#include <gtest/gtest.h>

#include "core/memory_globals.h"
#include "core/linear_allocator.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "log_capture.h"

namespace {

class StringCacheTest : public testing::Test {
protected:
    void SetUp() override {
        // Memory globals must be set up and this thread registered before the cache is created on
        // the default allocator.
        memory_globals::init(SystemAllocatorType::Track);
        memory_globals::register_thread();
        ASSERT_TRUE(Singleton<StringCache>::create(memory_globals::default_allocator()));
    }
    void TearDown() override {
        // Guarded because a test may already have destroyed the singleton.
        if (Singleton<StringCache>::exists()) Singleton<StringCache>::destroy();
        // format builds its text in the thread's linear allocator, so a nonzero offset here means
        // scratch was not given back.
        EXPECT_EQ(memory_globals::thread_linear_allocator()->offset(), 0u);
        memory_globals::unregister_thread();
        // Checked only after the cache is destroyed, because until then its stored texts are still
        // live.
        EXPECT_TRUE(memory_globals::has_no_leaks());
        memory_globals::shutdown();
    }
    StringCache* cache() { return Singleton<StringCache>::get(); }
};

TEST_F(StringCacheTest, Fnv1aIdsWithSignExtendedBytes) {
    EXPECT_EQ(StringCache::hash("abc"), 0xE71FA2190541574Bull);
    // The empty text hashes to the starting value, while a null pointer gives 0, the id every
    // lookup treats as "no text".
    EXPECT_EQ(StringCache::hash(""), 0xCBF29CE484222325ull);
    EXPECT_EQ(StringCache::hash(nullptr), 0ull);
    const char e9[] = {char(0xE9), 0};
    // A byte of 0xE9 is sign-extended to 64 bits before the xor, which gives a different id than
    // xoring the plain byte.
    const u64 expected = (0xCBF29CE484222325ull ^ 0xFFFFFFFFFFFFFFE9ull) * 0x100000001B3ull;
    EXPECT_EQ(StringCache::hash(e9), expected);
    EXPECT_NE(StringCache::hash(e9), (0xCBF29CE484222325ull ^ 0xE9ull) * 0x100000001B3ull);
    // The third argument lowers the case before hashing, and a length of 0 means reading up to the
    // terminator.
    EXPECT_EQ(StringCache::hash("ABC", 0, true), StringCache::hash("abc"));
    EXPECT_EQ(StringCache::hash("abcdef", 3), StringCache::hash("abc"));
}

TEST_F(StringCacheTest, AddFindAndLookup) {
    EXPECT_EQ(string_cache_add(nullptr), 0ull);
    // Null and empty texts both give id 0 and store nothing, as the size of 0 confirms.
    EXPECT_EQ(string_cache_add(""), 0ull);
    EXPECT_EQ(cache()->size(), 0u);
    EXPECT_STREQ(string_cache_lookup(0), "");

    const StringCacheId id = string_cache_add("abc");
    EXPECT_EQ(id, 0xE71FA2190541574Bull);
    EXPECT_STREQ(cache()->find(id), "abc");
    EXPECT_STREQ(string_cache_lookup(id), "abc");
    EXPECT_EQ(cache()->find(12345), nullptr);
    // Unlike find, which returns nullptr for an unknown id, string_cache_lookup returns "" for it.
    EXPECT_STREQ(string_cache_lookup(12345), "");
    EXPECT_TRUE(cache()->contains(id));
    EXPECT_FALSE(cache()->contains(12345));
}

TEST_F(StringCacheTest, SlicesAndFirstTextStays) {
    const StringCacheId id = cache()->add("abcdef", 3);
    EXPECT_EQ(id, StringCache::hash("abc"));
    EXPECT_STREQ(cache()->find(id), "abc");
    const char* stored = cache()->find(id);
    EXPECT_EQ(cache()->add("abc"), id);
    // Adding a text that is already present returns the same id and keeps the stored pointer.
    EXPECT_EQ(cache()->find(id), stored);  // unchanged
    EXPECT_EQ(cache()->size(), 1u);

    // A slice of a buffer without a terminator is read only up to its length.
    const char raw[4] = {'w', 'x', 'y', 'z'};
    const StringCacheId wx = cache()->add(raw, 2);
    EXPECT_STREQ(cache()->find(wx), "wx");

    // An explicit id keeps the first text stored under it.
    EXPECT_EQ(cache()->add("first", 0, 77), 77ull);
    EXPECT_EQ(cache()->add("second", 0, 77), 77ull);
    EXPECT_STREQ(cache()->find(77), "first");

    StringCacheId out = 0;
    // intern returns the stored copy and writes the id through the out pointer.
    EXPECT_STREQ(cache()->intern("interned", 0, &out), "interned");
    EXPECT_EQ(out, StringCache::hash("interned"));
    EXPECT_EQ(cache()->intern(nullptr), nullptr);
}

TEST_F(StringCacheTest, Aliases) {
    // The last argument also stores the lower-case text under its own hash and records upper as an
    // alias of it.
    const StringCacheId upper = cache()->add("Hello", 0, 0, true);
    const StringCacheId lower = StringCache::hash("hello");
    EXPECT_EQ(upper, StringCache::hash("Hello"));
    EXPECT_STREQ(cache()->find(upper), "Hello");
    EXPECT_STREQ(cache()->find(lower), "hello");
    EXPECT_EQ(cache()->alias_of(upper), lower);
    // With the third argument true, equals follows the alias, so "Hello" and "hello" match;
    // without it, the ids must be identical.
    EXPECT_TRUE(cache()->equals(upper, lower, true));
    EXPECT_FALSE(cache()->equals(upper, lower, false));
    EXPECT_FALSE(cache()->equals(upper, 0, true));
    EXPECT_TRUE(cache()->equals(upper, upper));
    EXPECT_EQ(cache()->alias_count(), 1u);
    // Lowering "hello" changes nothing, so no second alias is recorded.
    cache()->add("hello", 0, 0, true);  // already lower case: no alias
    EXPECT_EQ(cache()->alias_count(), 1u);
    EXPECT_TRUE(cache()->contains(upper, true));
}

TEST_F(StringCacheTest, FormatInternsTheFormattedText) {
    const StringCacheId id = cache()->format("mesh_%d_%s", 42, "lod0");
    EXPECT_EQ(id, StringCache::hash("mesh_42_lod0"));
    EXPECT_EQ(id, cache()->add("mesh_42_lod0"));
    EXPECT_STREQ(cache()->find(id), "mesh_42_lod0");
    // An empty formatted text is treated like an empty add and gives 0.
    EXPECT_EQ(cache()->format("%s", ""), 0ull);
    EXPECT_EQ(memory_globals::thread_linear_allocator()->offset(), 0u);
}

TEST_F(StringCacheTest, GrowsFromNineteenBucketsAndClears) {
    // 2000 entries force the table to grow well past its starting bucket count.
    for (int i = 0; i < 2000; ++i) cache()->format("name %d", i);
    EXPECT_EQ(cache()->size(), 2000u);
    EXPECT_STREQ(string_cache_lookup(StringCache::hash("name 1234")), "name 1234");
    cache()->clear();
    EXPECT_EQ(cache()->size(), 0u);
    EXPECT_STREQ(string_cache_lookup(StringCache::hash("name 1234")), "");
    // The second constructor argument sets the starting bucket count of a cache made outside the
    // singleton.
    StringCache sized(memory_globals::default_allocator(), 100);
    sized.add("x");
    EXPECT_STREQ(sized.find(StringCache::hash("x")), "x");
}

TEST_F(StringCacheTest, SingletonMisuse) {
    CaptureLogger capture;
    Singleton<StringCache>::destroy();
    // The first destroy succeeds, and only the second asserts, because no instance is left.
    Singleton<StringCache>::destroy();
    EXPECT_EQ(capture.count_assert("Singleton not initialized."), 1u);
    EXPECT_EQ(string_cache_add("abc"), 0ull);
    EXPECT_STREQ(string_cache_lookup(99), "");
    // With no instance, add and lookup each assert once, taking the count from 1 to 3.
    EXPECT_EQ(capture.count_assert("Singleton not initialized."), 3u);
    EXPECT_EQ(string_cache_lookup(0), std::string(""));
    // Looking up 0 returns "" without touching the singleton, so no assertion is added.
    EXPECT_EQ(capture.count_assert("Singleton not initialized."), 3u);

    ASSERT_TRUE(Singleton<StringCache>::create(memory_globals::default_allocator()));
    StringCache* first = Singleton<StringCache>::get();
    Singleton<StringCache>::create(memory_globals::default_allocator());
    EXPECT_TRUE(capture.has_assert("Singleton already initialized."));
    // A second create asserts but still installs a new instance, which leaves the first one owned
    // by nobody.
    EXPECT_NE(Singleton<StringCache>::get(), first);
    // The abandoned cache is released here so that the leak check stays clean.
    allocator_delete(memory_globals::default_allocator(), first);
}

}  // namespace
