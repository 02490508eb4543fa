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
    // Flat scanlines and sizes that stb_image refuses need no check.
    if (width < 8 || width >= 32768 || height <= 0 || height > (1 << 24)) return nullptr;

    for (long y = 0; y < height; ++y) {
        const u8 c1 = c.get8(), c2 = c.get8(), hi = c.get8();
        if (c1 != 2 || c2 != 2 || (hi & 0x80)) return nullptr;  // flat data from here on
        if (((long(hi) << 8) | c.get8()) != width) return nullptr;  // refused by stb_image
        for (int channel = 0; channel < 4; ++channel) {
            long i = 0;
            while (width - i > 0) {
                if (c.at_end()) return "bad RLE data in HDR";
                u32 count = c.get8();
                if (count > 128) {
                    count -= 128;
                    c.get8();
                } else {
                    c.at += count;
                }
                if (long(count) > width - i) return nullptr;  // refused by stb_image
                i += long(count);
            }
        }
    }
    return nullptr;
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
