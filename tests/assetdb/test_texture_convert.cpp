// Conversion of block-compressed and narrow formats into the formats texel
// access knows: BC1 in both colour modes, BC3's alpha, BC5, float and
// normalised texels of fewer channels, partial blocks, levels and layers, and
// what is refused.
#include <cmath>
#include <cstring>
#include <vector>

#include "assetdb/texture_convert.h"
#include "core/math/half.h"
#include "test_support.h"

namespace {

void put_u16(std::vector<u8>& out, u16 v) {
    out.push_back(u8(v));
    out.push_back(u8(v >> 8));
}
void put_f32(std::vector<u8>& out, f32 v) {
    u8 b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}
u16 rgb565(u32 r, u32 g, u32 b) { return u16((r << 11) | (g << 5) | b); }
// A BC1 colour block: the two endpoints and the 16 two-bit indices, texel 0 first.
void put_bc1(std::vector<u8>& out, u16 c0, u16 c1, const u32 (&indices)[16]) {
    put_u16(out, c0);
    put_u16(out, c1);
    u32 bits = 0;
    for (u32 t = 0; t < 16; ++t) bits |= indices[t] << (2 * t);
    for (u32 i = 0; i < 4; ++i) out.push_back(u8(bits >> (8 * i)));
}
// A channel block (BC3 alpha, BC5 channel): two endpoints, 16 three-bit indices.
void put_channel(std::vector<u8>& out, u8 a0, u8 a1, const u32 (&indices)[16]) {
    out.push_back(a0);
    out.push_back(a1);
    u64 bits = 0;
    for (u32 t = 0; t < 16; ++t) bits |= u64(indices[t]) << (3 * t);
    for (u32 i = 0; i < 6; ++i) out.push_back(u8(bits >> (8 * i)));
}

class TextureConvertTest : public AssetDBTest {
protected:
    TextureAsset* make(ETextureFormat format, u32 w, u32 h, const std::vector<u8>& bytes, u32 depth = 1,
                       u32 mips = 1, ETextureDimension dimension = ETextureDimension::Tex2D) {
        TextureAsset* t = TextureAsset::create(&heap());
        t->format = format;
        t->dimension = dimension;
        t->width = w;
        t->height = h;
        t->depth = depth;
        t->mipCount = mips;
        EXPECT_TRUE(t->pixels.resize(u32(bytes.size())));
        if (!bytes.empty()) std::memcpy(t->pixels.data(), bytes.data(), bytes.size());
        mTextures.push_back(t);
        return t;
    }
    TextureAsset* converted(const TextureAsset& in) {
        TextureAsset* out = TextureAsset::create(&heap());
        mTextures.push_back(out);
        EXPECT_TRUE(convert_texture_format(in, *out));
        return out;
    }
    static std::vector<u8> rgba8_texel(const TextureAsset& t, u32 i) {
        return std::vector<u8>(t.pixels.data() + 4 * i, t.pixels.data() + 4 * i + 4);
    }
    static std::vector<f32> f32_texel(const TextureAsset& t, u32 i) {
        std::vector<f32> v(4);
        std::memcpy(v.data(), t.pixels.data() + 16 * i, 16);
        return v;
    }
    void TearDown() override {
        for (TextureAsset* t : mTextures) t->destroy();
        AssetDBTest::TearDown();
    }
    std::vector<TextureAsset*> mTextures;
};

TEST_F(TextureConvertTest, Bc1FourAndThreeColourBlocks) {
    // Block 0 (c0 > c1): red to blue with the two thirds between. Block 1
    // (c0 <= c1): the midpoint, and index 3 transparent black in the RGBA form.
    std::vector<u8> bytes;
    put_bc1(bytes, rgb565(31, 0, 0), rgb565(0, 0, 31), {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3});
    put_bc1(bytes, rgb565(0, 0, 31), rgb565(31, 63, 0), {0, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3});
    for (const ETextureFormat format : {ETextureFormat::BC1_RGBA_UNorm, ETextureFormat::BC1_RGB_SRGB}) {
        const TextureAsset& t = *converted(*make(format, 8, 4, bytes));
        EXPECT_EQ(t.format,
                  format == ETextureFormat::BC1_RGB_SRGB ? ETextureFormat::RGBA8_SRGB : ETextureFormat::RGBA8_UNorm);
        EXPECT_EQ(t.pixels.size(), 8u * 4u * 4u);
        EXPECT_EQ(rgba8_texel(t, 0), (std::vector<u8>{255, 0, 0, 255}));
        EXPECT_EQ(rgba8_texel(t, 1), (std::vector<u8>{0, 0, 255, 255}));
        EXPECT_EQ(rgba8_texel(t, 2), (std::vector<u8>{170, 0, 85, 255}));
        EXPECT_EQ(rgba8_texel(t, 8 + 3), (std::vector<u8>{85, 0, 170, 255}));  // row 1 of block 0
        EXPECT_EQ(rgba8_texel(t, 4 + 2), (std::vector<u8>{128, 128, 128, 255}));
        const u8 alpha = format == ETextureFormat::BC1_RGB_SRGB ? 255 : 0;
        EXPECT_EQ(rgba8_texel(t, 4 + 3), (std::vector<u8>{0, 0, 0, alpha}));
        EXPECT_EQ(rgba8_texel(t, 3 * 8 + 7), (std::vector<u8>{0, 0, 0, alpha}));
    }
}

TEST_F(TextureConvertTest, Bc3AlphaAndBc5Channels) {
    const u32 ramp[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<u8> bc3;
    put_channel(bc3, 255, 0, ramp);  // eight values
    put_bc1(bc3, rgb565(0, 63, 0), rgb565(0, 63, 0), {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const TextureAsset& a = *converted(*make(ETextureFormat::BC3_UNorm, 4, 4, bc3));
    EXPECT_EQ(rgba8_texel(a, 0), (std::vector<u8>{0, 255, 0, 255}));
    EXPECT_EQ(rgba8_texel(a, 1)[3], 0);
    EXPECT_EQ(rgba8_texel(a, 2)[3], 219);  // (6 x 255) / 7
    // BC3 colour blocks always have four colours: index 3 is not transparent.
    EXPECT_EQ(rgba8_texel(a, 3), (std::vector<u8>{0, 255, 0, 182}));  // (5 x 255) / 7

    std::vector<u8> bc5;
    put_channel(bc5, 0, 200, ramp);  // six values, then 0 and 255
    put_channel(bc5, 100, 100, ramp);  // equal ends: six values of 100, then 0 and 255
    const TextureAsset& b = *converted(*make(ETextureFormat::BC5_UNorm, 4, 4, bc5));
    EXPECT_EQ(b.format, ETextureFormat::RGBA8_UNorm);
    EXPECT_EQ(rgba8_texel(b, 1), (std::vector<u8>{200, 100, 0, 255}));
    EXPECT_EQ(rgba8_texel(b, 2), (std::vector<u8>{40, 100, 0, 255}));
    EXPECT_EQ(rgba8_texel(b, 6), (std::vector<u8>{0, 0, 0, 255}));
    EXPECT_EQ(rgba8_texel(b, 7), (std::vector<u8>{255, 255, 0, 255}));
    // The signed form widens to floats in [-1, 1].
    std::vector<u8> bc5s;
    put_channel(bc5s, u8(i8(-127)), 127, ramp);
    put_channel(bc5s, 0, 0, ramp);
    const TextureAsset& c = *converted(*make(ETextureFormat::BC5_SNorm, 4, 4, bc5s));
    EXPECT_EQ(c.format, ETextureFormat::RGBA32_Float);
    EXPECT_EQ(f32_texel(c, 0), (std::vector<f32>{-1.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(f32_texel(c, 1), (std::vector<f32>{1.0f, 0.0f, 0.0f, 1.0f}));
}

TEST_F(TextureConvertTest, PartialBlocksLevelsAndLayers) {
    // A 6 x 5 image in two levels (6 x 5 in 2 x 2 blocks, 3 x 2 in one block)
    // and two layers: every block's texel (x, y) holds its block's colour.
    std::vector<u8> bytes;
    u16 colours[] = {rgb565(31, 0, 0), rgb565(0, 63, 0), rgb565(0, 0, 31), rgb565(31, 63, 31), rgb565(10, 20, 30)};
    u32 next = 0;
    for (u32 layer = 0; layer < 2; ++layer)
        for (u32 block = 0; block < 5; ++block, ++next) {
            const u32 zeros[16] = {};
            put_bc1(bytes, colours[next % 5], 0, zeros);
        }
    const TextureAsset& t = *converted(*make(ETextureFormat::BC1_RGB_UNorm, 6, 5, bytes, 2, 2));
    EXPECT_EQ(t.width, 6u);
    EXPECT_EQ(t.depth, 2u);
    EXPECT_EQ(t.mipCount, 2u);
    ASSERT_EQ(t.pixels.size(), (6u * 5u + 3u * 2u) * 2u * 4u);
    EXPECT_EQ(rgba8_texel(t, 5)[0], 0);    // (5, 0): block 1, green
    EXPECT_EQ(rgba8_texel(t, 5)[1], 255);
    EXPECT_EQ(rgba8_texel(t, 4 * 6 + 5)[2], 255);  // (5, 4): block 3, white
    EXPECT_EQ(rgba8_texel(t, 30 + 5)[0], 82);      // level 1's only block
    EXPECT_EQ(rgba8_texel(t, 36)[0], 255);         // layer 1 starts red again...
    EXPECT_EQ(rgba8_texel(t, 36 + 30)[0], 82);     // ...and its level 1 is the fifth colour
    // A source shorter than its sizes claim is refused.
    TextureAsset* shorter = make(ETextureFormat::BC1_RGB_UNorm, 6, 5, std::vector<u8>(bytes.begin(), bytes.end() - 1), 2, 2);
    TextureAsset* out = TextureAsset::create(&heap());
    mTextures.push_back(out);
    EXPECT_FALSE(convert_texture_format(*shorter, *out));
    EXPECT_EQ(out->pixels.size(), 0u);
}

TEST_F(TextureConvertTest, NarrowTexelsWiden) {
    std::vector<u8> rgb32;
    for (f32 v : {2.0f, -1.0f, 0.5f, 4.0f, 8.0f, 16.0f}) put_f32(rgb32, v);
    const TextureAsset& a = *converted(*make(ETextureFormat::RGB32_Float, 2, 1, rgb32));
    EXPECT_EQ(a.format, ETextureFormat::RGBA32_Float);
    EXPECT_EQ(f32_texel(a, 0), (std::vector<f32>{2.0f, -1.0f, 0.5f, 1.0f}));
    EXPECT_EQ(f32_texel(a, 1), (std::vector<f32>{4.0f, 8.0f, 16.0f, 1.0f}));

    std::vector<u8> rg16;
    for (f32 v : {3.0f, 0.25f}) put_u16(rg16, float_to_half(v));
    const TextureAsset& b = *converted(*make(ETextureFormat::RG16_Float, 1, 1, rg16));
    EXPECT_EQ(b.format, ETextureFormat::RGBA16_Float);
    u16 h[4];
    std::memcpy(h, b.pixels.data(), 8);
    EXPECT_EQ(half_to_float(h[0]), 3.0f);
    EXPECT_EQ(half_to_float(h[1]), 0.25f);
    EXPECT_EQ(half_to_float(h[2]), 0.0f);
    EXPECT_EQ(half_to_float(h[3]), 1.0f);

    const TextureAsset& c = *converted(*make(ETextureFormat::BGRA8_SRGB, 1, 1, {10, 20, 30, 40}));
    EXPECT_EQ(c.format, ETextureFormat::RGBA8_SRGB);
    EXPECT_EQ(rgba8_texel(c, 0), (std::vector<u8>{30, 20, 10, 40}));

    std::vector<u8> unorm16;
    for (u16 v : {u16(65535), u16(0), u16(32768), u16(65535)}) put_u16(unorm16, v);
    const TextureAsset& d = *converted(*make(ETextureFormat::RGBA16_UNorm, 1, 1, unorm16));
    EXPECT_NEAR(f32_texel(d, 0)[2], 0.5f, 1e-4f);
    EXPECT_EQ(f32_texel(d, 0)[0], 1.0f);
}

TEST_F(TextureConvertTest, FormatsThatAreNotConverted) {
    for (const ETextureFormat format :
         {ETextureFormat::RGBA8_UNorm, ETextureFormat::RGBA32_Float, ETextureFormat::RGBA32_UInt,
          ETextureFormat::D32_Float, ETextureFormat::NV12, ETextureFormat::None}) {
        EXPECT_FALSE(texture_format_convertible(format)) << u32(format);
        TextureAsset* in = make(format, 1, 1, std::vector<u8>(16, 0));
        TextureAsset* out = TextureAsset::create(&heap());
        mTextures.push_back(out);
        EXPECT_FALSE(convert_texture_format(*in, *out)) << u32(format);
    }
    EXPECT_TRUE(texture_format_convertible(ETextureFormat::BC3_SRGB));
}

}  // namespace
