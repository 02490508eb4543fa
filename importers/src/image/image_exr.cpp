// OpenEXR reader: header checks, channel selection and interleaving of the
// planar channels that tinyexr returns.
#include "importers/image_exr.h"

#include <tinyexr.h>

#include <cstring>
#include <new>
#include <vector>

#include "core/log.h"

namespace {

constexpr const char* kTag = "ImageLoader";
constexpr u32 kExrMagic = 20000630;
constexpr u16 kHalfOne = 0x3C00;
// Decoded sizes are byte counts of 32 bits, like the pixel vector's size.
constexpr u64 kMaxDecodedBytes = 0xFFFFFFFFull;
// The most bytes an EXR coding can expand one byte of the file into (ZIP's
// deflate at most 1032, RLE 64, PIZ's run codes a few hundred), with room to
// spare. A header that claims more texels than that was cut or made up:
// tinyexr's PIZ decoder would even report such a file decoded, as zeros.
constexpr u64 kMaxExpansion = 2048;
// The farthest tinyexr's PIZ decoder reads past a chunk: its bit map of up to
// 8192 bytes, the 20-byte Huffman header and a few bytes of code table.
constexpr size_t kPizReadSlack = 16384;

u32 read_u32(const u8* p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }

u32 pixel_type_bytes(int pixelType) { return pixelType == TINYEXR_PIXELTYPE_HALF ? 2u : 4u; }

// Header and image of tinyexr, released on every path.
struct ExrState {
    EXRHeader header;
    EXRImage image;
    ExrState() {
        InitEXRHeader(&header);
        InitEXRImage(&image);
    }
    ~ExrState() {
        FreeEXRImage(&image);
        FreeEXRHeader(&header);
    }
    ExrState(const ExrState&) = delete;
    ExrState& operator=(const ExrState&) = delete;
};

void log_tinyexr_error(const char* err) {
    KIV_LOG_ERROR(kTag, "Failed to parse EXR header: %s", err ? err : "");
    if (err) FreeEXRErrorMessage(err);
}

u64 read_u64(const u8* p) { return u64(read_u32(p)) | (u64(read_u32(p + 4)) << 32); }
i32 read_i32(const u8* p) { return i32(read_u32(p)); }

// The attributes before tinyexr sees them: a "tiles" attribute shorter than
// its 9 bytes would be read past its end. Null when acceptable, else the reason.
const char* check_attributes(const u8* data, u64 size) {
    u64 at = 8;
    for (int n = 0; n < TINYEXR_MAX_HEADER_ATTRIBUTES && at < size && data[at] != 0; ++n) {
        const char* name = reinterpret_cast<const char*>(data + at);
        const u64 nameLen = strnlen(name, size - at);
        if (at + nameLen >= size) return nullptr;  // tinyexr refuses it
        u64 p = at + nameLen + 1;
        const u64 typeLen = strnlen(reinterpret_cast<const char*>(data + p), size - p);
        if (p + typeLen >= size) return nullptr;
        p += typeLen + 1;
        if (size - p < 4) return nullptr;
        const u64 length = read_u32(data + p);
        if (nameLen == 5 && std::memcmp(name, "tiles", 5) == 0 && length < 9) return "Invalid tile description.";
        p += 4;
        if (size - p < length) return nullptr;
        at = p + length;
    }
    return nullptr;
}

// Level sizes and counts as the OpenEXR layout defines them for tiled files.
u64 level_size(u64 top, u32 level, int roundingMode) {
    u64 size = top >> level;
    if (roundingMode == TINYEXR_TILE_ROUND_UP && (size << level) < top) size += 1;
    return size > 1 ? size : 1;
}
u32 round_log2(u64 x, int roundingMode) {
    u32 floorLog = 0;
    while ((x >> floorLog) > 1) ++floorLog;
    const bool exact = (u64(1) << floorLog) == x;
    return roundingMode == TINYEXR_TILE_ROUND_UP && !exact ? floorLog + 1 : floorLog;
}

// Uncompressed chunks are read by tinyexr as whole rows of texels without a
// look at the chunk's length, so their length must be exactly those bytes.
bool raw_size_fits(const EXRHeader& h, u64 length, u64 bytes) {
    return h.compression_type != TINYEXR_COMPRESSIONTYPE_NONE || length == bytes;
}

// Checks that tinyexr can decode the file without being misled: sizes that
// fit the pixel bytes' 32 bits, an offset table inside the file, and every
// chunk (scanline block or tile) inside the data and naming exactly the place
// that its table entry stands for, so that each texel is decoded once and
// none is left unwritten. tinyexr allocates its planes and tiles from the
// header's numbers and trusts the chunk coordinates it reads; files with
// missing table entries (which it would try to rebuild) are refused too.
// Null when the file is acceptable, else the reason.
const char* check_structure(const EXRHeader& h, const u8* data, u64 size) {
    if (h.multipart || h.non_image) return "Multi-part and deep files are not supported.";
    const i64 width = i64(h.data_window.max_x) - i64(h.data_window.min_x) + 1;
    const i64 height = i64(h.data_window.max_y) - i64(h.data_window.min_y) + 1;
    if (width <= 0 || height <= 0) return "Invalid data window.";
    // tinyexr computes chunk line numbers in 32-bit ints; keep the window far from their ends.
    for (i32 v : {h.data_window.min_x, h.data_window.min_y, h.data_window.max_x, h.data_window.max_y})
        if (v < -(1 << 30) || v > (1 << 30)) return "Invalid data window.";
    if (u64(width) * u64(height) * 16 > kMaxDecodedBytes) return "Image too large.";
    if (h.num_channels <= 0) return "No channels.";
    u64 texelBytes = 0;  // one texel over all channels
    for (int c = 0; c < h.num_channels; ++c) {
        const int type = h.pixel_types[c];
        if (type != TINYEXR_PIXELTYPE_UINT && type != TINYEXR_PIXELTYPE_HALF && type != TINYEXR_PIXELTYPE_FLOAT)
            return "Invalid pixel type.";
        texelBytes += pixel_type_bytes(type);
    }

    const u64 table = 8 + u64(h.header_len);
    if (table > size) return "Offset table outside the file.";
    const u64 entries = (size - table) / 8;
    if (!h.tiled) {
        u64 lines = 1;
        if (h.compression_type == TINYEXR_COMPRESSIONTYPE_ZIP) lines = 16;
        if (h.compression_type == TINYEXR_COMPRESSIONTYPE_PIZ) lines = 32;
        const u64 blocks = (u64(height) + lines - 1) / lines;
        if (h.chunk_count > 0 && u64(h.chunk_count) != blocks) return "Invalid chunk count.";
        if (blocks > entries) return "Offset table larger than the file.";
        const u64 decoded = u64(width) * u64(height) * texelBytes;
        if (decoded > kMaxDecodedBytes) return "Image too large.";
        if (decoded / kMaxExpansion > size) return "Image larger than its data.";
        for (u64 i = 0; i < blocks; ++i) {
            const u64 offset = read_u64(data + table + 8 * i);
            if (offset < table + 8 * blocks || offset > size || size - offset < 8) return "Invalid chunk offset.";
            const i64 line = read_i32(data + offset);
            const i64 length = read_i32(data + offset + 4);
            if (line != i64(h.data_window.min_y) + i64(i * lines)) return "Invalid chunk position.";
            if (length < 0 || u64(length) > size - offset - 8) return "Invalid chunk size.";
            const u64 rows = u64(height) - i * lines < lines ? u64(height) - i * lines : lines;
            if (!raw_size_fits(h, u64(length), rows * u64(width) * texelBytes)) return "Invalid chunk size.";
        }
        return nullptr;
    }

    if (h.tile_size_x <= 0 || h.tile_size_y <= 0) return "Invalid tile size.";
    const u64 tx = u64(h.tile_size_x), ty = u64(h.tile_size_y);
    if (tx * ty > kMaxDecodedBytes) return "Tiles too large.";
    const int mode = h.tile_level_mode, rounding = h.tile_rounding_mode;
    if (mode != TINYEXR_TILE_ONE_LEVEL && mode != TINYEXR_TILE_MIPMAP_LEVELS && mode != TINYEXR_TILE_RIPMAP_LEVELS)
        return "Invalid tile level mode.";
    if (rounding != TINYEXR_TILE_ROUND_DOWN && rounding != TINYEXR_TILE_ROUND_UP) return "Invalid tile rounding.";
    u32 levelsX = 1, levelsY = 1;
    if (mode == TINYEXR_TILE_MIPMAP_LEVELS) {
        levelsX = levelsY = round_log2(u64(width > height ? width : height), rounding) + 1;
    } else if (mode == TINYEXR_TILE_RIPMAP_LEVELS) {
        levelsX = round_log2(u64(width), rounding) + 1;
        levelsY = round_log2(u64(height), rounding) + 1;
    }
    // The levels in the table's order: mip levels (lx = ly), or rip levels
    // with ly outer and lx inner.
    const u32 levels = mode == TINYEXR_TILE_RIPMAP_LEVELS ? levelsX * levelsY : levelsX;
    u64 tiles = 0, decoded = 0;
    for (u32 l = 0; l < levels; ++l) {
        const u32 lx = mode == TINYEXR_TILE_RIPMAP_LEVELS ? l % levelsX : l;
        const u32 ly = mode == TINYEXR_TILE_RIPMAP_LEVELS ? l / levelsX : l;
        const u64 across = (level_size(u64(width), lx, rounding) + tx - 1) / tx;
        const u64 down = (level_size(u64(height), ly, rounding) + ty - 1) / ty;
        tiles += across * down;
        if (tiles > entries) return "Offset table larger than the file.";
        decoded += across * down * tx * ty * texelBytes;
        if (decoded > kMaxDecodedBytes) return "Image too large.";
    }
    if (decoded / kMaxExpansion > size) return "Image larger than its data.";
    u64 entry = 0;
    for (u32 l = 0; l < levels; ++l) {
        const u32 lx = mode == TINYEXR_TILE_RIPMAP_LEVELS ? l % levelsX : l;
        const u32 ly = mode == TINYEXR_TILE_RIPMAP_LEVELS ? l / levelsX : l;
        const u64 across = (level_size(u64(width), lx, rounding) + tx - 1) / tx;
        const u64 down = (level_size(u64(height), ly, rounding) + ty - 1) / ty;
        for (u64 dy = 0; dy < down; ++dy) {
            for (u64 dx = 0; dx < across; ++dx, ++entry) {
                const u64 offset = read_u64(data + table + 8 * entry);
                if (offset < table + 8 * tiles || offset > size || size - offset < 20) return "Invalid chunk offset.";
                if (read_i32(data + offset) != i64(dx) || read_i32(data + offset + 4) != i64(dy) ||
                    read_i32(data + offset + 8) != i64(lx) || read_i32(data + offset + 12) != i64(ly))
                    return "Invalid chunk position.";
                const i64 length = read_i32(data + offset + 16);
                if (length < 0 || u64(length) > size - offset - 20) return "Invalid chunk size.";
                const u64 levelW = level_size(u64(width), lx, rounding), levelH = level_size(u64(height), ly, rounding);
                const u64 cols = levelW - dx * tx < tx ? levelW - dx * tx : tx;
                const u64 rows = levelH - dy * ty < ty ? levelH - dy * ty : ty;
                if (!raw_size_fits(h, u64(length), rows * cols * texelBytes)) return "Invalid chunk size.";
            }
        }
    }
    return nullptr;
}

// Interleaves a w x h rectangle of R, G, B and A (or 1 without A) from the
// channels' planes (rows of `stride` values) into the texture's RGBA texels
// at (x0, y0) of an image `width` texels wide.
template <class T>
void interleave_rect(const u8* const* planes, bool hasAlpha, T one, u64 stride, u64 w, u64 h, u8* out, u64 width,
                     u64 x0, u64 y0) {
    const T* r = reinterpret_cast<const T*>(planes[0]);
    const T* g = reinterpret_cast<const T*>(planes[1]);
    const T* b = reinterpret_cast<const T*>(planes[2]);
    const T* a = hasAlpha ? reinterpret_cast<const T*>(planes[3]) : nullptr;
    for (u64 y = 0; y < h; ++y) {
        T* dst = reinterpret_cast<T*>(out) + ((y0 + y) * width + x0) * 4;
        for (u64 x = 0, i = y * stride; x < w; ++x, ++i) {
            const T texel[4] = {r[i], g[i], b[i], a ? a[i] : one};
            std::memcpy(dst + 4 * x, texel, sizeof(texel));
        }
    }
}

// Writes the wanted channels of the first level into the texture's texels:
// the scanline planes, or every tile at its place (parts of edge tiles beyond
// the image cut off). False when a plane or tile lacks its data.
template <class T>
bool write_texels(const EXRHeader& h, const EXRImage& image, const int* channels, bool hasAlpha, T one, u8* out) {
    const int count = hasAlpha ? 4 : 3;
    const u64 width = u64(image.width), height = u64(image.height);
    const u8* planes[4] = {};
    if (!image.tiles) {
        if (!image.images) return false;
        for (int i = 0; i < count; ++i)
            if (!(planes[i] = image.images[channels[i]])) return false;
        interleave_rect<T>(planes, hasAlpha, one, width, width, height, out, width, 0, 0);
        return true;
    }
    // The chunk check made the tiles exactly the level's grid, so every texel
    // is written; the texels start zeroed all the same.
    std::memset(out, 0, width * height * 4 * sizeof(T));
    const u64 tx = u64(h.tile_size_x), ty = u64(h.tile_size_y);
    for (int t = 0; t < image.num_tiles; ++t) {
        const EXRTile& tile = image.tiles[t];
        if (!tile.images || tile.offset_x < 0 || tile.offset_y < 0 || tile.width < 0 || tile.height < 0) return false;
        const u64 x0 = u64(tile.offset_x) * tx, y0 = u64(tile.offset_y) * ty;
        if (x0 >= width || y0 >= height) continue;
        u64 w = u64(tile.width) < tx ? u64(tile.width) : tx;
        u64 rows = u64(tile.height) < ty ? u64(tile.height) : ty;
        if (x0 + w > width) w = width - x0;
        if (y0 + rows > height) rows = height - y0;
        for (int i = 0; i < count; ++i)
            if (!(planes[i] = tile.images[channels[i]])) return false;
        interleave_rect<T>(planes, hasAlpha, one, tx, w, rows, out, width, x0, y0);
    }
    return true;
}

int load_exr(const u8* data, u64 size, TextureAsset* texture) {
    EXRVersion version;
    std::memset(&version, 0, sizeof(version));
    version.version = 2;
    const u8 flags = data[5];
    version.tiled = (flags & 0x02) ? 1 : 0;
    version.long_name = (flags & 0x04) ? 1 : 0;
    version.non_image = (flags & 0x08) ? 1 : 0;
    version.multipart = (flags & 0x10) ? 1 : 0;

    if (const char* reason = check_attributes(data, size)) {
        KIV_LOG_ERROR(kTag, "Failed to parse EXR header: %s", reason);
        return 3;
    }
    ExrState exr;
    const char* err = nullptr;
    if (ParseEXRHeaderFromMemory(&exr.header, &version, data, size_t(size), &err) != TINYEXR_SUCCESS) {
        log_tinyexr_error(err);
        return 3;
    }
    EXRHeader& header = exr.header;

    int r = -1, g = -1, b = -1, a = -1;
    for (int c = 0; c < header.num_channels; ++c) {
        const char* name = header.channels[c].name;
        if (std::strcmp(name, "R") == 0) r = c;
        if (std::strcmp(name, "G") == 0) g = c;
        if (std::strcmp(name, "B") == 0) b = c;
        if (std::strcmp(name, "A") == 0) a = c;
    }
    if (r < 0 || g < 0 || b < 0) {
        KIV_LOG_WARNING(kTag, "EXR image is missing one of the required R, G, B channels.");
        return 3;
    }
    const int pixelType = header.pixel_types[r];
    if (header.pixel_types[g] != pixelType || header.pixel_types[b] != pixelType ||
        (a >= 0 && header.pixel_types[a] != pixelType)) {
        KIV_LOG_WARNING(kTag, "EXR image channels are of different types.");
        return 3;
    }
    if (const char* reason = check_structure(header, data, size)) {
        KIV_LOG_ERROR(kTag, "Failed to parse EXR header: %s", reason);
        return 3;
    }

    // tinyexr's PIZ decoder reads a chunk's bit map, Huffman header and code
    // table without holding them against the chunk's length; those reads go
    // at most kPizReadSlack bytes past the data, so PIZ files are decoded from
    // a copy followed by that many zero bytes (tinyexr still gets the file's
    // own size).
    const u8* source = data;
    std::vector<u8> padded;
    if (header.compression_type == TINYEXR_COMPRESSIONTYPE_PIZ) {
        padded.resize(size_t(size) + kPizReadSlack, 0);
        std::memcpy(padded.data(), data, size_t(size));
        source = padded.data();
    }
    // tinyexr frees the planes of a failed decode by this count, which it only
    // sets when the decode succeeds; set it first so that none is lost.
    exr.image.num_channels = header.num_channels;
    if (LoadEXRImageFromMemory(&exr.image, &header, source, size_t(size), &err) != TINYEXR_SUCCESS) {
        // A failed load has either allocated nothing or already freed what it
        // allocated (leaving the pointers behind): forget them.
        InitEXRImage(&exr.image);
        log_tinyexr_error(err);
        return 3;
    }
    const EXRImage& image = exr.image;
    if (pixelType != TINYEXR_PIXELTYPE_HALF && pixelType != TINYEXR_PIXELTYPE_FLOAT) {
        KIV_LOG_WARNING(kTag, "EXR image channels are of unsupported type. %u", u32(pixelType));
        return 3;
    }
    if (image.width <= 0 || image.height <= 0) return 3;

    const bool half = pixelType == TINYEXR_PIXELTYPE_HALF;
    const u32 bytes = half ? 2 : 4;
    const u64 texels = u64(image.width) * u64(image.height);
    const u64 pixelBytes = texels * 4 * bytes;
    if (pixelBytes > kMaxDecodedBytes) return 3;
    if (!texture->pixels.resize_uninitialized(u32(pixelBytes))) return 3;

    const int channels[4] = {r, g, b, a};
    const bool written = half ? write_texels<u16>(header, image, channels, a >= 0, kHalfOne, texture->pixels.data())
                              : write_texels<f32>(header, image, channels, a >= 0, 1.0f, texture->pixels.data());
    if (!written) return 3;

    texture->format = half ? ETextureFormat::RGBA16_Float : ETextureFormat::RGBA32_Float;
    texture->dimension = ETextureDimension::Tex2D;
    texture->width = u32(image.width);
    texture->height = u32(image.height);
    texture->depth = 1;
    texture->mipCount = 1;
    return 0;
}

}  // namespace

int load_exr_from_memory(const u8* data, u64 size, TextureAsset* texture) {
    if (!data || size <= 7 || !texture) return 3;
    if (read_u32(data) != kExrMagic || data[4] != 2) return 3;
    // tinyexr reports failures by return value but its containers may still
    // throw (an allocation that fails); nothing may leave the engine as an
    // exception.
    try {
        return load_exr(data, size, texture);
    } catch (const std::bad_alloc&) {
        KIV_LOG_ERROR(kTag, "Failed to parse EXR header: %s", "out of memory");
        return 3;
    } catch (...) {
        KIV_LOG_ERROR(kTag, "Failed to parse EXR header: %s", "decoder error");
        return 3;
    }
}
