// BMP files of palette indices and OS/2 BMPs (the 12-byte header) through the
// image loader: every palette entry a file holds, black past them, whatever
// stb_image's own palette array held before, and the same verdicts under
// every stb_image version.
#include <algorithm>
#include <string>

#include "importers/image_loader.h"
#include "test_image_support.h"

namespace {

struct Rgb {
    u8 r, g, b;
};

// A BMP of palette indices (1, 4 or 8 bits) or of 24-bit texels, rows bottom
// first, each padded to 4 bytes. OS/2 files have the 12-byte header and
// 3-byte palette entries; the others the 40-byte header (or `headerSize`)
// and 4-byte entries. `gap` bytes lie between the palette and the pixels. A
// file without texels ends there.
struct BmpFile {
    bool os2 = true;
    u32 headerSize = 40;  // when not OS/2
    bool topDown = false; // when not OS/2
    u32 width = 1;
    u32 height = 1;
    u32 bits = 8;
    std::vector<Rgb> palette = {};
    std::vector<u32> texels = {};  // indices, or 0xRRGGBB at 24 bits; rows top first
    u32 gap = 0;
    u32 compression = 0;  // when not OS/2
    u32 masks[4] = {};    // red, green, blue, alpha: in a 108- or 124-byte header
};

Bytes build_bmp(const BmpFile& f) {
    const u32 header = f.os2 ? 12 : f.headerSize;
    const u32 entryBytes = f.os2 ? 3 : 4;
    const u32 offset = 14 + header + u32(f.palette.size()) * entryBytes + f.gap;
    Bytes out;
    auto put = [&](u32 value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(u8(value >> (8 * i)));
    };
    out = {'B', 'M'};
    put(0, 4);  // file size: not read
    put(0, 4);
    put(offset, 4);
    put(header, 4);
    if (f.os2) {
        put(f.width, 2);
        put(f.height, 2);
        put(1, 2);
        put(f.bits, 2);
    } else {
        put(f.width, 4);
        put(f.topDown ? u32(-i32(f.height)) : f.height, 4);
        put(1, 2);
        put(f.bits, 2);
        put(f.compression, 4);
        out.resize(14 + header, 0);
        if (header >= 108)
            for (int i = 0; i < 4; ++i)
                for (int b = 0; b < 4; ++b) out[size_t(54 + 4 * i + b)] = u8(f.masks[i] >> (8 * b));
    }
    for (const Rgb& c : f.palette) {
        out.insert(out.end(), {c.b, c.g, c.r});
        if (!f.os2) out.push_back(0);
    }
    out.resize(offset, 0x5A);
    if (f.texels.empty()) return out;
    const u32 stride = ((f.width * f.bits + 7) / 8 + 3) & ~3u;
    for (u32 row = 0; row < f.height; ++row) {
        const u32 y = f.topDown && !f.os2 ? row : f.height - 1 - row;
        Bytes bytes(stride, 0);
        for (u32 x = 0; x < f.width; ++x) {
            const u32 v = f.texels[y * f.width + x];
            if (f.bits == 24) {
                bytes[3 * x] = u8(v);
                bytes[3 * x + 1] = u8(v >> 8);
                bytes[3 * x + 2] = u8(v >> 16);
            } else {
                const u32 bit = x * f.bits;
                bytes[bit / 8] |= u8(v << (8 - f.bits - bit % 8));
            }
        }
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// The texels a reader of the format gives: the palette's colours, black for
// indices past it, all opaque.
Bytes expected_rgba(const BmpFile& f) {
    Bytes rgba;
    for (u32 v : f.texels) {
        Rgb c{u8(v >> 16), u8(v >> 8), u8(v)};
        if (f.bits != 24) c = v < f.palette.size() ? f.palette[v] : Rgb{0, 0, 0};
        rgba.insert(rgba.end(), {c.r, c.g, c.b, 255});
    }
    return rgba;
}

// Distinct colours, none of them black.
std::vector<Rgb> colours(u32 n) {
    std::vector<Rgb> palette;
    for (u32 i = 0; i < n; ++i) palette.push_back({u8(40 + i * 7), u8(255 - i), u8(1 + i * 13)});
    return palette;
}

// Indices counting down from `top`, then up from 0 to below `end`, and again.
std::vector<u32> indices(u32 count, u32 top, u32 end) {
    std::vector<u32> out;
    for (u32 i = 0; i < count; ++i) out.push_back(i <= top ? top - i : (i - top) % end);
    return out;
}

// The file of `shape` with a palette of `entries` colours and texels whose
// indices count down from `top`; at 24 bits, texels of distinct colours.
BmpFile with_texels(BmpFile shape, u32 entries, u32 top) {
    const u32 count = shape.width * shape.height;
    shape.palette = colours(entries);
    if (shape.bits == 24) {
        for (u32 i = 0; i < count; ++i) shape.texels.push_back(0x102030u * (i + 1) + 0x050403u);
    } else {
        shape.texels = indices(count, top, std::max(entries, top + 1));
    }
    return shape;
}

// A 124-byte header of 64 bits whose compression field is negative: stb_image
// reads its texels as 32 bits (4 bytes each) through the header's masks.
BmpFile read_as_32_bits(u32 width, u32 height, u32 gap = 0) {
    return {.os2 = false, .headerSize = 124, .width = width, .height = height, .bits = 64, .gap = gap,
            .compression = 0xFFFFFFFFu, .masks = {0xFF0000, 0xFF00, 0xFF, 0}};
}

// A row of the tables below: a file's shape and the entries of its palette.
struct ShapeCase {
    const char* name;
    u32 entries;
    BmpFile shape;
};

// Fills the stack below the caller with a pattern, so that memory a decoder
// reads before writing it shows in its texels.
[[gnu::noinline]] void dirty_stack() {
    volatile u8 junk[64 * 1024];
    for (u32 i = 0; i < sizeof(junk); ++i) junk[i] = 0xA5;
}

class ImageBmpTest : public ImageTest {
protected:
    // Loads the file as ".bmp" and as ".hdr" (widened to float) and checks
    // both against the expected texels.
    void expect_texels(const BmpFile& f) {
        const Bytes file = build_bmp(f);
        const Bytes rgba = expected_rgba(f);
        CountingAllocator caller;
        reset_texture();
        dirty_stack();
        ASSERT_EQ(load_image_from_memory(EFileFormat::BMP, file.data(), file.size(), false, &texture(), &caller),
                  kImageLoadSuccess)
            << image_failure_reason();
        EXPECT_EQ(texture().width, f.width);
        EXPECT_EQ(texture().height, f.height);
        ASSERT_EQ(texture().pixels.size(), rgba.size());
        for (u32 i = 0; i < rgba.size(); ++i)
            ASSERT_EQ(texture().pixels[i], rgba[i]) << "texel " << i / 4 << " channel " << i % 4;
        reset_texture();
        dirty_stack();
        ASSERT_EQ(load_image_from_memory(EFileFormat::HDR, file.data(), file.size(), false, &texture(), &caller),
                  kImageLoadSuccess);
        ASSERT_EQ(texture().pixels.size(), rgba.size() * 4);
        const f32* texels = reinterpret_cast<const f32*>(texture().pixels.data());
        for (u32 i = 0; i < rgba.size(); ++i) ASSERT_NEAR(texels[i], widen(rgba[i], i % 4 == 3), 1e-6f) << i;
        EXPECT_EQ(caller.live_blocks(), 0);
    }
};

}  // namespace

// OS/2 files of every depth with short and full palettes: ImageMagick writes
// 1-bit ones with 2 entries and others with as many as the image uses.
// Rows of odd widths end in padding; the widths here make every depth pad.
TEST_F(ImageBmpTest, Os2FilesDecodeWithEveryPaletteEntryTheyHold) {
    const ShapeCase cases[] = {
        {"1 bit, 2 entries", 2, {.width = 9, .height = 2, .bits = 1}},
        {"1 bit, 1 entry", 1, {.width = 3, .height = 1, .bits = 1}},
        {"4 bits, 3 entries", 3, {.width = 5, .height = 3, .bits = 4}},
        {"4 bits, 16 entries", 16, {.width = 7, .height = 3, .bits = 4}},
        {"8 bits, 2 entries", 2, {.width = 3, .height = 2, .bits = 8}},
        {"8 bits, 256 entries", 256, {.width = 5, .height = 2, .bits = 8}},
        {"8 bits, 5 entries, 2 bytes before the pixels", 5, {.width = 6, .height = 2, .bits = 8, .gap = 2}},
        {"4 bits, 16 entries, 7 bytes before the pixels", 16, {.width = 9, .height = 2, .bits = 4, .gap = 7}},
        {"24 bits", 0, {.width = 3, .height = 2, .bits = 24}},
        {"24 bits, 5 bytes before the pixels", 0, {.width = 3, .height = 2, .bits = 24, .gap = 5}},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The last entries first.
        expect_texels(with_texels(c.shape, c.entries, c.entries > 0 ? c.entries - 1 : 0));
    }
}

// Indices past the palette a file holds are black, in OS/2 and in Windows
// files, rows bottom first or top first.
TEST_F(ImageBmpTest, IndicesPastThePaletteAreBlack) {
    const ShapeCase cases[] = {
        {"os/2, 4 bits, 3 entries", 3, {.width = 5, .height = 4, .bits = 4}},
        {"os/2, 8 bits, 250 entries", 250, {.width = 9, .height = 2, .bits = 8}},
        {"windows, 1 bit, 1 entry", 1, {.os2 = false, .width = 11, .height = 2, .bits = 1}},
        {"windows, 4 bits, 5 entries, 124-byte header", 5,
         {.os2 = false, .headerSize = 124, .width = 7, .height = 3, .bits = 4}},
        {"windows, 8 bits, 2 entries", 2, {.os2 = false, .width = 5, .height = 2, .bits = 8}},
        {"windows, 8 bits, 2 entries, top first", 2,
         {.os2 = false, .topDown = true, .width = 5, .height = 3, .bits = 8}},
        // A compression field negative as an int: stb_image reads no compression.
        {"windows, 4 bits, 3 entries, compression 0x8A000000", 3,
         {.os2 = false, .width = 7, .height = 3, .bits = 4, .compression = 0x8A000000u}},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every index the depth holds, from the largest down.
        expect_texels(with_texels(c.shape, c.entries, (1u << c.shape.bits) - 1));
    }
}

// OS/2 files cut short or whose pixels start inside the header are refused;
// so are Windows files of 24 bits whose pixels do not follow the header
// (newer stb_image versions would skip the gap where this one refuses it).
TEST_F(ImageBmpTest, MalformedFilesAreRefusedUnderEveryStbImageVersion) {
    BmpFile os2;
    os2.width = os2.height = 2;
    os2.palette = colours(4);
    os2.texels = {1, 2, 3, 0};
    Bytes cut = build_bmp(os2);
    cut.resize(cut.size() - 3);
    BmpFile rgb = os2;
    rgb.bits = 24;
    rgb.palette.clear();
    Bytes insideHeader = build_bmp(rgb);
    insideHeader[10] = 20;
    rgb.os2 = false;
    rgb.gap = 2;
    // Newer stb_image versions would skip the gap (twice).
    Bytes wideGap = build_bmp(read_as_32_bits(2, 2, 4));
    wideGap.resize(wideGap.size() + 4 * 2 * 2, 7);
    struct Case {
        const char* name;
        Bytes file;
        const char* reason;
    };
    const Case cases[] = {
        {"os/2 rows cut short", cut, "truncated BMP data"},
        {"os/2 pixels inside the header", insideHeader, "bad offset"},
        {"windows 24 bits, 2 bytes before the pixels", build_bmp(rgb), "bad offset"},
        {"v5 64 bits read as 32, 4 bytes before the pixels", wideGap, "bad offset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_texture();
        EXPECT_EQ(load_image_from_memory(EFileFormat::BMP, c.file.data(), c.file.size(), false, &texture(), nullptr),
                  kImageLoadDecodeFailed);
        EXPECT_STREQ(image_failure_reason(), c.reason);
        EXPECT_EQ(texture().pixels.size(), 0u);
    }
}

// Texels of a depth that stb_image reads as 32 bits through the masks, the
// alpha mask empty: opaque.
TEST_F(ImageBmpTest, DepthsReadThroughTheMasksAs32BitsDecode) {
    Bytes file = build_bmp(read_as_32_bits(3, 2));
    for (u32 i = 0; i < 6; ++i) file.insert(file.end(), {u8(10 * i), u8(10 * i + 1), u8(10 * i + 2), 0x77});
    CountingAllocator caller;
    ASSERT_EQ(load_image_from_memory(EFileFormat::BMP, file.data(), file.size(), false, &texture(), &caller),
              kImageLoadSuccess)
        << image_failure_reason();
    ASSERT_EQ(texture().pixels.size(), 6u * 4);
    for (u32 i = 0; i < 6; ++i) {
        const u32 stored = (1 - i / 3) * 3 + i % 3;  // rows bottom first
        const u8 expected[4] = {u8(10 * stored + 2), u8(10 * stored + 1), u8(10 * stored), 255};
        for (u32 c = 0; c < 4; ++c) EXPECT_EQ(texture().pixels[4 * i + c], expected[c]) << "texel " << i;
    }
    EXPECT_EQ(caller.live_blocks(), 0);
}

// Files of a few dozen bytes that declare 16384 x 16384 texels at a depth or
// in a layout that stb_image refuses only once it has allocated their 1 GiB,
// or that it would decode from zeros past their end: each is refused before
// anything of that size is asked of the caller's allocator, in stb_image's
// words (for a gap before the pixels, those of the versions that refuse it
// before allocating), as .bmp and as .hdr.
TEST_F(ImageBmpTest, LayoutsStbImageRefusesAfterAllocatingAreRefusedFirst) {
    const u32 side = 16384;
    const BmpFile os2{.width = side, .height = side};
    const BmpFile windows{.os2 = false, .width = side, .height = side};
    const BmpFile v5{.os2 = false, .headerSize = 124, .width = side, .height = side};
    auto with = [](BmpFile f, u32 bits, u32 entries = 0, u32 gap = 0) {
        f.bits = bits;
        f.palette = colours(entries);
        f.gap = gap;
        return f;
    };
    // Palette indices of 1 bit, every row in the file, behind 257 entries.
    BmpFile manyEntries = with(windows, 1, 257);
    manyEntries.width = manyEntries.height = 4096;
    Bytes manyEntriesFile = build_bmp(manyEntries);
    manyEntriesFile.resize(manyEntriesFile.size() + 4096 * 512, 0xA5);
    struct Case {
        const char* name;
        Bytes file;
        const char* reason;
    };
    const Case cases[] = {
        {"os/2, 0 bits", build_bmp(with(os2, 0)), "bad bpp"},
        {"os/2, 2 bits", build_bmp(with(os2, 2)), "bad bpp"},
        {"os/2, 64 bits", build_bmp(with(os2, 64)), "bad masks"},
        {"os/2, 260 bits", build_bmp(with(os2, 260)), "bad masks"},
        {"os/2, 260 bits at offset 74", build_bmp(with(os2, 260, 0, 48)), "bad offset"},
        {"windows, 0 bits", build_bmp(with(windows, 0)), "invalid"},
        {"windows, 2 bits", build_bmp(with(windows, 2)), "invalid"},
        {"windows, 2 bits, 2 entries", build_bmp(with(windows, 2, 2)), "bad bpp"},
        {"windows, 64 bits", build_bmp(with(windows, 64)), "bad masks"},
        {"windows, 64 bits, 6 bytes before the pixels", build_bmp(with(windows, 64, 0, 6)), "bad offset"},
        {"windows, 260 bits", build_bmp(with(windows, 260)), "bad masks"},
        {"v5, 0 bits", build_bmp(with(v5, 0)), "invalid"},
        {"v5, 2 bits, 2 entries", build_bmp(with(v5, 2, 2)), "bad bpp"},
        {"v5, 64 bits", build_bmp(with(v5, 64)), "bad masks"},
        {"v5, 260 bits", build_bmp(with(v5, 260)), "bad masks"},
        {"v5, 64 bits read as 32, no texels", build_bmp(read_as_32_bits(side, side)), "truncated BMP data"},
        {"windows, 1 bit, 257 entries, 4096 x 4096", manyEntriesFile, "invalid"},
    };
    for (const Case& c : cases) {
        for (EFileFormat format : {EFileFormat::BMP, EFileFormat::HDR}) {
            SCOPED_TRACE(std::string(c.name) + (format == EFileFormat::HDR ? " as hdr" : ""));
            CountingAllocator caller;
            caller.limit = 1 << 20;  // a request past it fails at once instead of taking it
            reset_texture();
            EXPECT_EQ(load_image_from_memory(format, c.file.data(), c.file.size(), false, &texture(), &caller),
                      kImageLoadDecodeFailed);
            EXPECT_STREQ(image_failure_reason(), c.reason);
            EXPECT_LT(caller.largestRequest, 1u << 16);
            EXPECT_EQ(texture().pixels.size(), 0u);
            EXPECT_EQ(caller.live_blocks(), 0);
        }
    }
}
