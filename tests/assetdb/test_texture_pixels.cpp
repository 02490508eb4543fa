// Texel access by format, the bilinear samplers, the colour helpers, and the
// record's copy and cache form.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "assetdb/texture_asset.h"
#include "assetdb/texture_pixels.h"
#include "core/math/half.h"
#include "test_support.h"

namespace {

class TexturePixelsTest : public AssetDBTest {
protected:
    void TearDown() override {
        for (TextureAsset* t : mTextures) t->destroy();
        AssetDBTest::TearDown();
    }
    // A w x h x depth texture of the format with zeroed texels (pixels sized by
    // the format's texel size, or by bytesPerTexel for other formats).
    TextureAsset& make(ETextureFormat format, u32 w, u32 h, u32 depth = 1, u32 bytesPerTexel = 0) {
        TextureAsset* t = TextureAsset::create(&heap());
        t->format = format;
        t->dimension = ETextureDimension::Tex2D;
        t->width = w;
        t->height = h;
        t->depth = depth;
        t->mipCount = 1;
        const u32 texel = bytesPerTexel ? bytesPerTexel : texel_size(*t);
        EXPECT_TRUE(t->pixels.resize(w * h * depth * texel));
        mTextures.push_back(t);
        return *t;
    }
    static void set_rgba8(TextureAsset& t, u32 x, u32 y, u32 packed) {
        std::memcpy(t.pixels.data() + (u64(y) * t.width + x) * 4, &packed, 4);
    }
    static u32 get_rgba8(const TextureAsset& t, u32 x, u32 y, u32 z = 0) {
        u32 v;
        std::memcpy(&v, t.pixels.data() + (u64(x) + (u64(y) + u64(z) * t.height) * t.width) * 4, 4);
        return v;
    }
    size_t assertion_lines(const std::string& text) { return count_lines("[ERROR][KIV][ASSERT_FAILURE] " + text); }

    std::vector<TextureAsset*> mTextures;
};

void expect_float4(const float4& a, const float4& b, float tolerance = 1e-6f) {
    for (u32 i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "channel " << i;
}

TEST_F(TexturePixelsTest, LoadsEveryKnownFormatAsLinearFloat4) {
    // RGBA8 texel with red 0, green 0, blue 255, alpha 128; sRGB keeps 0 and 1
    // fixed and leaves alpha alone.
    TextureAsset& unorm = make(ETextureFormat::RGBA8_UNorm, 1, 1);
    TextureAsset& srgb = make(ETextureFormat::RGBA8_SRGB, 1, 1);
    set_rgba8(unorm, 0, 0, 0x80FF0000u);
    set_rgba8(srgb, 0, 0, 0x80FF0000u);
    expect_float4(unorm.load_f4(0, 0, 0), float4(0, 0, 1, 0.50196f), 1e-5f);
    expect_float4(srgb.load_f4(0, 0, 0), float4(0, 0, 1, 0.50196f), 1e-5f);

    // A mid-grey sRGB byte reads as its linear value.
    set_rgba8(srgb, 0, 0, 0xFF808080u);
    const float linear = srgb_to_linear(128.0f / 255.0f);
    expect_float4(srgb.load_f4(0, 0, 0), float4(linear, linear, linear, 1.0f));

    TextureAsset& halves = make(ETextureFormat::RGBA16_Float, 2, 1);
    const u16 h[4] = {float_to_half(0.25f), float_to_half(-2.0f), float_to_half(65504.0f), float_to_half(1.0f)};
    std::memcpy(halves.pixels.data() + 8, h, 8);
    expect_float4(halves.load_f4(1, 0, 0), float4(0.25f, -2.0f, 65504.0f, 1.0f));

    TextureAsset& floats = make(ETextureFormat::RGBA32_Float, 1, 2);
    const float f[4] = {1.5f, -0.0f, 1e30f, 0.125f};
    std::memcpy(floats.pixels.data() + 16, f, 16);
    expect_float4(floats.load_f4(0, 1, 0), float4(1.5f, 0.0f, 1e30f, 0.125f));
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

// The largest alpha over every texel the pixels hold, level 0 or not, as a
// sampler reads it: NaN passed over, infinity kept, formats without alpha
// (and those not decoded) at 1.
TEST_F(TexturePixelsTest, MaxAlphaOfEveryTexelOfEveryLevel) {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    auto rgba8 = [&](ETextureFormat format, std::vector<u8> alphas) {
        TextureAsset& t = make(format, u32(alphas.size()), 1, 1, 4);
        for (u32 i = 0; i < alphas.size(); ++i) set_rgba8(t, i, 0, u32(alphas[i]) << 24 | 0x00FFFFFFu);
        return texture_max_alpha(t);
    };
    EXPECT_FLOAT_EQ(rgba8(ETextureFormat::RGBA8_UNorm, {10, 254, 3}), 254.0f / 255.0f);
    EXPECT_FLOAT_EQ(rgba8(ETextureFormat::RGBA8_SRGB, {0, 255, 3}), 1.0f);
    EXPECT_FLOAT_EQ(rgba8(ETextureFormat::BGRA8_UNorm, {7, 9}), 9.0f / 255.0f);
    EXPECT_FLOAT_EQ(rgba8(ETextureFormat::RGBA8_UNorm, {}), 0.0f) << "no texels";
    // A 2 x 1 texture of alpha 0.5 with its 1 x 1 level of alpha 1.
    TextureAsset& mips = make(ETextureFormat::RGBA8_UNorm, 2, 1, 1);
    set_rgba8(mips, 0, 0, 0x80FFFFFFu);
    set_rgba8(mips, 1, 0, 0x80FFFFFFu);
    mips.mipCount = 2;
    const u32 level1 = 0xFFFFFFFFu;
    ASSERT_TRUE(mips.pixels.resize(12));
    std::memcpy(mips.pixels.data() + 8, &level1, 4);
    EXPECT_FLOAT_EQ(texture_max_alpha(mips), 1.0f) << "a texel of alpha 1 in a smaller level";

    auto halves = [&](std::vector<f32> alphas) {
        TextureAsset& t = make(ETextureFormat::RGBA16_Float, u32(alphas.size()), 1);
        for (u32 i = 0; i < alphas.size(); ++i) {
            const u16 h = float_to_half(alphas[i]);
            std::memcpy(t.pixels.data() + 8 * i + 6, &h, 2);
        }
        return texture_max_alpha(t);
    };
    EXPECT_FLOAT_EQ(halves({0.25f, nan, 0.5f}), 0.5f);
    EXPECT_FLOAT_EQ(halves({-1.0f, -0.5f}), -0.5f);
    EXPECT_FLOAT_EQ(halves({0.5f, 2.0f}), 2.0f) << "float alphas above 1";
    EXPECT_EQ(halves({0.5f, inf}), inf);
    auto floats = [&](std::vector<f32> alphas) {
        TextureAsset& t = make(ETextureFormat::RGBA32_Float, u32(alphas.size()), 1);
        for (u32 i = 0; i < alphas.size(); ++i) std::memcpy(t.pixels.data() + 16 * i + 12, &alphas[i], 4);
        return texture_max_alpha(t);
    };
    EXPECT_FLOAT_EQ(floats({0.125f, 0.999f}), 0.999f);
    EXPECT_FLOAT_EQ(floats({nan, nan}), 0.0f) << "nothing but NaN";

    EXPECT_FLOAT_EQ(texture_max_alpha(make(ETextureFormat::RGB8_UNorm, 2, 2, 1, 3)), 1.0f) << "no alpha channel";
    EXPECT_FLOAT_EQ(texture_max_alpha(make(ETextureFormat::BC3_UNorm, 4, 4, 1, 1)), 1.0f) << "not decoded";
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(TexturePixelsTest, StoresEveryKnownFormatAndRoundTrips) {
    // (0.5, 0.5, 0.5, 1) into sRGB: 188 in red, green and blue, 255 in alpha.
    TextureAsset& srgb = make(ETextureFormat::RGBA8_SRGB, 1, 1);
    srgb.store(float4(0.5f, 0.5f, 0.5f, 1.0f), 0, 0, 0);
    EXPECT_EQ(get_rgba8(srgb, 0, 0), 0xFFBCBCBCu);

    // 1.5 into an 8-bit channel keeps the low 8 bits of 383: 127, not 255.
    TextureAsset& unorm = make(ETextureFormat::RGBA8_UNorm, 1, 1);
    unorm.store(float4(1.5f, 0.0f, 1.0f, 0.5f), 0, 0, 0);
    EXPECT_EQ(get_rgba8(unorm, 0, 0), 0x80FF007Fu);
    // Values no integer holds pack as 0 instead of overflowing.
    unorm.store(float4(std::numeric_limits<float>::quiet_NaN(), 1e20f, -1e20f, 1.0f), 0, 0, 0);
    EXPECT_EQ(get_rgba8(unorm, 0, 0), 0xFF000000u);

    const float4 value(0.25f, -3.0f, 1024.0f, 0.75f);
    TextureAsset& halves = make(ETextureFormat::RGBA16_Float, 2, 2);
    halves.store(value, 1, 1, 0);
    expect_float4(halves.load_f4(1, 1, 0), value);
    u16 h[4];
    std::memcpy(h, halves.pixels.data() + 3 * 8, 8);
    EXPECT_EQ(h[0], float_to_half(0.25f));
    EXPECT_EQ(h[3], float_to_half(0.75f));

    TextureAsset& floats = make(ETextureFormat::RGBA32_Float, 2, 2);
    floats.store(value, 0, 1, 0);
    expect_float4(floats.load_f4(0, 1, 0), value, 0.0f);
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(TexturePixelsTest, LayersFollowLevelZeroOfThePreviousLayer) {
    // Texel (x, y, z) is element x + (y + z * height) * width.
    TextureAsset& cube = make(ETextureFormat::RGBA8_UNorm, 3, 2, 6);
    cube.store(float4(1, 0, 0, 1), 2, 1, 5);
    EXPECT_EQ(get_rgba8(cube, 2, 1, 5), 0xFF0000FFu);
    u32 last;
    std::memcpy(&last, cube.pixels.data() + cube.pixels.size() - 4, 4);
    EXPECT_EQ(last, 0xFF0000FFu);
    expect_float4(cube.load_f4(2, 1, 5), float4(1, 0, 0, 1));
}

TEST_F(TexturePixelsTest, OtherFormatsAndOutsideTexelsAreReportedAndLeftAlone) {
    TextureAsset& snorm = make(ETextureFormat::RGBA8_SNorm, 1, 1, 1, 4);
    set_rgba8(snorm, 0, 0, 0x11223344u);
    expect_float4(snorm.load_f4(0, 0, 0), float4());
    snorm.store(float4(1, 1, 1, 1), 0, 0, 0);
    EXPECT_EQ(get_rgba8(snorm, 0, 0), 0x11223344u);
    EXPECT_EQ(assertion_lines("Texture Asset: Unsupported texture format for load_f4."), 1u);
    EXPECT_EQ(assertion_lines("Texture Asset: Unsupported texture format for store."), 1u);

    // Coordinates beyond the pixels (and ones whose index would overflow) read
    // zeros and write nothing.
    TextureAsset& small = make(ETextureFormat::RGBA32_Float, 2, 2);
    small.store(float4(1, 2, 3, 4), 1, 1, 0);
    clear_log();
    expect_float4(small.load_f4(0, 0, 1), float4());
    expect_float4(small.load_f4(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), float4());
    small.store(float4(9, 9, 9, 9), 2, 1, 0);
    small.store(float4(9, 9, 9, 9), 0, 0, 0x80000000u);
    expect_float4(small.load_f4(1, 1, 0), float4(1, 2, 3, 4));
    EXPECT_EQ(log_lines().size(), 4u) << log_text();

    // A texture whose pixels are shorter than its sizes claim.
    TextureAsset& shortened = make(ETextureFormat::RGBA8_UNorm, 4, 4);
    shortened.pixels.resize(8);
    expect_float4(shortened.load_f4(2, 0, 0), float4());
}

TEST_F(TexturePixelsTest, TexelSizesAndPositiveModulo) {
    const std::pair<ETextureFormat, u32> sizes[] = {
        {ETextureFormat::RGBA8_UNorm, 4},  {ETextureFormat::RGBA8_SRGB, 4}, {ETextureFormat::RGBA16_Float, 8},
        {ETextureFormat::RGBA32_Float, 16}, {ETextureFormat::RGBA8_SNorm, 0}, {ETextureFormat::R32_Float, 0},
        {ETextureFormat::None, 0}};
    for (const auto& [format, bytes] : sizes) {
        TextureAsset t(&heap());
        t.format = format;
        EXPECT_EQ(texel_size(t), bytes) << u32(format);
    }
    EXPECT_EQ(positive_mod(-1, 5), 4);
    EXPECT_EQ(positive_mod(7, 5), 2);
    EXPECT_EQ(positive_mod(-5, 5), 0);
    EXPECT_EQ(positive_mod(-6, 5), 4);
    EXPECT_EQ(positive_mod(std::numeric_limits<i32>::min(), 7), 5);
    EXPECT_EQ(positive_mod(-1, std::numeric_limits<i32>::max()), std::numeric_limits<i32>::max() - 1);
    EXPECT_EQ(positive_mod(3, 0), 0);
}

TEST_F(TexturePixelsTest, SrgbConversions) {
    EXPECT_NEAR(linear_to_srgb(0.003f), 0.03876963f, 1e-7f);  // 12.92321, not 12.92
    EXPECT_NEAR(srgb_to_linear(0.04f), 0.04f / 12.92f, 1e-9f);
    EXPECT_NEAR(srgb_to_linear(0.5f), 0.2140411f, 1e-6f);
    EXPECT_NEAR(linear_to_srgb(0.5f), 0.7353569f, 1e-6f);
    EXPECT_EQ(srgb_to_linear(0.0f), 0.0f);
    EXPECT_NEAR(srgb_to_linear(1.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(linear_to_srgb(1.0f), 1.0f, 1e-6f);
    EXPECT_TRUE(std::isnan(srgb_to_linear(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(linear_to_srgb(std::numeric_limits<float>::quiet_NaN())));
    for (float c = 0.0f; c <= 1.0f; c += 1.0f / 64.0f) EXPECT_NEAR(linear_to_srgb(srgb_to_linear(c)), c, 1e-4f);

    const float4 linear = srgb_to_linear(float4(0.04f, 0.5f, 1.0f, 0.5f));
    expect_float4(linear, float4(0.04f / 12.92f, 0.2140411f, 1.0f, 0.5f));
    expect_float4(linear_to_srgb(float4(0.003f, 0.5f, 0.0f, 0.25f)), float4(0.03876963f, 0.7353569f, 0.0f, 0.25f));
    const float3 f3 = linear_to_srgb_f3(srgb_to_linear_f3(float3(0.1f, 0.6f, 0.9f)));
    EXPECT_NEAR(f3.x, 0.1f, 1e-5f);
    EXPECT_NEAR(f3.y, 0.6f, 1e-5f);
    EXPECT_NEAR(f3.z, 0.9f, 1e-5f);
}

TEST_F(TexturePixelsTest, MeansOfPackedTexels) {
    EXPECT_EQ(average_rgba8(0x00000001u, 0x00000001u, 0x00000001u, 0x00000000u), 0u);  // truncated
    EXPECT_EQ(average_rgba8(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu);
    // Channels stay apart: compare with a per-channel reference.
    u32 seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 1000; ++i) {
        const u32 a = next(), b = next(), c = next(), d = next();
        u32 expected = 0;
        for (u32 s = 0; s < 32; s += 8)
            expected |= ((((a >> s) & 0xFF) + ((b >> s) & 0xFF) + ((c >> s) & 0xFF) + ((d >> s) & 0xFF)) >> 2) << s;
        ASSERT_EQ(average_rgba8(a, b, c, d), expected);
    }

    // sRGB: black and white mean 0.5 in linear light, 188 when encoded; the
    // alpha mean is taken as it stands and rounded.
    EXPECT_EQ(average_rgba8_srgb(0x00000000u, 0x00000000u, 0xFFFFFFFFu, 0xFFFFFFFFu), 0x80BCBCBCu);
    // Equal texels keep their value.
    for (u32 v : {0u, 1u, 17u, 128u, 200u, 254u, 255u}) {
        const u32 t = v | v << 8 | v << 16 | v << 24;
        EXPECT_EQ(average_rgba8_srgb(t, t, t, t), t) << v;
    }
    // Against the conversions done by hand.
    const u32 a = 0x10204080u, b = 0x30FF0010u, c = 0x50402000u, d = 0x7000FFFFu;
    float4 sum;
    for (u32 t : {a, b, c, d}) sum = sum + srgb_to_linear(unpack_texel_rgba8(t));
    EXPECT_EQ(average_rgba8_srgb(a, b, c, d), pack_texel_rgba8(linear_to_srgb(sum * 0.25f)));
}

TEST_F(TexturePixelsTest, ScaledChannelTakesTheNearestSourceTexel) {
    // A 2 x 2 source of 4-byte texels, channel = texel index * 10 + channel.
    u8 source[16];
    for (u32 i = 0; i < 16; ++i) source[i] = u8((i / 4) * 10 + i % 4);
    // Onto 4 x 4: each source texel covers 2 x 2 destination texels.
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 4; ++x)
            EXPECT_EQ(read_scaled_channel(source, 2, 2, x, y, 4, 4, 1, 0, 4), ((y / 2) * 2 + x / 2) * 10 + 1);
    // Onto 1 x 1: texel 0. Onto 3 x 1: columns 0, 0, 1 (2 * x / 3).
    EXPECT_EQ(read_scaled_channel(source, 2, 2, 0, 0, 1, 1, 2, 0, 4), 2);
    EXPECT_EQ(read_scaled_channel(source, 2, 2, 1, 0, 3, 1, 0, 0, 4), 0);
    EXPECT_EQ(read_scaled_channel(source, 2, 2, 2, 0, 3, 1, 0, 0, 4), 10);
    // No data, or a side of 0: the fallback.
    EXPECT_EQ(read_scaled_channel(nullptr, 2, 2, 0, 0, 1, 1, 0, 77, 4), 77);
    EXPECT_EQ(read_scaled_channel(source, 0, 2, 0, 0, 1, 1, 0, 78, 4), 78);
    EXPECT_EQ(read_scaled_channel(source, 2, 2, 0, 0, 0, 1, 0, 79, 4), 79);
}

TEST_F(TexturePixelsTest, WrappingBilinearSample) {
    // 4 x 2: at uv (0, 0) the four corner texels blend with equal weights.
    TextureAsset& t = make(ETextureFormat::RGBA32_Float, 4, 2);
    for (u32 y = 0; y < 2; ++y)
        for (u32 x = 0; x < 4; ++x) t.store(float4(f32(x), f32(y), f32(x * 10 + y), 1), x, y, 0);
    const float4 corners = (t.load_f4(3, 1, 0) + t.load_f4(0, 1, 0) + t.load_f4(3, 0, 0) + t.load_f4(0, 0, 0)) * 0.25f;
    expect_float4(t.sample_bilinear(float2(0, 0)), corners);
    // Whole turns and negative coordinates wrap to the same sample.
    expect_float4(t.sample_bilinear(float2(1, 1)), corners);
    expect_float4(t.sample_bilinear(float2(-2, 3)), corners);
    // Texel centres of a power-of-two texture return the texel exactly.
    for (u32 y = 0; y < 2; ++y)
        for (u32 x = 0; x < 4; ++x) {
            const float4 s = t.sample_bilinear(float2((x + 0.5f) / 4, (y + 0.5f) / 2));
            const float4 texel = t.load_f4(x, y, 0);
            for (u32 c = 0; c < 4; ++c) EXPECT_EQ(s[c], texel[c]);
        }
    // Halfway between texels 1 and 2 of row 0.
    expect_float4(t.sample_bilinear(float2(0.5f, 0.25f)), float4(1.5f, 0, 15.0f, 1));
    // Coordinates no integer holds, and NaN, still read inside the texture.
    for (float u : {1e20f, -1e20f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        (void)t.sample_bilinear(float2(u, u));
    EXPECT_TRUE(log_lines().empty()) << log_text();

    // sRGB texels blend in linear space.
    TextureAsset& srgb = make(ETextureFormat::RGBA8_SRGB, 2, 1);
    set_rgba8(srgb, 0, 0, 0xFF000000u);
    set_rgba8(srgb, 1, 0, 0xFFFFFFFFu);
    expect_float4(srgb.sample_bilinear(float2(0.5f, 0.5f)), float4(0.5f, 0.5f, 0.5f, 1.0f));

    TextureAsset& empty = make(ETextureFormat::RGBA32_Float, 0, 0);
    expect_float4(empty.sample_bilinear(float2(0.5f, 0.5f)), float4());
}

TEST_F(TexturePixelsTest, ClampedBilinearSample) {
    TextureAsset& t = make(ETextureFormat::RGBA32_Float, 4, 4);
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 4; ++x) t.store(float4(f32(x), f32(y), 0, 1), x, y, 0);
    // Texel corners sit at whole numbers: uv = (i / 4, j / 4) is texel (i, j).
    expect_float4(t.sample_bilinear_clamped(float2(0.25f, 0.5f)), float4(1, 2, 0, 1));
    expect_float4(t.sample_bilinear_clamped(float2(0.375f, 0.125f)), float4(1.5f, 0.5f, 0, 1));
    // The last column blends columns 2 and 3 with the fraction of the
    // unclamped coordinate (3.5 - 3).
    expect_float4(t.sample_bilinear_clamped(float2(0.875f, 0.0f)), float4(2.5f, 0, 0, 1));
    // Outside [0, 1) and on a single texel the reads stay inside the texture.
    for (float u : {-3.0f, 1.0f, 7.5f, std::numeric_limits<float>::quiet_NaN()})
        (void)t.sample_bilinear_clamped(float2(u, u));
    TextureAsset& one = make(ETextureFormat::RGBA32_Float, 1, 1);
    one.store(float4(5, 6, 7, 8), 0, 0, 0);
    expect_float4(one.sample_bilinear_clamped(float2(0.5f, 0.25f)), float4(5, 6, 7, 8));
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(TexturePixelsTest, Lerp) {
    expect_float4(lerp(float4(0, 10, -4, 1), float4(1, 20, 4, 1), 0.25f), float4(0.25f, 12.5f, -2, 1));
    expect_float4(lerp(float4(1, 2, 3, 4), float4(5, 6, 7, 8), 0.0f), float4(1, 2, 3, 4));
    expect_float4(lerp(float4(1, 2, 3, 4), float4(5, 6, 7, 8), 1.0f), float4(5, 6, 7, 8));
}

TEST_F(TexturePixelsTest, CopyTakesEverythingButTheOwner) {
    TextureAsset& source = make(ETextureFormat::RGBA16_Float, 3, 2, 6);
    source.dimension = ETextureDimension::TexCube;
    source.mipCount = 2;
    for (u32 i = 0; i < source.pixels.size(); ++i) source.pixels[i] = u8(i * 7);
    TrackingAllocator other;
    TextureAsset* copy = TextureAsset::create(&other);
    ASSERT_TRUE(copy->copy(source));
    EXPECT_EQ(copy->owner, &other);
    EXPECT_EQ(copy->format, ETextureFormat::RGBA16_Float);
    EXPECT_EQ(copy->dimension, ETextureDimension::TexCube);
    EXPECT_EQ(copy->width, 3u);
    EXPECT_EQ(copy->height, 2u);
    EXPECT_EQ(copy->depth, 6u);
    EXPECT_EQ(copy->mipCount, 2u);
    ASSERT_EQ(copy->pixels.size(), source.pixels.size());
    EXPECT_EQ(std::memcmp(copy->pixels.data(), source.pixels.data(), source.pixels.size()), 0);
    copy->destroy();
    EXPECT_EQ(other.live_blocks(), 0);
}

TEST_F(TexturePixelsTest, CacheFormIsPackedLittleEndian) {
    // A 2 x 2 RGBA8 texture: 42 bytes, 2, 2, 1, 1, 13 as u32, 2 as u16, 16 as
    // u32, then the 16 pixel bytes.
    TextureAsset& t = make(ETextureFormat::RGBA8_UNorm, 2, 2);
    for (u32 i = 0; i < 16; ++i) t.pixels[i] = u8(0xA0 + i);
    ASSERT_EQ(t.serialized_size(), 42u);
    std::vector<u8> bytes(42);
    BinarySerializer writer(Blob{42, bytes.data()});
    u32 offset = 0;
    ASSERT_TRUE(t.serialize(writer, offset));
    EXPECT_EQ(offset, 42u);
    const u8 header[26] = {2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 13, 0, 0, 0, 2, 0, 16, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data(), header, 26), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 26, t.pixels.data(), 16), 0);

    TextureAsset* back = TextureAsset::create(&heap());
    const BinarySerializer reader(Blob{42, bytes.data()});
    offset = 0;
    ASSERT_TRUE(back->deserialize(reader, offset));
    EXPECT_EQ(back->format, ETextureFormat::RGBA8_UNorm);
    EXPECT_EQ(back->dimension, ETextureDimension::Tex2D);
    EXPECT_EQ(back->width, 2u);
    EXPECT_EQ(back->mipCount, 1u);
    ASSERT_EQ(back->pixels.size(), 16u);
    EXPECT_EQ(std::memcmp(back->pixels.data(), t.pixels.data(), 16), 0);
    back->destroy();

    // Every cut-short form is refused by a bounds check, never read past.
    for (u32 size = 0; size < 42; ++size) {
        std::vector<u8> cut(bytes.begin(), bytes.begin() + size);
        TextureAsset* partial = TextureAsset::create(&heap());
        const BinarySerializer shortReader(Blob{size, cut.empty() ? nullptr : cut.data()});
        offset = 0;
        EXPECT_FALSE(partial->deserialize(shortReader, offset)) << size;
        partial->destroy();
    }
    // Too small a buffer to write into.
    std::vector<u8> small(30);
    BinarySerializer smallWriter(Blob{30, small.data()});
    offset = 0;
    EXPECT_FALSE(t.serialize(smallWriter, offset));
}

}  // namespace
