// Radiance HDR files read row by row at a reduced size: each texel the mean
// of the full decode's texels under it, for every layout the full decoder
// takes; the files it refuses, refused with its reasons; and a 16384 x 8192
// map, which the full decoder cannot hold, read small.
#include <cmath>
#include <random>

#include "hdr_files.h"
#include "importers/image_hdr.h"
#include "importers/image_loader.h"
#include "test_image_support.h"

namespace {

using ImageHdrTest = ImageTest;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string header(u32 w, u32 h) {
    return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n";
}

// Random texels: every mantissa byte, exponents over a wide range, some black.
std::vector<u8> random_rgbe(u32 count, u32 seed) {
    std::mt19937 rng(seed);
    std::vector<u8> out(size_t(count) * 4);
    for (u32 i = 0; i < count; ++i) {
        for (u32 c = 0; c < 3; ++c) out[4 * i + c] = u8(rng());
        out[4 * i + 3] = i % 13 == 0 ? 0 : u8(100 + rng() % 60);
    }
    return out;
}

// A run-length encoded file of those texels: each channel of each row as
// literal runs of up to 128 bytes.
std::string rle_file(u32 w, u32 h, const std::vector<u8>& rgbe) {
    std::string out = header(w, h);
    for (u32 y = 0; y < h; ++y) {
        out += std::string{char(2), char(2), char(w >> 8), char(w & 0xFF)};
        for (u32 c = 0; c < 4; ++c)
            for (u32 x = 0; x < w; x += 128) {
                const u32 n = std::min(128u, w - x);
                out += char(n);
                for (u32 i = 0; i < n; ++i) out += char(rgbe[(size_t(y) * w + x + i) * 4 + c]);
            }
    }
    return out;
}

std::string flat_file(u32 w, u32 h, const std::vector<u8>& rgbe) {
    return header(w, h) + std::string(reinterpret_cast<const char*>(rgbe.data()), rgbe.size());
}

// The mean over the area of each texel of a w x h reduction of the full
// decode (RGBA32_Float), in double.
std::vector<double> area_means(const TextureAsset& full, u32 w, u32 h) {
    const f32* t = reinterpret_cast<const f32*>(full.pixels.data());
    std::vector<double> out(size_t(w) * h * 3, 0.0);
    const double sx = double(full.width) / w, sy = double(full.height) / h;
    for (u32 Y = 0; Y < h; ++Y)
        for (u32 X = 0; X < w; ++X)
            for (u32 y = u32(Y * sy); y < full.height && y < (Y + 1) * sy; ++y)
                for (u32 x = u32(X * sx); x < full.width && x < (X + 1) * sx; ++x) {
                    const double wy = std::min<double>(y + 1, (Y + 1) * sy) - std::max<double>(y, Y * sy);
                    const double wx = std::min<double>(x + 1, (X + 1) * sx) - std::max<double>(x, X * sx);
                    for (u32 c = 0; c < 3; ++c)
                        out[(size_t(Y) * w + X) * 3 + c] +=
                            t[(size_t(y) * full.width + x) * 4 + c] * wx * wy / (sx * sy);
                }
    return out;
}

}  // namespace

TEST_F(ImageHdrTest, EachTexelIsTheMeanOfTheFullDecodeUnderIt) {
    struct Case {
        const char* name;
        u32 w, h;        // the file
        u32 outW, outH;  // the reduction
        int layout;      // 0 run-length encoded, 1 flat, 2 one encoded row then flat (read flat from texel 1)
    };
    const Case cases[] = {
        {"quarter", 64, 32, 16, 8, 0},        {"uneven", 50, 30, 16, 7, 0},
        {"taller than wide", 9, 40, 4, 13, 0}, {"same size", 40, 10, 40, 10, 0},
        {"one texel", 20, 12, 1, 1, 0},       {"narrow, flat", 6, 5, 4, 2, 1},
        {"wide rows, flat", 24, 6, 10, 5, 1}, {"encoded then flat", 16, 4, 5, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<u8> rgbe = random_rgbe(c.w * c.h, c.w * 31 + c.h);
        std::string file;
        if (c.layout == 0) {
            file = rle_file(c.w, c.h, rgbe);
        } else if (c.layout == 1) {
            file = flat_file(c.w, c.h, rgbe);
        } else {
            // stb_image reads a row that is not encoded as the first texel of
            // a flat image, over the rows before it.
            file = rle_file(c.w, 1, random_rgbe(c.w, 5)).substr(header(c.w, 1).size());
            file = header(c.w, c.h) + file + std::string(reinterpret_cast<const char*>(rgbe.data()), rgbe.size());
            ASSERT_NE(u8(rgbe[0]), 2u);
        }
        u32 w = 0, h = 0;
        ASSERT_TRUE(radiance_hdr_size(bytes_of(file).data(), file.size(), w, h));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);

        ASSERT_EQ(load_image_from_memory(EFileFormat::HDR, file.data(), file.size(), false, &texture(), nullptr),
                  kImageLoadSuccess);
        const std::vector<double> expected = area_means(texture(), c.outW, c.outH);
        reset_texture();
        ASSERT_EQ(load_radiance_hdr_resampled(bytes_of(file).data(), file.size(), c.outW, c.outH, &texture()),
                  kImageLoadSuccess);
        EXPECT_EQ(texture().format, ETextureFormat::RGBA32_Float);
        EXPECT_EQ(texture().dimension, ETextureDimension::Tex2D);
        EXPECT_EQ(texture().width, c.outW);
        EXPECT_EQ(texture().height, c.outH);
        EXPECT_EQ(texture().mipCount, 1u);
        ASSERT_EQ(texture().pixels.size(), c.outW * c.outH * 16u);
        const f32* t = reinterpret_cast<const f32*>(texture().pixels.data());
        for (u32 i = 0; i < c.outW * c.outH; ++i) {
            for (u32 ch = 0; ch < 3; ++ch)
                ASSERT_NEAR(t[4 * i + ch], expected[3 * i + ch], 1e-5 * std::fabs(expected[3 * i + ch]) + 1e-30)
                    << "texel " << i << " channel " << ch;
            ASSERT_EQ(t[4 * i + 3], 1.0f);
        }
        reset_texture();
    }
    EXPECT_TRUE(lines().empty()) << all_lines();
}

TEST_F(ImageHdrTest, FilesTheFullDecoderRefusesAreRefusedWithItsReasons) {
    const std::vector<u8> rgbe = random_rgbe(16 * 4, 3);
    const std::string good = rle_file(16, 4, rgbe);
    const std::string body = good.substr(header(16, 4).size());
    std::string longRun = body;
    longRun[4] = char(128 + 17);  // the first run of the first row runs past its 16 texels
    std::string shortLine = body;
    shortLine[3] = char(15);  // a row that says it holds 15 texels
    struct Case {
        const char* name;
        std::string file;
        const char* reason;
    };
    const Case cases[] = {
        {"not radiance", "P6\n1 1\n255\nabc", "not HDR"},
        {"no format", "#?RADIANCE\n\n-Y 4 +X 16\n" + body, "unsupported format"},
        {"rows upwards", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+Y 4 +X 16\n" + body, "unsupported data layout"},
        {"no columns", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 -X 16\n" + body, "unsupported data layout"},
        {"wider than 16384", header(16385, 4) + body, "too large"},
        {"cut in a row", good.substr(0, good.size() - 5), "truncated HDR data"},
        {"cut between rows", header(16, 5) + body, "truncated HDR data"},
        {"cut flat", flat_file(6, 5, random_rgbe(29, 1)), "truncated HDR data"},
        {"run past the row", header(16, 4) + longRun, "corrupt"},
        {"row ending in the data", header(16, 4) + body.substr(0, 4) + std::string(1, char(0)), "bad RLE data in HDR"},
        {"row of another width", header(16, 4) + shortLine, "invalid decoded scanline length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = bytes_of(c.file);
        EXPECT_EQ(load_radiance_hdr_resampled(file.data(), file.size(), 2, 2, &texture()), kImageLoadDecodeFailed);
        ASSERT_NE(image_failure_reason(), nullptr);
        EXPECT_STREQ(image_failure_reason(), c.reason);
        // The full decoder refuses the same files (in its own words for some).
        reset_texture();
        EXPECT_NE(load_image_from_memory(EFileFormat::HDR, file.data(), file.size(), false, &texture(), nullptr),
                  kImageLoadSuccess);
        reset_texture();
    }
    // Sizes it cannot make: none, or more than the file's.
    const Bytes file = bytes_of(good);
    for (const auto& [w, h] : {std::pair{0u, 2u}, std::pair{2u, 0u}, std::pair{17u, 4u}, std::pair{16u, 5u}}) {
        EXPECT_EQ(load_radiance_hdr_resampled(file.data(), file.size(), w, h, &texture()), kImageLoadInvalidData);
        reset_texture();
    }
    EXPECT_EQ(load_radiance_hdr_resampled(nullptr, 0, 2, 2, &texture()), kImageLoadInvalidData);
    u32 w = 7, h = 7;
    EXPECT_FALSE(radiance_hdr_size(bytes_of(cases[0].file).data(), cases[0].file.size(), w, h));
    EXPECT_TRUE(lines().empty()) << all_lines();
}

TEST_F(ImageHdrTest, MapOf16384By8192IsReadSmallWhereTheFullDecodeCannotHoldIt) {
    // The full decode needs 2 GiB of float RGBA, past what stb_image's 32-bit
    // sizes reach; read at 512 x 256 it takes the result and one row.
    const std::string text = sky_and_sun_hdr(16384, 8192);
    const Bytes file = bytes_of(text);
    EXPECT_LT(file.size(), 16u << 20);
    EXPECT_EQ(load_image_from_memory(EFileFormat::HDR, file.data(), file.size(), false, &texture(), nullptr),
              kImageLoadDecodeFailed);
    EXPECT_STREQ(image_failure_reason(), "too large");
    reset_texture();

    ASSERT_EQ(load_radiance_hdr_resampled(file.data(), file.size(), 512, 256, &texture()), kImageLoadSuccess);
    ASSERT_EQ(texture().pixels.size(), 512u * 256 * 16);
    const f32* t = reinterpret_cast<const f32*>(texture().pixels.data());
    // Every texel covers 32 x 32 of the file, and the sun's block whole ones.
    const auto at = [&](u32 x, u32 y) { return float3(t[(y * 512 + x) * 4], t[(y * 512 + x) * 4 + 1], t[(y * 512 + x) * 4 + 2]); };
    const float3 sky = rgbe_value(kHdrSky), ground = rgbe_value(kHdrGround), sun = rgbe_value(kHdrSun);
    for (const auto& [x, y, expected] : {std::tuple{0u, 0u, sky}, std::tuple{511u, 127u, sky}, std::tuple{100u, 128u, ground},
                                         std::tuple{320u, 48u, sun}, std::tuple{335u, 55u, sun}, std::tuple{336u, 48u, sky},
                                         std::tuple{320u, 56u, sky}})
        for (u32 c = 0; c < 3; ++c)
            EXPECT_NEAR(at(x, y).e[c], expected.e[c], 1e-5f * expected.e[c]) << x << ", " << y << " channel " << c;
}
