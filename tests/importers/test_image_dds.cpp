// The DDS reader: format tables, surface sizes, the legacy and DX10 headers,
// mip chains, arrays, cube maps, volumes, and files that are cut short, lie
// about their sizes or carry formats the engine does not take.
#include "importers/image_bc6h.h"
#include "importers/image_dds.h"
#include "importers/image_loader.h"
#include "test_image_support.h"

namespace {

// The exact log line written for a format that has a DXGI number but no texture format. count()
// compares whole lines against it, so its wording must match character for character.
constexpr const char* kUnsupported = "[ERROR][KIV][ASSERT_FAILURE] DDS Loader: Unsupported format encountered, support me.";
// Expected once when a DX10 header sets both arraySize and depth above 1; the load still succeeds,
// as ArraySizeWithDepthIsReportedAndLoadingGoesOn shows.
constexpr const char* kArrayAndDepth =
    "[ERROR][KIV][ASSERT_FAILURE] DDS Loader: arraySize and depth cannot be superior to 1 at the same time.";

// Only the red and alpha masks are set; green and blue keep the struct's defaults. Bit count and
// masks together pick the mapping, e.g. 16 bits with masks 0xFF and 0xFF00 gives 49, while 16 bits
// with 0xFFFF and no alpha gives 56.
DdsPixelFormat luminance(u32 bits, u32 r, u32 a) {
    DdsPixelFormat pf;
    // 32 is the size a valid pixel-format header must state; BrokenHeadersAreRefused shows 31 is
    // refused.
    pf.size = 32;
    pf.flags = kDdsPixelLuminance;
    pf.rgbBitCount = bits;
    pf.rBitMask = r;
    pf.aBitMask = a;
    return pf;
}

// Sets only the pixel format, the sides and the mip count; everything else keeps DdsFile's
// defaults. mips defaults to 0, which SizeLimits shows is read as a single level.
DdsFile legacy(DdsPixelFormat pf, u32 w, u32 h, u32 mips = 0) {
    DdsFile f;
    f.pixelFormat = pf;
    f.width = w;
    f.height = h;
    f.mipCount = mips;
    return f;
}

// The plain legacy RGBA8 format used throughout; it maps to DXGI 28, which in turn maps to
// RGBA8_UNorm.
const DdsPixelFormat kRgba8 = dds_rgb_format(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);

// A BC6H block in mode 3 whose six 10-bit endpoints are all v: every texel
// decodes alike.
std::array<u8, 16> constant_bc6h_block(u32 v) {
    // Bits are ORed into a zeroed block, so every bit not written stays 0.
    std::array<u8, 16> b{};
    // Bit positions count from the least significant bit of byte 0, e.g. pos 13 lands in bit 5 of
    // byte 1.
    auto put = [&](u32 pos, u32 bit) { b[pos / 8] |= u8(bit << (pos % 8)); };
    // The first five bits hold 3, least significant first: 1, 1, 0, 0, 0.
    for (u32 i = 0; i < 5; ++i) put(i, (3u >> i) & 1);
    // Bits 5 to 64 repeat the low ten bits of v six times, least significant first; bits 65 to 127
    // stay zero. A v with 0x200 set therefore has the top of each ten-bit endpoint set.
    for (u32 i = 0; i < 60; ++i) put(5 + i, (v >> (i % 10)) & 1);
    return b;
}

// Fixture on top of ImageTest, whose texture(), lines(), heap() and reset and clear helpers every
// test here uses. reset_texture() is called before each further load so one load's result cannot
// carry into the next check.
class DdsTest : public ImageTest {
protected:
    // The buffer's size is the only bound the loader gets, so shortening the Bytes shortens the
    // file.
    bool load(const Bytes& file) { return load_dds_from_memory(file.data(), file.size(), &texture()); }
    // The pixel bytes are the file's surface bytes, in file order.
    void expect_payload(u64 bytes) {
        // The length is checked first so the byte loop never reads past the pixels.
        ASSERT_EQ(texture().pixels.size(), bytes);
        // Each byte is compared with dds_payload_byte at its own index, and a failure names that
        // index.
        for (u32 i = 0; i < bytes; ++i) ASSERT_EQ(texture().pixels[i], dds_payload_byte(i)) << "byte " << i;
    }
    // For arrays and cubes, depth holds the layer or face count, e.g. 24 for four cubes.
    void expect_shape(ETextureFormat format, ETextureDimension dimension, u32 w, u32 h, u32 depth, u32 mips) {
        EXPECT_EQ(texture().format, format);
        EXPECT_EQ(texture().dimension, dimension);
        EXPECT_EQ(texture().width, w);
        EXPECT_EQ(texture().height, h);
        EXPECT_EQ(texture().depth, depth);
        EXPECT_EQ(texture().mipCount, mips);
    }
    // Only lines equal to the given text count; a line with extra text around it does not.
    size_t count(const char* line) {
        size_t n = 0;
        for (const std::string& l : lines()) n += l == line;
        return n;
    }
};

}  // namespace

// Each case pairs a legacy pixel format with the DXGI number expected back, where 0 means no
// match.
TEST_F(DdsTest, LegacyPixelFormatsMapToDxgiFormats) {
    struct Case {
        DdsPixelFormat pf;
        u32 dxgi;
    };
    const u32 rgb = kDdsPixelRgb;
    DdsPixelFormat alpha8;
    alpha8.size = 32;
    alpha8.flags = kDdsPixelAlpha;
    alpha8.rgbBitCount = 8;
    DdsPixelFormat rgbWithFourCC = dds_four_cc_format(dds_four_cc('D', 'X', 'T', '1'));
    // With the RGB flag also set, the expected 0 shows the DXT1 fourCC, which alone gives 71, is
    // not used.
    rgbWithFourCC.flags |= rgb;  // RGB is looked at first
    DdsPixelFormat luminanceWithFourCC = dds_four_cc_format(dds_four_cc('D', 'X', 'T', '1'));
    // A luminance flag beside a fourCC likewise gives 0.
    luminanceWithFourCC.flags |= kDdsPixelLuminance;
    // Masks must match exactly: 16-bit 5:6:5 with alpha mask 0x1, 24-bit RGB and 8-bit luminance
    // with mask 0xF all give 0. DXT2 and DXT4 map as DXT3 and DXT5 do. Plain numeric fourCC values
    // 36 and 110 to 116 map to their own DXGI numbers. DXT6 and fourCC 0 give 0.
    const Case cases[] = {
        {dds_rgb_format(16, 0x7C00, 0x03E0, 0x001F, 0x8000), 86},
        {dds_rgb_format(16, 0xF800, 0x07E0, 0x001F, 0), 85},
        {dds_rgb_format(16, 0x0F00, 0x00F0, 0x000F, 0xF000), 115},
        {dds_rgb_format(16, 0xF800, 0x07E0, 0x001F, 0x1), 0},
        {kRgba8, 28},
        {dds_rgb_format(32, 0xFFFF, 0xFFFF0000, 0, 0), 35},
        {dds_rgb_format(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), 87},
        {dds_rgb_format(32, 0xFF0000, 0xFF00, 0xFF, 0), 88},
        {dds_rgb_format(32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000), 24},
        {dds_rgb_format(32, 0xFFFFFFFF, 0, 0, 0), 41},
        {dds_rgb_format(24, 0xFF0000, 0xFF00, 0xFF, 0), 0},
        {rgbWithFourCC, 0},
        {luminance(8, 0xFF, 0), 61},
        {luminance(16, 0xFFFF, 0), 56},
        {luminance(16, 0xFF, 0xFF00), 49},
        {luminance(8, 0xF, 0), 0},
        {luminanceWithFourCC, 0},
        {alpha8, 65},
        {dds_four_cc_format(dds_four_cc('D', 'X', 'T', '1')), 71},
        {dds_four_cc_format(dds_four_cc('D', 'X', 'T', '2')), 74},
        {dds_four_cc_format(dds_four_cc('D', 'X', 'T', '3')), 74},
        {dds_four_cc_format(dds_four_cc('D', 'X', 'T', '4')), 77},
        {dds_four_cc_format(dds_four_cc('D', 'X', 'T', '5')), 77},
        {dds_four_cc_format(dds_four_cc('A', 'T', 'I', '1')), 80},
        {dds_four_cc_format(dds_four_cc('B', 'C', '4', 'U')), 80},
        {dds_four_cc_format(dds_four_cc('B', 'C', '4', 'S')), 81},
        {dds_four_cc_format(dds_four_cc('A', 'T', 'I', '2')), 83},
        {dds_four_cc_format(dds_four_cc('B', 'C', '5', 'U')), 83},
        {dds_four_cc_format(dds_four_cc('B', 'C', '5', 'S')), 84},
        {dds_four_cc_format(dds_four_cc('R', 'G', 'B', 'G')), 68},
        {dds_four_cc_format(dds_four_cc('G', 'R', 'G', 'B')), 69},
        {dds_four_cc_format(36), 11},
        {dds_four_cc_format(110), 13},
        {dds_four_cc_format(111), 54},
        {dds_four_cc_format(112), 34},
        {dds_four_cc_format(113), 10},
        {dds_four_cc_format(114), 41},
        {dds_four_cc_format(115), 16},
        {dds_four_cc_format(116), 2},
        {dds_four_cc_format(dds_four_cc('D', 'X', 'T', '6')), 0},
        {dds_four_cc_format(0), 0},
    };
    // Flags and fourCC print in hex and the bit count in decimal, to name the failing case.
    for (const Case& c : cases) {
        EXPECT_EQ(dds_pixel_format_to_dxgi(c.pf), c.dxgi)
            << std::hex << "flags " << c.pf.flags << " fourCC " << c.pf.fourCC << " bits " << std::dec
            << c.pf.rgbBitCount;
    }
}

TEST_F(DdsTest, BitsPerPixelFollowEachFormatsDefinition) {
    // The cases sit on each side of a point where the result changes, e.g. 4 gives 128 and 5 gives
    // 96. The numbers 0, 100 to 114, 116 and 0xFFFFFFFF give 0, while 115 gives 16.
    const std::pair<u32, u32> cases[] = {
        {0, 0},   {1, 128},  {4, 128}, {5, 96},  {8, 96},  {9, 64},  {22, 64}, {23, 32}, {47, 32}, {48, 16},
        {59, 16}, {60, 8},   {65, 8},  {66, 1},  {67, 32}, {69, 32}, {70, 4},  {72, 4},  {73, 8},  {78, 8},
        {79, 4},  {81, 4},   {82, 8},  {84, 8},  {85, 16}, {86, 16}, {87, 32}, {93, 32}, {94, 8},  {99, 8},
        {100, 0}, {114, 0},  {115, 16}, {116, 0}, {0xFFFFFFFF, 0},
    };
    for (auto [format, bits] : cases) EXPECT_EQ(dxgi_bits_per_pixel(format), bits) << format;
}

TEST_F(DdsTest, DxgiFormatsMapToTextureFormatsAndUnsupportedOnesAreReported) {
    using F = ETextureFormat;
    const std::pair<u32, F> mapped[] = {
        {2, F::RGBA32_Float},  {3, F::RGBA32_UInt},   {4, F::RGBA32_SInt},  {6, F::RGB32_Float},
        {7, F::RGB32_UInt},    {8, F::RGB32_SInt},    {10, F::RGBA16_Float}, {11, F::RGBA16_UNorm},
        {12, F::RGBA16_UInt},  {13, F::RGBA16_SNorm}, {14, F::RGBA16_SInt}, {16, F::RG32_Float},
        {17, F::RG32_UInt},    {18, F::RG32_SInt},    {28, F::RGBA8_UNorm}, {29, F::RGBA8_SRGB},
        {30, F::RGBA8_UInt},   {31, F::RGBA8_SNorm},  {32, F::RGBA8_SInt},  {34, F::RG16_Float},
        {35, F::RG16_UNorm},   {36, F::RG16_UInt},    {37, F::RG16_SNorm},  {38, F::RG16_SInt},
        {41, F::R32_Float},    {42, F::R32_UInt},     {43, F::R32_SInt},    {49, F::RG8_UNorm},
        {50, F::RG8_UInt},     {51, F::RG8_SNorm},    {52, F::RG8_SInt},    {54, F::R16_Float},
        {56, F::R16_UNorm},    {57, F::R16_UInt},     {58, F::R16_SNorm},   {59, F::R16_SInt},
        {61, F::R8_UNorm},     {62, F::R8_UInt},      {63, F::R8_SNorm},    {64, F::R8_SInt},
        {71, F::BC1_RGBA_UNorm}, {72, F::BC1_RGBA_SRGB}, {77, F::BC3_UNorm}, {78, F::BC3_SRGB},
        {83, F::BC5_UNorm},    {84, F::BC5_SNorm},
        // BC6H, unsigned and signed: decoded to halves at load.
        {95, F::RGBA16_Float}, {96, F::RGBA16_Float},
    };
    for (auto [dxgi, format] : mapped) EXPECT_EQ(dxgi_to_texture_format(dxgi), format) << dxgi;
    // None of the supported conversions may write a log line.
    EXPECT_TRUE(lines().empty()) << all_lines();

    // Real DXGI formats without a texture format: None, with the assertion line.
    // BC6H_TYPELESS (94) says nothing of the sign, so it cannot be decoded.
    for (u32 dxgi : {1u, 5u, 9u, 24u, 26u, 65u, 74u, 80u, 85u, 86u, 87u, 88u, 94u, 98u, 115u}) {
        // Lines are cleared for each number so exactly one assertion line is counted per
        // conversion.
        clear_lines();
        EXPECT_EQ(dxgi_to_texture_format(dxgi), F::None) << dxgi;
        EXPECT_EQ(count(kUnsupported), 1u) << dxgi;
    }
    // Unknown, video and palette numbers: None, silently.
    clear_lines();
    // Unknown numbers return None without any log line, unlike the list above, where each call
    // logs once.
    for (u32 dxgi : {0u, 100u, 107u, 114u, 116u, 200u, 0xFFFFFFFFu}) EXPECT_EQ(dxgi_to_texture_format(dxgi), F::None);
    EXPECT_TRUE(lines().empty()) << all_lines();
}

// Block formats round each side up to 4 and count blocks, e.g. 5x5 in 77 is 2x2 blocks of 16 bytes
// = 64, and 7x3 in 80 is 2x1 blocks of 8 = 16. Formats 68 and 69 pack two texels into 4 bytes, so
// 3x2 is 2 pairs, 8 bytes a row, 16 in all. Format 66 packs 8 texels per byte, so a 9-wide row
// takes 2 bytes. A zero side gives 0.
TEST_F(DdsTest, SurfaceSizesCountBlocksPackedPairsAndRows) {
    struct Case {
        u32 w, h, dxgi;
        u64 bytes;
    };
    const Case cases[] = {
        {256, 256, 71, 32768}, {1, 1, 71, 8},     {5, 5, 77, 64},   {0, 4, 71, 0},   {4, 0, 83, 0},
        {4, 4, 98, 16},        {7, 3, 80, 16},    {3, 2, 68, 16},   {4, 1, 69, 8},   {3, 3, 28, 36},
        {9, 2, 66, 4},         {3, 1, 6, 36},     {5, 2, 61, 10},   {0, 0, 28, 0},   {1, 1, 2, 16},
        // Sides of 2^32 - 1 saturate instead of wrapping.
        {0xFFFFFFFF, 0xFFFFFFFF, 2, ~u64(0)},
    };
    // In the last case, 0xFFFFFFFF squared texels at 128 bits each passes 64 bits, so the result
    // is expected to stop at the largest u64.
    for (const Case& c : cases) EXPECT_EQ(dds_surface_size(c.w, c.h, c.dxgi), c.bytes) << c.w << "x" << c.h << " " << c.dxgi;
}

TEST_F(DdsTest, LegacyDxt1WithAFullMipChain) {
    const DdsFile file = legacy(dds_four_cc_format(dds_four_cc('D', 'X', 'T', '1')), 256, 256, 9);
    // Each level halves the sides, and BC1 stores 8 bytes per 4x4 block: 256x256 is 64x64 blocks =
    // 32768, 128 gives 8192, and 4, 2 and 1 each still take one whole block.
    const u64 chain = 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 + 8 + 8;
    ASSERT_EQ(chain, 43704u);
    ASSERT_TRUE(load(build_dds(file, chain)));
    expect_shape(ETextureFormat::BC1_RGBA_UNorm, ETextureDimension::Tex2D, 256, 256, 1, 9);
    expect_payload(chain);

    // Bytes after the last surface are ignored; one byte short of it is refused.
    reset_texture();
    // Trailing bytes are not copied: the pixels stay at the chain's length.
    EXPECT_TRUE(load(build_dds(file, chain + 100)));
    EXPECT_EQ(texture().pixels.size(), chain);
    reset_texture();
    EXPECT_FALSE(load(build_dds(file, chain - 1)));
    // Neither the long file nor the short one writes a log line; refusing a short file is silent.
    EXPECT_TRUE(lines().empty()) << all_lines();
}

TEST_F(DdsTest, LegacyFormatsTheEngineTakes) {
    using F = ETextureFormat;
    struct Case {
        DdsPixelFormat pf;
        F format;
        u64 bytes;  // of one 4 x 4 surface
    };
    // Each size is one 4x4 surface, e.g. 16 texels of 4 bytes = 64 for RGBA8, or a single 16-byte
    // block for BC3 and BC5.
    const Case cases[] = {
        {kRgba8, F::RGBA8_UNorm, 64},
        {dds_rgb_format(32, 0xFFFF, 0xFFFF0000, 0, 0), F::RG16_UNorm, 64},
        {dds_rgb_format(32, 0xFFFFFFFF, 0, 0, 0), F::R32_Float, 64},
        {luminance(8, 0xFF, 0), F::R8_UNorm, 16},
        {luminance(16, 0xFFFF, 0), F::R16_UNorm, 32},
        {luminance(16, 0xFF, 0xFF00), F::RG8_UNorm, 32},
        {dds_four_cc_format(dds_four_cc('D', 'X', 'T', '5')), F::BC3_UNorm, 16},
        {dds_four_cc_format(dds_four_cc('A', 'T', 'I', '2')), F::BC5_UNorm, 16},
        {dds_four_cc_format(dds_four_cc('B', 'C', '5', 'S')), F::BC5_SNorm, 16},
        {dds_four_cc_format(36), F::RGBA16_UNorm, 128},
        {dds_four_cc_format(110), F::RGBA16_SNorm, 128},
        {dds_four_cc_format(111), F::R16_Float, 32},
        {dds_four_cc_format(112), F::RG16_Float, 64},
        {dds_four_cc_format(113), F::RGBA16_Float, 128},
        {dds_four_cc_format(114), F::R32_Float, 64},
        {dds_four_cc_format(115), F::RG32_Float, 128},
        {dds_four_cc_format(116), F::RGBA32_Float, 256},
    };
    for (const Case& c : cases) {
        // Failures are traced with the expected format's number.
        SCOPED_TRACE(int(c.format));
        reset_texture();
        // legacy() leaves mips at 0 here, so the loader must read exactly one level.
        ASSERT_TRUE(load(build_dds(legacy(c.pf, 4, 4), c.bytes)));
        expect_shape(c.format, ETextureDimension::Tex2D, 4, 4, 1, 1);
        expect_payload(c.bytes);
    }
    EXPECT_TRUE(lines().empty()) << all_lines();
}

TEST_F(DdsTest, LegacyFormatsWithoutATextureFormatAreRefused) {
    DdsPixelFormat alpha8;
    alpha8.size = 32;
    alpha8.flags = kDdsPixelAlpha;
    alpha8.rgbBitCount = 8;
    // Each of these has a DXGI number but no texture format, so the load fails and logs the
    // unsupported line. 4096 bytes is more than any of them needs, so data size is not the reason.
    const DdsPixelFormat reported[] = {
        dds_rgb_format(16, 0xF800, 0x07E0, 0x001F, 0),                   // B5G6R5
        dds_rgb_format(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000),          // BGRA
        dds_rgb_format(32, 0xFF0000, 0xFF00, 0xFF, 0),                   // BGRX
        dds_rgb_format(32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000),      // 10:10:10:2
        alpha8,
        dds_four_cc_format(dds_four_cc('D', 'X', 'T', '3')),
        dds_four_cc_format(dds_four_cc('A', 'T', 'I', '1')),
        dds_four_cc_format(dds_four_cc('R', 'G', 'B', 'G')),
    };
    for (const DdsPixelFormat& pf : reported) {
        clear_lines();
        EXPECT_FALSE(load(build_dds(legacy(pf, 4, 4), 4096)));
        // The check asks for at least one such line, not exactly one.
        EXPECT_GE(count(kUnsupported), 1u);
    }
    // Pixel formats with no DXGI equivalent are refused silently.
    clear_lines();
    // 24-bit RGB and DXT6 map to DXGI 0, and refusing them logs nothing.
    EXPECT_FALSE(load(build_dds(legacy(dds_rgb_format(24, 0xFF0000, 0xFF00, 0xFF, 0), 4, 4), 4096)));
    EXPECT_FALSE(load(build_dds(legacy(dds_four_cc_format(dds_four_cc('D', 'X', 'T', '6')), 4, 4), 4096)));
    EXPECT_TRUE(lines().empty()) << all_lines();
    // After these refusals the texture holds no pixels.
    EXPECT_EQ(texture().pixels.size(), 0u);
}

TEST_F(DdsTest, LegacyCubeMapsNeedAllSixFaces) {
    DdsFile file = legacy(kRgba8, 4, 4, 3);
    file.caps2 = kDdsCaps2AllFaces;
    // Three levels of 4x4 RGBA8 are 64 + 16 + 4 bytes per face, with the six faces stored one
    // after another.
    const u64 chain = 64 + 16 + 4;
    ASSERT_TRUE(load(build_dds(file, 6 * chain)));
    expect_shape(ETextureFormat::RGBA8_UNorm, ETextureDimension::TexCube, 4, 4, 6, 3);
    expect_payload(6 * chain);

    // Each of the six bits from 0x400 to 0x8000 is cleared in turn. Any one face missing is
    // refused, though the data would still cover six faces.
    for (u32 face = 0x400; face <= 0x8000; face <<= 1) {
        file.caps2 = kDdsCaps2AllFaces & ~face;
        reset_texture();
        EXPECT_FALSE(load(build_dds(file, 6 * chain))) << std::hex << face;
    }
}

TEST_F(DdsTest, Dx10ArraysCubesAndCubeArrays) {
    {  // 2D array, sRGB, two levels.
        DdsFile file = dds_dx10(29, 2, 2);
        file.arraySize = 3;
        file.mipCount = 2;
        // Three layers of 2x2 then 1x1 RGBA8 are 16 + 4 bytes each, 60 in all; the layer count is
        // reported as depth.
        ASSERT_TRUE(load(build_dds(file, 3 * (16 + 4))));
        expect_shape(ETextureFormat::RGBA8_SRGB, ETextureDimension::Tex2D, 2, 2, 3, 2);
        expect_payload(60);
    }
    {  // One cube.
        reset_texture();
        DdsFile file = dds_dx10(77, 8, 8);
        file.miscFlags = kDdsMiscCube;
        // 8x8 BC3 is 2x2 blocks of 16 bytes, so 64 bytes per face.
        ASSERT_TRUE(load(build_dds(file, 6 * 64)));
        expect_shape(ETextureFormat::BC3_UNorm, ETextureDimension::TexCube, 8, 8, 6, 1);
        expect_payload(6 * 64);
    }
    {  // Four cubes.
        reset_texture();
        DdsFile file = dds_dx10(71, 8, 8);
        file.miscFlags = kDdsMiscCube;
        file.arraySize = 4;
        // Four cubes are 24 faces, each 2x2 BC1 blocks = 32 bytes. An arraySize above 1 with the
        // cube flag gives TexCubeArray.
        ASSERT_TRUE(load(build_dds(file, 24 * 32)));
        expect_shape(ETextureFormat::BC1_RGBA_UNorm, ETextureDimension::TexCubeArray, 8, 8, 24, 1);
        expect_payload(24 * 32);
        reset_texture();
        // One byte short of the 24 faces is refused.
        EXPECT_FALSE(load(build_dds(file, 24 * 32 - 1)));
        // An array size of 0 is refused.
        file.arraySize = 0;
        reset_texture();
        EXPECT_FALSE(load(build_dds(file, 24 * 32)));
    }
    EXPECT_TRUE(lines().empty()) << all_lines();
}

TEST_F(DdsTest, Dx10OneDimensionalTextures) {
    DdsFile file = dds_dx10(41, 8, 1);
    file.resourceDimension = kDdsDimension1D;
    // Eight R32_Float texels take 32 bytes.
    ASSERT_TRUE(load(build_dds(file, 32)));
    expect_shape(ETextureFormat::R32_Float, ETextureDimension::Tex1D, 8, 1, 1, 1);
    expect_payload(32);
    // Without the height flag the stored height is ignored; with it, it must be 1.
    file.flags &= ~kDdsFlagHeight;
    file.height = 5;
    reset_texture();
    ASSERT_TRUE(load(build_dds(file, 32)));
    EXPECT_EQ(texture().height, 1u);
    file.flags |= kDdsFlagHeight;
    reset_texture();
    // With the height flag set, a height of 5 is refused even with ample data.
    EXPECT_FALSE(load(build_dds(file, 4096)));
    file.height = 1;
    // A 1D width one past kDdsMaxTextureSize is refused, though the data, 4 bytes per texel, is
    // exact.
    file.width = kDdsMaxTextureSize + 1;
    reset_texture();
    EXPECT_FALSE(load(build_dds(file, u64(file.width) * 4)));
}

TEST_F(DdsTest, VolumesHoldEverySliceOfALevelBeforeTheNext) {
    DdsFile file = dds_dx10(61, 4, 4);
    file.resourceDimension = kDdsDimension3D;
    file.flags |= kDdsFlagDepth;
    file.depth = 4;
    file.mipCount = 3;
    // Each level holds all its slices: 4x4x4 R8 = 64 bytes, then 2x2x2 = 8, then 1x1x1 = 1, for
    // 73.
    const u64 bytes = 4 * 4 * 4 + 2 * 2 * 2 + 1;
    ASSERT_TRUE(load(build_dds(file, bytes)));
    expect_shape(ETextureFormat::R8_UNorm, ETextureDimension::Tex3D, 4, 4, 4, 3);
    expect_payload(bytes);
    reset_texture();
    EXPECT_FALSE(load(build_dds(file, bytes - 1)));

    // A DX10 volume needs the depth flag and a single array element.
    file.flags &= ~kDdsFlagDepth;
    reset_texture();
    // A 3D DX10 header without the depth flag is refused.
    EXPECT_FALSE(load(build_dds(file, bytes)));
    file.flags |= kDdsFlagDepth;
    file.arraySize = 2;
    reset_texture();
    // A volume with arraySize 2 is refused even with 4096 bytes.
    EXPECT_FALSE(load(build_dds(file, 4096)));

    // Legacy volumes come from the depth flag.
    DdsFile old = legacy(kRgba8, 4, 2, 2);
    old.flags |= kDdsFlagDepth;
    old.depth = 3;
    reset_texture();
    // Level 0 is three 4x2 RGBA8 slices of 32 bytes. Level 1 is 2x1 with depth halved to 1, so 8
    // bytes.
    ASSERT_TRUE(load(build_dds(old, 3 * 32 + 1 * 8)));
    expect_shape(ETextureFormat::RGBA8_UNorm, ETextureDimension::Tex3D, 4, 2, 3, 2);
    expect_payload(3 * 32 + 8);
    old.depth = kDdsMaxVolumeSize + 1;
    old.mipCount = 1;
    reset_texture();
    // A depth one past kDdsMaxVolumeSize is refused, though the data covers every slice.
    EXPECT_FALSE(load(build_dds(old, u64(old.depth) * 32)));
}

TEST_F(DdsTest, Bc6hSurfacesAreDecodedToHalfFloatsInFileOrder) {
    // Each surface (slice of a level of a layer) is filled with a constant
    // block of its own; the pixel bytes hold every surface's texels as halves,
    // in the file's order, 8 bytes per texel.
    struct Case {
        const char* name;
        DdsFile file;
        ETextureDimension dimension;
        u32 depth;
    };
    DdsFile cube = dds_dx10(96, 4, 4);
    cube.miscFlags = kDdsMiscCube;
    cube.mipCount = 2;
    // The 5x3 sides round up to 2x1 blocks at level 0; the 2x1 and 1x1 levels still take one block
    // each.
    DdsFile odd = dds_dx10(95, 5, 3);
    odd.mipCount = 3;
    DdsFile mips = dds_dx10(95, 8, 8);
    mips.mipCount = 4;
    DdsFile array = dds_dx10(95, 8, 4);
    array.arraySize = 3;
    DdsFile volume = dds_dx10(96, 4, 4);
    volume.resourceDimension = kDdsDimension3D;
    volume.flags |= kDdsFlagDepth;
    volume.depth = 2;
    volume.mipCount = 2;
    const Case cases[] = {
        {"mips", mips, ETextureDimension::Tex2D, 1},    {"odd sides", odd, ETextureDimension::Tex2D, 1},
        {"array", array, ETextureDimension::Tex2D, 3},  {"signed cube", cube, ETextureDimension::TexCube, 6},
        {"signed volume", volume, ETextureDimension::Tex3D, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Signed files use DXGI 96 and unsigned ones 95.
        const bool isSigned = c.file.dxgiFormat == 96;
        const bool isVolume = c.dimension == ETextureDimension::Tex3D;
        // A mip count of 0 reads as one level, as in the loader.
        const u32 mipCount = c.file.mipCount ? c.file.mipCount : 1;
        // The surfaces in file order, each with its block and decoded texel.
        struct Surface {
            u32 w, h;
            std::array<u8, 16> block;
            u16 texel[4];
        };
        std::vector<Surface> surfaces;
        // Non-volumes get c.depth layers of one slice each. A volume is a single layer whose slice
        // count halves per level. The order built here is layer, then level, then slice.
        for (u32 layer = 0; layer < (isVolume ? 1 : c.depth); ++layer) {
            u32 w = c.file.width, h = c.file.height, d = isVolume ? c.depth : 1;
            for (u32 mip = 0; mip < mipCount; ++mip) {
                for (u32 slice = 0; slice < d; ++slice) {
                    // Each surface gets its own endpoint value (5, 42, 79 and so on), so a surface
                    // put in the wrong place decodes to the wrong texels. Signed files also set
                    // 0x200, the top endpoint bit.
                    Surface s{w, h, constant_bc6h_block(u32(surfaces.size() * 37 + 5) | (isSigned ? 0x200 : 0)), {}};
                    u16 texels[16][4];
                    // The reference comes from the same decoder. A constant block decodes all 16
                    // texels alike, so texel 0 stands for the whole surface.
                    ASSERT_TRUE(bc6h_decode_block(s.block.data(), isSigned, texels));
                    // 8 bytes is four halves, one texel.
                    std::memcpy(s.texel, texels[0], 8);
                    surfaces.push_back(s);
                }
                // Sides and depth halve per level but never drop below 1.
                w = std::max(w / 2, 1u);
                h = std::max(h / 2, 1u);
                d = std::max(d / 2, 1u);
            }
        }
        Bytes payload, expected;
        for (const Surface& s : surfaces) {
            // The block repeats once per 16 bytes that bc6h_surface_bytes counts, so the padding
            // blocks of odd sides hold the same constant.
            for (u64 b = 0; b < bc6h_surface_bytes(s.w, s.h) / 16; ++b) payload.insert(payload.end(), s.block.begin(), s.block.end());
            // The expected output holds only w*h texels per surface, not the padded block area,
            // e.g. 15 texels of 8 bytes for 5x3.
            for (u32 t = 0; t < s.w * s.h; ++t)
                expected.insert(expected.end(), reinterpret_cast<const u8*>(s.texel), reinterpret_cast<const u8*>(s.texel) + 8);
        }
        Bytes file = build_dds(c.file, payload.size());
        // The real blocks overwrite the payload build_dds wrote, starting at kDdsDx10DataOffset.
        std::memcpy(file.data() + kDdsDx10DataOffset, payload.data(), payload.size());
        reset_texture();
        ASSERT_TRUE(load(file));
        expect_shape(ETextureFormat::RGBA16_Float, c.dimension, c.file.width, c.file.height, c.depth, mipCount);
        ASSERT_EQ(texture().pixels.size(), expected.size());
        EXPECT_EQ(std::memcmp(texture().pixels.data(), expected.data(), expected.size()), 0);
        // Negative halves in the signed files, none in the unsigned ones.
        EXPECT_EQ((surfaces[0].texel[0] & 0x8000) != 0, isSigned);
        reset_texture();
        // Dropping the last byte must be refused for decoded BC6H just as for copied formats.
        EXPECT_FALSE(load(Bytes(file.begin(), file.end() - 1)));
    }
    EXPECT_TRUE(lines().empty()) << all_lines();
}

TEST_F(DdsTest, BrokenHeadersAreRefused) {
    const DdsFile good = legacy(kRgba8, 4, 4);
    const Bytes file = build_dds(good, 64);
    // The unbroken file must load, so each refusal below comes from the single change made to it.
    ASSERT_TRUE(load(file));

    auto refused = [&](const Bytes& bytes) {
        reset_texture();
        return !load(bytes);
    };
    // 127 bytes is one short of the 4-byte magic plus the 124-byte header.
    EXPECT_TRUE(refused(Bytes(file.begin(), file.begin() + 127)));
    Bytes magic = file;
    magic[0] = 'X';
    EXPECT_TRUE(refused(magic));
    DdsFile f = good;
    // A wrong header size, here 123, is refused.
    f.headerSize = 123;
    EXPECT_TRUE(refused(build_dds(f, 64)));
    f = good;
    f.pixelFormat.size = 31;
    EXPECT_TRUE(refused(build_dds(f, 64)));
    // Sides of 0 texels.
    f = good;
    f.width = 0;
    EXPECT_TRUE(refused(build_dds(f, 64)));
    f = good;
    f.height = 0;
    EXPECT_TRUE(refused(build_dds(f, 64)));
    // A DX10 header that the file cannot hold.
    const Bytes dx10 = build_dds(dds_dx10(28, 1, 1), 0);
    // A DX10 file with no surface data is 148 bytes: 128 of magic and legacy header plus 20 of
    // DX10 header. One byte less is refused.
    ASSERT_EQ(dx10.size(), 148u);
    EXPECT_TRUE(refused(Bytes(dx10.begin(), dx10.end() - 1)));
    // Unknown resource dimensions.
    for (u32 dim : {0u, 1u, 5u, 0xFFFFFFFFu}) {
        DdsFile d = dds_dx10(28, 4, 4);
        d.resourceDimension = dim;
        EXPECT_TRUE(refused(build_dds(d, 64))) << dim;
    }
    // DX10 formats: known but unsupported (reported), and unknown (silent).
    clear_lines();
    // 98 has a DXGI number but no texture format, so it is refused with one log line.
    EXPECT_TRUE(refused(build_dds(dds_dx10(98, 4, 4), 16)));
    EXPECT_EQ(count(kUnsupported), 1u);
    clear_lines();
    // Unknown numbers, and 116, which maps to None silently, are refused without a log line.
    for (u32 dxgi : {0u, 105u, 116u, 200u}) EXPECT_TRUE(refused(build_dds(dds_dx10(dxgi, 4, 4), 64))) << dxgi;
    EXPECT_TRUE(lines().empty()) << all_lines();
}

TEST_F(DdsTest, SizeLimits) {
    // Mip counts: 0 reads as 1, 15 is the most.
    DdsFile mips = dds_dx10(61, 1, 1);
    mips.mipCount = 0;
    // A 1x1 R8 file with mip count 0 loads one byte as one level.
    ASSERT_TRUE(load(build_dds(mips, 1)));
    EXPECT_EQ(texture().mipCount, 1u);
    mips.mipCount = 15;
    reset_texture();
    ASSERT_TRUE(load(build_dds(mips, 15)));
    EXPECT_EQ(texture().mipCount, 15u);
    mips.mipCount = 16;
    reset_texture();
    // Fifteen 1x1 levels take 15 bytes; 16 levels are refused even with the data for them.
    EXPECT_FALSE(load(build_dds(mips, 16)));

    // 2D sides up to 16384, arrays up to 2048 layers.
    DdsFile wide = dds_dx10(61, kDdsMaxTextureSize, 1);
    reset_texture();
    // kDdsMaxTextureSize R8 texels of one byte each load; one more texel is refused.
    EXPECT_TRUE(load(build_dds(wide, kDdsMaxTextureSize)));
    wide.width += 1;
    reset_texture();
    EXPECT_FALSE(load(build_dds(wide, kDdsMaxTextureSize + 1)));
    // The same limit holds for the height in a legacy header.
    DdsFile tall = legacy(luminance(8, 0xFF, 0), 1, kDdsMaxTextureSize + 1);
    reset_texture();
    EXPECT_FALSE(load(build_dds(tall, kDdsMaxTextureSize + 1)));
    DdsFile layers = dds_dx10(61, 1, 1);
    layers.arraySize = kDdsMaxArraySize;
    reset_texture();
    EXPECT_TRUE(load(build_dds(layers, kDdsMaxArraySize)));
    // Array layers are reported as depth.
    EXPECT_EQ(texture().depth, kDdsMaxArraySize);
    layers.arraySize += 1;
    reset_texture();
    EXPECT_FALSE(load(build_dds(layers, kDdsMaxArraySize + 1)));

    // Cube arrays have no size limit of their own: only the data bounds them.
    DdsFile cubes = dds_dx10(71, 20000, 4);
    cubes.miscFlags = kDdsMiscCube;
    cubes.arraySize = 2;
    reset_texture();
    // 20000-wide BC1 is 5000 blocks of 8 bytes, 40000 bytes per face, times 12 faces.
    ASSERT_TRUE(load(build_dds(cubes, 12 * 5000 * 8)));
    expect_shape(ETextureFormat::BC1_RGBA_UNorm, ETextureDimension::TexCubeArray, 20000, 4, 12, 1);
    // ... and claims beyond any file fail without overflowing.
    cubes.width = 0xFFFFFFFF;
    cubes.height = 0xFFFFFFFF;
    cubes.mipCount = 15;
    reset_texture();
    EXPECT_FALSE(load(build_dds(cubes, 4096)));
    // Format 2 at 128 bits per texel drives the surface size to dds_surface_size's saturated
    // value.
    cubes.dxgiFormat = 2;
    reset_texture();
    EXPECT_FALSE(load(build_dds(cubes, 4096)));
    cubes.dxgiFormat = 95;  // decoded surfaces are counted before any is decoded
    reset_texture();
    EXPECT_FALSE(load(build_dds(cubes, 4096)));
    // A cube count whose six faces do not fit 32 bits is refused.
    cubes = dds_dx10(71, 4, 4);
    cubes.miscFlags = kDdsMiscCube;
    // 0x2AAAAAAB times 6 is 0x100000002, just past 32 bits.
    cubes.arraySize = 0x2AAAAAABu;
    reset_texture();
    EXPECT_FALSE(load(build_dds(cubes, 4096)));
    EXPECT_TRUE(lines().empty()) << all_lines();
}

TEST_F(DdsTest, ArraySizeWithDepthIsReportedAndLoadingGoesOn) {
    DdsFile file = dds_dx10(61, 2, 2);
    file.depth = 3;
    file.arraySize = 2;
    // Three 2x2 R8 layers take 12 bytes. The depth of 3, not the array size of 2, sets the layer
    // count, and the dimension stays Tex2D.
    ASSERT_TRUE(load(build_dds(file, 3 * 4)));
    // The conflict is logged exactly once.
    EXPECT_EQ(count(kArrayAndDepth), 1u);
    expect_shape(ETextureFormat::R8_UNorm, ETextureDimension::Tex2D, 2, 2, 3, 1);
    expect_payload(12);
}

TEST_F(DdsTest, EveryCutOfAValidFileIsRefused) {
    DdsFile cubes = dds_dx10(77, 8, 4);
    cubes.miscFlags = kDdsMiscCube;
    cubes.arraySize = 2;
    cubes.mipCount = 4;
    // Each 8x4 BC3 face is 2x1 blocks = 32 bytes, then one 16-byte block for each of 4x2, 2x1 and
    // 1x1. Two cubes give 12 faces.
    const u64 chain = 32 + 16 + 16 + 16;
    DdsFile bc6h = dds_dx10(96, 8, 8);
    bc6h.mipCount = 4;
    // The DXT1 file is 16x8 with five levels: 4x2 blocks of 8 bytes = 64, then 16, 8, 8 and 8. The
    // BC6H file is 8x8 with four levels: 4 blocks, then one each, at 16 bytes a block.
    const Bytes files[] = {
        build_dds(cubes, 12 * chain),
        build_dds(legacy(dds_four_cc_format(dds_four_cc('D', 'X', 'T', '1')), 16, 8, 5), 64 + 16 + 8 + 8 + 8),
        build_dds(bc6h, 16 * (4 + 1 + 1 + 1)),
    };
    for (const Bytes& file : files) {
        reset_texture();
        ASSERT_TRUE(load(file));
        // Every prefix from 0 bytes to one short of the whole file must fail, header bytes
        // included.
        for (size_t n = 0; n < file.size(); ++n) {
            reset_texture();
            ASSERT_FALSE(load(Bytes(file.begin(), file.begin() + long(n)))) << n;
        }
    }
}

TEST_F(DdsTest, TheImageLoaderPassesDdsFilesThrough) {
    // A 4x4 DXT1 file with three levels takes one 8-byte block per level, 24 bytes.
    const Bytes file = build_dds(legacy(dds_four_cc_format(dds_four_cc('D', 'X', 'T', '1')), 4, 4, 3), 24);
    // The sRGB flag does not change a DDS file's own format.
    ASSERT_EQ(load_image_from_memory(EFileFormat::DDS, file.data(), file.size(), true, &texture(), &heap()),
              kImageLoadSuccess);
    // The format stays BC1_RGBA_UNorm although true was passed for sRGB.
    expect_shape(ETextureFormat::BC1_RGBA_UNorm, ETextureDimension::Tex2D, 4, 4, 1, 3);
    reset_texture();
    // Through the generic loader, a cut file returns kImageLoadInvalidData.
    EXPECT_EQ(load_image_from_memory(EFileFormat::DDS, file.data(), file.size() - 1, false, &texture(), &heap()),
              kImageLoadInvalidData);
}
