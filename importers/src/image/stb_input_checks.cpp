// Checks of image bytes before stb_image sees them (see stb_input_checks.h).
#include "stb_input_checks.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stb_bmp_input.h"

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

namespace {

constexpr const char* kJpegTruncated = "truncated JPEG data";
constexpr u8 kNoMarker = 0xFF;  // stb_image's "no marker found"

bool is_restart(u8 code) { return code >= 0xD0 && code <= 0xD7; }

// stb_image's reads of JPEG data: past the end it reads zeros, while the
// position runs on (so that a read past the end shows).
struct JpegReader {
    const u8* data;
    u64 size;
    u64 at = 0;
    bool past_end() const { return at > size; }
    u8 get8() { return at < size ? data[at++] : (++at, 0); }
    u32 get16() {
        const u32 high = get8();
        return (high << 8) | get8();
    }
    void skip(u64 n) { at += n; }
    // A marker: 0xFF, any 0xFF fill bytes, then its code; anything else is
    // no marker.
    u8 marker() {
        u8 x = get8();
        if (x != 0xFF) return kNoMarker;
        while (x == 0xFF && !past_end()) x = get8();
        return x;
    }
};

// A segment other than a frame or scan header, as stb_image reads it: null
// when it reads it whole, else why not.
const char* read_jpeg_segment(JpegReader& r, u8 code, u32& restartInterval) {
    if (code == kNoMarker) return r.at >= r.size ? kJpegTruncated : "expected marker";
    if (code == 0xDD) {  // restart interval
        if (r.get16() != 4) return "bad DRI len";
        restartInterval = r.get16();
        return nullptr;
    }
    if (code == 0xDB || code == 0xC4) {
        // Quantisation tables (65 or 129 bytes each) or Huffman tables (a
        // class and slot byte, 16 code counts, the symbols), read while the
        // segment's length lasts; they must fill it exactly. stb_image builds
        // a Huffman table as soon as it has its counts: more than 256
        // symbols would overrun its arrays.
        i64 left = i64(r.get16()) - 2;
        while (left > 0 && !r.past_end()) {
            const u8 kind = r.get8();
            if (code == 0xDB) {
                if ((kind >> 4) > 1) return "bad DQT type";
                if ((kind & 15) > 3) return "bad DQT table";
                r.skip(kind >> 4 ? 128 : 64);
                left -= kind >> 4 ? 129 : 65;
                continue;
            }
            if ((kind >> 4) > 1 || (kind & 15) > 3) return "bad DHT header";
            u32 symbols = 0;
            for (int i = 0; i < 16; ++i) symbols += r.get8();
            if (symbols > 256) return "bad DHT header";
            r.skip(symbols);
            left -= 17 + i64(symbols);
        }
        if (r.past_end()) return kJpegTruncated;
        return left == 0 ? nullptr : code == 0xDB ? "bad DQT len" : "bad DHT len";
    }
    if ((code >= 0xE0 && code <= 0xEF) || code == 0xFE) {  // application data, comments
        const u32 length = r.get16();
        if (length < 2) return code == 0xFE ? "bad COM len" : "bad APP len";
        r.skip(length - 2);
        return nullptr;
    }
    return "unknown marker";
}

}  // namespace

const char* check_jpeg_segments(const u8* data, u64 size) {
    JpegReader r{data, size};
    if (r.marker() != 0xD8) return nullptr;  // not a JPEG to stb_image
    u32 restartInterval = 0;

    // Up to the frame header, every version skips bytes other than 0xFF
    // between segments, and refuses what it cannot read.
    auto is_frame = [](u8 code) { return code == 0xC0 || code == 0xC1 || code == 0xC2; };
    u8 code = r.marker();
    while (!is_frame(code)) {
        if (r.past_end()) return kJpegTruncated;
        if (const char* why = read_jpeg_segment(r, code, restartInterval)) return why;
        do {
            code = r.marker();
            if (r.past_end()) return kJpegTruncated;
        } while (code == kNoMarker);
    }

    // The frame header: a frame that stb_image refuses is left to it.
    const u64 frameStart = r.at;
    const u32 frameLength = r.get16();
    if (frameStart + std::max<u32>(frameLength, 2) > size) return kJpegTruncated;
    if (frameLength < 11 || r.get8() != 8) return nullptr;
    const u32 height = r.get16(), width = r.get16();
    const u32 components = r.get8();
    if (width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
    if ((components != 1 && components != 3 && components != 4) || frameLength != 8 + 3 * components) return nullptr;
    u8 ids[4], h[4], v[4];
    u32 hMax = 1, vMax = 1;
    for (u32 c = 0; c < components; ++c) {
        ids[c] = r.get8();
        const u8 sampling = r.get8();
        h[c] = sampling >> 4;
        v[c] = sampling & 15;
        if (h[c] == 0 || h[c] > 4 || v[c] == 0 || v[c] > 4 || r.get8() > 3) return nullptr;
        hMax = std::max<u32>(hMax, h[c]);
        vMax = std::max<u32>(vMax, v[c]);
    }
    for (u32 c = 0; c < components; ++c)
        if (hMax % h[c] != 0 || vMax % v[c] != 0) return nullptr;
    const u64 mcusAcross = (width + 8 * hMax - 1) / (8 * hMax), mcusDown = (height + 8 * vMax - 1) / (8 * vMax);

    // After the frame header, older versions refuse any segment they cannot
    // read and any data between segments, where newer ones keep what they
    // have decoded: such files are refused. The end of the image ends the
    // walk; what follows it is never read.
    code = r.marker();
    for (;;) {
        if (r.past_end()) return kJpegTruncated;
        if (code == 0xD9) return nullptr;
        if (code == 0xDA) {
            // A scan header that stb_image refuses is left to it.
            const u64 scanStart = r.at;
            const u32 length = r.get16();
            if (scanStart + std::max<u32>(length, 2) > size) return kJpegTruncated;
            const u32 count = r.get8();
            if (count < 1 || count > components || length != 6 + 2 * count) return nullptr;
            u32 first = 0;
            for (u32 i = 0; i < count; ++i) {
                const u8 id = r.get8();
                const u8 tables = r.get8();
                u32 c = 0;
                while (c < components && ids[c] != id) ++c;
                if (c == components || (tables >> 4) > 3 || (tables & 15) > 3) return nullptr;
                if (i == 0) first = c;
            }
            r.skip(3);  // spectral selection and successive approximation
            // The coded data runs to the next marker: 0xFF 0x00 is a coded
            // 0xFF, 0xFF 0xD0 to 0xD7 restart markers.
            u64 restarts = 0, afterRestart = 0, markerStart = 0;
            for (;;) {
                while (r.at < size && data[r.at] != 0xFF) ++r.at;
                markerStart = r.at;
                while (r.at < size && data[r.at] == 0xFF) ++r.at;
                if (r.at >= size) return kJpegTruncated;
                code = data[r.at++];
                if (code == 0x00) continue;
                if (!is_restart(code)) break;
                ++restarts;
                afterRestart = r.at;
            }
            // The decoder reads a restart marker after every restart interval
            // of units (blocks of one component, or whole MCUs) but the last,
            // and after the last one too when it ends an interval, if the
            // scan's end follows it. Older versions refuse a marker left
            // over; a missing one, or coded data left after the last, ends
            // the scan early, after which they refuse a coded 0xFF or restart
            // marker that newer ones skip.
            u64 units = mcusAcross * mcusDown;
            if (count == 1) {
                const u64 across = (u64(width) * h[first] + hMax - 1) / hMax;
                const u64 down = (u64(height) * v[first] + vMax - 1) / vMax;
                units = ((across + 7) / 8) * ((down + 7) / 8);
            }
            const u64 needed = restartInterval ? (units - 1) / restartInterval : 0;
            const u64 taken = restartInterval ? units / restartInterval : 0;
            if (restarts < needed || restarts > taken || (restarts > needed && markerStart != afterRestart))
                return "bad restart markers";
            continue;
        }
        if (code == 0xDC) {  // number of lines: left to stb_image
            r.skip(4);
        } else if (const char* why = read_jpeg_segment(r, code, restartInterval)) {
            return why;
        }
        if (r.past_end()) return kJpegTruncated;
        code = r.marker();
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
    BmpHeader h;
    if (!read_bmp_header(data, size, &h)) return nullptr;  // not a BMP to stb_image
    // The header is read whole before any texel; a file that ends inside it
    // holds no texel at all.
    if (size < 14 + u64(h.headerSize)) return "truncated BMP data";
    if (h.offset < 0) return nullptr;  // refused by stb_image
    if (h.width > (1u << 24) || h.height > (1u << 24)) return nullptr;  // refused by stb_image
    // What stb_image refuses only after allocating the texels the header
    // declares is refused here, whatever the file's size.
    const bool headerRead = stb_reads_bmp_header(h);
    if (const char* why = headerRead ? stb_bmp_refusal(h) : nullptr) return why;
    // Other depths stb_image reads are those of 17 bits and more (as 32 bits)
    // whose colour masks it can use; the rest it refuses with the header.
    const bool usualDepth = h.bits == 1 || h.bits == 4 || h.bits == 8 || h.bits == 16 || h.bits == 24 || h.bits == 32;
    if (!usualDepth && !headerRead) return nullptr;
    if (h.bits < 16) {
        // Palette indices need a palette before the pixels. stb_image refuses
        // a gap of no entry, but pixels that start inside the header leave
        // its palette as the stack held it.
        const i64 entries = bmp_palette_entries(h);
        if (h.os2() ? entries < 1 : entries < 0) return "invalid";
    }
    // Pixels where stb_image does not read them. OS/2 files are decoded from a
    // copy whose pixels follow its header (see stb_bmp_input.h): only pixels
    // that start inside the header are. Other files of 16 bits and more (no
    // palette; indices without one are refused above): this stb_image
    // version refuses pixels that do not follow the header (and masks)
    // directly, newer ones skip a gap of up to 1 KiB; refused under every
    // version, where stb_image would read on.
    const bool misplaced = h.os2() ? h.bits == 24 && h.offset < i64(h.headerEnd)
                                   : h.bits >= 16 && h.offset != i64(h.headerEnd) && headerRead;
    // Rows padded to 4 bytes; the pixels start at the header's offset.
    if (h.width != 0 && h.height != 0 &&
        size < u64(h.offset) + (h.height - 1) * bmp_row_stride(h) + bmp_row_bytes(h))
        return "truncated BMP data";
    return misplaced ? "bad offset" : nullptr;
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

const char* check_png_chunks(const u8* data, u64 size) {
    static const u8 kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return nullptr;
    auto be32 = [&](u64 at) {
        return (u32(data[at]) << 24) | (u32(data[at + 1]) << 16) | (u32(data[at + 2]) << 8) | data[at + 3];
    };
    auto is = [&](u64 at, const char* type) { return std::memcmp(data + at + 4, type, 4) == 0; };
    // Each chunk: a length, a type, the data, a checksum. stb_image stops at
    // the end chunk; a chunk cut short anywhere else makes it fail.
    for (u64 at = 8; at <= size && size - at >= 8; at += 12 + u64(be32(at))) {
        const u64 length = be32(at);
        if (is(at, "IEND")) break;
        if (length > size - at - 8) return is(at, "IDAT") ? "outofdata" : nullptr;
        if (!is(at, "IHDR") || length != 13) continue;
        // Deflate codes at most 1032 bytes in one: a header that declares
        // more texels than the whole file could code was cut or forged.
        const u64 width = be32(at + 8), height = be32(at + 12);
        const u32 depth = data[at + 16], colour = data[at + 17];
        const u32 channels = colour == 0 || colour == 3 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 0;
        if (width > kStbMaxSide || height > kStbMaxSide || depth > 16) continue;  // refused by stb_image
        if (width * height * depth * channels > size * 1032 * 8) return "image data too short";
    }
    return nullptr;
}
