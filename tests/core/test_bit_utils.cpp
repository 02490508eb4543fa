/*
 * Tests the bit helpers against fixed values, including the edge inputs 0 and the top bit. Also
 * tests the bounded string helpers, which must stop within a capacity that counts the terminator.
 * When a cut would split a UTF-8 sequence, the whole sequence must be dropped. When the target is
 * already too long, the helpers must leave it as it is and log "Target string is too long.".
 * Searches report positions or kStringNotFound and accept empty or null inputs.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/bit_utils.h"
#include "core/cstring_utils.h"
#include "log_capture.h"

namespace {

// Places bit i of x at bit 3i for the low 21 bits, so the result fits in 63 bits. For example, x =
// 3 sets bits 0 and 3, giving 9.
u64 morton_reference(u32 x) {
    u64 r = 0;
    for (u32 i = 0; i < 21; ++i) r |= u64((x >> i) & 1u) << (3 * i);
    return r;
}

TEST(BitUtils, AlignmentAndLogarithms) {
    EXPECT_EQ(align_up(13, 8), 16u);
    EXPECT_EQ(align_up(16, 8), 16u);
    // Zero is already aligned to anything.
    EXPECT_EQ(align_up(0, 256), 0u);
    EXPECT_EQ(align_up64(0x100000001ull, 0x1000), 0x100001000ull);
    // By these expectations, 0 counts as a power of two.
    EXPECT_TRUE(is_power_of_two(0));
    EXPECT_TRUE(is_power_of_two(64));
    EXPECT_FALSE(is_power_of_two(24));
    // Both 0 and 1 give 0. For 5 the answer is 3, because 8 is the first power of two not below 5.
    // Just above 2^31 the answer is 32.
    EXPECT_EQ(ceil_log2(0), 0u);
    EXPECT_EQ(ceil_log2(1), 0u);
    EXPECT_EQ(ceil_log2(2), 1u);
    EXPECT_EQ(ceil_log2(5), 3u);
    EXPECT_EQ(ceil_log2(0x80000000u), 31u);
    EXPECT_EQ(ceil_log2(0x80000001u), 32u);
    // An input of 0 reports 0, the same as an input of 1, so a caller must test for zero
    // separately. count_trailing_zeros(0) behaves the same way.
    EXPECT_EQ(highest_set_bit(0), 0u);
    EXPECT_EQ(highest_set_bit(1), 0u);
    EXPECT_EQ(highest_set_bit(0x80000000u), 31u);
    EXPECT_EQ(highest_set_bit64(1ull << 40), 40u);
    EXPECT_EQ(count_trailing_zeros(0), 0u);
    // 0x50 is binary 1010000, whose lowest set bit is bit 4.
    EXPECT_EQ(count_trailing_zeros(0x50), 4u);
    EXPECT_EQ(count_trailing_zeros64(1ull << 63), 63u);
    EXPECT_EQ(popcount(0xF0F0u), 8u);
    EXPECT_EQ(popcount64(~0ull), 64u);
    EXPECT_EQ(byte_swap64(0x0102030405060708ull), 0x0807060504030201ull);
    // Where the mask byte is FF the byte comes from the second argument, elsewhere from the third:
    // 12 BC 56 F0.
    EXPECT_EQ(bit_select(0xFF00FF00u, 0x12345678u, 0x9ABCDEF0u), 0x12BC56F0u);
}

TEST(BitUtils, MortonAndHash) {
    // Twenty-one ones spread to every third bit give the pattern shown. Bits 21 and above are
    // dropped, so 1 << 21 encodes to 0 and 0xFFFFFFFF encodes as 0x1FFFFF.
    EXPECT_EQ(morton_encode3(0x1FFFFF), 0x1249249249249249ull);
    EXPECT_EQ(morton_encode3(1u << 21), 0ull);
    EXPECT_EQ(morton_encode3(0xFFFFFFFFu), 0x1249249249249249ull);
    for (u32 x : {0u, 1u, 2u, 3u, 0x5u, 0x12345u, 0xABCDEu, 0x155555u, 0x1FFFFEu})
        EXPECT_EQ(morton_encode3(x), morton_reference(x)) << x;
    EXPECT_EQ(hash_u32(0), 0u);
    u32 x = 1;
    // The expected hash is built here with the same multiply and xor-shift steps. With 0 as input
    // every step keeps 0, which is why hash_u32(0) is 0.
    x *= 1025u; x ^= x >> 6; x *= 9u; x ^= x >> 11; x *= 32769u;
    EXPECT_EQ(hash_u32(1), x);
}

TEST(CStringUtils, BoundedCopyRemovesCutCharactersWhole) {
    char buf[8];
    std::memset(buf, 'x', sizeof(buf));
    const char twoByte[] = {'a', 'b', char(0xC3), char(0xA9), 0};
    // Capacity 4 leaves room for 3 bytes and a terminator. Copying 0xC3 without 0xA9 would cut the
    // character, so both bytes go, and positions 2 and 3 are left as zeros.
    string_copy_bounded(buf, twoByte, 4);
    EXPECT_EQ(u8(buf[0]), 0x61);
    EXPECT_EQ(u8(buf[1]), 0x62);
    EXPECT_EQ(buf[2], 0);
    EXPECT_EQ(buf[3], 0);
    EXPECT_EQ(buf[4], 'x');  // nothing beyond the capacity

    string_copy_bounded(buf, "abc", 4);
    EXPECT_STREQ(buf, "abc");
    // A longer source is cut to capacity − 1 characters and then terminated.
    string_copy_bounded(buf, "abcdef", 4);
    EXPECT_STREQ(buf, "abc");
    // A three-byte character (E2 82 AC) cut after its second byte goes whole.
    const char euro[] = {'a', char(0xE2), char(0x82), char(0xAC), 0};
    string_copy_bounded(buf, euro, 4);
    EXPECT_STREQ(buf, "a");
    buf[0] = 'q';
    // At capacity 0 nothing is written, not even a terminator.
    string_copy_bounded(buf, "abc", 0);
    EXPECT_EQ(buf[0], 'q');
}

TEST(CStringUtils, BoundedAppend) {
    CaptureLogger capture;
    char buf[8] = "ab";
    // Capacity 8 counts the terminator, so appending "efghij" to "abcd" keeps only 7 characters.
    string_append_bounded(buf, "cd", 8);
    EXPECT_STREQ(buf, "abcd");
    string_append_bounded(buf, "efghij", 8);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(capture.count(), 0u);
    // Already capacity characters long: reported, unchanged.
    char exact[6] = "abcd";
    string_append_bounded(exact, "x", 4);
    EXPECT_STREQ(exact, "abcd");
    // A target already longer than the capacity is reported in the same way and left as it is.
    char longer[6] = "abcde";
    string_append_bounded(longer, "x", 4);
    EXPECT_STREQ(longer, "abcde");
    EXPECT_EQ(capture.count_assert("Target string is too long."), 2u);

    // At capacity 5 the wide append keeps 'a' plus 'b', 'c' and 'd', then terminates at index 4.
    u16 w[5] = {'a', 0};
    const u16 more[] = {'b', 'c', 'd', 'e', 'f', 0};
    wstring_append_bounded(w, more, 5);
    EXPECT_EQ(wstring_length(w), 4u);
    EXPECT_EQ(w[3], u16('d'));
    EXPECT_EQ(w[4], 0);
    // w already holds 4 characters against a capacity of 4, so this is the third report.
    wstring_append_bounded(w, more, 4);
    EXPECT_EQ(capture.count_assert("Target string is too long."), 3u);
    u16 wc[3];
    // Three u16 hold two characters and the terminator.
    wstring_copy_bounded(wc, more, 3);
    EXPECT_EQ(wc[0], u16('b'));
    EXPECT_EQ(wc[2], 0);
}

TEST(CStringUtils, Searches) {
    // string_find gives the first position and string_find_last the last. An empty needle matches
    // at 0 for the first and at the length for the last.
    EXPECT_EQ(string_find("abcabc", "bc"), 1u);
    EXPECT_EQ(string_find_last("abcabc", "bc"), 4u);
    EXPECT_EQ(string_find("ab", "abc"), kStringNotFound);
    EXPECT_EQ(string_find("abc", ""), 0u);
    EXPECT_EQ(string_find(nullptr, "a"), kStringNotFound);
    EXPECT_EQ(string_find_last("abc", ""), 3u);
    EXPECT_EQ(string_find_last("abc", "x"), kStringNotFound);
    EXPECT_TRUE(string_chars_in_set("cab", "abc"));
    EXPECT_FALSE(string_chars_in_set("abd", "abc"));
    // An empty or null string passes any set, but a non-empty string fails against an empty set.
    EXPECT_TRUE(string_chars_in_set("", nullptr));
    EXPECT_TRUE(string_chars_in_set(nullptr, "a"));
    EXPECT_FALSE(string_chars_in_set("a", ""));
    EXPECT_TRUE(string_starts_with("prefix.ext", "pre"));
    EXPECT_TRUE(string_starts_with("x", ""));
    EXPECT_FALSE(string_starts_with("pr", "pre"));
    EXPECT_TRUE(string_ends_with("model.glb", ".glb"));
    EXPECT_FALSE(string_ends_with("b", "ab"));
    EXPECT_TRUE(string_ends_with(nullptr, ""));
    const u16 ws[] = {'a', '.', 'b', 0}, wsuf[] = {'.', 'b', 0};
    EXPECT_TRUE(wstring_ends_with(ws, wsuf));
    EXPECT_TRUE(string_contains_char("abc", 'b'));
    // Searching for 0 finds the terminator.
    EXPECT_TRUE(string_contains_char("abc", 0));
    EXPECT_FALSE(string_contains_char("abc", 'z'));
    // Only uppercase letters fail the check; digits and spaces pass.
    EXPECT_TRUE(string_is_lower("abc 12"));
    EXPECT_TRUE(string_is_lower(""));
    EXPECT_FALSE(string_is_lower("aBc"));
    char s[] = "MiXeD 1";
    string_to_lower(s);
    EXPECT_STREQ(s, "mixed 1");
    string_to_upper(s);
    EXPECT_STREQ(s, "MIXED 1");
}

}  // namespace
