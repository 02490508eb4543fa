// Image loading through stb_image: the 8-bit and float paths, the dispatch by
// file format, the allocation hook, and files that are damaged or too large.
#include <cmath>
#include <functional>

#include <zlib.h>

#include "core/math/half.h"
#include "importers/image_loader.h"
#include "jpeg_files.h"
#include "test_image_support.h"

namespace {

// 3 x 2 texels, every channel distinct.
constexpr int kW = 3, kH = 2;
const u8 kRgba[kW * kH * 4] = {
    255, 0,   0,   255, 0,   255, 0,   128, 0,  0,  255, 0,
    10,  20,  30,  40,  200, 100, 50,  255, 1,  2,  3,   4,
};

int load(ImageTest& t, EFileFormat format, const Bytes& file, bool srgb = false, Allocator* allocator = nullptr) {
    return load_image_from_memory(format, file.data(), file.size(), srgb, &t.texture(), allocator);
}

const f32* texels_f32(TextureAsset& texture) { return reinterpret_cast<const f32*>(texture.pixels.data()); }
const u16* texels_u16(TextureAsset& texture) { return reinterpret_cast<const u16*>(texture.pixels.data()); }

void expect_2d(const TextureAsset& texture, ETextureFormat format, u32 w, u32 h, u32 texelBytes) {
    EXPECT_EQ(texture.format, format);
    EXPECT_EQ(texture.dimension, ETextureDimension::Tex2D);
    EXPECT_EQ(texture.width, w);
    EXPECT_EQ(texture.height, h);
    EXPECT_EQ(texture.depth, 1u);
    EXPECT_EQ(texture.mipCount, 1u);
    EXPECT_EQ(texture.pixels.size(), w * h * texelBytes);
}

class ImageLoaderTest : public ImageTest {};

}  // namespace

TEST_F(ImageLoaderTest, EightBitFilesDecodeToRgba8WithTheRequestedColourSpace) {
    // BMP and 3-channel sources gain an opaque alpha.
    u8 rgb[kW * kH * 3];
    for (int i = 0; i < kW * kH; ++i) std::memcpy(rgb + 3 * i, kRgba + 4 * i, 3);
    struct Case {
        const char* name;
        EFileFormat format;
        Bytes file;
        bool hasAlpha;
    };
    const Case cases[] = {
        {"png rgba", EFileFormat::PNG, write_png(kW, kH, 4, kRgba), true},
        {"png rgb", EFileFormat::PNG, write_png(kW, kH, 3, rgb), false},
        {"bmp rgb", EFileFormat::BMP, write_bmp(kW, kH, 3, rgb), false},
        {"tga rgba", EFileFormat::TGA, write_tga(kW, kH, 4, kRgba, false), true},
        {"tga rgba rle", EFileFormat::TGA, write_tga(kW, kH, 4, kRgba, true), true},
    };
    for (const Case& c : cases) {
        for (bool srgb : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (srgb ? " srgb" : " linear"));
            reset_texture();
            ASSERT_EQ(load(*this, c.format, c.file, srgb), kImageLoadSuccess);
            expect_2d(texture(), srgb ? ETextureFormat::RGBA8_SRGB : ETextureFormat::RGBA8_UNorm, kW, kH, 4);
            for (int i = 0; i < kW * kH * 4; ++i) {
                const u8 expected = (i % 4 == 3 && !c.hasAlpha) ? 255 : kRgba[i];
                ASSERT_EQ(texture().pixels[u32(i)], expected) << "byte " << i;
            }
        }
    }
    EXPECT_TRUE(lines().empty()) << all_lines();
}

TEST_F(ImageLoaderTest, JpegDecodesCloseToItsSource) {
    constexpr int w = 16, h = 8;
    u8 rgb[w * h * 3];
    for (int i = 0; i < w * h; ++i) {
        rgb[3 * i] = 200;
        rgb[3 * i + 1] = 60;
        rgb[3 * i + 2] = 30;
    }
    ASSERT_EQ(load(*this, EFileFormat::JPG, write_jpg(w, h, 3, rgb, 100)), kImageLoadSuccess);
    expect_2d(texture(), ETextureFormat::RGBA8_UNorm, w, h, 4);
    for (int i = 0; i < w * h; ++i) {
        EXPECT_NEAR(texture().pixels[u32(4 * i)], 200, 3);
        EXPECT_NEAR(texture().pixels[u32(4 * i + 1)], 60, 3);
        EXPECT_NEAR(texture().pixels[u32(4 * i + 2)], 30, 3);
        EXPECT_EQ(texture().pixels[u32(4 * i + 3)], 255);
    }
}

TEST_F(ImageLoaderTest, TheContentDecidesTheDecoderNotTheExtension) {
    const Bytes png = write_png(kW, kH, 4, kRgba);
    for (EFileFormat format : {EFileFormat::JPG, EFileFormat::BMP, EFileFormat::TGA}) {
        reset_texture();
        ASSERT_EQ(load(*this, format, png), kImageLoadSuccess);
        expect_2d(texture(), ETextureFormat::RGBA8_UNorm, kW, kH, 4);
        EXPECT_EQ(std::memcmp(texture().pixels.data(), kRgba, sizeof(kRgba)), 0);
    }
}

TEST_F(ImageLoaderTest, SixteenBitPngIsReducedToEightBitsThroughThe8BitPath) {
    const u16 rgba[2 * 4] = {0xFFFF, 0x1234, 0x8000, 0x00FF, 0xABCD, 0x0100, 0x7FFF, 0xFF00};
    ASSERT_EQ(load(*this, EFileFormat::PNG, write_png16(2, 1, rgba), true), kImageLoadSuccess);
    expect_2d(texture(), ETextureFormat::RGBA8_SRGB, 2, 1, 4);
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(texture().pixels[i], u8(rgba[i] >> 8)) << i;
}

TEST_F(ImageLoaderTest, RadianceFileDecodesToFloatRgba) {
    // Values that the shared-exponent encoding holds exactly.
    const f32 rgb[2 * 2 * 3] = {1.0f, 0.5f, 0.25f, 2.0f, 4.0f, 1.0f, 0.0f, 0.0f, 0.0f, 96.0f, 32.0f, 8.0f};
    for (bool srgb : {false, true}) {  // the colour space flag does not touch float data
        reset_texture();
        ASSERT_EQ(load(*this, EFileFormat::HDR, write_hdr(2, 2, 3, rgb), srgb), kImageLoadSuccess);
        expect_2d(texture(), ETextureFormat::RGBA32_Float, 2, 2, 16);
        for (int i = 0; i < 4; ++i) {
            for (int c = 0; c < 3; ++c) EXPECT_EQ(texels_f32(texture())[4 * i + c], rgb[3 * i + c]) << i << "," << c;
            EXPECT_EQ(texels_f32(texture())[4 * i + 3], 1.0f);
        }
    }
}

TEST_F(ImageLoaderTest, HdrExtensionWidensEightBitImagesWithGamma) {
    ASSERT_EQ(load(*this, EFileFormat::HDR, write_png(kW, kH, 4, kRgba)), kImageLoadSuccess);
    expect_2d(texture(), ETextureFormat::RGBA32_Float, kW, kH, 16);
    for (int i = 0; i < kW * kH * 4; ++i)
        EXPECT_NEAR(texels_f32(texture())[i], widen(kRgba[i], i % 4 == 3), 1e-6f) << i;
}

TEST_F(ImageLoaderTest, HdrExtensionStoresSixteenBitImagesAsHalves) {
    // stb reduces the 16-bit source to 8 bits before widening, so the halves
    // hold gamma-2.2 values of the high bytes.
    const u16 rgba[2 * 4] = {0xFFFF, 0x8000, 0x4000, 0x8000, 0x0000, 0x1234, 0xC0DE, 0xFFFF};
    ASSERT_EQ(load(*this, EFileFormat::HDR, write_png16(2, 1, rgba)), kImageLoadSuccess);
    expect_2d(texture(), ETextureFormat::RGBA16_Float, 2, 1, 8);
    for (int i = 0; i < 8; ++i) {
        const float expected = widen(u8(rgba[i] >> 8), i % 4 == 3);
        EXPECT_NEAR(half_to_float(texels_u16(texture())[i]), expected, expected * 1e-3f + 1e-6f) << i;
    }
}

TEST_F(ImageLoaderTest, HdrDataThatNothingDecodesFailsWithStbsReason) {
    const Bytes junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', 0, 1, 2, 3};
    EXPECT_EQ(load(*this, EFileFormat::HDR, junk), kImageLoadDecodeFailed);
    ASSERT_NE(image_failure_reason(), nullptr);
    EXPECT_STREQ(image_failure_reason(), "unknown image type");
    EXPECT_EQ(load(*this, EFileFormat::PNG, junk), kImageLoadDecodeFailed);
    EXPECT_EQ(texture().pixels.size(), 0u);
    EXPECT_TRUE(lines().empty()) << all_lines();
}

TEST_F(ImageLoaderTest, MissingDataAndFormatsWithoutADecoderAreInvalid) {
    const Bytes png = write_png(kW, kH, 4, kRgba);
    for (u32 format : {0u, 1u, 2u, 3u, 4u, 12u, 13u, 14u, 15u, 16u, 17u, 19u, 99u}) {
        EXPECT_EQ(load(*this, EFileFormat(format), png), kImageLoadInvalidData) << format;
    }
    for (EFileFormat format : {EFileFormat::PNG, EFileFormat::HDR, EFileFormat::DDS, EFileFormat::EXR}) {
        EXPECT_EQ(load_image_from_memory(format, nullptr, 100, false, &texture(), nullptr), kImageLoadInvalidData);
        EXPECT_EQ(load_image_from_memory(format, png.data(), 0, false, &texture(), nullptr), kImageLoadInvalidData);
    }
    EXPECT_EQ(texture().format, ETextureFormat::None);
    EXPECT_EQ(texture().dimension, ETextureDimension::Undefined);
}

TEST_F(ImageLoaderTest, StbAllocatesFromTheCallersAllocatorAndReturnsEverything) {
    CountingAllocator caller;
    const Bytes png = write_png(kW, kH, 4, kRgba);
    ASSERT_EQ(load(*this, EFileFormat::PNG, png, false, &caller), kImageLoadSuccess);
    EXPECT_GT(caller.allocations, 0u);
    EXPECT_EQ(caller.live_blocks(), 0);
    // The pixel bytes live on the texture's own allocator.
    EXPECT_EQ(texture().pixels.allocator(), &heap());

    const u64 before = caller.allocations;
    reset_texture();
    ASSERT_EQ(load(*this, EFileFormat::HDR, png, false, &caller), kImageLoadSuccess);
    EXPECT_GT(caller.allocations, before);
    EXPECT_EQ(caller.live_blocks(), 0);

    // A failed decode returns its blocks too, and the hook is off afterwards.
    Bytes cut(png.begin(), png.begin() + long(png.size() / 2));
    EXPECT_EQ(load(*this, EFileFormat::PNG, cut, false, &caller), kImageLoadDecodeFailed);
    EXPECT_EQ(caller.live_blocks(), 0);
    const u64 after = caller.allocations;
    reset_texture();
    ASSERT_EQ(load(*this, EFileFormat::PNG, png, false, nullptr), kImageLoadSuccess);
    EXPECT_EQ(caller.allocations, after);
}

// Every cut of a file fails, whichever stb_image version decodes it: a JPEG
// (baseline or progressive) without its end-of-image marker too, which newer
// versions would decode with the missing scans as zeros. Flipped bits never
// crash nor leave a block behind.
TEST_F(ImageLoaderTest, TruncatedFilesFailAndCorruptedFilesNeverCrash) {
    u8 big[32 * 16 * 4];
    for (u32 i = 0; i < sizeof(big); ++i) big[i] = u8(i * 13 + i / 64);
    const f32 hdr[4 * 3] = {1, 2, 3, 0.5f, 0.25f, 0.125f, 8, 8, 8, 0, 0, 1};
    struct Case {
        const char* name;
        EFileFormat format;
        Bytes file;
    };
    const Case cases[] = {
        {"png", EFileFormat::PNG, write_png(32, 16, 4, big)},
        {"jpg", EFileFormat::JPG, write_jpg(32, 16, 4, big, 90)},
        {"progressive jpg", EFileFormat::JPG, progressive_jpeg()},
        {"bmp", EFileFormat::BMP, write_bmp(32, 16, 4, big)},
        {"tga", EFileFormat::TGA, write_tga(32, 16, 4, big, true)},
        {"hdr", EFileFormat::HDR, write_hdr(2, 2, 3, hdr)},
        {"png16 as hdr", EFileFormat::HDR, write_png16(8, 4, reinterpret_cast<const u16*>(big))},
    };
    CountingAllocator caller;
    u32 seed = 12345;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto check = [&](const Bytes& file) {
            reset_texture();
            const int result = load(*this, c.format, file, false, &caller);
            // 3: stb took it but the image is empty (a header of 0 texels).
            ASSERT_TRUE(result == kImageLoadSuccess || result == kImageLoadDecodeFailed ||
                        result == kImageLoadInvalidData)
                << result;
            if (result == kImageLoadInvalidData) {
                ASSERT_EQ(texture().pixels.size(), 0u);
            }
            if (result == kImageLoadSuccess) {
                const u32 texel = texture().format == ETextureFormat::RGBA32_Float   ? 16
                                  : texture().format == ETextureFormat::RGBA16_Float ? 8
                                                                                     : 4;
                ASSERT_EQ(texture().pixels.size(), texture().width * texture().height * texel);
            }
            ASSERT_EQ(caller.live_blocks(), 0);
        };
        reset_texture();
        ASSERT_EQ(load(*this, c.format, c.file, false, &caller), kImageLoadSuccess);
        // Every cut fails (a PNG decodes without the checksum of its end chunk).
        const size_t keep = c.file[0] == 0x89 ? c.file.size() - 4 : c.file.size();
        for (size_t n = 1; n < keep; ++n) {
            reset_texture();
            const int result = load(*this, c.format, Bytes(c.file.begin(), c.file.begin() + long(n)), false, &caller);
            // 3: a header cut inside its size line reads as an image of 0 texels.
            ASSERT_TRUE(result == kImageLoadDecodeFailed || result == kImageLoadInvalidData)
                << result << ": cut at " << n << " of " << c.file.size();
            ASSERT_EQ(texture().pixels.size(), 0u);
            ASSERT_EQ(caller.live_blocks(), 0);
        }
        // A JPEG whose scans are whole but for the end-of-image marker says so.
        if (c.format == EFileFormat::JPG) {
            EXPECT_EQ(load(*this, c.format, Bytes(c.file.begin(), c.file.end() - 2), false, &caller),
                      kImageLoadDecodeFailed);
            EXPECT_STREQ(image_failure_reason(), "truncated JPEG data");
        }
        for (int round = 0; round < 300; ++round) {
            Bytes bad = c.file;
            for (int k = 0; k < 4; ++k) {
                seed = seed * 1664525u + 1013904223u;
                bad[(seed >> 8) % bad.size()] ^= u8(1u << (seed % 8));
            }
            check(bad);
        }
    }
}

// Files that declare more than they hold (images of huge sizes without their
// texels, a data chunk longer than the file, a header cut short) are refused
// before anything is sized by what they declare, under any name.
TEST_F(ImageLoaderTest, ImagesThatClaimHugeSizesAreRefusedWithoutTheirMemory) {
    CountingAllocator caller;
    // PNG: an IHDR of w x h (RGBA, 8 bits or, when given, 16), with the 1 x 1
    // image's data.
    auto png_with_size = [](u32 w, u32 h, bool sixteen = false) {
        const u8 one[4] = {1, 2, 3, 4};
        const u16 wide[4] = {1, 2, 3, 4};
        Bytes png = sixteen ? write_png16(1, 1, wide) : write_png(1, 1, 4, one);
        // IHDR's width and height sit at bytes 16 and 20; its CRC follows at 29.
        for (int i = 0; i < 4; ++i) {
            png[size_t(16 + i)] = u8(w >> (24 - 8 * i));
            png[size_t(20 + i)] = u8(h >> (24 - 8 * i));
        }
        const u32 crc = u32(crc32(0, png.data() + 12, 17));
        for (int i = 0; i < 4; ++i) png[size_t(29 + i)] = u8(crc >> (24 - 8 * i));
        return png;
    };
    // PNG: a valid 1 x 1 header, then a data chunk whose length says
    // 0x7FFFFFFF, the file ending two bytes into it (43 bytes).
    Bytes longChunk = png_with_size(1, 1);
    longChunk.resize(33);
    longChunk.insert(longChunk.end(), {0x7F, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T', 0x78, 0x9C});
    // A 16-bit PNG of 5000 x 5000 in 4 kB (a text chunk fills it out): deflate
    // could code 1-bit texels that densely, never 64-bit ones.
    Bytes dense = png_with_size(5000, 5000, true);
    const Bytes text = {0x00, 0x00, 0x0F, 0x70, 't', 'E', 'X', 't'};
    dense.insert(dense.begin() + 33, text.begin(), text.end());
    dense.insert(dense.begin() + 41, 0x0F70 + 4, u8('a'));
    ASSERT_LE(dense.size(), 4096u);
    // TGA: 65535 x 65535 true colour, no pixels.
    Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 32, 8};
    // Radiance: a header of 100000 x 100000 and no scanlines.
    const std::string hdrText = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 100000 +X 100000\n";
    const Bytes hdr(hdrText.begin(), hdrText.end());
    // BMP: 100000 x 100000, 32 bits, no pixels.
    Bytes bmp = write_bmp(1, 1, 4, tga.data());
    for (int i = 0; i < 4; ++i) {
        bmp[size_t(18 + i)] = u8(100000u >> (8 * i));
        bmp[size_t(22 + i)] = u8(100000u >> (8 * i));
    }
    // BMP with the 12-byte header of 11520 x 8281 at 8 bits (a palette of one
    // entry before the pixels), the file ending before the depth's high byte
    // (25 bytes).
    const Bytes shortBmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 41, 0, 0, 0, 12, 0, 0, 0,
                            0x00, 0x2D, 0x59, 0x20, 1, 0, 8};
    struct Case {
        const char* name;
        EFileFormat format;
        Bytes file;
        const char* reason;
    };
    const Case cases[] = {
        {"png 2^24+1", EFileFormat::PNG, png_with_size((1u << 24) + 1, 1), "too large"},
        {"png 30000^2", EFileFormat::PNG, png_with_size(30000, 30000), "too large"},
        {"png 30000^2 as hdr", EFileFormat::HDR, png_with_size(30000, 30000), "unknown image type"},
        {"png 16384^2", EFileFormat::PNG, png_with_size(16384, 16384), "image data too short"},
        {"png 16-bit 5000^2 in 4 kB", EFileFormat::PNG, dense, "image data too short"},
        {"png data chunk of 2 GiB", EFileFormat::PNG, longChunk, "outofdata"},
        {"png data chunk of 2 GiB as jpg", EFileFormat::JPG, longChunk, "outofdata"},
        {"png data chunk of 2 GiB as hdr", EFileFormat::HDR, longChunk, "outofdata"},
        {"tga", EFileFormat::TGA, tga, "truncated TGA data"},
        {"hdr", EFileFormat::HDR, hdr, "truncated HDR data"},
        {"bmp", EFileFormat::BMP, bmp, "truncated BMP data"},
        {"bmp of 25 bytes", EFileFormat::BMP, shortBmp, "truncated BMP data"},
        {"bmp of 25 bytes as hdr", EFileFormat::HDR, shortBmp, "truncated BMP data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_texture();
        caller.peakBytes = 0;
        EXPECT_EQ(load(*this, c.format, c.file, false, &caller), kImageLoadDecodeFailed);
        ASSERT_NE(image_failure_reason(), nullptr);
        EXPECT_STREQ(image_failure_reason(), c.reason);
        EXPECT_EQ(texture().pixels.size(), 0u);
        EXPECT_EQ(caller.live_blocks(), 0);
        EXPECT_LT(caller.peakBytes, 1 << 16) << "bytes held at once";
    }
}

TEST_F(ImageLoaderTest, SidesUpTo16384TexelsDecode) {
    std::vector<u8> row(16385 * 4, 7);
    ASSERT_EQ(load(*this, EFileFormat::PNG, write_png(16384, 1, 4, row.data())), kImageLoadSuccess);
    EXPECT_EQ(texture().width, 16384u);
    reset_texture();
    ASSERT_EQ(load(*this, EFileFormat::TGA, write_tga(1, 16384, 4, row.data())), kImageLoadSuccess);
    EXPECT_EQ(texture().height, 16384u);
    for (auto [w, h] : {std::pair<int, int>{16385, 1}, {1, 16385}}) {
        reset_texture();
        EXPECT_EQ(load(*this, EFileFormat::PNG, write_png(w, h, 4, row.data())), kImageLoadDecodeFailed);
        EXPECT_STREQ(image_failure_reason(), "too large");
    }
}

TEST_F(ImageLoaderTest, FilesThatWouldMisleadStbImageAreRefusedBeforeItDecodes) {
    CountingAllocator caller;
    u8 rgb[8 * 8 * 3];
    for (u32 i = 0; i < sizeof(rgb); ++i) rgb[i] = u8(i * 5);
    const Bytes jpg = write_jpg(8, 8, 3, rgb, 90);
    // A JPEG Huffman table whose code counts add up to more than 256 symbols
    // (stb_image would write past its table arrays): the first DHT segment
    // gets counts of 200 + 100.
    Bytes badTable = jpg;
    size_t dht = 2;
    while (dht + 1 < badTable.size() && !(badTable[dht] == 0xFF && badTable[dht + 1] == 0xC4)) ++dht;
    ASSERT_LT(dht + 21, badTable.size());
    badTable[dht + 5] = 200;
    badTable[dht + 6] = 100;
    // A run-length encoded Radiance scanline that the data ends inside (stb_image
    // would read zero-length runs at the end for ever).
    std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n";
    text += std::string("\x02\x02\x00\x08\x03\x01\x01\x01", 8);
    const Bytes endless(text.begin(), text.end());
    // A 16-bit PNG whose widening to four channels wraps stb_image's 32-bit size.
    const u16 one[4] = {1, 2, 3, 4};
    Bytes wide = write_png16(1, 1, one);
    for (int i = 0; i < 4; ++i) {
        wide[size_t(16 + i)] = u8(23171u >> (24 - 8 * i));
        wide[size_t(20 + i)] = u8(23171u >> (24 - 8 * i));
    }
    const u32 crc = u32(crc32(0, wide.data() + 12, 17));
    for (int i = 0; i < 4; ++i) wide[size_t(29 + i)] = u8(crc >> (24 - 8 * i));

    // A JPEG frame of 16000 x 16000 texels in a file of a few hundred bytes:
    // nothing could code that many blocks in so few bits.
    Bytes huge = jpg;
    size_t sof = 2;
    while (sof + 1 < huge.size() && !(huge[sof] == 0xFF && huge[sof + 1] == 0xC0)) ++sof;
    ASSERT_LT(sof + 9, huge.size());
    huge[sof + 5] = huge[sof + 7] = u8(16000 >> 8);
    huge[sof + 6] = huge[sof + 8] = u8(16000 & 0xFF);

    // A BMP of palette indices (2 x 2, 8 bits, the 12-byte header) whose
    // pixels start before any palette entry: stb_image would look its
    // texels up in a palette it never fills.
    Bytes noPalette = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 12, 0, 0, 0, 2, 0, 2, 0, 1, 0, 8, 0};
    noPalette.resize(noPalette.size() + 20, 1);

    struct Case {
        const char* name;
        Bytes file;
        const char* reason;
    };
    const Case cases[] = {
        {"huffman table", badTable, "bad DHT header"},
        {"palette indices without a palette", noPalette, "invalid"},
        {"frame larger than its data", huge, "image data too short"},
        {"endless scanline", endless, "bad RLE data in HDR"},
        {"wrapping 16-bit size", wide, "too large"},
    };
    for (const Case& c : cases) {
        for (EFileFormat format : {EFileFormat::PNG, EFileFormat::HDR}) {
            SCOPED_TRACE(std::string(c.name) + (format == EFileFormat::HDR ? " as hdr" : ""));
            reset_texture();
            EXPECT_EQ(load(*this, format, c.file, false, &caller), kImageLoadDecodeFailed);
            ASSERT_NE(image_failure_reason(), nullptr);
            EXPECT_STREQ(image_failure_reason(), c.reason);
            EXPECT_EQ(caller.live_blocks(), 0);
        }
    }
    // The untouched JPEG still decodes.
    reset_texture();
    EXPECT_EQ(load(*this, EFileFormat::JPG, jpg), kImageLoadSuccess);
}

TEST_F(ImageLoaderTest, JpegScanNamingAnUndefinedHuffmanTableStaysInsideStbImagesState) {
    u8 rgb[16 * 16 * 3];
    for (u32 i = 0; i < sizeof(rgb); ++i) rgb[i] = u8(i * 7);
    Bytes jpg = write_jpg(16, 16, 3, rgb, 90);
    // The scan header: 0xFF 0xDA, length, component count, then per component
    // its id and DC/AC table slots. Slot 3 is never defined in the file.
    size_t sos = 2;
    while (sos + 1 < jpg.size() && !(jpg[sos] == 0xFF && jpg[sos + 1] == 0xDA)) ++sos;
    ASSERT_LT(sos + 6, jpg.size());
    jpg[sos + 6] = 0x33;
    CountingAllocator caller;
    const int result = load(*this, EFileFormat::JPG, jpg, false, &caller);
    EXPECT_TRUE(result == kImageLoadSuccess || result == kImageLoadDecodeFailed) << result;
    EXPECT_EQ(caller.live_blocks(), 0);
}

TEST_F(ImageLoaderTest, ContainersOutsideTheEnginesFormatsAreNotDecoded) {
    // GIF, PSD and PNM content under an image extension.
    const char gifBytes[] = "GIF89a\x01\x00\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;";
    const std::string gif(gifBytes, sizeof(gifBytes) - 1);
    const std::string ppm = std::string("P6\n1 1\n255\n") + "abc";
    for (const std::string& text : {gif, ppm}) {
        reset_texture();
        EXPECT_EQ(load(*this, EFileFormat::PNG, Bytes(text.begin(), text.end())), kImageLoadDecodeFailed);
        EXPECT_STREQ(image_failure_reason(), "unknown image type");
    }
}

TEST(ImageHalfConversion, ParallelConversionMatchesTheCoreConversion) {
    std::vector<f32> values(100003);
    for (size_t i = 0; i < values.size(); ++i) values[i] = std::ldexp(float(i % 2001) - 1000.0f, int(i % 40) - 20);
    values[7] = INFINITY;
    values[8] = -0.0f;
    values[9] = NAN;
    std::vector<u16> halves(values.size(), 0xDEAD);
    convert_floats_to_half(values.data(), halves.data(), values.size());
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(halves[i], float_to_half(values[i])) << i;
}
