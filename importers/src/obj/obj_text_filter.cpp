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

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Written for an index that lies outside its array: the parser reads it as
// index INT_MAX - 1, which lies past any array it can hold.
constexpr std::string_view kPastEveryArray = "2147483647";
static_assert(INT_MAX == 2147483647);

// The parser reads at most this many corners into one face.
constexpr size_t kMaxFaceCorners = 255;

// Whether the parser's number reader takes the word [b, e) for a number (it
// reads a prefix: a sign, digits, a fraction, an exponent; a word starting
// with neither a digit nor a dot is not one, nor one whose exponent has no
// digits or does not fit an int).
bool reads_as_number(const char* b, const char* e) {
    if (b == e) return false;
    bool leadingDot = false;
    if (*b == '+' || *b == '-') {
        ++b;
        leadingDot = b != e && *b == '.';
    } else if (*b == '.') {
        leadingDot = true;
    } else if (!is_digit(*b)) {
        return false;
    }
    if (!leadingDot) {
        const char* digits = b;
        while (b != e && is_digit(*b)) ++b;
        if (b == digits) return false;
    }
    if (b == e) return true;
    if (*b == '.') {
        ++b;
        while (b != e && is_digit(*b)) ++b;
    } else if (*b != 'e' && *b != 'E') {
        return true;
    }
    if (b == e || (*b != 'e' && *b != 'E')) return true;
    ++b;
    if (b != e && (*b == '+' || *b == '-'))
        ++b;
    else if (b == e || !is_digit(*b))
        return false;
    int exponent = 0;
    const char* digits = b;
    for (; b != e && is_digit(*b); ++b) {
        if (exponent > INT_MAX / 10) return false;
        exponent = exponent * 10 + (*b - '0');
    }
    return b != digits;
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

std::string encode_material_name(std::string_view name) {
    if (name.empty()) return "%";
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        if (c == ' ')
            out += "%20";
        else if (c == '\t')
            out += "%09";
        else if (c == '%')
            out += "%25";
        else
            out += c;
    }
    return out;
}

std::string decode_material_name(std::string_view encoded) {
    std::string out;
    out.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            out += encoded[i];
        } else if (i + 2 < encoded.size()) {
            const std::string_view code = encoded.substr(i + 1, 2);
            out += code == "20" ? ' ' : code == "09" ? '\t' : '%';
            i += 2;
        }
    }
    return out;
}

std::vector<std::string> mtllib_names(std::string_view text) {
    std::vector<std::string> names;
    std::string name;
    bool inName = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (is_blank(c)) {
            if (inName) names.push_back(std::move(name));
            name.clear();
            inName = false;
            continue;
        }
        if (c == '\\' && i + 1 < text.size()) c = text[++i];
        name += c;
        inName = true;
    }
    if (inName) names.push_back(std::move(name));
    return names;
}

std::string mtl_text_for_parser(std::string_view mtl) {
    if (mtl.substr(0, 3) == "\xEF\xBB\xBF") mtl.remove_prefix(3);
    std::string out;
    out.reserve(mtl.size() + 16);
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
            size_t first = at + 7, last = stop;
            while (first < last && is_blank(mtl[first])) ++first;
            while (last > first && is_blank(mtl[last - 1])) --last;
            out += "newmtl ";
            out += encode_material_name(mtl.substr(first, last - first));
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
// when the first of those is its end or lies past it, kNotCommon when it is
// another byte or there is none.
template <size_t Bytes, size_t K = 0, class Chunk>
__attribute__((always_inline)) inline size_t scan_line(const char* text, size_t limit, const Chunk& chunk) {
    if constexpr (K == Bytes) {
        return limit < Bytes ? limit : kNotCommon;
    } else {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + K));
        if (const u32 stop = chunk(x, std::integral_constant<size_t, K>{})) {
            const size_t at = K + size_t(__builtin_ctz(stop));
            if (at >= limit) return limit;
            return text[at] == '\n' || text[at] == '\r' ? at : kNotCommon;
        }
        return scan_line<Bytes, K + 16>(text, limit, chunk);
    }
}

// "vt" and "vn": only counted.
size_t counted_size(const char* text, size_t limit) {
    return scan_line<128>(text, limit, [](__m128i x, auto) {
        return bits_of(_mm_or_si128(equal(x, '\n'), equal(x, '\r')));
    });
}

// "v": at most three words of printable characters between blanks (see
// filter_vertex); a byte up to ' ' that is not a blank ends the line.
__attribute__((noinline)) size_t vertex_size(const char* text, size_t limit) {
    u64 blank = 0, low = 0;
    const size_t size = scan_line<64>(text, limit, [&](__m128i x, auto k) {
        const __m128i b = blanks(x), l = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(' ')), x);
        blank |= u64(bits_of(b)) << k;
        low |= u64(bits_of(l)) << k;
        return bits_of(_mm_andnot_si128(b, l));
    });
    if (size == kNotCommon) return kNotCommon;
    u64 starts = ~low & blank << 1 & ((u64(1) << size) - 4);  // words, after a blank
    for (int word = 0; word < 3; ++word) starts &= starts - 1;
    return starts ? kNotCommon : size;
}

// "f": plain corners (see plain_corners): digits, '/' and blanks; any other
// byte after the keyword ends the line.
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
    });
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
    return third ? kNotCommon : size;
}

constexpr u16 statement(char keyword, char next) { return u16(u8(keyword) | u8(next) << 8); }
#endif

// The statements most files are made of, which every parser version reads
// alike and as written, looked at 16 bytes at a time: "vt" and "vn", "v" with
// three words, "f" with plain corners, the keyword at the line's start, then
// a space, the line shorter than 128 bytes (64 for "v"). For such a line (of
// at most `limit` bytes), sets `size` to its size without its end, counts its
// statement and returns true; returns false for any other line.
bool common_line(const char* text, size_t limit, size_t& size, i64& positions, i64& texcoords, i64& normals) {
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
            return size != kNotCommon;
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
        if (common_line(text, complete - line, end, mPositions, mTexcoords, mNormals)) {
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
            }
            return false;
        case 'f':  // faces
        case 'l':  // lines
        case 'p':  // points
            return is_blank(next) && filter_corners(line, size, at, out);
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
            if (rest.empty()) return false;  // read alike as no name
            if (use) {
                out = "usemtl " + encode_material_name(rest);
                return true;
            }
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
        // Most lines: three words of printable characters, then the line's
        // end (whose byte stops the loops).
        u32 words = 0;
        for (const char* q = p;;) {
            while (*q == ' ' || *q == '\t') ++q;
            if (q == end) return false;
            if (static_cast<unsigned char>(*q) <= ' ' || ++words == 4) break;
            while (static_cast<unsigned char>(*q) > ' ') ++q;
        }
    }
    const char* words[5][2] = {};
    for (int w = 0; w < 5; ++w) {
        while (p != end && is_blank(*p)) ++p;
        const char* const b = p;
        while (p != end && !is_blank(*p) && *p != '\0') ++p;
        words[w][0] = b;
        words[w][1] = p;
        if (w == 3 && !reads_as_number(b, p)) return false;  // most lines: no fourth word
    }
    if (reads_as_number(words[4][0], words[4][1])) return false;
    out.assign(line, size_t(words[2][1] - line));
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

// Whether every corner of a statement (from its first blank on) is written
// plainly: positive indices of at most nine digits without a leading 0 in
// "v", "v/t", "v//n" or "v/t/n", and (for a face) at most 255 corners. Most
// files hold nothing else; the parser reads such corners alike in every
// version and as written. The line's end is followed by a byte that is not a
// digit, '/' or a blank, and 7 more bytes may be read.
bool plain_corners(const char* p, const char* end, bool face) {
    size_t corners = 0;
    for (;;) {
        while (is_blank(*p)) ++p;
        if (p == end) break;
        for (int part = 0;; ++part) {
            const char* const digits = p;
            p = skip_digits(p);
            if (p == digits) {
                // Only the texture coordinate of "v//n" may be empty.
                if (part != 1 || *p != '/') return false;
            } else if (p - digits > 9 || *digits == '0') {
                return false;
            }
            if (*p != '/') break;
            if (part == 2) return false;
            ++p;
        }
        if (p != end && !is_blank(*p)) return false;
        ++corners;
    }
    return !face || corners <= kMaxFaceCorners;
}

}  // namespace

bool ObjTextFilter::filter_corners(const char* line, size_t size, size_t at, std::string& out) const {
    const char* p = line + at + 1;
    if (plain_corners(p, line + size, line[at] == 'f')) return false;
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
    const bool face = line[at] == 'f';
    if (!changed && !(face && count > kMaxFaceCorners)) return false;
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
    if (!face || count <= kMaxFaceCorners) {
        for (size_t i = 0; i < count; ++i) append_corner(corners[i]);
        return true;
    }
    // Faces of at most 255 corners, each the first corner and a run of the
    // others, each run starting at the last corner of the one before.
    for (size_t first = 1; first + 1 < count;) {
        const size_t last = std::min(first + kMaxFaceCorners - 2, count - 1);
        if (first > 1) out += "\nf";
        append_corner(corners[0]);
        for (size_t i = first; i <= last; ++i) append_corner(corners[i]);
        first = last;
    }
    return true;
}
