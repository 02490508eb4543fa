// The OBJ text filter (see obj_text_filter.h).
#include "obj_text_filter.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) && defined(__SIZEOF_INT128__)
#include <emmintrin.h>
#define KIV_OBJ_BYTE_MASKS 1
#else
#define KIV_OBJ_BYTE_MASKS 0
#endif

#include "obj_libraries.h"
#include "obj_names.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the 'e' or 'E' at p (before `end`) starts an exponent of three
// digits or more, after its sign and leading zeros (see guard_number).
bool long_exponent(const char* p, const char* end) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    while (p != end && *p == '0') ++p;
    return end - p >= 3 && is_digit(p[0]) && is_digit(p[1]) && is_digit(p[2]);
}

// Written for an index that lies outside its array: the parser reads it as
// index INT_MAX - 1, which lies past any array it can hold.
constexpr std::string_view kPastEveryArray = "2147483647";
static_assert(INT_MAX == 2147483647);

// The parser reads at most this many corners into one face.
constexpr size_t kMaxFaceCorners = 255;

// The parser's number reading (which every version shares) of the word
// [b, e): a prefix of a sign, digits, a fraction and an exponent.
struct NumberText {
    enum Kind {
        None,            // no digit or dot after the sign: not a number
        Number,          // read
        BadExponent,     // an exponent without digits: not a number
        ExponentBeyond,  // an exponent beyond an int: not a number, or undefined
    } kind = None;
    bool negative = false;
    const char* integer = nullptr;  // its digits before the dot
    size_t integerDigits = 0;
    const char* fraction = nullptr;  // and after it
    size_t fractionDigits = 0;
    size_t exponentDigits = 0;       // all of them
    size_t exponentSignificant = 0;  // without the leading zeros
    i64 exponent = 0;                // saturated far beyond any float

    size_t digits() const { return integerDigits + fractionDigits; }
    char digit(size_t k) const { return k < integerDigits ? integer[k] : fraction[k - integerDigits]; }
    size_t leading_zeros() const {
        size_t zeros = 0;
        while (zeros < digits() && digit(zeros) == '0') ++zeros;
        return zeros;
    }
    // The number is 0.d1 d2 ... x 10^scale, d1 its first digit that is not 0.
    i64 scale() const { return i64(integerDigits) - i64(leading_zeros()) + exponent; }
};

NumberText read_number(const char* b, const char* e) {
    NumberText t;
    if (b == e) return t;
    bool leadingDot = false;
    if (*b == '+' || *b == '-') {
        t.negative = *b++ == '-';
        leadingDot = b != e && *b == '.';
    } else if (*b == '.') {
        leadingDot = true;
    } else if (!is_digit(*b)) {
        return t;
    }
    t.integer = t.fraction = b;
    if (!leadingDot) {
        while (b != e && is_digit(*b)) ++b;
        t.integerDigits = size_t(b - t.integer);
        if (t.integerDigits == 0) return t;
        t.fraction = b;
    }
    t.kind = NumberText::Number;
    if (b != e && *b == '.') {
        t.fraction = ++b;
        while (b != e && is_digit(*b)) ++b;
        t.fractionDigits = size_t(b - t.fraction);
    }
    if (b == e || (*b != 'e' && *b != 'E')) return t;
    ++b;
    bool negative = false;
    if (b != e && (*b == '+' || *b == '-')) negative = *b++ == '-';
    for (; b != e && is_digit(*b); ++b) {
        ++t.exponentDigits;
        if (t.exponentSignificant > 0 || *b != '0') ++t.exponentSignificant;
        if (t.exponent < (i64(1) << 40)) t.exponent = t.exponent * 10 + (*b - '0');
    }
    if (t.exponentDigits == 0)
        t.kind = NumberText::BadExponent;
    else if (t.exponent > INT_MAX)
        t.kind = NumberText::ExponentBeyond;
    if (negative) t.exponent = -t.exponent;
    return t;
}

bool reads_as_number(const char* b, const char* e) { return read_number(b, e).kind == NumberText::Number; }

// Numbers with more digits than this (those of the exponent included) are
// written out again (see guard_number).
constexpr size_t kMaxNumberDigits = 200;

// The parser reads a number with int counts of its digits and an int
// exponent, which overflow (undefined behaviour) from 2^31 digits or an
// exponent of 2147483648 on; it refuses a larger exponent (the number reads
// as 0), and computes mantissa * 5^e * 2^e, which gives NaN for a zero with
// an exponent of 442 or more, and infinity or zero where many digits make
// the mantissa overflow or underflow. So of the word [b, e), a number with an
// exponent of three digits or more (beyond every float either way, unless
// digits before it take it back) or of more than kMaxNumberDigits digits is
// written to `out` as the value it stands for, which the parser reads as that
// float: infinity as "1e999", zero as "0", anything between with at most 20
// significant digits and an exponent of at most two; one that the parser
// does not read (its exponent has no digits) as a word it does not read
// either. Returns false for a word left as it is.
bool guard_number(const char* b, const char* e, std::string& out) {
    // Most words: short, and any exponent short.
    if (size_t(e - b) <= kMaxNumberDigits) {
        const char* const mark = std::find_if(b, e, [](char c) { return (c | 0x20) == 'e'; });
        if (mark == e || !long_exponent(mark, e)) return false;
    }
    const NumberText t = read_number(b, e);
    if (t.kind == NumberText::None) return false;
    const size_t mantissa = t.digits();
    if (t.exponentSignificant < 3 && mantissa + t.exponentDigits <= kMaxNumberDigits) return false;
    if (t.kind == NumberText::BadExponent) {
        out = "x";
        return true;
    }
    out.assign(t.negative ? "-" : "");
    const size_t zeros = t.leading_zeros();
    const i64 scale = t.scale();
    if (zeros == mantissa || scale < -45) {
        out += '0';
    } else if (scale > 39) {
        out += "1e999";
    } else {
        out += t.digit(zeros);
        if (zeros + 1 < mantissa) out += '.';
        for (size_t k = zeros + 1; k < mantissa && k < zeros + 20; ++k) out += t.digit(k);
        out += 'e';
        out += std::to_string(scale - 1);
    }
    return true;
}

// A line's words (between blanks, up to a NUL, where the parser stops
// reading) walked from a point on, and the line rebuilt where words change:
// `out` receives nothing until a word changes, then the line up to it, the
// word's new text, and so on, and at last the rest of the line (finish).
// Lines whose words all stay are not copied.
class WordRewriter {
public:
    WordRewriter(const char* line, size_t size, size_t from, std::string& out)
        : mLine(line), mEnd(line + size), mP(line + from), mOut(out) {}

    // Moves past the blanks and the next word; returns the word's start (the
    // word ends at position()). Empty at the line's end or a NUL.
    const char* next_word() {
        while (mP != mEnd && is_blank(*mP)) ++mP;
        const char* const b = mP;
        while (mP != mEnd && !is_blank(*mP) && *mP != '\0') ++mP;
        return b;
    }
    const char* position() const { return mP; }
    // Whether the walk has reached the line's end or a NUL.
    bool at_end() const { return mP == mEnd || *mP == '\0'; }
    // Writes `text` in place of the word from `b` to position().
    void replace(const char* b, std::string_view text) {
        if (!mCopied) {
            mOut.clear();
            mCopied = mLine;
        }
        mOut.append(mCopied, b);
        mOut += text;
        mCopied = mP;
    }
    // The line ends at `to` (its end, or before it where the rest is left
    // out): returns true with the line in `out` when that changes it.
    bool finish(const char* to) {
        if (!mCopied && to == mEnd) return false;
        if (!mCopied) {
            mOut.clear();
            mCopied = mLine;
        }
        mOut.append(mCopied, to);
        return true;
    }

private:
    const char* const mLine;
    const char* const mEnd;
    const char* mP;
    std::string& mOut;
    const char* mCopied = nullptr;  // the line is in `out` up to here once a word changed
};

// Every word of the line from `from` on through `rewrite(b, e, index, word)`,
// which returns true with the word's new text in `word` when [b, e), the
// index-th word, changes: returns true and the line in `out` when one does.
template <class Rewrite>
bool rewrite_words(const char* line, size_t size, size_t from, std::string& out, const Rewrite& rewrite) {
    WordRewriter words(line, size, from, out);
    std::string word;
    for (size_t w = 0;; ++w) {
        const char* const b = words.next_word();
        if (b == words.position()) break;
        if (rewrite(b, words.position(), w, word)) words.replace(b, word);
    }
    return words.finish(line + size);
}

// Every number word of [from, size) of the line (up to a NUL) as guard_number
// writes it: returns true and the line in `out` when one changes.
bool guard_numbers(const char* line, size_t size, size_t from, std::string& out) {
    return rewrite_words(line, size, from, out, [](const char* b, const char* e, size_t, std::string& word) {
        return guard_number(b, e, word);
    });
}

// A skin weight statement ("vw vertex joint weight joint weight ..."; nothing
// reads them) from `from` on: its numbers as guard_numbers writes them, and a
// joint of a billion or more (which the parser would convert to an int past
// its range, undefined behaviour) as 0. Returns true and the line in `out`
// when a word changes.
bool guard_skin_weights(const char* line, size_t size, size_t from, std::string& out) {
    return rewrite_words(line, size, from, out, [](const char* b, const char* e, size_t w, std::string& word) {
        bool changed = guard_number(b, e, word);
        if (!changed) word.assign(b, e);
        if (w % 2 == 1) {
            const NumberText t = read_number(word.data(), word.data() + word.size());
            if (t.kind == NumberText::Number && !t.negative && t.leading_zeros() < t.digits() && t.scale() >= 10) {
                word = "0";
                changed = true;
            }
        }
        return changed;
    });
}

// One part of a corner ("v", "t" or "n") as the parser's atoi reads it.
struct IndexText {
    bool present = false;  // the part holds characters
    bool number = false;   // digits follow the white space and sign
    i64 value = 0;         // saturated far beyond 32 bits
};

IndexText read_index(const char* b, const char* e) {
    IndexText t;
    t.present = b != e;
    while (b != e && std::isspace(static_cast<unsigned char>(*b))) ++b;
    bool negative = false;
    if (b != e && (*b == '-' || *b == '+')) negative = *b++ == '-';
    for (; b != e && is_digit(*b); ++b) {
        t.number = true;
        if (t.value < (i64(1) << 40)) t.value = t.value * 10 + (*b - '0');
    }
    if (negative) t.value = -t.value;
    return t;
}

// What a part reads as once resolved.
enum class Index { Keep, None, Outside };

Index resolve_index(const IndexText& t, i64 count, bool optional) {
    if (!t.number || t.value == 0) return optional ? Index::None : Index::Outside;
    if (t.value > INT_MAX || t.value < INT_MIN) return Index::Outside;
    if (t.value < 0 && count + t.value < 0) return optional && count + t.value == -1 ? Index::None : Index::Outside;
    return Index::Keep;
}

void append_index(std::string& out, Index index, i64 value) {
    if (index == Index::Outside)
        out += kPastEveryArray;
    else
        out += std::to_string(value);
}

}  // namespace

namespace {

// The number words of an MTL statement (the line [0, size), its keyword at
// `at`) as guard_number writes them: returns true and the line in `out` when
// one changes. Of a texture statement ("map_...", "bump", "disp", "refl",
// "norm"), only the values of its options are numbers; its file name, which
// follows them, is read as written where `firstTexture` finds it, else
// without a comment (first_named).
bool guard_mtl_numbers(const char* line, size_t size, size_t at, std::string& out,
                       const FirstNamed& firstTexture) {
    const char* const end = line + size;
    const char* p = line + at;
    while (p != end && !is_blank(*p) && *p != '\0') ++p;
    const std::string_view keyword(line + at, size_t(p - line - at));
    const bool texture = keyword.substr(0, 4) == "map_" || keyword == "bump" || keyword == "disp" ||
                         keyword == "refl" || keyword == "norm";
    if (!texture) return guard_numbers(line, size, size_t(p - line), out);
    // The options as the parser reads them: a word of the option's name
    // followed by a blank, then as many words as it takes, of which those of
    // "-boost", "-bm", "-o", "-s", "-t" and "-mm" are numbers.
    WordRewriter words(line, size, size_t(p - line), out);
    std::string word;
    const char* b = p;
    for (;;) {
        b = words.next_word();
        if (words.at_end() || b == words.position()) break;  // the file name, or none
        const std::string_view option(b, size_t(words.position() - b));
        size_t values = 0;
        bool numbers = true;
        if (option == "-o" || option == "-s" || option == "-t")
            values = 3;
        else if (option == "-mm")
            values = 2;
        else if (option == "-boost" || option == "-bm")
            values = 1;
        else if (option == "-blendu" || option == "-blendv" || option == "-clamp" || option == "-type" ||
                 option == "-texres" || option == "-imfchan" || option == "-colorspace")
            values = 1, numbers = false;
        else
            break;  // the file name
        for (size_t v = 0; v < values; ++v) {
            const char* const value = words.next_word();
            if (numbers && guard_number(value, words.position(), word)) words.replace(value, word);
        }
    }
    // The file name, from `b` to the line's end (the parser reads up to a NUL
    // and leaves the blanks at the line's end out).
    const char* stop = b;
    while (stop != end && *stop != '\0') ++stop;
    const char* written = stop;
    while (written != b && is_blank(written[-1])) --written;
    const std::string_view name(b, size_t(written - b));
    const std::string_view read = first_named(name, firstTexture);
    return words.finish(read.size() == name.size() ? end : b + read.size());
}

}  // namespace

std::string mtl_text_for_parser(std::string_view mtl, const FirstNamed& firstTexture,
                                std::vector<std::string>* names) {
    if (mtl.substr(0, 3) == "\xEF\xBB\xBF") mtl.remove_prefix(3);
    std::string out;
    out.reserve(mtl.size() + 16);
    std::string changed;
    size_t line = 0;
    while (line < mtl.size()) {
        size_t end = line;
        while (end < mtl.size() && mtl[end] != '\n' && mtl[end] != '\r') ++end;
        size_t at = line;
        while (at < end && is_blank(mtl[at])) ++at;
        // The parser reads a line up to a NUL.
        size_t stop = at;
        while (stop < end && mtl[stop] != '\0') ++stop;
        if (stop - at > 6 && mtl.compare(at, 6, "newmtl") == 0 && is_blank(mtl[at + 6])) {
            // The name is the whole rest of the line, a " #" and what follows
            // it included: "Material #1" and "Material #2" are two materials
            // (a "usemtl" name finds "newmtl red # note" as "red" all the
            // same, see ObjMtlLibraries::material_for).
            size_t first = at + 7, last = stop;
            while (first < last && is_blank(mtl[first])) ++first;
            while (last > first && is_blank(mtl[last - 1])) --last;
            const std::string_view name = mtl.substr(first, last - first);
            out += "newmtl ";
            out += encode_material_name(name);
            if (names) names->emplace_back(name);
        } else if (at < stop && mtl[at] != '#' &&
                   guard_mtl_numbers(mtl.data() + line, end - line, at - line, changed, firstTexture)) {
            out += changed;
        } else {
            out.append(mtl, line, end - line);
        }
        if (end < mtl.size()) out += mtl[end];
        line = end + 1;
    }
    return out;
}

namespace {

#if KIV_OBJ_BYTE_MASKS
using u128 = unsigned __int128;

// What the common line readers return for a line that is not one.
constexpr size_t kNotCommon = ~size_t(0);

__m128i equal(__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); }
__m128i blanks(__m128i x) { return _mm_or_si128(equal(x, ' '), equal(x, '\t')); }
u32 bits_of(__m128i bytes) { return u32(_mm_movemask_epi8(bytes)); }

// Hands `chunk` the line's bytes 16 at a time, up to `Bytes` of them (with
// their offset K as a constant), until it returns the mask of the bytes that
// end the statement; returns the size of the line of at most `limit` bytes
// when the first of those that `pass` does not let by (with their offset) is
// its end or lies past it, kNotCommon when it is another byte or there is
// none.
template <size_t Bytes, size_t K = 0, class Chunk, class Pass>
__attribute__((always_inline)) inline size_t scan_line(const char* text, size_t limit, const Chunk& chunk,
                                                       const Pass& pass) {
    if constexpr (K == Bytes) {
        return limit < Bytes ? limit : kNotCommon;
    } else {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + K));
        u32 stop = chunk(x, std::integral_constant<size_t, K>{});
        while (stop) {
            const size_t at = K + size_t(__builtin_ctz(stop));
            if (at >= limit) return limit;
            if (__builtin_expect(text[at] == '\n' || text[at] == '\r', 1)) return at;
            if (!pass(text, limit, at)) return kNotCommon;
            stop &= stop - 1;
        }
        return scan_line<Bytes, K + 16>(text, limit, chunk, pass);
    }
}

// The bytes 'e' and 'E', which a number's exponent starts with.
u32 exponents(__m128i x) { return bits_of(equal(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'e')); }

// Lets an 'e' or 'E' at `at` of the line at `text` by when it starts a
// short exponent (see guard_number).
__attribute__((noinline)) bool short_exponent(const char* text, size_t limit, size_t at) {
    return (text[at] | 0x20) == 'e' && !long_exponent(text + at, text + limit);
}

// "vt" and "vn" whose exponents are short: only counted.
size_t counted_size(const char* text, size_t limit) {
    return scan_line<128>(
        text, limit,
        [](__m128i x, auto) { return bits_of(_mm_or_si128(equal(x, '\n'), equal(x, '\r'))) | exponents(x); },
        short_exponent);
}

// "v": at most three words of printable characters between blanks, whose
// exponents are short (see filter_vertex); a byte up to ' ' that is not a
// blank ends the line.
__attribute__((noinline)) size_t vertex_size(const char* text, size_t limit) {
    u64 blank = 0, low = 0;
    const size_t size = scan_line<64>(
        text, limit,
        [&](__m128i x, auto k) {
            const __m128i b = blanks(x), l = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(' ')), x);
            blank |= u64(bits_of(b)) << k;
            low |= u64(bits_of(l)) << k;
            return bits_of(_mm_andnot_si128(b, l)) | exponents(x);
        },
        short_exponent);
    if (size == kNotCommon) return kNotCommon;
    u64 starts = ~low & blank << 1 & ((u64(1) << size) - 4);  // words, after a blank
    for (int word = 0; word < 3; ++word) starts &= starts - 1;
    return starts ? kNotCommon : size;
}

// "f": three or more plain corners (see plain_corners): digits, '/' and
// blanks; any other byte after the keyword ends the line.
__attribute__((noinline)) size_t face_size(const char* text, size_t limit) {
    u64 digits[2] = {}, slashes[2] = {}, zeros[2] = {};
    const size_t size = scan_line<128>(text, limit, [&](__m128i x, auto k) {
        const __m128i fromSlash = _mm_sub_epi8(x, _mm_set1_epi8('/'));
        const __m128i digitOrSlash = _mm_cmpeq_epi8(_mm_min_epu8(fromSlash, _mm_set1_epi8(10)), fromSlash);
        const __m128i s = equal(x, '/');
        digits[k / 64] |= u64(bits_of(_mm_andnot_si128(s, digitOrSlash))) << k % 64;
        slashes[k / 64] |= u64(bits_of(s)) << k % 64;
        zeros[k / 64] |= u64(bits_of(equal(x, '0'))) << k % 64;
        const u32 other = ~bits_of(_mm_or_si128(digitOrSlash, blanks(x))) & 0xFFFFu;
        return k == 0 ? other & ~1u : other;  // the keyword is byte 0
    }, [](const char*, size_t, size_t) { return false; });
    if (size == kNotCommon) return kNotCommon;
    const u128 range = (u128(1) << size) - 2;
    const u128 d = (u128(digits[1]) << 64 | digits[0]) & range;
    const u128 s = (u128(slashes[1]) << 64 | slashes[0]) & range;
    const u128 b = range & ~(d | s);
    if ((u128(zeros[1]) << 64 | zeros[0]) & d & ~(d << 1)) return kNotCommon;  // a number starting with 0
    const u128 d2 = d & d >> 1, d4 = d2 & d2 >> 2, d8 = d4 & d4 >> 4;
    if (d8 & d2 >> 8) return kNotCommon;  // a number of ten digits or more
    // An empty part: a '/' after a blank, or before a blank or the end (so
    // only the texture coordinate of "v//n" may be empty).
    if (s & (b << 1 | ~((d | s) >> 1))) return kNotCommon;
    // At most two '/' in a corner: the sum carries each '/' to the byte after
    // the digits that follow it, which is the next '/' of its corner if any.
    const u128 second = ((s << 1) + d) & ~d & s;
    const u128 third = ((second << 1) + d) & ~d & s;
    if (third) return kNotCommon;
    // A third corner (corners start after a blank).
    u128 starts = (d | s) & b << 1;
    starts &= starts - 1;
    starts &= starts - 1;
    return starts ? size : kNotCommon;
}

constexpr u16 statement(char keyword, char next) { return u16(u8(keyword) | u8(next) << 8); }
#endif

// The statements most files are made of, which every parser version reads
// alike and as written, looked at 16 bytes at a time: "vt" and "vn", "v" with
// three words (numbers without an exponent), "f" with three or more plain
// corners, the keyword at the line's start, then a space, the line shorter
// than 128 bytes (64 for "v"). For such a line (of at most `limit` bytes),
// sets `size` to its size without its end, counts its statement and returns
// true; returns false for any other line.
bool common_line(const char* text, size_t limit, size_t& size, i64& positions, i64& texcoords, i64& normals,
                 u64& faces) {
#if KIV_OBJ_BYTE_MASKS
    u16 head;
    std::memcpy(&head, text, 2);
    switch (head) {
        case statement('v', ' '):
            size = vertex_size(text, limit);
            if (size == kNotCommon) return false;
            ++positions;
            return true;
        case statement('f', ' '):
            size = face_size(text, limit);
            if (size == kNotCommon) return false;
            ++faces;
            return true;
        case statement('v', 't'):
        case statement('v', 'n'):
            if (text[2] != ' ') return false;
            size = counted_size(text, limit);
            if (size == kNotCommon) return false;
            ++(text[1] == 't' ? texcoords : normals);
            return true;
        default: break;
    }
#endif
    return false;
}

}  // namespace

std::streambuf::int_type ObjTextFilter::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // What follows the lines served (the start of a line) moves to the front.
    if (mServed > 0) std::memmove(mBlock.get(), mBlock.get() + mServed, mSize - mServed);
    mSize -= mServed;
    mServed = 0;
    size_t complete = 0;
    for (;;) {
        if (mCapacity - mSize < kRead) {
            // A line longer than a read: room for it and more reads.
            const size_t capacity = std::max(2 * mCapacity, mSize + 2 * kRead);
            std::unique_ptr<char[]> larger(new char[capacity + kSlack]);
            if (mSize > 0) std::memcpy(larger.get(), mBlock.get(), mSize);
            mBlock = std::move(larger);
            mCapacity = capacity;
        }
        const size_t had = mSize;
        const std::streamsize got = mSource->sgetn(mBlock.get() + had, std::streamsize(kRead));
        if (got <= 0) {
            complete = mSize;  // the end of the file ends the last line
            std::memset(mBlock.get() + mSize, 0, kSlack);
            break;
        }
        mSize += size_t(got);
        std::memset(mBlock.get() + mSize, 0, kSlack);
        // Up to the last line end among the new bytes (the bytes before
        // them hold none).
        size_t end = mSize;
        while (end > had && mBlock[end - 1] != '\n' && mBlock[end - 1] != '\r') --end;
        if (end > had) {
            complete = end;
            break;
        }
    }
    if (complete == 0) return traits_type::eof();
    mServed = complete;
    char* block = mBlock.get();
    size_t begin = 0;
    if (!mStarted) {
        mStarted = true;
        if (complete >= 3 && std::memcmp(block, "\xEF\xBB\xBF", 3) == 0) begin = 3;
    }
    // Lines that do not change are not copied: the block is served as read
    // unless one does.
    bool changed = false;
    size_t copied = begin;  // the block's bytes up to here are in mOut
    // A line may end in '\r' alone (the block's bytes are followed by zeros).
    const bool returns = std::memchr(block + begin, '\r', complete - begin) != nullptr;
    for (size_t line = begin; line < complete;) {
        const char* const text = block + line;
        size_t end;
        if (common_line(text, complete - line, end, mPositions, mTexcoords, mNormals, mFaces)) {
            end += line;
        } else {
            const char* const lineEnd = static_cast<const char*>(std::memchr(text, '\n', complete - line));
            end = lineEnd ? size_t(lineEnd - block) : complete;
            if (returns)
                if (const void* cr = std::memchr(text, '\r', end - line))
                    end = size_t(static_cast<const char*>(cr) - block);
            if (filter_line(text, end - line, mLine)) {
                if (!changed) mOut.clear();
                changed = true;
                mOut.append(block + copied, line - copied);
                mOut += mLine;
                copied = end;  // the line's end stays
            }
        }
        line = end < complete ? end + 1 : end;
    }
    if (!changed) {
        setg(block + begin, block + begin, block + complete);
    } else {
        mOut.append(block + copied, complete - copied);
        setg(mOut.data(), mOut.data(), mOut.data() + mOut.size());
    }
    if (gptr() == egptr()) return underflow();  // a block that held only the mark
    return traits_type::to_int_type(*gptr());
}

bool ObjTextFilter::filter_line(const char* line, size_t size, std::string& out) {
    size_t at = 0;
    while (at < size && is_blank(line[at])) ++at;
    if (size - at < 2) return false;
    const char c = line[at];
    const char next = line[at + 1];
    switch (c) {
        case 'v':
            if (is_blank(next)) {
                ++mPositions;
                return filter_vertex(line, size, at, out);
            }
            if (size - at > 2 && is_blank(line[at + 2])) {
                if (next == 't') ++mTexcoords;
                if (next == 'n') ++mNormals;
                // Texture coordinates, normals and skin weights: numbers.
                if (next == 't' || next == 'n') return guard_numbers(line, size, at + 3, out);
                if (next == 'w') return guard_skin_weights(line, size, at + 3, out);
            }
            return false;
        case 'f':  // faces
        case 'l':  // lines
        case 'p':  // points
            return is_blank(next) && filter_corners(line, size, at, out);
        case 't':
            // Tags: nothing reads them, and the parser would size each from
            // the counts it gives, copied into every shape that follows.
            if (!is_blank(next)) return false;
            out.clear();
            return true;
        case 'u':
        case 'm': {
            // "usemtl" and "mtllib": the rest of the line (up to a NUL, where
            // the parser stops) without its outer blanks.
            const bool use = c == 'u';
            if (size - at < 7 || std::memcmp(line + at, use ? "usemtl" : "mtllib", 6) != 0 || !is_blank(line[at + 6]))
                return false;
            const char* stop = static_cast<const char*>(std::memchr(line + at, '\0', size - at));
            size_t first = at + 7, last = stop ? size_t(stop - line) : size;
            while (first < last && is_blank(line[first])) ++first;
            while (last > first && is_blank(line[last - 1])) --last;
            const std::string_view rest(line + first, last - first);
            if (rest.empty()) return false;
            if (use) {
                out = "usemtl " + encode_material_name(mLibraries.material_for(rest));
                return true;
            }
            // Read now, so that the "usemtl" names after it find their
            // materials; the parser's material reader takes them by this text.
            // A comment alone names none, and the line is left out.
            out.clear();
            if (mLibraries.named(std::string(rest)).empty()) return true;
            out = "mtllib ";
            for (const char ch : rest) {
                if (ch == ' ' || ch == '\\') out += '\\';
                out += ch;
            }
            return true;
        }
        default: return false;
    }
}

bool ObjTextFilter::filter_vertex(const char* line, size_t size, size_t at, std::string& out) const {
    // The parser's number words (between blanks, up to a NUL): x, y and z,
    // then a colour when three more follow. One version reads a fourth
    // number without a fifth as the red of the vertex colour.
    const char* p = line + at + 2;
    const char* const end = line + size;
    {
        // Most lines: three short words of printable characters whose
        // exponents are short, then the line's end (whose byte stops the
        // loops).
        u32 words = 0;
        for (const char* q = p;;) {
            while (*q == ' ' || *q == '\t') ++q;
            if (q == end) return false;
            if (static_cast<unsigned char>(*q) <= ' ' || ++words == 4) break;
            const char* const word = q;
            bool shortExponents = true;
            for (; static_cast<unsigned char>(*q) > ' '; ++q)
                if ((*q | 0x20) == 'e' && long_exponent(q, end)) shortExponents = false;
            if (!shortExponents || size_t(q - word) > kMaxNumberDigits) break;
        }
    }
    // The words the parser reads, as it is to read them (see guard_number).
    constexpr size_t kRead = 6;
    const char* words[kRead][2] = {};
    std::string guarded[kRead];
    bool changed[kRead] = {};
    size_t count = 0;
    bool anyChanged = false;
    while (count < kRead) {
        while (p != end && is_blank(*p)) ++p;
        if (p == end || *p == '\0') break;
        words[count][0] = p;
        while (p != end && !is_blank(*p) && *p != '\0') ++p;
        words[count][1] = p;
        changed[count] = guard_number(words[count][0], p, guarded[count]);
        anyChanged = anyChanged || changed[count];
        ++count;
    }
    auto number = [&](size_t w) {
        if (w >= count) return false;
        if (changed[w]) return reads_as_number(guarded[w].data(), guarded[w].data() + guarded[w].size());
        return reads_as_number(words[w][0], words[w][1]);
    };
    const bool weight = number(3) && !number(4);
    if (!weight && !anyChanged) return false;
    out = "v";
    for (size_t w = 0; w < (weight ? 3 : count); ++w) {
        out += ' ';
        if (changed[w])
            out += guarded[w];
        else
            out.append(words[w][0], words[w][1]);
    }
    return true;
}

namespace {

// The first byte at or after p that is not a digit; up to 7 bytes past it
// may be read.
const char* skip_digits(const char* p) {
    for (;;) {
        u64 x;
        std::memcpy(&x, p, 8);
        // Per byte: nonzero unless its high nibble is 3 and its low one at most 9.
        const u64 other = ((x & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull) |
                          (((x & 0x0F0F0F0F0F0F0F0Full) + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull);
        if (other) return p + (__builtin_ctzll(other) >> 3);
        p += 8;
    }
}

// What plain_corners returns for corners that are not all plain.
constexpr size_t kNotPlain = ~size_t(0);

// The number of corners of a statement (from its first blank on) when every
// one is written plainly: positive indices of at most nine digits without a
// leading 0 in "v", "v/t", "v//n" or "v/t/n". Most files hold nothing else;
// the parser reads such corners alike in every version and as written. The
// line's end is followed by a byte that is not a digit, '/' or a blank, and 7
// more bytes may be read.
size_t plain_corners(const char* p, const char* end) {
    size_t corners = 0;
    for (;;) {
        while (is_blank(*p)) ++p;
        if (p == end) break;
        for (int part = 0;; ++part) {
            const char* const digits = p;
            p = skip_digits(p);
            if (p == digits) {
                // Only the texture coordinate of "v//n" may be empty.
                if (part != 1 || *p != '/') return kNotPlain;
            } else if (p - digits > 9 || *digits == '0') {
                return kNotPlain;
            }
            if (*p != '/') break;
            if (part == 2) return kNotPlain;
            ++p;
        }
        if (p != end && !is_blank(*p)) return kNotPlain;
        ++corners;
    }
    return corners;
}

// An index as the parser resolves it: 0-based, a relative one counted back
// from the `count` elements before its line, -1 for none.
i32 resolved(Index index, i64 value, i64 count) {
    if (index == Index::None) return -1;
    if (index == Index::Outside) return INT_MAX - 1;
    return i32(value > 0 ? value - 1 : count + value);
}

}  // namespace

bool ObjTextFilter::filter_corners(const char* line, size_t size, size_t at, std::string& out) {
    const bool face = line[at] == 'f';
    const char* p = line + at + 1;
    const size_t plain = plain_corners(p, line + size);
    if (plain != kNotPlain && !(face && plain > kMaxFaceCorners)) {
        if (face && plain >= 3) ++mFaces;
        return false;
    }
    // The statement as the parser reads it: a C string, so up to a NUL.
    const char* stop = static_cast<const char*>(std::memchr(p, '\0', size - at - 1));
    if (!stop) stop = line + size;
    ++p;
    struct Corner {
        const char* begin;
        const char* end;
        bool plain;  // read alike by every parser version, as written
        Index v, t, n;
        i64 vValue, tValue, nValue;
    };
    // Corners are few; a long face spills to the heap.
    Corner inline_corners[8];
    std::vector<Corner> spilled;
    Corner* corners = inline_corners;
    size_t count = 0;
    bool changed = false;
    while (true) {
        while (p != stop && is_blank(*p)) ++p;
        if (p == stop) break;
        Corner c{};
        c.begin = p;
        while (p != stop && !is_blank(*p)) ++p;
        c.end = p;
        // Its parts between '/'.
        const char* parts[4][2] = {};
        size_t partCount = 0;
        for (const char* q = c.begin;;) {
            const char* r = q;
            while (r != c.end && *r != '/') ++r;
            if (partCount < 4) {
                parts[partCount][0] = q;
                parts[partCount][1] = r;
            }
            ++partCount;
            if (r == c.end) break;
            q = r + 1;
        }
        const IndexText v = read_index(parts[0][0], parts[0][1]);
        const IndexText t = partCount > 1 ? read_index(parts[1][0], parts[1][1]) : IndexText{};
        const IndexText n = partCount > 2 ? read_index(parts[2][0], parts[2][1]) : IndexText{};
        c.v = partCount > 3 ? Index::Outside : resolve_index(v, mPositions, false);
        c.t = resolve_index(t, mTexcoords, true);
        c.n = resolve_index(n, mNormals, true);
        c.vValue = v.value;
        c.tValue = t.value;
        c.nValue = n.value;
        // As written: every part there is read as written, the texture
        // coordinate of "v//n" alone empty.
        c.plain = c.v == Index::Keep && (partCount < 2 || c.t == Index::Keep || (partCount == 3 && !t.present)) &&
                  (partCount < 3 || c.n == Index::Keep);
        changed = changed || !c.plain;
        if (count == 8) spilled.assign(inline_corners, inline_corners + 8);
        if (count >= 8) {
            spilled.push_back(c);
            corners = spilled.data();
        } else {
            inline_corners[count] = c;
        }
        ++count;
    }
    if (face && count >= 3) ++mFaces;
    const bool whole = !face || count <= kMaxFaceCorners;
    if (!changed && whole) return false;
    auto append_corner = [&](const Corner& c) {
        out += ' ';
        if (c.plain) {
            out.append(c.begin, c.end);
            return;
        }
        append_index(out, c.v, c.vValue);
        if (c.t != Index::None) {
            out += '/';
            append_index(out, c.t, c.tValue);
        }
        if (c.n != Index::None) {
            out += c.t == Index::None ? "//" : "/";
            append_index(out, c.n, c.nValue);
        }
    };
    out.assign(1, line[at]);
    if (whole) {
        for (size_t i = 0; i < count; ++i) append_corner(corners[i]);
        return true;
    }
    // A face of more corners than the parser keeps: its corners are kept
    // here, and the parser reads its first three in its place.
    mLongFaces.faces.push_back(mFaces - 1);
    mLongFaces.firsts.push_back(mLongFaces.corners.size());
    for (size_t i = 0; i < count; ++i) {
        const Corner& c = corners[i];
        mLongFaces.corners.push_back(ObjCorner{resolved(c.v, c.vValue, mPositions),
                                               resolved(c.t, c.tValue, mTexcoords),
                                               resolved(c.n, c.nValue, mNormals)});
    }
    for (size_t i = 0; i < 3; ++i) append_corner(corners[i]);
    return true;
}
