// Image files of the texture asset tests.
#include "texture_test_support.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

// Used as the stb write callback, with the context being the caller's std::string, so each chunk
// stb hands over is appended in order and the string ends up holding the whole file.
void append_to_string(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

// Writes the value low byte first, as the DDS header fields are stored: 124 becomes the bytes 7C
// 00 00 00.
void put_u32(std::string& out, u32 v) {
    for (int s = 0; s < 32; s += 8) out.push_back(char(u8(v >> s)));
}

}  // namespace

std::string png_bytes(u32 w, u32 h, const std::vector<u32>& texels) {
    // Copies the texels byte for byte; on a little-endian host a texel from rgba(), with red in
    // its low byte, lands as R, G, B, A, the order stb expects for 4 components. texels must hold
    // w x h entries, since the row stride is w * 4.
    std::vector<u8> bytes(texels.size() * 4);
    std::memcpy(bytes.data(), texels.data(), bytes.size());
    std::string out;
    EXPECT_TRUE(stbi_write_png_to_func(append_to_string, &out, int(w), int(h), 4, bytes.data(), int(w * 4)));
    return out;
}

// texels must point to w x h x 4 floats, as 4 components per texel are passed; a failed write is
// only recorded by EXPECT_TRUE, and the string is returned either way.
std::string hdr_bytes(u32 w, u32 h, const float* texels) {
    std::string out;
    EXPECT_TRUE(stbi_write_hdr_to_func(append_to_string, &out, int(w), int(h), 4, texels));
    return out;
}

std::string dds_rgba8_bytes(u32 w, u32 h, u32 levels, u32 layers) {
    std::string out = "DDS ";
    put_u32(out, 124);                           // header size
    put_u32(out, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000);  // caps, height, width, pixel format, mip count
    put_u32(out, h);
    put_u32(out, w);
    put_u32(out, w * 4);  // pitch
    put_u32(out, 0);      // depth
    put_u32(out, levels);
    // Eleven reserved fields bring the header to the 32-byte pixel format block.
    for (int i = 0; i < 11; ++i) put_u32(out, 0);
    put_u32(out, 32);  // pixel format size
    if (layers > 1) {
        put_u32(out, 0x4);  // FourCC
        out += "DX10";
        // The five zeros fill the rest of the pixel format block: bit count and the four channel
        // masks.
        for (int i = 0; i < 5; ++i) put_u32(out, 0);
    } else {
        put_u32(out, 0x40 | 0x1);  // RGB with alpha
        put_u32(out, 0);
        put_u32(out, 32);
        put_u32(out, 0x000000FFu);
        put_u32(out, 0x0000FF00u);
        put_u32(out, 0x00FF0000u);
        put_u32(out, 0xFF000000u);
    }
    put_u32(out, 0x1000);  // caps
    // The other caps fields and the reserved field, which end the 124-byte header.
    for (int i = 0; i < 4; ++i) put_u32(out, 0);
    if (layers > 1) {
        put_u32(out, 28);  // DXGI R8G8B8A8_UNORM
        put_u32(out, 3);   // 2D
        put_u32(out, 0);
        put_u32(out, layers);
        put_u32(out, 0);
    }
    u32 index = 0;
    // index runs on across levels and layers, so with w = h = 2, two levels and one layer, level 0
    // holds 0 to 3 and the 1 x 1 level 1 holds 4. Each level halves both sides but never goes
    // below 1.
    for (u32 layer = 0; layer < (layers > 1 ? layers : 1); ++layer) {
        u32 lw = w, lh = h;
        for (u32 level = 0; level < levels; ++level) {
            for (u32 i = 0; i < lw * lh; ++i) put_u32(out, index++);
            lw = lw > 1 ? lw / 2 : 1;
            lh = lh > 1 ? lh / 2 : 1;
        }
    }
    return out;
}

std::string bc6h_constant_block(u32 r, u32 g, u32 b) {
    std::string block(16, '\0');
    // Sets one bit, counted from the low bit of byte 0: position 35 is bit 3 of byte 4.
    auto put = [&](u32 pos, u32 bit) { block[pos / 8] = char(u8(block[pos / 8]) | (bit << (pos % 8))); };
    for (u32 i = 0; i < 5; ++i) put(i, (3u >> i) & 1);  // mode 3
    const u32 channels[3] = {r, g, b};
    for (u32 end = 0; end < 2; ++end)
        for (u32 c = 0; c < 3; ++c)
            for (u32 bit = 0; bit < 10; ++bit) put(5 + 30 * end + 10 * c + bit, (channels[c] >> bit) & 1);
    return block;
}

std::string dds_dx10_bytes(u32 w, u32 h, u32 dxgiFormat, const std::string& data) {
    std::string out = "DDS ";
    put_u32(out, 124);
    put_u32(out, 0x1 | 0x2 | 0x4 | 0x1000);  // caps, height, width, pixel format
    put_u32(out, h);
    put_u32(out, w);
    put_u32(out, 0);  // pitch
    put_u32(out, 0);  // depth
    put_u32(out, 1);  // mip count
    for (int i = 0; i < 11; ++i) put_u32(out, 0);
    put_u32(out, 32);   // pixel format size
    put_u32(out, 0x4);  // FourCC
    out += "DX10";
    for (int i = 0; i < 5; ++i) put_u32(out, 0);
    put_u32(out, 0x1000);  // caps
    for (int i = 0; i < 4; ++i) put_u32(out, 0);
    put_u32(out, dxgiFormat);
    put_u32(out, 3);  // 2D
    put_u32(out, 0);
    put_u32(out, 1);  // one layer
    put_u32(out, 0);
    // The data is appended as given, so its length alone decides how much surface data the file
    // holds.
    return out + data;
}
