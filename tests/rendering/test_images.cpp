#include "test_images.h"

#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

std::string save_test_image(const std::string& name, const std::vector<float4>& texels, u32 width, u32 height,
                            u32 scale) {
    if (texels.size() < u64(width) * height) return {};
    auto to_byte = [](f32 v) {
        // Linear values to sRGB bytes, so the picture looks as the frame would.
        v = std::isfinite(v) ? (v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v)) : 1.0f;
        const f32 s = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
        return u8(s * 255.0f + 0.5f);
    };
    std::vector<u8> rgb(u64(width) * height * 3);
    for (u64 i = 0; i < u64(width) * height; ++i) {
        rgb[i * 3] = to_byte(texels[i].x);
        rgb[i * 3 + 1] = to_byte(texels[i].y);
        rgb[i * 3 + 2] = to_byte(texels[i].z);
    }
    return save_test_image_rgb8(name, rgb, width, height, scale);
}

std::string save_test_image_rgb8(const std::string& name, const std::vector<u8>& rgb, u32 width, u32 height,
                                 u32 scale) {
    if (rgb.size() < u64(width) * height * 3 || width == 0 || height == 0 || scale == 0) return {};
    const char* dir = std::getenv("KIV_TEST_IMAGE_DIR");
    std::error_code error;
    const std::filesystem::path folder =
        dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path(error) / "kiv_test_images";
    std::filesystem::create_directories(folder, error);
    const u32 w = width * scale, h = height * scale;
    std::vector<u8> bytes(u64(w) * h * 3);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x)
            for (u32 c = 0; c < 3; ++c) bytes[(u64(y) * w + x) * 3 + c] = rgb[(u64(y / scale) * width + x / scale) * 3 + c];
    const std::string path = (folder / (name + ".png")).string();
    return stbi_write_png(path.c_str(), int(w), int(h), 3, bytes.data(), int(w * 3)) ? path : std::string();
}
