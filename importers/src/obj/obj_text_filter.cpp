// The OBJ text filter (see obj_text_filter.h).
#include "obj_text_filter.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/platform.h"
#include "obj_internal.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether a keyword of `length` characters at `at` makes a statement: the
// parser drops a line's trailing blanks before it looks at it, so the keyword
// must be followed by a blank and then something else.
bool statement_at(const char* line, size_t size, size_t at, size_t length) {
    size_t i = at + length;
    if (i >= size || !is_blank(line[i])) return false;
    while (++i < size)
        if (!is_blank(line[i])) return true;
    return false;
}

// Written for an index that reaches before its array: the parser reads it as
// index INT_MAX - 1, which lies past any array it can hold.
constexpr std::string_view kPastEveryArray = "2147483647";
static_assert(INT_MAX == 2147483647);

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
            std::unique_ptr<char[]> larger(new char[capacity]);
            if (mSize > 0) std::memcpy(larger.get(), mBlock.get(), mSize);
            mBlock = std::move(larger);
            mCapacity = capacity;
        }
        const size_t had = mSize;
        const std::streamsize got = mSource->sgetn(mBlock.get() + had, std::streamsize(kRead));
        if (got <= 0) {
            complete = mSize;  // the end of the file ends the last line
            break;
        }
        mSize += size_t(got);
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
    // Lines that do not change are not copied: the block is served as read
    // unless one does. Without indices to rewrite, only a block that holds
    // "mtllib" is looked at line by line.
    if (!mRewriteRelativeIndices && std::string_view(block, complete).find("mtllib") == std::string_view::npos) {
        setg(block, block, block + complete);
        return traits_type::to_int_type(*gptr());
    }
    bool changed = false;
    size_t copied = 0;  // the block's bytes up to here are in mOut
    for (size_t line = 0; line < complete;) {
        size_t end = line;
        while (end < complete && block[end] != '\n' && block[end] != '\r') ++end;
        if (filter_line(block + line, end - line, mLine)) {
            if (!changed) mOut.clear();
            changed = true;
            mOut.append(block + copied, line - copied);
            mOut += mLine;
            copied = end;  // the line's end stays
        }
        line = end < complete ? end + 1 : end;
    }
    if (!changed) {
        setg(block, block, block + complete);
    } else {
        mOut.append(block + copied, complete - copied);
        setg(mOut.data(), mOut.data(), mOut.data() + mOut.size());
    }
    return traits_type::to_int_type(*gptr());
}

bool ObjTextFilter::filter_line(const char* line, size_t size, std::string& out) {
    size_t at = 0;
    while (at < size && is_blank(line[at])) ++at;
    if (at == size) return false;
    if (line[at] != 'm' && !mRewriteRelativeIndices) return false;
    switch (line[at]) {
        case 'v':
            if (statement_at(line, size, at, 1))
                ++mPositions;
            else if (at + 1 < size && line[at + 1] == 't' && statement_at(line, size, at, 2))
                ++mTexcoords;
            else if (at + 1 < size && line[at + 1] == 'n' && statement_at(line, size, at, 2))
                ++mNormals;
            return false;
        case 'f':  // faces
        case 'l':  // lines
        case 'p':  // points
            return statement_at(line, size, at, 1) && rewrite_relative_indices(line, size, at, out);
        case 'm':
            return size - at > 7 && std::memcmp(line + at, "mtllib", 6) == 0 && is_blank(line[at + 6]) &&
                   escape_mtllib_name(line, size, at, out);
        default: return false;
    }
}

bool ObjTextFilter::escape_mtllib_name(const char* line, size_t size, size_t at, std::string& out) const {
    size_t first = at + 7;
    size_t last = size;
    while (first < last && is_blank(line[first])) ++first;
    while (last > first && is_blank(line[last - 1])) --last;
    const std::string name(line + first, last - first);
    if (name.find(' ') == std::string::npos || name.find('\\') != std::string::npos ||
        !is_regular_file(obj_library_path(mDirectory, name).c_str()))
        return false;
    out = "mtllib ";
    for (char c : name) {
        if (c == ' ') out += '\\';
        out += c;
    }
    return true;
}

bool ObjTextFilter::rewrite_relative_indices(const char* line, size_t size, size_t at, std::string& out) const {
    // The statement as the parser reads it: a C string, so up to a NUL (the
    // line holds no line end).
    const char* const text = line + at;
    const char* stop = static_cast<const char*>(std::memchr(text, '\0', size - at));
    if (!stop) stop = line + size;
    size_t rewritten = 0;  // bytes of the line already in out
    bool changed = false;
    // The index that the parser reads at p with atoi (white space, a sign,
    // digits) counts back from `count` elements when negative.
    auto check = [&](const char* p, i64 count, bool optional) {
        const char* q = p;
        while (q != stop && std::isspace(static_cast<unsigned char>(*q))) ++q;
        const char* const sign = q;
        if (q != stop && (*q == '-' || *q == '+')) ++q;
        const char* const digits = q;
        while (q != stop && *q >= '0' && *q <= '9') ++q;
        // Negative only after a minus sign or from more digits than an int holds.
        if (q == digits || (*sign != '-' && q - digits < 10)) return;
        const int index = std::atoi(std::string(p, q).c_str());
        if (index >= 0 || count + index >= 0) return;
        // White space that atoi skips and the parser's walk does not has the
        // same digits read again.
        const size_t start = size_t(sign - line);
        if (start < rewritten) return;
        if (!changed) out.clear();
        changed = true;
        out.append(line + rewritten, start - rewritten);
        out += optional && count + index == -1 ? std::string_view("0") : kPastEveryArray;
        rewritten = size_t(q - line);
    };
    auto to_separator = [&](const char* p) {
        while (p != stop && *p != '/' && !is_blank(*p)) ++p;
        return p;
    };
    // Corners as the parser walks them: "v", "v/vt", "v//vn" or "v/vt/vn",
    // separated by blanks (after a face's keyword, all of them skipped).
    const char* p = text + 2;
    if (*text == 'f')
        while (p != stop && is_blank(*p)) ++p;
    while (p != stop) {
        check(p, mPositions, false);
        p = to_separator(p);
        if (p != stop && *p == '/') {
            ++p;
            if (p != stop && *p == '/') {
                ++p;
                check(p, mNormals, true);
            } else {
                check(p, mTexcoords, true);
                p = to_separator(p);
                if (p != stop && *p == '/') {
                    ++p;
                    check(p, mNormals, true);
                }
            }
            p = to_separator(p);
        }
        while (p != stop && is_blank(*p)) ++p;
    }
    if (changed) out.append(line + rewritten, size - rewritten);
    return changed;
}
