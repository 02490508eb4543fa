// PLY reading in place: header parsing and row reading with bounds checked
// against the caller's bytes at every step.
#include "importers/ply_reader.h"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

// Caps how many values one read_element call may request, since read_rows keeps one float per
// request in a fixed array of this size; read_element rejects larger requests before reading.
constexpr u32 kMaxRequestedProperties = 256;

// One accepted header spelling and the type it stands for.
struct TypeName {
    const char* name;
    PlyType type;
};
// Both the classic names and the sized names are listed, so "uchar" and "uint8" both give UInt8;
// ply_type_from_name matches them exactly and case-sensitively, in a linear search.
constexpr TypeName kTypeNames[] = {
    {"char", PlyType::Int8},      {"int8", PlyType::Int8},      {"uchar", PlyType::UInt8},
    {"uint8", PlyType::UInt8},    {"short", PlyType::Int16},    {"int16", PlyType::Int16},
    {"ushort", PlyType::UInt16},  {"uint16", PlyType::UInt16},  {"int", PlyType::Int32},
    {"int32", PlyType::Int32},    {"uint", PlyType::UInt32},    {"uint32", PlyType::UInt32},
    {"float", PlyType::Float32},  {"float32", PlyType::Float32}, {"double", PlyType::Float64},
    {"float64", PlyType::Float64},
};

// Used to accept a list's length type: every type but None and the two float types counts as
// integer.
bool is_integer_type(PlyType type) {
    return type != PlyType::None && type != PlyType::Float32 && type != PlyType::Float64;
}

// The six C whitespace characters, for body tokens; header words are split on spaces and tabs
// only, by split_words.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The words of one header line (separated by spaces or tabs).
void split_words(std::string_view line, std::vector<std::string_view>& words) {
    // Cleared so one vector can be reused for every header line.
    words.clear();
    size_t i = 0;
    // Runs of separators yield no empty words: "property  float x" gives three words and a blank
    // line gives none.
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
}

// The whole text must be consumed: "12a" fails, and from_chars takes neither a sign nor a minus
// for an unsigned type, so "+3" and "-1" fail too, as does a value beyond 64 bits.
bool parse_u64(std::string_view text, u64& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// A float from a double; values beyond the float range become infinities.
float narrow_to_float(double v) {
    // Converting a double outside the float range to float is undefined in C++, so both ends are
    // mapped explicitly; NaN fails both comparisons and converts as NaN.
    constexpr double kMax = double(std::numeric_limits<float>::max());
    if (v > kMax) return std::numeric_limits<float>::infinity();
    if (v < -kMax) return -std::numeric_limits<float>::infinity();
    return float(v);
}

// A binary value of the given type at p (bounds checked by the caller).
double read_binary_value(const u8* p, PlyType type, bool bigEndian) {
    // Eight bytes hold the widest type, Float64.
    u8 bytes[8];
    const u32 size = ply_type_size(type);
    // Big-endian bytes are reversed into the buffer so the memcpy below reads them in
    // little-endian order: the Int16 bytes 01 02 give 258 on a little-endian machine.
    if (bigEndian) {
        for (u32 i = 0; i < size; ++i) bytes[i] = p[size - 1 - i];
    } else {
        std::memcpy(bytes, p, size);
    }
    // memcpy avoids unaligned reads and aliasing problems; every integer type here, up to a UInt32
    // of 4294967295, is exact in a double.
    switch (type) {
        case PlyType::Int8: { i8 v; std::memcpy(&v, bytes, 1); return v; }
        case PlyType::UInt8: return bytes[0];
        case PlyType::Int16: { i16 v; std::memcpy(&v, bytes, 2); return v; }
        case PlyType::UInt16: { u16 v; std::memcpy(&v, bytes, 2); return v; }
        case PlyType::Int32: { i32 v; std::memcpy(&v, bytes, 4); return v; }
        case PlyType::UInt32: { u32 v; std::memcpy(&v, bytes, 4); return v; }
        case PlyType::Float32: { float v; std::memcpy(&v, bytes, 4); return v; }
        case PlyType::Float64: { double v; std::memcpy(&v, bytes, 8); return v; }
        case PlyType::None: break;
    }
    // Reached only for None, whose size is 0, so nothing was read.
    return 0.0;
}

}  // namespace

// None has size 0, which lets callers step over it without reading.
u32 ply_type_size(PlyType type) {
    switch (type) {
        case PlyType::Int8:
        case PlyType::UInt8: return 1;
        case PlyType::Int16:
        case PlyType::UInt16: return 2;
        case PlyType::Int32:
        case PlyType::UInt32:
        case PlyType::Float32: return 4;
        case PlyType::Float64: return 8;
        case PlyType::None: break;
    }
    return 0;
}

// The length is passed because header words are string_views into the file, not terminated
// strings.
PlyType ply_type_from_name(const char* name, u32 length) {
    const std::string_view text(name, length);
    for (const TypeName& entry : kTypeNames)
        if (text == entry.name) return entry.type;
    return PlyType::None;
}

// A read position in the body, with the token scanner of ASCII bodies.
struct PlyFile::Cursor {
    // The file's bytes; pos starts at the body offset and is only advanced by steps checked
    // against size.
    const u8* data;
    u64 size;
    u64 pos;

    // Never underflows because every advance is bounded by remaining() or by the scanning loops.
    u64 remaining() const { return size - pos; }

    // The next whitespace-separated token; false when the body has no more.
    bool token(std::string_view& out) {
        while (pos < size && is_space(char(data[pos]))) ++pos;
        // Only whitespace left: the body has no more tokens.
        if (pos >= size) return false;
        const u64 start = pos;
        while (pos < size && !is_space(char(data[pos]))) ++pos;
        out = std::string_view(reinterpret_cast<const char*>(data + start), size_t(pos - start));
        return true;
    }
    bool number(double& out) {
        std::string_view text;
        if (!token(text)) return false;
        // from_chars takes no plus sign; PLY writers sometimes emit one.
        if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        return ec == std::errc() && end == text.data() + text.size();
    }
    // A list length: a non-negative integer.
    bool length(u64& out) {
        // A sign-stripped "+3" parses; "-3", "2.0" and "3x" fail in parse_u64.
        std::string_view text;
        if (!token(text)) return false;
        if (text.size() > 1 && text[0] == '+') text.remove_prefix(1);
        return parse_u64(text, out);
    }
};

// Records the message and returns false, so callers can write return fail(...).
bool PlyFile::fail(const char* message) {
    mError = message;
    return false;
}

// Resets every field first so the object can be reused; mParsed becomes true only at a valid
// end_header line.
bool PlyFile::parse_header(const u8* data, u64 size) {
    mData = data;
    // Null data is read as zero bytes and ends in "empty file".
    mSize = data ? size : 0;
    mBodyOffset = 0;
    mParsed = false;
    mFormat = PlyFormat::Ascii;
    mElements.clear();
    mError.clear();

    bool sawFormat = false;
    bool first = true;
    u64 pos = 0;
    std::vector<std::string_view> words;
    while (true) {
        // Running out of bytes before any line is "empty file"; after the first line it is a
        // header with no end.
        if (pos >= mSize) return fail(first ? "empty file" : "header without end_header");
        const u8* lineStart = mData + pos;
        // The search is bounded by the remaining bytes, so a header with no newline fails rather
        // than reading past the buffer.
        const void* newline = std::memchr(lineStart, '\n', size_t(mSize - pos));
        if (!newline) return fail("header without end_header");
        const u64 lineEnd = u64(static_cast<const u8*>(newline) - mData);
        std::string_view line(reinterpret_cast<const char*>(lineStart), size_t(lineEnd - pos));
        // Drops the carriage return of CRLF line endings.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Moves past the newline; at end_header this becomes the body offset.
        pos = lineEnd + 1;
        split_words(line, words);

        if (first) {
            // The first line must be exactly the single word "ply", with only spaces or tabs
            // around it.
            if (words.size() != 1 || words[0] != "ply") return fail("not a PLY file");
            first = false;
            continue;
        }
        if (words.empty()) continue;
        const std::string_view keyword = words[0];
        if (keyword == "comment" || keyword == "obj_info") continue;
        if (keyword == "format") {
            // A second format line fails; the third word, the version, is required but not
            // checked.
            if (sawFormat || words.size() != 3) return fail("malformed format line");
            if (words[1] == "ascii")
                mFormat = PlyFormat::Ascii;
            else if (words[1] == "binary_little_endian")
                mFormat = PlyFormat::BinaryLittleEndian;
            else if (words[1] == "binary_big_endian")
                mFormat = PlyFormat::BinaryBigEndian;
            else
                return fail("unknown PLY format");
            sawFormat = true;
        } else if (keyword == "element") {
            u64 count = 0;
            // "element vertex 1000" gives an element named vertex with 1000 rows.
            if (words.size() != 3 || !parse_u64(words[2], count)) return fail("malformed element line");
            // Element counts are kept as u32.
            if (count > 0xFFFFFFFFull) return fail("element count too large");
            PlyElement& element = mElements.emplace_back();
            element.name.assign(words[1]);
            element.count = u32(count);
        } else if (keyword == "property") {
            if (mElements.empty()) return fail("property outside an element");
            // Three words make a scalar property, five words starting with "list" make a list,
            // anything else fails.
            PlyProperty property;
            if (words.size() == 3) {
                property.type = ply_type_from_name(words[1].data(), u32(words[1].size()));
                property.name.assign(words[2]);
            } else if (words.size() == 5 && words[1] == "list") {
                property.countType = ply_type_from_name(words[2].data(), u32(words[2].size()));
                property.type = ply_type_from_name(words[3].data(), u32(words[3].size()));
                property.name.assign(words[4]);
                // An unknown length type is None and fails here too.
                if (!is_integer_type(property.countType)) return fail("list length of a non-integer type");
            } else {
                return fail("malformed property line");
            }
            // Covers the item type of both forms.
            if (property.type == PlyType::None) return fail("unknown property type");
            mElements.back().properties.push_back(std::move(property));
        } else if (keyword == "end_header") {
            if (words.size() != 1) return fail("malformed end_header line");
            if (!sawFormat) return fail("header without a format line");
            // The body starts right after the newline of the end_header line.
            mBodyOffset = pos;
            mParsed = true;
            return true;
        } else {
            // Any keyword not handled above fails the whole header.
            return fail("unknown header keyword");
        }
    }
}

// First element with that exact name, or -1.
i32 PlyFile::find_element(const char* name) const {
    for (size_t i = 0; i < mElements.size(); ++i)
        if (mElements[i].name == name) return i32(i);
    return -1;
}

// An out-of-range element index gives -1, like a missing name.
i32 PlyFile::find_property(u32 element, const char* name) const {
    if (element >= mElements.size()) return -1;
    const std::vector<PlyProperty>& properties = mElements[element].properties;
    for (size_t i = 0; i < properties.size(); ++i)
        if (properties[i].name == name) return i32(i);
    return -1;
}

// Moves the cursor past every row of an element that is not being read, checking bounds as it
// goes.
bool PlyFile::skip_rows(Cursor& cursor, const PlyElement& element) {
    // Such rows take no bytes in the body.
    if (element.properties.empty() || element.count == 0) return true;
    // ASCII rows are not bound to lines: newlines are plain whitespace, so tokens are counted and
    // only list lengths are parsed.
    if (mFormat == PlyFormat::Ascii) {
        for (u32 row = 0; row < element.count; ++row)
            for (const PlyProperty& property : element.properties) {
                std::string_view token;
                if (property.is_list()) {
                    u64 items = 0;
                    if (!cursor.length(items)) return fail("malformed or missing list length");
                    for (u64 i = 0; i < items; ++i)
                        if (!cursor.token(token)) return fail("body cut short");
                } else if (!cursor.token(token)) {
                    return fail("body cut short");
                }
            }
        return true;
    }
    const bool bigEndian = mFormat == PlyFormat::BinaryBigEndian;
    u64 fixedSize = 0;
    bool hasLists = false;
    for (const PlyProperty& property : element.properties) {
        if (property.is_list())
            hasLists = true;
        else
            fixedSize += ply_type_size(property.type);
    }
    // Rows without lists all have one size: 1000 rows of three floats skip 12000 bytes in one
    // step.
    if (!hasLists) {
        if (u64(element.count) * fixedSize > cursor.remaining()) return fail("body cut short");
        cursor.pos += u64(element.count) * fixedSize;
        return true;
    }
    for (u32 row = 0; row < element.count; ++row)
        for (const PlyProperty& property : element.properties) {
            if (!property.is_list()) {
                const u32 size = ply_type_size(property.type);
                if (size > cursor.remaining()) return fail("body cut short");
                cursor.pos += size;
                continue;
            }
            const u32 countSize = ply_type_size(property.countType);
            if (countSize > cursor.remaining()) return fail("body cut short");
            // The length is read as a number of its own type, so an Int8 byte FF gives -1 and
            // fails below.
            const double items = read_binary_value(cursor.data + cursor.pos, property.countType, bigEndian);
            cursor.pos += countSize;
            if (items < 0) return fail("negative list length");
            // A length of at most 4294967295 times an 8-byte item still fits in 64 bits.
            const u64 bytes = u64(items) * ply_type_size(property.type);
            if (bytes > cursor.remaining()) return fail("body cut short");
            cursor.pos += bytes;
        }
    return true;
}

bool PlyFile::read_rows(Cursor& cursor, const PlyElement& element, const u32* properties, u32 propertyCount,
                        const PlyRowSink& sink) {
    // Where each property's value goes: the first request of it; repeated
    // requests copy that value.
    std::vector<i32> slotOf(element.properties.size(), -1);
    // For requests {3, 5, 3}, property 3 fills slot 0 and property 5 slot 1, and copyOf[2] = 0, so
    // value 2 is copied from value 0 once the row is read.
    std::vector<i32> copyOf(propertyCount, -1);
    for (u32 k = 0; k < propertyCount; ++k) {
        // Indices were checked against the element by read_element.
        i32& slot = slotOf[properties[k]];
        if (slot < 0)
            slot = i32(k);
        else
            copyOf[k] = slot;
    }
    // Zeroed once; each row overwrites every requested slot before the sink sees it.
    float values[kMaxRequestedProperties] = {};
    const auto finish_row = [&](u32 row) {
        for (u32 k = 0; k < propertyCount; ++k)
            if (copyOf[k] >= 0) values[k] = values[copyOf[k]];
        sink.row(sink.user, row, values);
    };

    // The smallest room a row can take: exact for fixed binary rows.
    u64 minimumRow = 0;
    bool hasLists = false;
    for (const PlyProperty& property : element.properties) {
        hasLists |= property.is_list();
        if (mFormat == PlyFormat::Ascii)
            minimumRow += 2;  // a token and its separator
        else
            minimumRow += ply_type_size(property.is_list() ? property.countType : property.type);
    }
    u64 needed = u64(element.count) * minimumRow;
    if (mFormat == PlyFormat::Ascii && needed > 0) --needed;  // the last token needs no separator
    // The rows are rejected before begin, so a sink never sizes storage for a count the body
    // cannot hold.
    if (needed > cursor.remaining()) return fail("body cut short");
    // begin learns the row count first; its refusal stops the read.
    if (!sink.begin(sink.user, element.count)) return fail("the rows were refused");

    if (mFormat == PlyFormat::Ascii) {
        for (u32 row = 0; row < element.count; ++row) {
            for (size_t p = 0; p < element.properties.size(); ++p) {
                const PlyProperty& property = element.properties[p];
                std::string_view token;
                if (property.is_list()) {
                    u64 items = 0;
                    if (!cursor.length(items)) return fail("malformed or missing list length");
                    for (u64 i = 0; i < items; ++i)
                        if (!cursor.token(token)) return fail("body cut short");
                } else if (slotOf[p] >= 0) {
                    double value = 0.0;
                    if (!cursor.number(value)) return fail("malformed or missing number");
                    // Written to the slot of the first request; repeats are copied in finish_row.
                    values[slotOf[p]] = narrow_to_float(value);
                } else if (!cursor.token(token)) {
                    return fail("body cut short");
                }
            }
            finish_row(row);
        }
        return true;
    }

    const bool bigEndian = mFormat == PlyFormat::BinaryBigEndian;
    // Here minimumRow is the exact row size and the whole span was checked above, so the reads
    // below need no further bounds checks.
    if (!hasLists) {
        // Fixed rows, all in the bytes (checked above): read the requested
        // values at their offsets.
        std::vector<u32> offsetOf(element.properties.size(), 0);
        // The offset of each property inside a row.
        u32 offset = 0;
        for (size_t p = 0; p < element.properties.size(); ++p) {
            offsetOf[p] = offset;
            offset += ply_type_size(element.properties[p].type);
        }
        for (u32 row = 0; row < element.count; ++row) {
            const u8* base = cursor.data + cursor.pos;
            for (size_t p = 0; p < element.properties.size(); ++p)
                if (slotOf[p] >= 0)
                    values[slotOf[p]] =
                        narrow_to_float(read_binary_value(base + offsetOf[p], element.properties[p].type, bigEndian));
            // Advances one whole row, including the properties that were not requested.
            cursor.pos += minimumRow;
            finish_row(row);
        }
        return true;
    }
    // With lists, rows differ in size, so every step is checked against what is left.
    for (u32 row = 0; row < element.count; ++row) {
        for (size_t p = 0; p < element.properties.size(); ++p) {
            const PlyProperty& property = element.properties[p];
            if (!property.is_list()) {
                const u32 size = ply_type_size(property.type);
                if (size > cursor.remaining()) return fail("body cut short");
                if (slotOf[p] >= 0)
                    values[slotOf[p]] = narrow_to_float(read_binary_value(cursor.data + cursor.pos, property.type,
                                                                          bigEndian));
                cursor.pos += size;
                continue;
            }
            const u32 countSize = ply_type_size(property.countType);
            if (countSize > cursor.remaining()) return fail("body cut short");
            const double items = read_binary_value(cursor.data + cursor.pos, property.countType, bigEndian);
            cursor.pos += countSize;
            if (items < 0) return fail("negative list length");
            const u64 bytes = u64(items) * ply_type_size(property.type);
            if (bytes > cursor.remaining()) return fail("body cut short");
            cursor.pos += bytes;
        }
        finish_row(row);
    }
    return true;
}

// Checks the request, skips the elements before the target, then reads its rows; each call starts
// again from the body offset.
bool PlyFile::read_element(u32 element, const u32* properties, u32 propertyCount, const PlyRowSink& sink) {
    if (!mParsed) return fail("no header was parsed");
    if (element >= mElements.size()) return fail("no such element");
    if (propertyCount > kMaxRequestedProperties) return fail("too many properties requested");
    if (!sink.begin || !sink.row) return fail("no row sink");
    const PlyElement& target = mElements[element];
    // Rows without properties take no room in the body, so nothing bounds
    // their count: a header may claim billions of them for free.
    if (target.properties.empty() && target.count > 0) return fail("the element has no properties");
    for (u32 k = 0; k < propertyCount; ++k) {
        // Each requested index must name a property of the element.
        if (properties[k] >= target.properties.size()) return fail("no such property");
        // A list cannot fit the one float kept per request.
        if (target.properties[properties[k]].is_list()) return fail("a list property was requested");
    }
    Cursor cursor{mData, mSize, mBodyOffset};
    // Element bodies follow in header order, so every earlier element must be stepped over.
    for (u32 e = 0; e < element; ++e)
        if (!skip_rows(cursor, mElements[e])) return false;
    return read_rows(cursor, target, properties, propertyCount, sink);
}

// True only when the element exists and has a property with that name.
bool ply_find_property(const PlyFile& file, const char* element, const char* property) {
    const i32 e = file.find_element(element);
    return e >= 0 && file.find_property(u32(e), property) >= 0;
}

// Counts consecutive properties f_rest_0, f_rest_1 and so on, stopping at the first gap or at 45:
// a file with f_rest_0 to f_rest_23 gives 24.
u32 count_ply_sh_rest_properties(const PlyFile& file) {
    u32 count = 0;
    // Room for "f_rest_" followed by any u32 written in decimal.
    char name[24];
    while (count < 45) {
        std::snprintf(name, sizeof(name), "f_rest_%u", count);
        if (!ply_find_property(file, "vertex", name)) break;
        ++count;
    }
    return count;
}
