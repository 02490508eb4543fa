// The shared render resources: creation, the FGD table computed on the GPU,
// failures that leave the rest working, and release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "assetdb/texture_asset.h"
#include "core/math/half.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "rendering/render_resources.h"
#include "rendering_test_support.h"

namespace {

constexpr const char* kMissing = "Failed to load ldbn data.";

// The split-sum (scale, bias) of a GGX lobe of roughness ax along x and ay
// along y seen from the unit direction v, integrated on the CPU in double
// precision by a midpoint rule over the square that the GGX distribution of
// visible normals maps onto the lobe (Heitz 2018), 512 x 512 points: every
// point is a visible normal, and a reflected direction weighs G2 / G1(V),
// which falls to zero smoothly at the horizon, so the rule converges even at
// grazing views. The programs integrate with 2048 (isotropic) and 512
// (anisotropic) Hammersley points.
void reference_lobe(const double (&v)[3], double ax, double ay, double& scale, double& bias) {
    const double pi = 3.14159265358979323846;
    // The view stretched to the unit-roughness configuration, and its frame.
    double vh[3] = {ax * v[0], ay * v[1], v[2]};
    const double vl = std::sqrt(vh[0] * vh[0] + vh[1] * vh[1] + vh[2] * vh[2]);
    for (double& c : vh) c /= vl;
    const double lensq = vh[0] * vh[0] + vh[1] * vh[1];
    double t1[3] = {1.0, 0.0, 0.0};
    if (lensq > 0.0) {
        t1[0] = -vh[1] / std::sqrt(lensq);
        t1[1] = vh[0] / std::sqrt(lensq);
    }
    const double t2[3] = {vh[1] * t1[2] - vh[2] * t1[1], vh[2] * t1[0] - vh[0] * t1[2], vh[0] * t1[1] - vh[1] * t1[0]};
    // Smith's Lambda of a direction, and the masking G1 of the view.
    const auto lambda = [&](double x, double y, double z) {
        return (-1.0 + std::sqrt(1.0 + (ax * ax * x * x + ay * ay * y * y) / (z * z))) / 2.0;
    };
    const double lambdaV = lambda(v[0], v[1], v[2]);
    constexpr u32 kSteps = 512;
    scale = bias = 0.0;
    for (u32 a = 0; a < kSteps; ++a) {
        const double r = std::sqrt((a + 0.5) / kSteps);
        for (u32 b = 0; b < kSteps; ++b) {
            const double phi = 2.0 * pi * (b + 0.5) / kSteps;
            double p1 = r * std::cos(phi), p2 = r * std::sin(phi);
            const double s = 0.5 * (1.0 + vh[2]);
            p2 = (1.0 - s) * std::sqrt(std::max(0.0, 1.0 - p1 * p1)) + s * p2;
            const double p3 = std::sqrt(std::max(0.0, 1.0 - p1 * p1 - p2 * p2));
            double h[3];
            for (u32 k = 0; k < 3; ++k) h[k] = p1 * t1[k] + p2 * t2[k] + p3 * vh[k];
            h[0] *= ax;
            h[1] *= ay;
            h[2] = std::max(h[2], 0.0);
            const double hl = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
            for (double& c : h) c /= hl;
            const double VdotH = v[0] * h[0] + v[1] * h[1] + v[2] * h[2];
            const double l[3] = {2.0 * VdotH * h[0] - v[0], 2.0 * VdotH * h[1] - v[1], 2.0 * VdotH * h[2] - v[2]};
            if (l[2] <= 0.0 || VdotH <= 0.0) continue;
            const double weight = (1.0 + lambdaV) / (1.0 + lambdaV + lambda(l[0], l[1], l[2]));
            const double fc = std::pow(1.0 - VdotH, 5.0);
            scale += (1.0 - fc) * weight;
            bias += fc * weight;
        }
    }
    scale /= double(kSteps) * kSteps;
    bias /= double(kSteps) * kSteps;
}

// The reference of texel (i, j) of the "FGD" table.
void reference_fgd(u32 i, u32 j, double& scale, double& bias) {
    const double NdotV = std::max(double(i) / 63.0, 1.0 / 128.0);
    const double roughness = double(j) / 63.0;
    const double alpha = std::max(roughness * roughness, 0.002);
    reference_lobe({std::sqrt(1.0 - NdotV * NdotV), 0.0, NdotV}, alpha, alpha, scale, bias);
}

class RenderResourcesTest : public RenderingGpuTest {
protected:
    void TearDown() override {
        mResources.release();
        mStorage.reset();  // its tables go back before the memory check
        RenderingGpuTest::TearDown();
    }

    // The "FGD" texels as (scale, bias) pairs, texel (i, j) at 2 (64 j + i);
    // those of the anisotropic table at 2 (128 j + i).
    std::vector<float> read_fgd(bool anisotropic = false) {
        const u32 texels = anisotropic ? RenderResources::kFGDAnisotropicWidth * RenderResources::kFGDAnisotropicHeight
                                       : 64 * 64;
        GraphicsBuffer* readback =
            gfx::create_graphics_buffer(mDevice, texels * 4, 4, EGraphicsBufferType::Readback, 0, "fgd readback");
        begin();
        gfx::cmdb_copy_texture_to_buffer(
            mCmd, anisotropic ? mResources.fgd_anisotropic_texture() : mResources.fgd_texture(), 0, readback, 0);
        submit_and_wait();
        const std::vector<u8> bytes = read_buffer(readback, texels * 4);
        gfx::destroy_graphics_buffer(readback);
        std::vector<float> out(texels * 2);
        for (size_t k = 0; k < out.size(); ++k) {
            u16 h;
            std::memcpy(&h, &bytes[2 * k], 2);
            out[k] = half_to_float(h);
        }
        return out;
    }

    std::optional<RenderResources> mStorage{std::in_place, memory_globals::default_allocator()};
    RenderResources& mResources = *mStorage;
};

TEST_F(RenderResourcesTest, InitAndUploadMakeEveryObjectAndComputeTheTable) {
    load_shader_library();
    ASSERT_TRUE(mResources.init(mDevice, assets_dir().c_str()));
    EXPECT_STREQ(mResources.resources_path(), assets_dir().c_str());
    EXPECT_NE(mResources.global_constants(), nullptr);
    EXPECT_NE(mResources.fgd_texture(), nullptr);
    EXPECT_NE(mResources.fgd_sampler(), nullptr);
    EXPECT_NE(mResources.ldbn().get_rank1_buffer(), nullptr);
    u32 w = 0, h = 0, d = 0;
    gfx::texture_get_size(mResources.fgd_texture(), &w, &h, &d);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 64u);
    EXPECT_EQ(d, 1u);

    ASSERT_EQ(mResources.upload(mQueue, mCmd), EQueueResult::Success);
    const std::vector<float> fgd = read_fgd();
    // Against the CPU integration, texel by texel over a grid of the table.
    for (u32 i = 0; i < 64; i += 7)
        for (u32 j = 0; j < 64; j += 7) {
            double scale, bias;
            reference_fgd(i, j, scale, bias);
            const float gpuScale = fgd[2 * (64 * j + i)], gpuBias = fgd[2 * (64 * j + i) + 1];
            EXPECT_NEAR(gpuScale, scale, 2e-3 + 1e-3 * scale) << i << ", " << j;
            EXPECT_NEAR(gpuBias, bias, 2e-3 + 1e-3 * bias) << i << ", " << j;
        }
    for (u32 k = 0; k < 64 * 64; ++k) {
        ASSERT_GE(fgd[2 * k], 0.0f);
        ASSERT_GE(fgd[2 * k + 1], 0.0f);
        ASSERT_LE(fgd[2 * k] + fgd[2 * k + 1], 1.01f) << "the lobe's albedo cannot exceed one";
    }
    // A mirror seen head-on reflects everything, through F0 alone.
    EXPECT_NEAR(fgd[2 * (64 * 0 + 63)], 1.0f, 2e-3f);
    EXPECT_NEAR(fgd[2 * (64 * 0 + 63) + 1], 0.0f, 2e-3f);

    // The table is computed once: a second read gives the same bytes.
    EXPECT_EQ(read_fgd(), fgd);
    EXPECT_TRUE(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).empty());

    mResources.release();
    EXPECT_EQ(mResources.global_constants(), nullptr);
    EXPECT_EQ(mResources.fgd_texture(), nullptr);
    EXPECT_EQ(mResources.fgd_anisotropic_texture(), nullptr);
    EXPECT_EQ(mResources.fgd_sampler(), nullptr);
    EXPECT_EQ(mResources.ldbn().get_rank1_buffer(), nullptr);
    EXPECT_EQ(gfx::device_get_memory_buffers(mDevice), 0u);
    EXPECT_EQ(gfx::device_get_memory_textures(mDevice), 0u);
}

// The anisotropic table: 8 x 4 blocks of 16 x 16 texels, block (k, l) for the
// view's azimuth k / 7 (squared cosine against the rougher axis) and
// |anisotropy| l / 3, texel (i, j) in it for NdotV i / 15 and roughness j / 15;
// against the CPU integration of the lobe stretched as the shaders stretch it
// (alpha (1 + a) along x, alpha (1 - a) along y, neither below 0.002).
TEST_F(RenderResourcesTest, TheAnisotropicTableHoldsTheStretchedLobes) {
    load_shader_library();
    ASSERT_TRUE(mResources.init(mDevice, assets_dir().c_str()));
    u32 w = 0, h = 0, d = 0;
    gfx::texture_get_size(mResources.fgd_anisotropic_texture(), &w, &h, &d);
    EXPECT_EQ(w, 128u);
    EXPECT_EQ(h, 64u);
    ASSERT_EQ(mResources.upload(mQueue, mCmd), EQueueResult::Success);
    const std::vector<float> table = read_fgd(true);
    for (u32 l : {0u, 2u, 3u})
        for (u32 k : {0u, 3u, 7u})
            for (u32 i : {0u, 6u, 15u})
                for (u32 j : {0u, 8u, 15u}) {
                    const double NdotV = std::max(double(i) / 15.0, 1.0 / 128.0), side = std::sqrt(1.0 - NdotV * NdotV);
                    const double azimuth = double(k) / 7.0, anisotropy = double(l) / 3.0;
                    const double roughness = double(j) / 15.0, alpha = std::max(roughness * roughness, 0.002);
                    double scale, bias;
                    reference_lobe({side * std::sqrt(azimuth), side * std::sqrt(1.0 - azimuth), NdotV},
                                   std::max(alpha * (1.0 + anisotropy), 0.002), std::max(alpha * (1.0 - anisotropy), 0.002),
                                   scale, bias);
                    const u32 x = 16 * k + i, y = 16 * l + j;
                    const float gpuScale = table[2 * (128 * y + x)], gpuBias = table[2 * (128 * y + x) + 1];
                    EXPECT_NEAR(gpuScale, scale, 3e-3 + 2e-3 * scale) << "texel " << x << ", " << y;
                    EXPECT_NEAR(gpuBias, bias, 3e-3 + 2e-3 * bias) << "texel " << x << ", " << y;
                }
    for (u32 k = 0; k < 128 * 64; ++k) {
        ASSERT_GE(table[2 * k], 0.0f);
        ASSERT_GE(table[2 * k + 1], 0.0f);
        ASSERT_LE(table[2 * k] + table[2 * k + 1], 1.01f) << "the lobe's albedo cannot exceed one";
    }
    EXPECT_TRUE(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).empty());
}

TEST_F(RenderResourcesTest, AnEmptyOrNullPathLeavesThePathEmptyAndTheNoiseUnloaded) {
    load_shader_library();
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        mCapture.logger().clear();
        EXPECT_FALSE(mResources.init(mDevice, path));
        EXPECT_STREQ(mResources.resources_path(), "");
        EXPECT_EQ(mCapture.logger().count(kAssertTag, kMissing), 10u);
        // Everything else is there, and the table is still computed.
        EXPECT_NE(mResources.global_constants(), nullptr);
        EXPECT_NE(mResources.fgd_sampler(), nullptr);
        ASSERT_EQ(mResources.upload(mQueue, mCmd), EQueueResult::Success);
        const std::vector<float> fgd = read_fgd();
        EXPECT_NEAR(fgd[2 * 63], 1.0f, 2e-3f);
        mResources.release();
    }
}

TEST_F(RenderResourcesTest, WithoutTheFGDProgramTheTableIsNotComputedAndTheRestWorks) {
    create_empty_shader_library();
    EXPECT_FALSE(mResources.init(mDevice, assets_dir().c_str()));
    EXPECT_EQ(mCapture.logger().count("ShaderPrograms", "ShaderPrograms: Slot 0 of the shader library has no shader."),
              1u);
    ASSERT_EQ(mResources.upload(mQueue, mCmd), EQueueResult::Success);
    EXPECT_EQ(mCapture.logger().count(
                  kAssertTag, "RenderResources: The FGD table cannot be computed without its program and texture."),
              1u);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "RenderResources: The anisotropic FGD table cannot be computed "
                                                  "without its program and texture."),
              1u);
    // The noise still went up.
    EXPECT_NE(mResources.ldbn().get_rank1_buffer(), nullptr);

    // Reload with the program now in the library.
    Singleton<ShaderLibrary>::destroy();
    load_shader_library();
    mResources.reload();
    ASSERT_EQ(mResources.upload(mQueue, mCmd), EQueueResult::Success);
    EXPECT_NEAR(read_fgd()[2 * 63], 1.0f, 2e-3f);
    EXPECT_NEAR(read_fgd(true)[2 * 15], 1.0f, 2e-3f) << "a mirror seen head-on, anisotropic or not";
}

TEST_F(RenderResourcesTest, ASecondInitReplacesTheObjectsWithoutLeaking) {
    load_shader_library();
    ASSERT_TRUE(mResources.init(mDevice, assets_dir().c_str()));
    const u64 buffers = gfx::device_get_memory_buffers(mDevice);
    const u64 textures = gfx::device_get_memory_textures(mDevice);
    ASSERT_TRUE(mResources.init(mDevice, assets_dir().c_str()));
    EXPECT_EQ(gfx::device_get_memory_buffers(mDevice), buffers);
    EXPECT_EQ(gfx::device_get_memory_textures(mDevice), textures);
}

TEST(TextureSurfaceBytes, ByFormat) {
    EXPECT_EQ(texture_surface_bytes(ETextureFormat::RGBA8_UNorm, 3, 2), 24u);
    EXPECT_EQ(texture_surface_bytes(ETextureFormat::RGBA32_Float, 3, 2), 96u);
    EXPECT_EQ(texture_surface_bytes(ETextureFormat::R16_Float, 7, 1), 14u);
    EXPECT_EQ(texture_surface_bytes(ETextureFormat::R11G11B10_Float, 2, 2), 16u);
    EXPECT_EQ(texture_surface_bytes(ETextureFormat::BC1_RGBA_SRGB, 5, 5), 32u);
    EXPECT_EQ(texture_surface_bytes(ETextureFormat::BC3_UNorm, 1, 1), 16u);
    EXPECT_EQ(texture_surface_bytes(ETextureFormat::BC5_UNorm, 8, 4), 32u);
    EXPECT_EQ(texture_surface_bytes(ETextureFormat::D32_Float, 4, 4), 0u);
    EXPECT_EQ(texture_surface_bytes(ETextureFormat::NV12, 4, 4), 0u);
    EXPECT_EQ(texture_surface_bytes(ETextureFormat::None, 4, 4), 0u);
    EXPECT_EQ(texture_surface_bytes(ETextureFormat(200), 4, 4), 0u);
}

class TextureUploadTest : public RenderingGpuTest {
protected:
    void SetUp() override {
        RenderingGpuTest::SetUp();
        if (HasFatalFailure()) return;
        mStaging = gfx::create_graphics_buffer(mDevice, 1 << 16, 4, EGraphicsBufferType::Upload, 0, "staging");
        mAsset = TextureAsset::create(memory_globals::default_allocator());
    }
    void TearDown() override {
        if (mTexture) gfx::destroy_texture(mTexture);
        if (mStaging) gfx::destroy_graphics_buffer(mStaging);
        if (mAsset) mAsset->destroy();
        RenderingGpuTest::TearDown();
    }

    // An RGBA8 asset whose every byte differs from its neighbours'.
    void fill(ETextureDimension dimension, u32 size, u32 layers, u32 mips) {
        mAsset->format = ETextureFormat::RGBA8_UNorm;
        mAsset->dimension = dimension;
        mAsset->width = mAsset->height = size;
        mAsset->depth = layers;
        mAsset->mipCount = mips;
        u32 bytes = 0;
        for (u32 m = 0; m < mips; ++m) bytes += std::max(size >> m, 1u) * std::max(size >> m, 1u) * 4;
        mAsset->pixels.resize(bytes * layers);
        for (u32 i = 0; i < mAsset->pixels.size(); ++i) mAsset->pixels[i] = u8(i * 7 + i / 251);
    }
    // One mip of one layer as the texture holds it.
    std::vector<u8> read_level(u32 layer, u32 mip, u32 bytes) {
        GraphicsBuffer* readback = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Readback, 0, "rb");
        begin();
        gfx::cmdb_copy_texture_to_buffer_plane(mCmd, mTexture, i32(layer), i32(mip), readback, 0);
        submit_and_wait();
        std::vector<u8> out = read_buffer(readback, bytes);
        gfx::destroy_graphics_buffer(readback);
        return out;
    }

    GraphicsBuffer* mStaging = nullptr;
    TextureAsset* mAsset = nullptr;
    Texture* mTexture = nullptr;
};

TEST_F(TextureUploadTest, WithMipsEveryMipOfEveryLayerLandsInPlace) {
    fill(ETextureDimension::Tex2DArray, 8, 2, 4);
    EXPECT_EQ(texture_asset_upload_bytes(*mAsset, true), mAsset->pixels.size());
    mTexture = upload_texture_asset(mDevice, mQueue, mCmd, mStaging, *mAsset, true);
    ASSERT_NE(mTexture, nullptr);
    // Layers outer, mips inner.
    u32 offset = 0;
    for (u32 layer = 0; layer < 2; ++layer)
        for (u32 mip = 0; mip < 4; ++mip) {
            const u32 side = 8u >> mip, bytes = side * side * 4;
            const std::vector<u8> got = read_level(layer, mip, bytes);
            ASSERT_EQ(got.size(), bytes);
            EXPECT_EQ(std::memcmp(got.data(), &mAsset->pixels[offset], bytes), 0) << layer << ", " << mip;
            offset += bytes;
        }
    EXPECT_TRUE(reported().empty());
}

TEST_F(TextureUploadTest, WithoutMipsOnlyMipZeroOfLayerZeroIsMade) {
    fill(ETextureDimension::Tex2D, 16, 1, 5);
    EXPECT_EQ(texture_asset_upload_bytes(*mAsset, false), 16u * 16 * 4);
    mTexture = upload_texture_asset(mDevice, mQueue, mCmd, mStaging, *mAsset, false);
    ASSERT_NE(mTexture, nullptr);
    const std::vector<u8> got = read_level(0, 0, 16 * 16 * 4);
    EXPECT_EQ(std::memcmp(got.data(), mAsset->pixels.data(), got.size()), 0);
    EXPECT_TRUE(reported().empty());
    read_level(0, 1, 8 * 8 * 4);  // the texture has one mip: refused
    EXPECT_EQ(reported().size(), 1u);
}

TEST_F(TextureUploadTest, AnAssetShortOfItsPixelsIsRefusedWithoutATexture) {
    fill(ETextureDimension::Tex2D, 8, 1, 4);
    mAsset->pixels.resize(8 * 8 * 4);  // mip 0 only, four claimed
    EXPECT_EQ(upload_texture_asset(mDevice, mQueue, mCmd, mStaging, *mAsset, true), nullptr);
    EXPECT_EQ(mCapture.logger().count(
                  kAssertTag, "RenderResources: The texture asset holds 256 pixel bytes where its upload needs 340."),
              1u);
    EXPECT_EQ(reported().size(), 1u);
    EXPECT_EQ(gfx::device_get_memory_textures(mDevice), 0u);
    // The first mip alone is there.
    mTexture = upload_texture_asset(mDevice, mQueue, mCmd, mStaging, *mAsset, false);
    EXPECT_NE(mTexture, nullptr);

    mAsset->format = ETextureFormat::None;
    EXPECT_EQ(upload_texture_asset(mDevice, mQueue, mCmd, mStaging, *mAsset, false), nullptr);
    EXPECT_EQ(upload_texture_asset(nullptr, mQueue, mCmd, mStaging, *mAsset, false), nullptr);
    EXPECT_EQ(reported().size(), 3u);
}

TEST_F(TextureUploadTest, AVolumeUploadsItsFirstMipWithEverySlice) {
    mAsset->format = ETextureFormat::R8_UNorm;
    mAsset->dimension = ETextureDimension::Tex3D;
    mAsset->width = mAsset->height = mAsset->depth = 4;
    mAsset->mipCount = 1;
    mAsset->pixels.resize(64);
    for (u32 i = 0; i < 64; ++i) mAsset->pixels[i] = u8(i * 3);
    EXPECT_EQ(texture_asset_upload_bytes(*mAsset, true), 64u);
    mTexture = upload_texture_asset(mDevice, mQueue, mCmd, mStaging, *mAsset, true);
    ASSERT_NE(mTexture, nullptr);
    const std::vector<u8> got = read_level(0, 0, 64);
    EXPECT_EQ(std::memcmp(got.data(), mAsset->pixels.data(), 64), 0);
}

}  // namespace
