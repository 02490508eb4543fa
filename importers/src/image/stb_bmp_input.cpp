// BMP files as stb_image reads them, and the copies it decodes in place of
// those it would misread (stb_bmp_input.h).
#include "stb_bmp_input.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "stb_input_checks.h"

namespace {

constexpr u64 kOs2HeaderEnd = 14 + 12;
// The copy: the file header, the 40-byte header, then (for palette indices)
// all 256 palette entries of 4 bytes, then the rows.
constexpr u64 kCopyHeaderBytes = 14 + 40;
constexpr u64 kCopyPaletteBytes = 256 * 4;

bool is_palette_indices(u32 bits) { return bits == 1 || bits == 4 || bits == 8; }

// The largest of the bytes, each and'ed with `mask`: sixteen lanes at a
// time, which the compiler turns into vector code.
u8 largest_masked(const u8* bytes, u64 count, u8 mask) {
    u8 lanes[16] = {};
    u64 i = 0;
    for (; i + 16 <= count; i += 16)
        for (u32 k = 0; k < 16; ++k) lanes[k] = std::max(lanes[k], u8(bytes[i + k] & mask));
    u8 largest = 0;
    for (; i < count; ++i) largest = std::max(largest, u8(bytes[i] & mask));
    for (u8 lane : lanes) largest = std::max(largest, lane);
    return largest;
}

// The largest palette index of the rows; the bits of a row's last byte that
// hold no texel count as index 0. The rows are all in the data.
u32 largest_index(const u8* data, const BmpHeader& header) {
    const u64 stride = bmp_row_stride(header);
    const u64 whole = header.width * header.bits / 8;  // bytes of texels only
    const u32 restBits = u32(header.width * header.bits % 8);
    const u8 restMask = u8(0xFF00u >> restBits);
    // At 1 bit an index past a palette (of one entry) is any bit set; at 4
    // bits the high and low texels of the bytes are kept apart.
    u8 high = 0, low = 0;
    for (u64 y = 0; y < header.height; ++y) {
        const u8* row = data + u64(header.offset) + y * stride;
        high = std::max(high, largest_masked(row, whole, header.bits == 4 ? 0xF0 : 0xFF));
        if (header.bits == 4) low = std::max(low, largest_masked(row, whole, 0x0F));
        if (restBits) high = std::max(high, u8(row[whole] & restMask));  // 1 or 4 bits: high texels only
    }
    if (header.bits == 8) return high;
    if (header.bits == 4) return std::max<u32>(high >> 4, low);
    return high != 0 ? 1 : 0;
}

void put16(u8*& out, u32 value) {
    out[0] = u8(value);
    out[1] = u8(value >> 8);
    out += 2;
}

void put32(u8*& out, u32 value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

}  // namespace

bool read_bmp_header(const u8* data, u64 size, BmpHeader* header) {
    if (size < 2 || data[0] != 'B' || data[1] != 'M') return false;
    auto byte = [&](u64 at) -> u32 { return at < size ? data[at] : 0u; };
    auto le16 = [&](u64 at) { return byte(at) | (byte(at + 1) << 8); };
    auto le32 = [&](u64 at) { return le16(at) | (le16(at + 2) << 16); };
    BmpHeader& h = *header;
    h.offset = i32(le32(10));
    h.headerSize = le32(14);
    if (h.headerSize != 12 && h.headerSize != 40 && h.headerSize != 56 && h.headerSize != 108 && h.headerSize != 124)
        return false;
    if (h.os2()) {
        h.width = le16(18);
        h.height = le16(20);
        h.signedHeight = i32(h.height);
        h.planes = le16(22);
        h.bits = le16(24);
        h.compression = 0;
        h.headerEnd = kOs2HeaderEnd;
        return true;
    }
    h.width = le32(18);
    h.signedHeight = i32(le32(22));
    h.height = h.signedHeight < 0 ? u64(-i64(h.signedHeight)) : u64(h.signedHeight);
    h.planes = le16(26);
    h.bits = le16(28);
    h.compression = le32(30);
    h.headerEnd = 14 + u64(h.headerSize);
    if (h.headerSize >= 108) {
        for (u32 i = 0; i < 4; ++i) h.masks[i] = le32(54 + 4 * i);
    } else if (h.compression == 3 && (h.bits == 16 || h.bits == 32)) {
        for (u32 i = 0; i < 3; ++i) h.masks[i] = le32(h.headerEnd + 4 * i);
        h.headerEnd += 12;
    }
    if (h.compression == 0) {
        // The defaults of the depths that have them; none at the others. At
        // 16 bits the alpha mask of a 108- or 124-byte header stays.
        static constexpr u32 k16[3] = {0x7C00, 0x03E0, 0x001F};
        static constexpr u32 k32[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        if (h.bits == 16) {
            std::copy(k16, k16 + 3, h.masks);
        } else {
            for (u32 i = 0; i < 4; ++i) h.masks[i] = h.bits == 32 ? k32[i] : 0;
        }
    }
    return true;
}

bool stb_reads_bmp_header(const BmpHeader& h) {
    const i32 compression = i32(h.compression);
    const bool highColour = h.bits == 16 || h.bits == 32;
    if (h.planes != 1 || compression == 1 || compression == 2 || compression >= 4) return false;
    if (compression == 3 ? !highColour : compression != 0 && highColour && h.headerSize <= 56) return false;
    if (h.headerEnd > 14 + u64(h.headerSize) && h.masks[0] == h.masks[1] && h.masks[1] == h.masks[2]) return false;
    return h.width <= kStbMaxSide && h.height <= kStbMaxSide;
}

const char* stb_bmp_refusal(const BmpHeader& h) {
    if (h.os2() && is_palette_indices(h.bits)) return nullptr;
    // The palette entries stb_image counts below 16 bits (OS/2 files: below
    // 24, taking their header for 24 bytes and rounding towards zero); a
    // count of 0 is where it looks at the offset.
    i64 entries = 0;
    if (h.os2() && h.bits < 24) entries = (h.offset - i64(kOs2HeaderEnd) - 12) / 3;
    if (!h.os2() && h.bits < 16) entries = bmp_palette_entries(h);
    const char* why = nullptr;
    const u32* m = h.masks;
    if (h.bits < 16) {
        if (entries == 0 || entries > 256) {
            why = "invalid";
        } else if (!is_palette_indices(h.bits)) {
            why = "bad bpp";
        }
    } else if (h.bits != 24 && !(h.bits == 32 && m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF && m[3] == 0xFF000000)) {
        // Texels it reads through the masks: each of them 8 bits at most.
        const bool usable = m[0] && m[1] && m[2] && std::popcount(m[0]) <= 8 && std::popcount(m[1]) <= 8 &&
                            std::popcount(m[2]) <= 8 && std::popcount(m[3]) <= 8;
        if (!usable) why = "bad masks";
    }
    if (why && entries == 0 && h.offset != i64(h.headerEnd)) return "bad offset";
    return why;
}

u64 bmp_row_bytes(const BmpHeader& header) {
    if (header.bits < 16) return (header.width * header.bits + 7) / 8;
    return header.width * (header.bits == 16 ? 2 : header.bits == 24 ? 3 : 4);
}

u64 bmp_row_stride(const BmpHeader& header) { return (bmp_row_bytes(header) + 3) & ~u64(3); }

i64 bmp_palette_entries(const BmpHeader& header) {
    const i64 gap = header.offset - i64(header.headerEnd);
    if (!header.os2()) return gap >> 2;
    return gap < 0 ? 0 : std::min<i64>(i64(1) << std::min(header.bits, 8u), gap / 3);
}

u64 bmp_copy_size(const u8* data, u64 size) {
    BmpHeader h;
    // Files stb_image refuses for their header, or for their size before it
    // reads any palette, are left to it.
    if (!read_bmp_header(data, size, &h) || !stb_reads_bmp_header(h) || h.offset < 0 || u64(h.offset) > size)
        return 0;
    const bool indices = is_palette_indices(h.bits);
    // Texels of 24 bits right after the header are read alike by every version.
    if (!indices && !(h.os2() && h.bits == 24 && h.offset != i64(h.headerEnd))) return 0;
    const i64 entries = indices ? bmp_palette_entries(h) : 0;
    if (indices && entries < 1) return 0;  // refused by check_bmp_data or by stb_image
    const u64 rows = h.height * bmp_row_stride(h);
    if (h.height > 0 && u64(h.offset) + rows - bmp_row_stride(h) + bmp_row_bytes(h) > size) return 0;  // refused as truncated
    if (!h.os2() && (entries >= (i64(1) << h.bits) || largest_index(data, h) < u64(entries)))
        return 0;  // every texel's entry is in the file
    return kCopyHeaderBytes + (indices ? kCopyPaletteBytes : 0) + rows;
}

void write_bmp_copy(const u8* data, u64 size, u8* copy) {
    BmpHeader h;
    read_bmp_header(data, size, &h);
    const bool indices = is_palette_indices(h.bits);
    const u64 pixelsAt = kCopyHeaderBytes + (indices ? kCopyPaletteBytes : 0);
    const u64 rows = h.height * bmp_row_stride(h);
    u8* out = copy;
    *out++ = 'B';
    *out++ = 'M';
    put32(out, u32(pixelsAt + rows));
    put32(out, 0);  // reserved
    put32(out, u32(pixelsAt));
    put32(out, 40);
    put32(out, u32(h.width));
    put32(out, u32(h.signedHeight));
    put16(out, 1);  // planes
    put16(out, h.bits);
    put32(out, 0);  // uncompressed
    put32(out, u32(rows));
    for (int i = 0; i < 4; ++i) put32(out, 0);  // resolution, colours used and important
    if (indices) {
        // The file's entries (blue, green, red, then a fourth byte in all
        // but OS/2 files), then black ones.
        const u64 entries = u64(bmp_palette_entries(h));
        const u64 entryBytes = h.os2() ? 3 : 4;
        std::memset(out, 0, kCopyPaletteBytes);
        for (u64 i = 0; i < entries; ++i) std::memcpy(out + 4 * i, data + h.headerEnd + i * entryBytes, 3);
        out += kCopyPaletteBytes;
    }
    // The rows as they are; the last one's padding may be missing from the file.
    const u64 present = std::min(rows, size - u64(h.offset));
    if (present > 0) std::memcpy(out, data + h.offset, present);
    std::memset(out + present, 0, rows - present);
}
