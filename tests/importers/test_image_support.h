#pragma once
// Shared pieces of the image loading tests: a fixture with a counting
// allocator, a texture and a logger that keeps every line, and writers that
// make the image files the tests decode (PNG, JPEG, BMP, TGA and Radiance HDR
// through stb_image_write, 16-bit PNG, DDS and OpenEXR by hand or through
// tinyexr).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "assetdb/texture_asset.h"
#include "core/allocator.h"
#include "core/log.h"
#include "core/types.h"
#include "importers/image_dds.h"

using Bytes = std::vector<u8>;

// A tracking allocator that also counts the calls it serves, the most bytes
// it held at once and the largest block asked of it; a block larger than
// `limit` it refuses (null), so that a test can show a request for one
// without taking it.
class CountingAllocator final : public Allocator {
public:
    void* allocate(u64 size, u32 alignment) override {
        ++allocations;
        if (asked(size) > limit) return nullptr;
        return held(mInner.allocate(size, alignment));
    }
    void* reallocate(void* p, u64 size, u32 alignment) override {
        ++reallocations;
        if (asked(size) > limit) return nullptr;
        return held(mInner.reallocate(p, size, alignment));
    }
    void deallocate(void* p) override {
        if (p) ++frees;
        mInner.deallocate(p);
    }
    u64 allocation_size(void* p) override { return mInner.allocation_size(p); }
    i64 live_blocks() const { return mInner.live_blocks(); }

    u64 allocations = 0;
    u64 reallocations = 0;
    u64 frees = 0;
    i64 peakBytes = 0;  // the most live bytes, headers included; reset at will
    u64 largestRequest = 0;
    u64 limit = ~u64(0);

private:
    u64 asked(u64 size) {
        if (size > largestRequest) largestRequest = size;
        return size;
    }
    void* held(void* p) {
        if (mInner.live_bytes() > peakBytes) peakBytes = mInner.live_bytes();
        return p;
    }
    TrackingAllocator mInner;
};

class LineLogger final : public Logger {
public:
    LineLogger() { set_level_mask(0xFF); }
    void log_v(LogLevel level, const char* tag, const char* format, va_list args) override {
        char text[2048];
        std::vsnprintf(text, sizeof(text), format, args);
        lines.push_back(std::string("[") + log_level_name(level) + "][" + tag + "] " + text);
    }
    std::vector<std::string> lines;
};

// Every test gets a fresh texture on a counting allocator and a logger; at the
// end every block of that allocator must have been returned.
class ImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_globals::override_logger(&mLog);
        mTexture = TextureAsset::create(&mHeap);
        ASSERT_NE(mTexture, nullptr);
    }
    void TearDown() override {
        if (mTexture) mTexture->destroy();
        EXPECT_EQ(mHeap.live_blocks(), 0);
        log_globals::reset_logger();
    }

public:
    TextureAsset& texture() { return *mTexture; }
    // Discards the texture and starts a new one.
    void reset_texture() {
        mTexture->destroy();
        mTexture = TextureAsset::create(&mHeap);
    }
    CountingAllocator& heap() { return mHeap; }
    std::vector<std::string>& lines() { return mLog.lines; }
    void clear_lines() { mLog.lines.clear(); }
    std::string all_lines() const {
        std::string all;
        for (const std::string& line : mLog.lines) all += line + "\n";
        return all;
    }

private:
    CountingAllocator mHeap;
    LineLogger mLog;
    TextureAsset* mTexture = nullptr;
};

// --- Image writers ----------------------------------------------------------

// comp channels of 8 bits per texel, rows top first.
Bytes write_png(int w, int h, int comp, const u8* pixels);
Bytes write_bmp(int w, int h, int comp, const u8* pixels);
Bytes write_tga(int w, int h, int comp, const u8* pixels, bool rle = false);
Bytes write_jpg(int w, int h, int comp, const u8* pixels, int quality);
// Radiance RGBE, comp floats per texel.
Bytes write_hdr(int w, int h, int comp, const f32* pixels);
// A PNG of 16 bits per channel (RGBA, colour type 6), values as given.
Bytes write_png16(int w, int h, const u16* rgba);
// stb_image's own widening of an 8-bit value to float: colour (c / 255)^2.2,
// alpha c / 255.
inline float widen(u8 c, bool alpha) { return alpha ? c / 255.0f : std::pow(c / 255.0f, 2.2f); }

// The bytes of a PNG file of one opaque texel.
inline std::string png_file(u8 r, u8 g, u8 b) {
    const u8 px[4] = {r, g, b, 255};
    const Bytes png = write_png(1, 1, 4, px);
    return std::string(png.begin(), png.end());
}

// A DDS file: the headers from the fields, then `payload` bytes of surface data.
struct DdsFile {
    u32 flags = 0x1007;  // caps, height, width, pixel format
    u32 width = 4;
    u32 height = 4;
    u32 depth = 0;
    u32 mipCount = 0;
    u32 caps2 = 0;
    DdsPixelFormat pixelFormat{32, 0, 0, 0, 0, 0, 0, 0};
    bool dx10 = false;
    u32 dxgiFormat = 0;
    u32 resourceDimension = kDdsDimension2D;
    u32 miscFlags = 0;
    u32 arraySize = 1;
    u32 headerSize = 124;
};
// A legacy pixel format with a FourCC.
DdsPixelFormat dds_four_cc_format(u32 fourCC);
// A legacy RGB pixel format of `bits` bits with the given masks.
DdsPixelFormat dds_rgb_format(u32 bits, u32 r, u32 g, u32 b, u32 a);
// A DX10 file of the given DXGI format.
DdsFile dds_dx10(u32 dxgiFormat, u32 width, u32 height);
// The file bytes; surface byte i is (i * 7 + i / 251) & 0xFF so that every
// surface's bytes differ from its neighbours'.
Bytes build_dds(const DdsFile& file, u64 payloadBytes);
u8 dds_payload_byte(u64 i);

// An OpenEXR file (scanline, or tiled when tileSize > 0) with the named
// channels, all of one tinyexr pixel type, every channel a plane of w x h
// values given as floats (converted to the pixel type). Channel names are
// written as given; tinyexr sorts nothing.
struct ExrChannel {
    std::string name;
    int pixelType;                // 0 uint, 1 half, 2 float
    std::vector<float> values;    // w x h
};
Bytes write_exr(int w, int h, const std::vector<ExrChannel>& channels, int compression = 0, int tileSize = 0);
