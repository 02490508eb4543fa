/*
 * Exercises String, whose characters live in a Vector<char> (mChars) that counts the terminator in
 * its size. Each test uses a TrackAllocator, whose live block count shows which blocks a string
 * holds or has returned. The tests cover construction from length-bounded slices, assignment and
 * appending (including text taken from the string's own block), resize used as a writable buffer,
 * equality with C strings and Strings, and which allocator a copy or move ends up with.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "core/allocator.h"
#include "core/string.h"
#include "log_capture.h"

namespace {

TEST(String, ConstructFromSlices) {
    TrackAllocator a;
    {
        String s(&a, "abc", 3);
        // "abc" takes four characters with the terminator, and the first growth from empty
        // reserves 10, the same first capacity a Vector gets.
        EXPECT_EQ(s.mChars.mSize, 4u);
        EXPECT_EQ(s.mChars.mCapacity, 10u);
        EXPECT_STREQ(s.c_str(), "abc");
        EXPECT_EQ(s.length(), 3u);
        // The length bounds the copy, so the rest of the source is ignored and no terminator is
        // needed in it.
        String t(&a, "abcdef", 3);
        EXPECT_STREQ(t.c_str(), "abc");
        const char unterminated[3] = {'x', 'y', 'z'};
        String u(&a, unterminated, 3);
        EXPECT_STREQ(u.c_str(), "xyz");
        // A zero length allocates no block, yet c_str() still returns an empty text.
        String e(&a, "abc", 0);
        EXPECT_EQ(e.mChars.mData, nullptr);
        EXPECT_STREQ(e.c_str(), "");
        EXPECT_EQ(e.length(), 0u);

        // A String holds len + 1 characters: a length of 0xFFFFFFFF cannot be
        // held (the count wrapped to 0 and the copy ran through a null block).
        String big(&a, "abc", 0xFFFFFFFFu);
        // A length that cannot be held leaves the constructed string empty instead of failing.
        EXPECT_EQ(big.length(), 0u);
        // assign reports the refusal with false and leaves the previous text in place.
        EXPECT_FALSE(s.assign("abc", 0xFFFFFFFFu));
        EXPECT_STREQ(s.c_str(), "abc");
    }
    // Every block taken by s, t, u, e and big has been returned once they leave scope.
    EXPECT_EQ(a.live_blocks(), 0);
}

TEST(String, AssignKeepsTheBlockForEmptyTexts) {
    TrackAllocator a;
    String s(&a);
    s.assign("hello world");
    EXPECT_EQ(s.mChars.mSize, 12u);
    char* block = s.mChars.mData;
    s.assign("");
    EXPECT_STREQ(s.c_str(), "");
    // Emptying sets the size to 0 rather than 1, but the block stays for later text.
    EXPECT_EQ(s.mChars.mSize, 0u);
    EXPECT_EQ(s.mChars.mData, block);
    // A null text is assigned like an empty one.
    s.assign(static_cast<const char*>(nullptr));
    EXPECT_EQ(s.length(), 0u);
    // One live block shows that the same block served each assignment above.
    EXPECT_EQ(a.live_blocks(), 1);

    String o(&a, "other");
    s.assign(o);
    EXPECT_TRUE(s == "other");
    String empty(&a);
    s.assign(empty);
    EXPECT_TRUE(s.empty());

    // A text taken from the string's own block.
    s.assign("prefix-suffix");
    // The source starts seven characters into the block being overwritten, and the result must
    // still be the suffix.
    s.assign(s.c_str() + 7);
    EXPECT_STREQ(s.c_str(), "suffix");
}

TEST(String, ResizeForFormattedText) {
    TrackAllocator a;
    String s(&a);
    // resize hands back a writable pointer to 5 zeroed characters followed by a terminator at
    // index 5.
    char* p = s.resize(5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s.length(), 5u);
    EXPECT_EQ(s.mChars.mData[0], 0);
    EXPECT_EQ(s.mChars.mData[5], 0);
    // The size of 6 lets snprintf place its own terminator on the one resize already wrote.
    std::snprintf(p, 6, "%05d", 42);
    EXPECT_STREQ(s.c_str(), "00042");
    s.resize(2);
    EXPECT_STREQ(s.c_str(), "00");
}

TEST(String, AppendAndCompare) {
    TrackAllocator a;
    String s(&a, "ab");
    s.append("cd");
    s.append('e');
    s.append("xyz", 2);
    EXPECT_STREQ(s.c_str(), "abcdexy");
    // Each pass appends the whole current text, so it doubles: 7, 14, 28, 56, 112, 224 = 7 * 32,
    // and the last copy starts at 7 * 31.
    for (int i = 0; i < 5; ++i) s.append(s.c_str());  // own text while growing
    EXPECT_EQ(s.length(), 7u * 32u);
    EXPECT_EQ(std::strncmp(s.c_str() + 7 * 31, "abcdexy", 7), 0);
    String t(&a);
    t.append("ab");
    EXPECT_TRUE(t == "ab");
    EXPECT_FALSE(t == "abc");
    EXPECT_TRUE(t == String(&a, "ab"));
    EXPECT_FALSE(t == String(&a, "ba"));
    EXPECT_TRUE(String(&a) == "");
    // A null pointer compares equal to an empty string.
    EXPECT_TRUE(String(&a) == nullptr);
}

TEST(String, CopiesAndMoves) {
    TrackAllocator a, b;
    String s(&a, "text");
    String c(s);
    EXPECT_EQ(c.allocator(), &a);
    // The copy constructor takes the source's allocator but gets a block of its own.
    EXPECT_NE(c.c_str(), s.c_str());
    String d(&b);
    d = s;
    EXPECT_EQ(d.allocator(), &b);
    EXPECT_STREQ(d.c_str(), "text");
    String m(std::move(c));
    EXPECT_STREQ(m.c_str(), "text");
    // The moved-from string is left empty, and c_str() still yields "".
    EXPECT_STREQ(c.c_str(), "");
    d = std::move(m);  // different allocators: copied, d keeps b
    EXPECT_EQ(d.allocator(), &b);
    String unbound;
    unbound = s;  // a string without an allocator takes the other's
    EXPECT_EQ(unbound.allocator(), &a);
    EXPECT_STREQ(unbound.c_str(), "text");
}

}  // namespace
