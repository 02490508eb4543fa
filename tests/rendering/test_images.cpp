#include "test_images.h"

#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

std::string save_test_image(const std::string& name, const std::vector<float4>& texels, u32 width, u32 height,
                            u32 scale) {
    if (texels.size() < u64(width) * height || width == 0 || height == 0 || scale == 0) return {};
    const char* dir = std::getenv("KIV_TEST_IMAGE_DIR");
    std::error_code error;
    const std::filesystem::path folder =
        dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path(error) / "kiv_test_images";
    std::filesystem::create_directories(folder, error);
    const u32 w = width * scale, h = height * scale;
    std::vector<u8> bytes(u64(w) * h * 3);
    auto to_byte = [](f32 v) {
        // Linear values to sRGB bytes, so the picture looks as the frame would.
        v = std::isfinite(v) ? (v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v)) : 1.0f;
        const f32 s = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
        return u8(s * 255.0f + 0.5f);
    };
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            const float4& t = texels[u64(y / scale) * width + x / scale];
            u8* out = &bytes[(u64(y) * w + x) * 3];
            out[0] = to_byte(t.x);
            out[1] = to_byte(t.y);
            out[2] = to_byte(t.z);
        }
    const std::string path = (folder / (name + ".png")).string();
    return stbi_write_png(path.c_str(), int(w), int(h), 3, bytes.data(), int(w * 3)) ? path : std::string();
}
