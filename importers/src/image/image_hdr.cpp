// Radiance HDR files decoded row by row into a reduced image (image_hdr.h).
#include "importers/image_hdr.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "importers/image_loader.h"
#include "stb_decoder.h"

namespace {

// The largest side the image loader takes (stb_image's limit there).
constexpr u32 kMaxSide = 16384;

struct Reader {
    const u8* data;
    u64 size;
    u64 at = 0;
    u64 left() const { return at < size ? size - at : 0; }
};

// One header line as stb_image reads it: up to the newline or the end, at
// most 1023 characters kept.
void read_line(Reader& r, char (&line)[1024]) {
    u32 length = 0;
    while (r.at < r.size) {
        const char c = char(r.data[r.at++]);
        if (c == '\n') break;
        if (length < sizeof(line) - 1) line[length++] = c;
    }
    line[length] = 0;
}

bool starts_with(const u8* data, u64 size, const char* text) {
    const u64 n = std::strlen(text);
    return size >= n && std::memcmp(data, text, n) == 0;
}

// The header: the texels start at r.at afterwards. Null, or the reason the
// layout is not taken.
const char* read_header(Reader& r, u32& width, u32& height) {
    if (!starts_with(r.data, r.size, "#?RADIANCE\n") && !starts_with(r.data, r.size, "#?RGBE\n"))
        return "not HDR";
    char line[1024];
    read_line(r, line);  // the identifier
    bool rgbe = false;
    for (;;) {
        read_line(r, line);
        if (line[0] == 0) break;
        rgbe |= std::strcmp(line, "FORMAT=32-bit_rle_rgbe") == 0;
    }
    if (!rgbe) return "unsupported format";
    read_line(r, line);
    if (std::strncmp(line, "-Y ", 3) != 0) return "unsupported data layout";
    char* token = line + 3;
    const long h = std::strtol(token, &token, 10);
    while (*token == ' ') ++token;
    if (std::strncmp(token, "+X ", 3) != 0) return "unsupported data layout";
    const long w = std::strtol(token + 3, nullptr, 10);
    if (w <= 0 || h <= 0) return "unsupported data layout";
    if (w > long(kMaxSide) || h > long(kMaxSide)) return "too large";
    width = u32(w);
    height = u32(h);
    return nullptr;
}

// Where a file texel along one side falls in the reduced side: output texel
// `first` takes `weight` of it and first + 1 takes `next` (0 when it lies
// within one), so that every output texel averages the file texels under it
// (the weights it receives add up to 1).
struct Footprint {
    u32 first;
    f32 weight;
    f32 next;
};
std::vector<Footprint> footprints(u32 fileSide, u32 side) {
    std::vector<Footprint> out(fileSide);
    const f64 scale = f64(side) / f64(fileSide);  // output texels per file texel, at most 1
    for (u32 i = 0; i < fileSide; ++i) {
        const f64 begin = i * scale, end = (i + 1) * scale;
        const u32 first = u32(begin) < side ? u32(begin) : side - 1;
        const f64 boundary = f64(first + 1);
        const bool split = end > boundary && first + 1 < side;
        out[i] = {first, f32(split ? boundary - begin : scale), f32(split ? end - boundary : 0.0)};
    }
    return out;
}

// The image being built: each decoded file row (RGBE, 4 bytes a texel) is
// reduced across into one row of sums, which is added into the output rows
// the file row falls in.
class Resampler {
public:
    Resampler(u32 fileWidth, u32 fileHeight, u32 width, u32 height, f32* texels)
        : mWidth(width), mHeight(height), mTexels(texels), mColumns(footprints(fileWidth, width)),
          mRows(footprints(fileHeight, height)), mAcross(size_t(width) * 3) {
        for (int e = 0; e < 256; ++e) mExponent[e] = e == 0 ? 0.0f : std::ldexp(1.0f, e - (128 + 8));
        clear();
    }

    void clear() {
        for (u64 i = 0; i < u64(mWidth) * mHeight; ++i) {
            f32* t = mTexels + 4 * i;
            t[0] = t[1] = t[2] = 0.0f;
            t[3] = 1.0f;
        }
    }

    // Adds file row y.
    void add_row(u32 y, const u8* rgbe) {
        std::fill(mAcross.begin(), mAcross.end(), 0.0f);
        for (size_t x = 0; x < mColumns.size(); ++x) {
            const u8* p = rgbe + 4 * x;
            // The texel's value as stb_image gives it: the mantissas times
            // 2^(exponent - 136), black for a zero exponent.
            const f32 scale = mExponent[p[3]];
            if (scale == 0.0f) continue;
            const Footprint& f = mColumns[x];
            f32* a = &mAcross[size_t(f.first) * 3];
            for (u32 c = 0; c < 3; ++c) {
                const f32 v = p[c] * scale;
                a[c] += v * f.weight;
                if (f.next > 0.0f) a[3 + c] += v * f.next;
            }
        }
        const Footprint& f = mRows[y];
        add_across(f.first, f.weight);
        if (f.next > 0.0f) add_across(f.first + 1, f.next);
    }

private:
    void add_across(u32 row, f32 weight) {
        f32* out = mTexels + size_t(row) * mWidth * 4;
        for (u32 x = 0; x < mWidth; ++x)
            for (u32 c = 0; c < 3; ++c) out[4 * x + c] += mAcross[3 * x + c] * weight;
    }

    u32 mWidth;
    u32 mHeight;
    f32* mTexels;
    std::vector<Footprint> mColumns;
    std::vector<Footprint> mRows;
    std::vector<f32> mAcross;
    f32 mExponent[256];
};

int fail(const char* reason) {
    stb_set_failure_reason(reason);
    return kImageLoadDecodeFailed;
}

// The rest of the image as flat texels (4 bytes each), from texel `done` of
// the whole image on, as stb_image reads a file whose scanlines are not run-
// length encoded: row by row from the first.
int read_flat(Reader& r, Resampler& image, u32 width, u32 height, u64 done, std::vector<u8>& row) {
    if (r.left() / 4 < u64(width) * height - done) return fail("truncated HDR data");
    for (u32 y = u32(done / width); y < height; ++y) {
        const u32 x0 = y == done / width ? u32(done % width) : 0u;
        std::memcpy(row.data() + 4 * size_t(x0), r.data + r.at, 4 * size_t(width - x0));
        r.at += 4 * u64(width - x0);
        image.add_row(y, row.data());
    }
    return kImageLoadSuccess;
}

}  // namespace

bool radiance_hdr_size(const u8* data, u64 size, u32& width, u32& height) {
    if (!data) return false;
    Reader r{data, size};
    return read_header(r, width, height) == nullptr;
}

int load_radiance_hdr_resampled(const u8* data, u64 size, u32 width, u32 height, TextureAsset* texture) {
    if (!data || !texture) return kImageLoadInvalidData;
    Reader r{data, size};
    u32 fileWidth = 0, fileHeight = 0;
    if (const char* reason = read_header(r, fileWidth, fileHeight)) return fail(reason);
    if (width == 0 || height == 0 || width > fileWidth || height > fileHeight) return kImageLoadInvalidData;
    const u64 bytes = u64(width) * height * 16;
    if (bytes > 0xFFFFFFFFull) return kImageLoadInvalidData;
    if (!texture->pixels.resize_uninitialized(u32(bytes))) return kImageLoadOutOfMemory;
    texture->format = ETextureFormat::RGBA32_Float;
    texture->dimension = ETextureDimension::Tex2D;
    texture->width = width;
    texture->height = height;
    texture->depth = 1;
    texture->mipCount = 1;

    Resampler image(fileWidth, fileHeight, width, height, reinterpret_cast<f32*>(texture->pixels.data()));
    std::vector<u8> row(size_t(fileWidth) * 4);
    if (fileWidth < 8 || fileWidth >= 32768) return read_flat(r, image, fileWidth, fileHeight, 0, row);
    for (u32 y = 0; y < fileHeight; ++y) {
        if (r.left() < 4) return fail("truncated HDR data");
        const u8 c1 = r.data[r.at], c2 = r.data[r.at + 1], hi = r.data[r.at + 2];
        if (c1 != 2 || c2 != 2 || (hi & 0x80)) {
            // Not run-length encoded: as stb_image does, these four bytes are
            // the image's first texel and the whole image is read flat from
            // there, over whatever rows came before.
            image.clear();
            std::memcpy(row.data(), r.data + r.at, 4);
            r.at += 4;
            return read_flat(r, image, fileWidth, fileHeight, 1, row);
        }
        if (((u32(hi) << 8) | r.data[r.at + 3]) != fileWidth) return fail("invalid decoded scanline length");
        r.at += 4;
        for (u32 channel = 0; channel < 4; ++channel) {
            u32 x = 0;
            while (x < fileWidth) {
                if (r.left() == 0) return fail("bad RLE data in HDR");
                u32 count = r.data[r.at++];
                if (count > 128) {
                    count -= 128;
                    if (count > fileWidth - x) return fail("corrupt");
                    if (r.left() < 1) return fail("truncated HDR data");
                    const u8 value = r.data[r.at++];
                    for (u32 i = 0; i < count; ++i) row[4 * size_t(x++) + channel] = value;
                } else {
                    if (count > fileWidth - x) return fail("corrupt");
                    if (r.left() < count) return fail("truncated HDR data");
                    for (u32 i = 0; i < count; ++i) row[4 * size_t(x++) + channel] = r.data[r.at++];
                }
            }
        }
        image.add_row(y, row.data());
    }
    return kImageLoadSuccess;
}
