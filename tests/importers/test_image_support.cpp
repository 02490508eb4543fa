// Image writers of the image loading tests.
#include "test_image_support.h"

#include <zlib.h>

#include <tinyexr.h>

#include <cstdlib>

#include "core/math/half.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

// Callback for the stb_image_write *_to_func calls. The context is the Bytes the caller passes,
// and each call appends `size` bytes at its end, so the pieces pile up in the order the writer
// emits them.
void append_to_bytes(void* context, void* data, int size) {
    Bytes* out = static_cast<Bytes*>(context);
    const u8* p = static_cast<const u8*>(data);
    out->insert(out->end(), p, p + size);
}

// Most significant byte first: 0x01020304 gives 01 02 03 04. PNG needs this order for chunk
// lengths, CRCs and IHDR fields.
void put_u32_be(Bytes& out, u32 v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(u8(v >> s));
}

// Least significant byte first: 0x01020304 gives 04 03 02 01. The DDS header words are written
// this way.
void put_u32(Bytes& out, u32 v) {
    for (int s = 0; s < 32; s += 8) out.push_back(u8(v >> s));
}

// One PNG chunk: the big-endian body length, the 4 type bytes, the body, then a CRC. The length
// counts only the body. The CRC covers the type and the body but not the length. `type` must have
// at least 4 chars, as the "IHDR", "IDAT" and "IEND" literals do.
void png_chunk(Bytes& out, const char* type, const Bytes& body) {
    put_u32_be(out, u32(body.size()));
    Bytes crcInput(type, type + 4);
    crcInput.insert(crcInput.end(), body.begin(), body.end());
    out.insert(out.end(), crcInput.begin(), crcInput.end());
    // crc32 with a first argument of 0 starts from zlib's initial CRC value.
    put_u32_be(out, u32(crc32(0, crcInput.data(), uInt(crcInput.size()))));
}

}  // namespace

Bytes write_png(int w, int h, int comp, const u8* pixels) {
    Bytes out;
    // The row stride is w * comp, so the rows are packed with no padding. If the writer fails,
    // EXPECT_TRUE marks the test as failed, but whatever was appended (possibly nothing) is still
    // returned.
    EXPECT_TRUE(stbi_write_png_to_func(append_to_bytes, &out, w, h, comp, pixels, w * comp));
    return out;
}

Bytes write_bmp(int w, int h, int comp, const u8* pixels) {
    Bytes out;
    EXPECT_TRUE(stbi_write_bmp_to_func(append_to_bytes, &out, w, h, comp, pixels));
    return out;
}

Bytes write_tga(int w, int h, int comp, const u8* pixels, bool rle) {
    Bytes out;
    // stbi_write_tga_with_rle is a global of stb_image_write. It is set for this call only and
    // then put back to 1, stb's default, so later writes see the same setting whatever `rle` was
    // here.
    stbi_write_tga_with_rle = rle ? 1 : 0;
    EXPECT_TRUE(stbi_write_tga_to_func(append_to_bytes, &out, w, h, comp, pixels));
    stbi_write_tga_with_rle = 1;
    return out;
}

Bytes write_jpg(int w, int h, int comp, const u8* pixels, int quality) {
    Bytes out;
    EXPECT_TRUE(stbi_write_jpg_to_func(append_to_bytes, &out, w, h, comp, pixels, quality));
    return out;
}

Bytes write_hdr(int w, int h, int comp, const f32* pixels) {
    Bytes out;
    EXPECT_TRUE(stbi_write_hdr_to_func(append_to_bytes, &out, w, h, comp, pixels));
    return out;
}

// A hand-built 16-bit RGBA PNG: signature, IHDR, one IDAT holding every row, then IEND. `rgba`
// holds w * h * 4 values, top row first.
Bytes write_png16(int w, int h, const u16* rgba) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put_u32_be(ihdr, u32(w));
    put_u32_be(ihdr, u32(h));
    // The 13-byte IHDR body: width and height (4 bytes each), then these five single bytes.
    ihdr.insert(ihdr.end(), {16, 6, 0, 0, 0});  // 16 bits, RGBA, deflate, no filter, no interlace
    png_chunk(out, "IHDR", ihdr);
    Bytes raw;
    for (int y = 0; y < h; ++y) {
        // Each scanline starts with filter byte 0, then its samples big-endian (0x1234 becomes 12
        // 34). A row is 1 + w * 8 bytes, so w = 2 gives 17.
        raw.push_back(0);  // filter: none
        for (int i = 0; i < w * 4; ++i) {
            const u16 v = rgba[size_t(y) * size_t(w) * 4 + size_t(i)];
            raw.push_back(u8(v >> 8));
            raw.push_back(u8(v));
        }
    }
    // compressBound is zlib's worst-case output size. compress() writes a zlib stream (header and
    // Adler-32 included), which is what IDAT holds. It sets packedSize to the real length, and the
    // resize trims to that.
    uLongf packedSize = compressBound(uLong(raw.size()));
    Bytes packed(packedSize);
    EXPECT_EQ(compress(packed.data(), &packedSize, raw.data(), uLong(raw.size())), Z_OK);
    packed.resize(packedSize);
    png_chunk(out, "IDAT", packed);
    // IEND has an empty body, so its CRC covers only the four type bytes.
    png_chunk(out, "IEND", {});
    return out;
}

// Only size, flags and fourCC are set; the other pixel-format fields keep DdsPixelFormat's own
// initial values.
DdsPixelFormat dds_four_cc_format(u32 fourCC) {
    DdsPixelFormat pf;
    pf.size = 32;
    pf.flags = kDdsPixelFourCC;
    pf.fourCC = fourCC;
    return pf;
}

DdsPixelFormat dds_rgb_format(u32 bits, u32 r, u32 g, u32 b, u32 a) {
    DdsPixelFormat pf;
    pf.size = 32;
    pf.flags = kDdsPixelRgb;
    pf.rgbBitCount = bits;
    pf.rBitMask = r;
    pf.gBitMask = g;
    pf.bBitMask = b;
    pf.aBitMask = a;
    return pf;
}

// The 'DX10' FourCC marks the extended header for a reader. build_dds writes that header only
// because `dx10` is true. Fields not set here keep DdsFile's defaults: a 2D resource, array size
// 1, header size 124.
DdsFile dds_dx10(u32 dxgiFormat, u32 width, u32 height) {
    DdsFile f;
    f.width = width;
    f.height = height;
    f.pixelFormat = dds_four_cc_format(dds_four_cc('D', 'X', '1', '0'));
    f.dx10 = true;
    f.dxgiFormat = dxgiFormat;
    return f;
}

// The i / 251 term shifts the i * 7 pattern, which alone would repeat every 256 bytes. For
// example, byte 0 is 0 but byte 256 is (1792 + 1) & 0xFF = 1.
u8 dds_payload_byte(u64 i) { return u8((i * 7 + i / 251) & 0xFF); }

// The magic is followed by 31 words: 7 leading fields, 11 reserved, 8 of pixel format and 5 of
// caps. That makes a 124-byte header whatever f.headerSize says, so a wrong size can be written
// without moving anything. The optional 20-byte DX10 header and then the payload follow.
Bytes build_dds(const DdsFile& f, u64 payloadBytes) {
    Bytes out;
    put_u32(out, kDdsMagic);
    put_u32(out, f.headerSize);
    put_u32(out, f.flags);
    put_u32(out, f.height);
    put_u32(out, f.width);
    put_u32(out, 0);  // pitch
    put_u32(out, f.depth);
    put_u32(out, f.mipCount);
    for (int i = 0; i < 11; ++i) put_u32(out, 0);
    const DdsPixelFormat& pf = f.pixelFormat;
    for (u32 v : {pf.size, pf.flags, pf.fourCC, pf.rgbBitCount, pf.rBitMask, pf.gBitMask, pf.bBitMask, pf.aBitMask})
        put_u32(out, v);
    // The caps word is always 0x1000, whatever f holds. After caps2 come three zero words.
    put_u32(out, 0x1000);  // caps: texture
    put_u32(out, f.caps2);
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, 0);
    if (f.dx10) {
        put_u32(out, f.dxgiFormat);
        put_u32(out, f.resourceDimension);
        put_u32(out, f.miscFlags);
        put_u32(out, f.arraySize);
        // The fifth DX10 word is always zero.
        put_u32(out, 0);
    }
    // The payload length is independent of the format, so a test can make a surface shorter or
    // longer than its format needs.
    for (u64 i = 0; i < payloadBytes; ++i) out.push_back(dds_payload_byte(i));
    return out;
}

// The header and image only point into the local vectors below, so those vectors must live until
// SaveEXRImageToMemory returns. None of them are freed through tinyexr, because the vectors own
// them.
Bytes write_exr(int w, int h, const std::vector<ExrChannel>& channels, int compression, int tileSize) {
    const int count = int(channels.size());
    const size_t n = channels.size();
    EXRHeader header;
    InitEXRHeader(&header);
    EXRImage image;
    InitEXRImage(&image);

    std::vector<EXRChannelInfo> infos(n);
    std::vector<int> types(n), requested(n);
    std::vector<Bytes> planes(n);
    std::vector<unsigned char*> planePointers(n);
    for (int c = 0; c < count; ++c) {
        const ExrChannel& ch = channels[size_t(c)];
        // Zeroing the entry leaves the other fields zero and the name terminated. snprintf
        // truncates a name longer than the field.
        std::memset(&infos[size_t(c)], 0, sizeof(EXRChannelInfo));
        std::snprintf(infos[size_t(c)].name, sizeof(infos[size_t(c)].name), "%s", ch.name.c_str());
        infos[size_t(c)].x_sampling = 1;
        infos[size_t(c)].y_sampling = 1;
        types[size_t(c)] = ch.pixelType;
        // Requested types equal the stored types, so the channel is saved in the type it was
        // given.
        requested[size_t(c)] = ch.pixelType;
        Bytes& plane = planes[size_t(c)];
        // Each value becomes 2 bytes of half, 4 bytes of float, or for any other type a u32
        // truncated from the float. Bytes are copied in host order. The count of values is taken
        // as given and not checked against w * h.
        for (float v : ch.values) {
            if (ch.pixelType == TINYEXR_PIXELTYPE_HALF) {
                const u16 half = float_to_half(v);
                plane.insert(plane.end(), reinterpret_cast<const u8*>(&half), reinterpret_cast<const u8*>(&half) + 2);
            } else if (ch.pixelType == TINYEXR_PIXELTYPE_FLOAT) {
                plane.insert(plane.end(), reinterpret_cast<const u8*>(&v), reinterpret_cast<const u8*>(&v) + 4);
            } else {
                const u32 u = u32(v);
                plane.insert(plane.end(), reinterpret_cast<const u8*>(&u), reinterpret_cast<const u8*>(&u) + 4);
            }
        }
        // The pointer is taken only once the plane is full, because the inserts above may
        // reallocate it.
        planePointers[size_t(c)] = plane.data();
    }
    header.num_channels = count;
    header.channels = infos.data();
    header.pixel_types = types.data();
    header.requested_pixel_types = requested.data();
    header.compression_type = compression;
    // Only the maximum corners are set; the minimum corners stay as InitEXRHeader left them.
    header.data_window.max_x = header.display_window.max_x = w - 1;
    header.data_window.max_y = header.display_window.max_y = h - 1;

    // Tiles are cut from the planes, tileSize x tileSize each (edge tiles smaller).
    std::vector<EXRTile> tiles;
    std::vector<Bytes> tileData;
    std::vector<std::vector<unsigned char*>> tilePointers;
    if (tileSize > 0) {
        header.tiled = 1;
        header.tile_size_x = tileSize;
        header.tile_size_y = tileSize;
        header.tile_level_mode = TINYEXR_TILE_ONE_LEVEL;
        // Ceiling division: w = 5 with tileSize = 2 gives 3 tiles across, the last one 1 texel
        // wide.
        const int across = (w + tileSize - 1) / tileSize, down = (h + tileSize - 1) / tileSize;
        tiles.resize(size_t(across * down));
        // Sized once before any pointer into an element is taken, so the data() pointers kept in
        // tilePointers stay valid. The element for tile t and channel c is t * count + c.
        tileData.resize(size_t(across * down * count));
        tilePointers.resize(size_t(across * down));
        for (int ty = 0; ty < down; ++ty) {
            for (int tx = 0; tx < across; ++tx) {
                const int t = ty * across + tx;
                EXRTile& tile = tiles[size_t(t)];
                std::memset(&tile, 0, sizeof(tile));
                // The offsets are tile indices, not texel positions.
                tile.offset_x = tx;
                tile.offset_y = ty;
                tile.width = std::min(tileSize, w - tx * tileSize);
                tile.height = std::min(tileSize, h - ty * tileSize);
                tilePointers[size_t(t)].resize(size_t(count));
                for (int c = 0; c < count; ++c) {
                    const size_t bytes = channels[size_t(c)].pixelType == TINYEXR_PIXELTYPE_HALF ? 2 : 4;
                    Bytes& data = tileData[size_t(t * count + c)];
                    // Every tile buffer is a full tileSize x tileSize block with row stride
                    // tileSize, even at the edges. Texels beyond tile.width or tile.height stay
                    // zero.
                    data.assign(size_t(tileSize * tileSize) * bytes, 0);
                    // Texel (x, y) of tile (tx, ty) comes from plane index (ty * tileSize + y) * w
                    // + tx * tileSize + x. With tileSize 2, w 5, tile (1, 0) and x = y = 1, that
                    // is 8.
                    for (int y = 0; y < tile.height; ++y)
                        for (int x = 0; x < tile.width; ++x)
                            std::memcpy(&data[(size_t(y) * size_t(tileSize) + size_t(x)) * bytes],
                                        &planes[size_t(c)][(size_t(ty * tileSize + y) * size_t(w) +
                                                            size_t(tx * tileSize + x)) * bytes],
                                        bytes);
                    tilePointers[size_t(t)][size_t(c)] = data.data();
                }
                tile.images = tilePointers[size_t(t)].data();
            }
        }
        image.tiles = tiles.data();
        image.num_tiles = int(tiles.size());
    } else {
        // Scanline output reads whole planes, one pointer per channel in channel order.
        image.images = planePointers.data();
    }
    image.num_channels = count;
    image.width = w;
    image.height = h;

    unsigned char* memory = nullptr;
    const char* err = nullptr;
    // A size of 0 means failure, and the error text is attached to the test failure. tinyexr's
    // buffer is copied and then released with std::free; with size 0 the result is empty.
    const size_t size = SaveEXRImageToMemory(&image, &header, &memory, &err);
    EXPECT_GT(size, 0u) << (err ? err : "");
    if (err) FreeEXRErrorMessage(err);
    Bytes out(memory, memory + size);
    std::free(memory);
    return out;
}
