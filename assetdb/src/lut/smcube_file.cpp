// The ".smcube" LUT reader: the binary chunk form of colour-grading tables.
#include <cmath>
#include <cstring>

#include "assetdb/lut_file.h"
#include "core/math/half.h"

namespace {

// A four-byte chunk code followed by a u64 count of the body's bytes.
constexpr u32 kChunkHeaderBytes = 12;  // code, u64 byte count
// In order: channels, dimension, data type, filter, and three axis sizes.
constexpr u32 kTableHeaderBytes = 28;  // seven u32
constexpr u32 kMaxChannels = 4;
constexpr u32 kMaxSize = 65536;

// ByteDelta stores the table bytes in planes, each coded as deltas (see table).
enum class Filter : u32 { None = 0, ByteDelta = 1 };

// memcpy reads from any alignment, in the host's byte order.
u32 read_u32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}
u64 read_u64(const u8* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}
f32 read_f32(const u8* p) {
    f32 v;
    std::memcpy(&v, p, 4);
    return v;
}
// Compares exactly four bytes, so the code needs no NUL.
bool is_code(const u8* p, const char* code) { return std::memcmp(p, code, 4) == 0; }

// Walks the chunks that follow the SML1 magic, keeping Titl, Domn and ALut and skipping any other
// code by its length. The file-wide input range is applied to the tables at the end.
class SmcubeParser {
public:
    SmcubeParser(const u8* bytes, u64 size, LutFile& out) : mBytes(bytes), mSize(size), mOut(out) {}

    bool run() {
        if (mSize < 4 || !is_code(mBytes, "SML1")) return fail("The file does not start with SML1.");
        u64 offset = 4;
        while (offset < mSize) {
            // For example, a file of 4 + 5 bytes fails here, as only 5 of the 12 header bytes
            // remain.
            if (mSize - offset < kChunkHeaderBytes) return fail("The file ends inside a chunk header.");
            const u8* header = mBytes + offset;
            const u64 length = read_u64(header + 4);
            offset += kChunkHeaderBytes;
            // Compared with what remains rather than as offset + length, so a huge u64 length
            // cannot wrap around.
            if (length > mSize - offset) return fail("A chunk runs past the end of the file.");
            const u8* body = mBytes + offset;
            bool ok = true;
            if (is_code(header, "Titl"))
                ok = title(body, length);
            else if (is_code(header, "Domn"))
                ok = domain(body, length);
            else if (is_code(header, "ALut"))
                ok = table(body, length);
            if (!ok) return false;
            // offset never exceeds mSize, because length was checked against mSize - offset.
            offset += length;
        }
        // The file-wide input range holds for every table, wherever it stood.
        for (LutTable& table : mOut.tables)
            for (u32 c = 0; c < 3; ++c) {
                // With no Domn chunk, each table gets 0 to 1 on all three channels.
                table.domainMin[c] = mDomainMin[c];
                table.domainMax[c] = mDomainMax[c];
            }
        return true;
    }

    LutParseError error;

private:
    // Line is 0 because a binary file has no lines.
    bool fail(const char* message) {
        error.line = 0;
        error.message = message;
        return false;
    }

    bool title(const u8* body, u64 length) {
        if (mHasTitle) return fail("The title is given twice.");
        // Set before the checks, although any failure ends the parse anyway.
        mHasTitle = true;
        // The length must fit the u32 that assign takes.
        if (length > 0xFFFFFFFEull) return fail("The title is too long.");
        if (std::memchr(body, 0, length)) return fail("The title holds a NUL byte.");
        if (!mOut.title.assign(reinterpret_cast<const char*>(body), u32(length))) return fail("No memory for the title.");
        return true;
    }

    bool domain(const u8* body, u64 length) {
        if (mHasDomain) return fail("The input range is given twice.");
        mHasDomain = true;
        // The chunk starts with its channel count.
        if (length < 4) return fail("The input range chunk is too short.");
        const u32 channels = read_u32(body);
        if (channels < 1 || channels > kMaxChannels) return fail("The input range has a bad channel count.");
        // A count of u32, then `channels` minimums, then `channels` maximums; with 3 channels, 4 +
        // 24 = 28 bytes.
        if (length != 4 + u64(channels) * 8) return fail("The input range chunk has the wrong size.");
        // Only the first three channels are kept; a fourth channel's pair is counted in the size
        // but not read.
        for (u32 c = 0; c < channels && c < 3; ++c) {
            const f32 lo = read_f32(body + 4 + 4 * c);
            // The maximums follow the whole block of minimums.
            const f32 hi = read_f32(body + 4 + 4 * (channels + c));
            if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi))
                return fail("An input range must run from a smaller to a larger finite value.");
            mDomainMin[c] = lo;
            mDomainMax[c] = hi;
        }
        return true;
    }

    bool table(const u8* body, u64 length) {
        if (length < kTableHeaderBytes) return fail("A table chunk is shorter than its header.");
        const u32 channels = read_u32(body);
        const u32 dimension = read_u32(body + 4);
        const u32 dataType = read_u32(body + 8);
        const u32 filter = read_u32(body + 12);
        u32 size[3] = {read_u32(body + 16), read_u32(body + 20), read_u32(body + 24)};
        if (channels < 1 || channels > kMaxChannels) return fail("A table has a bad channel count.");
        if (dimension < 1 || dimension > 3) return fail("A table has a bad dimension.");
        // The stored value uses the same numbers as ELutDataType.
        if (dataType != u32(ELutDataType::Float32) && dataType != u32(ELutDataType::Float16))
            return fail("A table has an unknown data type.");
        if (filter != u32(Filter::None) && filter != u32(Filter::ByteDelta)) return fail("A table has an unknown filter.");
        u64 entries = 1;
        for (u32 axis = 0; axis < 3; ++axis) {
            // Axes beyond the dimension are set to 1 whatever was stored, so dimension 1 with
            // sizes 17, 0, 0 becomes 17, 1, 1.
            if (axis >= dimension) {
                size[axis] = 1;  // an axis the table does not have
                continue;
            }
            if (size[axis] < 1 || size[axis] > kMaxSize) return fail("A table size is out of range.");
            // At most 65536^3 = 2^48, which fits a u64.
            entries *= size[axis];
        }
        const u32 numberBytes = dataType == u32(ELutDataType::Float16) ? 2u : 4u;
        const u64 entryBytes = u64(channels) * numberBytes;
        // Cannot underflow, since length was checked against the header size.
        const u64 dataBytes = length - kTableHeaderBytes;
        // Checked by division: sizes of 65536^3 overflow nothing here.
        if (dataBytes % entryBytes != 0 || dataBytes / entryBytes != entries)
            return fail("A table's data does not match its sizes.");
        // The data fits in a file whose size is a u32, so the count of numbers does too.
        const u64 numbers = entries * channels;
        // The count must fit the u32 taken by resize_uninitialized.
        if (numbers > 0xFFFFFFFFull) return fail("A table is too large.");

        LutTable* out = mOut.tables.append_default(1);
        if (!out) return fail("No memory for the table.");
        out->dimension = dimension;
        out->channels = channels;
        out->dataType = ELutDataType(dataType);
        for (u32 axis = 0; axis < 3; ++axis) out->size[axis] = size[axis];
        // Each element is then written by the loop below, or the parse fails.
        if (!out->data.resize_uninitialized(u32(numbers))) return fail("No memory for the table.");

        const u8* payload = body + kTableHeaderBytes;
        // The byte-delta filter is undone into a scratch copy of the table's
        // bytes; the same storage then holds the decoded floats' source.
        Vector<u8> unfiltered(mOut.tables.allocator());
        // Plane p holds byte p of every entry; with three float32 channels the stride is 12, so
        // there are 12 planes of `entries` bytes each.
        if (filter == u32(Filter::ByteDelta)) {
            if (!unfiltered.resize_uninitialized(u32(dataBytes))) return fail("No memory for the table.");
            const u32 stride = u32(entryBytes);
            for (u32 plane = 0; plane < stride; ++plane) {
                const u8* source = payload + u64(plane) * entries;
                u8* target = unfiltered.data() + plane;
                u8 previous = 0;
                for (u64 i = 0; i < entries; ++i) {
                    // Summed modulo 256, so deltas 5, 3, 250 decode to 5, 8, 2.
                    previous = u8(previous + source[i]);
                    // Puts the byte back at its place in the entry.
                    target[i * stride] = previous;
                }
            }
            payload = unfiltered.data();
        }
        f32* values = out->data.data();
        for (u64 i = 0; i < numbers; ++i) {
            // A half is read as two little-endian bytes; a float32 is read in host order.
            const f32 v = numberBytes == 4 ? read_f32(payload + 4 * i) : half_to_float(u16(payload[2 * i] | (payload[2 * i + 1] << 8)));
            // A NaN or an infinity anywhere in the data rejects the file.
            if (!std::isfinite(v)) return fail("A table holds a number that is not finite.");
            values[i] = v;
        }
        return true;
    }

    const u8* mBytes;
    u64 mSize;
    LutFile& mOut;
    bool mHasTitle = false;
    bool mHasDomain = false;
    f32 mDomainMin[3] = {0, 0, 0};
    f32 mDomainMax[3] = {1, 1, 1};
};

}  // namespace

// A null bytes pointer is parsed as zero bytes and so fails the SML1 check. On failure the tables
// are released.
bool parse_smcube_lut(const u8* bytes, u64 size, LutFile& out, LutParseError* error) {
    if (!bytes) size = 0;
    static const u8 kNothing = 0;
    SmcubeParser parser(bytes ? bytes : &kNothing, size, out);
    if (parser.run()) return true;
    out.tables.release();
    if (error) *error = parser.error;
    return false;
}
