// Checks of image bytes before stb_image sees them (see stb_input_checks.h).
#include "stb_input_checks.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A read cursor that gives 0 past the end without moving, as stb_image's own.
struct Cursor {
    const u8* data;
    u64 size;
    u64 at = 0;
    bool at_end() const { return at >= size; }
    u8 get8() { return at < size ? data[at++] : 0; }
};

bool starts_with(const u8* data, u64 size, const char* text) {
    const u64 n = std::strlen(text);
    return size >= n && std::memcmp(data, text, n) == 0;
}

}  // namespace

const char* check_jpeg_huffman_tables(const u8* data, u64 size) {
    // stb_image takes the data as JPEG when it starts with a start-of-image
    // marker (0xFF fill bytes, then 0xD8).
    u64 start = 0;
    while (start < size && data[start] == 0xFF) ++start;
    if (start == 0 || start >= size || data[start] != 0xD8) return nullptr;

    // A table segment as stb_image reads it after a 0xFF 0xC4 marker: a
    // 16-bit length, then tables of a class/slot byte, 16 code counts and the
    // symbols. stb_image builds a table as soon as it has read its counts, so
    // every table start that a segment at any 0xFF 0xC4 pair could reach is
    // checked; following each chain of tables to the end of the data (rather
    // than to the segment's length) only checks more, and each start is
    // visited once.
    std::vector<u8> visited(size_t(size), 0);
    for (u64 p = 1; p + 3 < size; ++p) {
        if (data[p] != 0xC4 || data[p - 1] != 0xFF) continue;
        // Past the end stb_image reads zeros, which add nothing.
        for (u64 t = p + 3; t < size && !visited[size_t(t)];) {
            visited[size_t(t)] = 1;
            const u8 q = data[t];
            if ((q >> 4) > 1 || (q & 15) > 3) break;  // refused by stb_image before it builds anything
            u32 symbols = 0;
            for (u64 i = t + 1; i <= t + 16 && i < size; ++i) symbols += data[i];
            if (symbols > 256) return "bad DHT header";
            t += 17 + symbols;
        }
    }
    return nullptr;
}

const char* check_jpeg_end(const u8* data, u64 size) {
    u64 at = 0;
    while (at < size && data[at] == 0xFF) ++at;
    if (at == 0 || at >= size || data[at] != 0xD8) return nullptr;  // not a JPEG to stb_image
    ++at;
    // Markers are 0xFF, fill bytes of 0xFF and a code; all but the
    // stand-alone ones begin a segment whose 16-bit length counts itself and
    // the segment's bytes. A scan's coded data follows its segment up to the
    // next marker: in it 0xFF 0x00 is a coded 0xFF and 0xFF 0xD0 to 0xD7 are
    // restart markers.
    bool inScan = false;
    for (;;) {
        while (at < size && data[at] != 0xFF) ++at;
        while (at < size && data[at] == 0xFF) ++at;
        if (at >= size) return "truncated JPEG data";
        const u8 code = data[at++];
        const bool restart = code >= 0xD0 && code <= 0xD7;
        if (code == 0xD9) return nullptr;  // end of image
        if (inScan && (code == 0x00 || restart)) continue;
        inScan = false;
        if (code == 0x00 || code == 0x01 || code == 0xD8 || restart) continue;  // stand-alone
        if (size - at < 2) return "truncated JPEG data";
        const u64 length = (u64(data[at]) << 8) | data[at + 1];
        if (size - at < length) return "truncated JPEG data";
        at += length < 2 ? 2 : length;
        inScan = code == 0xDA;
    }
}

const char* check_radiance_scanlines(const u8* data, u64 size) {
    if (!starts_with(data, size, "#?RADIANCE\n") && !starts_with(data, size, "#?RGBE\n")) return nullptr;
    // The header as stb_image reads it: lines (at most 1023 characters kept)
    // up to an empty one, then the resolution line.
    Cursor c{data, size};
    char line[1024];
    auto next_line = [&]() {
        u32 len = 0;
        char ch = char(c.get8());
        while (!c.at_end() && ch != '\n') {
            line[len++] = ch;
            if (len == sizeof(line) - 1) {
                while (!c.at_end() && c.get8() != '\n') {
                }
                break;
            }
            ch = char(c.get8());
        }
        line[len] = 0;
    };
    next_line();  // the identifier
    do {
        next_line();
    } while (line[0] != 0);
    next_line();
    if (std::strncmp(line, "-Y ", 3) != 0) return nullptr;
    char* token = line + 3;
    const long height = std::strtol(token, &token, 10);
    while (*token == ' ') ++token;
    if (std::strncmp(token, "+X ", 3) != 0) return nullptr;
    const long width = std::strtol(token + 3, nullptr, 10);
    if (width <= 0 || height <= 0 || width > (1 << 24) || height > (1 << 24)) return nullptr;  // refused by stb_image

    // Flat texels, 4 bytes each, from texel `done` on; stb_image leaves the
    // texels it cannot read unwritten.
    auto flat = [&](u64 done) -> const char* {
        const u64 needed = (u64(width) * u64(height) - done) * 4;
        return size - (c.at < size ? c.at : size) < needed ? "truncated HDR data" : nullptr;
    };
    if (width < 8 || width >= 32768) return flat(0);
    for (long y = 0; y < height; ++y) {
        if (size - c.at < 4) return "truncated HDR data";
        const u8 c1 = c.get8(), c2 = c.get8(), hi = c.get8();
        if (c1 != 2 || c2 != 2 || (hi & 0x80)) {
            // Not run-length encoded: stb_image takes these bytes and the next
            // as the first texel and reads the whole image flat from there.
            c.at -= 3;
            return flat(0);
        }
        if (((long(hi) << 8) | c.get8()) != width) return nullptr;  // refused by stb_image
        for (int channel = 0; channel < 4; ++channel) {
            long i = 0;
            while (width - i > 0) {
                // At the end of the data stb_image would read zero-length runs for ever.
                if (c.at_end()) return "bad RLE data in HDR";
                u32 count = c.get8();
                u64 bytes = count > 128 ? 1 : count;
                if (count > 128) count -= 128;
                if (long(count) > width - i) return nullptr;  // refused by stb_image
                if (size - c.at < bytes) return "truncated HDR data";
                c.at += bytes;
                i += long(count);
            }
        }
    }
    return nullptr;
}

const char* check_tga_data(const u8* data, u64 size) {
    // stb_image tries TGA last; its test needs a colour-map type of 0 or 1,
    // which none of the other formats' signatures has.
    if (size < 2 || data[1] > 1) return nullptr;
    if (size < 18) return "truncated TGA data";
    auto le16 = [&](u64 at) { return u32(data[at]) | (u32(data[at + 1]) << 8); };
    const u32 idLength = data[0];
    const bool indexed = data[1] == 1;
    u32 type = data[2];
    const u32 paletteStart = le16(3), paletteLength = le16(5), paletteBits = data[7];
    const u64 width = le16(12), height = le16(14);
    const u32 bits = data[16];
    const bool rle = type >= 8;
    if (rle) type -= 8;
    // Bytes per stored texel (or palette entry), as stb_image reads them.
    auto stored_bytes = [](u32 b) -> u32 {
        switch (b) {
            case 8: return 1;
            case 15:
            case 16: return 2;
            case 24: return 3;
            case 32: return 4;
            default: return 0;
        }
    };
    const u32 texelBytes = indexed ? (bits == 8 ? 1 : 2) : stored_bytes(bits);
    if (texelBytes == 0 || width == 0 || height == 0) return nullptr;  // refused by stb_image or empty
    u64 at = 18 + idLength;
    if (indexed) {
        const u32 entryBytes = stored_bytes(paletteBits);
        if (entryBytes == 0 || paletteLength == 0) return nullptr;
        at += paletteStart + u64(paletteLength) * entryBytes;
    }
    if (at > size) return "truncated TGA data";
    const u64 texels = width * height;
    if (!rle) return size - at < texels * texelBytes ? "truncated TGA data" : nullptr;
    // Run-length packets: a command byte, then one texel for a run or `count`
    // texels for a literal packet.
    for (u64 done = 0; done < texels;) {
        if (at >= size) return "truncated TGA data";
        const u8 command = data[at++];
        const u64 count = 1 + (command & 127);
        const u64 bytes = (command & 128) ? texelBytes : count * texelBytes;
        if (size - at < bytes) return "truncated TGA data";
        at += bytes;
        done += count;
    }
    return nullptr;
}

const char* check_bmp_data(const u8* data, u64 size) {
    if (size < 26 || data[0] != 'B' || data[1] != 'M') return nullptr;
    auto le16 = [&](u64 at) { return u32(data[at]) | (u32(data[at + 1]) << 8); };
    auto le32 = [&](u64 at) { return le16(at) | (le16(at + 2) << 16); };
    const u64 offset = le32(10);
    const u32 headerSize = le32(14);
    u64 width = 0, height = 0;
    u32 bits = 0;
    if (headerSize == 12) {
        width = le16(18);
        height = le16(20);
        bits = le16(24);
    } else if (headerSize == 40 || headerSize == 56 || headerSize == 108 || headerSize == 124) {
        if (size < 30) return "truncated BMP data";
        width = le32(18);
        const i32 h = i32(le32(22));
        height = h < 0 ? u64(-i64(h)) : u64(h);
        bits = le16(28);
    } else {
        return nullptr;  // not a BMP to stb_image
    }
    if (width == 0 || height == 0 || width > (1u << 24) || height > (1u << 24)) return nullptr;  // refused or empty
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
    // Rows of whole bytes padded to 4; the pixels start at the header's offset.
    const u64 row = (width * bits + 7) / 8;
    const u64 stride = (row + 3) & ~u64(3);
    const u64 needed = offset + (height - 1) * stride + row;
    return size < needed ? "truncated BMP data" : nullptr;
}

const char* check_png_size(const u8* data, u64 size) {
    static const u8 kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 + 8 + 13 || std::memcmp(data, kSignature, 8) != 0) return nullptr;
    if (std::memcmp(data + 12, "IHDR", 4) != 0) return nullptr;
    auto be32 = [&](u64 at) { return (u32(data[at]) << 24) | (u32(data[at + 1]) << 16) | (u32(data[at + 2]) << 8) | data[at + 3]; };
    const u64 width = be32(16), height = be32(20);
    const u8 depth = data[24];
    if (depth == 16 && width * height * 4 * 2 > u64(INT_MAX)) return "too large";
    return nullptr;
}
