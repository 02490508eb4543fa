// The splat pass on a 16 x 16 frame: an opaque splat covers the pixels around
// its projected centre with the expected falloff and nothing far from it, up
// in the scene is up in the image, the nearer of two overlapping splats wins
// whatever their order in the buffer, the depth target hides splats behind
// the main pass's geometry, the second distance group is used above 1024
// splats, splats with NaN or infinite values are left out, and a scene
// without splats records nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/memory_globals.h"
#include "fx_pass_support.h"
#include "graphics/graphics_api.h"
#include "rendering/gaussian_splatting_pass.h"
#include "rendering/scene_light_fields.h"

namespace {

constexpr float kShC0 = 0.2820948f;

GaussianSplat make_splat(float3 position, float scale, float3 color, float opacity) {
    GaussianSplat s{};
    for (u16& h : s.sh) h = 0;
    s.position = position;
    s.rotation = quaternion(0.0f, 0.0f, 0.0f, 1.0f);
    s.scale = float3(scale, scale, scale);
    const float c[3] = {color.x, color.y, color.z};
    for (u32 k = 0; k < 3; ++k) s.sh[k] = float_to_half((c[k] - 0.5f) / kShC0);
    s.opacity = opacity;
    return s;
}

class GaussianSplattingPassTest : public FxPassTest {
protected:
    void SetUp() override {
        FxPassTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(mPass.init(mDevice, ETextureFormat::RGBA16_Float, ETextureFormat::D32_Float));
        mCamera = make_camera(kWidth, kHeight);
        mCameras = camera_buffer({mCamera});
        GpuSplatChunk chunk{};
        chunk.scaleRotation = float3x3(1, 0, 0, 0, 1, 0, 0, 0, 1);
        chunk.rotation = chunk.scaleRotation;
        chunk.scale = float3(1.0f, 1.0f, 1.0f);
        mChunks = device_buffer(&chunk, sizeof(chunk));
    }
    void TearDown() override {
        mPass.release();
        FxPassTest::TearDown();
    }

    GraphicsBuffer* device_buffer(const void* data, u64 bytes) {
        GraphicsBuffer* buffer = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Default, 0, "test data");
        GraphicsBuffer* upload = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Upload, 0, "upload");
        gfx::graphics_buffer_upload(upload, data, bytes, 0);
        begin();
        gfx::cmdb_copy_graphics_buffer(mCmd, upload, 0, buffer, 0, bytes);
        gfx::cmdb_barrier_graphics_buffer(mCmd, buffer);
        submit_and_wait();
        gfx::destroy_graphics_buffer(upload);
        mBuffers.push_back(buffer);
        return buffer;
    }

    // Draws the splats over a depth target cleared to `depth`; the light-field texels.
    std::vector<float4> draw(const std::vector<GaussianSplat>& splats, float depth = 1.0f, bool* drawn = nullptr) {
        RenderTexture* field = target(kWidth, kHeight, ETextureFormat::RGBA16_Float, 1, float4(0.3f, 0.3f, 0.3f, 0.3f));
        RenderTexture* depthTarget = target(kWidth, kHeight, ETextureFormat::D32_Float, 0, float4(depth, 0, 0, 0));
        SplatSource source;
        source.splatCount = u32(splats.size());
        source.splats = splats.empty() ? nullptr : device_buffer(splats.data(), splats.size() * sizeof(GaussianSplat));
        source.chunks = mChunks;
        source.cameras = mCameras;
        begin();
        set_globals(frame_globals());
        LightFieldPassInputs in;
        in.resources = mResources;
        in.pool = mPool;
        in.width = kWidth;
        in.height = kHeight;
        in.cmd = mCmd;
        in.lightFieldTarget = field;
        in.depth = depthTarget;
        const bool result = mPass.record(in, source);
        if (drawn) *drawn = result;
        submit_and_wait();
        EXPECT_EQ(mPool->used_slots(), 0u) << "every temporary goes back to the pool";
        return read(field, kWidth, kHeight, ETextureFormat::RGBA16_Float);
    }

    // Clip-space depth of a point on the view axis at distance d.
    float ndc_depth(float d) const {
        const float4 clip = mul_float4_float4x4(float4(0.0f, 0.0f, -d, 1.0f), mCamera.viewProjection);
        return clip.z / clip.w;
    }
    // Pixel-space standard deviation of an isotropic splat of scale s at distance d.
    float sigma_pixels(float s, float d) const {
        const float focal = mCamera.projection[1].y * 0.5f * f32(kHeight);
        return std::sqrt((focal * s / d) * (focal * s / d) + 0.3f);
    }

    GaussianSplattingPass mPass{memory_globals::default_allocator()};
    GpuCamera mCamera;
    GraphicsBuffer* mCameras = nullptr;
    GraphicsBuffer* mChunks = nullptr;
};

TEST_F(GaussianSplattingPassTest, OpaqueSplatCoversThePixelsAroundItsCentre) {
    const float d = 5.0f, s = 0.1f;
    const float3 color(1.0f, 0.25f, 0.0f);
    const std::vector<float4> out = draw({make_splat(float3(0.0f, 0.0f, -d), s, color, 1.0f)});
    ASSERT_EQ(out.size(), u64(kWidth) * kHeight);
    const float sigma = sigma_pixels(s, d);
    ASSERT_LT(3.0f * sigma, 7.0f) << "the test wants the footprint inside the frame";
    for (u32 y = 0; y < kHeight; ++y)
        for (u32 x = 0; x < kWidth; ++x) {
            // The centre projects onto the corner shared by pixels 7 and 8.
            const float dx = f32(x) + 0.5f - 8.0f, dy = f32(y) + 0.5f - 8.0f;
            const float r2 = (dx * dx + dy * dy) / (sigma * sigma);
            const float alpha = r2 > 9.0f ? 0.0f : std::exp(-0.5f * r2);
            const float4 o = out[y * kWidth + x];
            if (alpha < 1.0f / 255.0f || r2 > 8.0f) {
                if (r2 > 10.0f) {
                    EXPECT_EQ(o.w, 0.0f) << "pixel " << x << ", " << y << " is outside the splat";
                }
                continue;
            }
            EXPECT_NEAR(o.w, alpha, 0.01f) << x << ", " << y;
            EXPECT_NEAR(o.x, color.x * alpha, 0.01f) << x << ", " << y;
            EXPECT_NEAR(o.y, color.y * alpha, 0.01f) << x << ", " << y;
            EXPECT_NEAR(o.z, 0.0f, 0.01f) << x << ", " << y;
        }
}

TEST_F(GaussianSplattingPassTest, UpInTheSceneIsUpInTheImage) {
    const std::vector<float4> out = draw({make_splat(float3(0.0f, 1.0f, -5.0f), 0.05f, float3(1, 1, 1), 1.0f)});
    ASSERT_EQ(out.size(), u64(kWidth) * kHeight);
    float top = 0.0f, bottom = 0.0f;
    for (u32 i = 0; i < out.size(); ++i) (i / kWidth < kHeight / 2 ? top : bottom) += out[i].w;
    EXPECT_GT(top, 0.5f);
    EXPECT_EQ(bottom, 0.0f);
}

TEST_F(GaussianSplattingPassTest, NearerSplatWinsWhateverTheBufferOrder) {
    const GaussianSplat nearGreen = make_splat(float3(0.0f, 0.0f, -3.0f), 1.0f, float3(0, 1, 0), 1.0f);
    const GaussianSplat farRed = make_splat(float3(0.0f, 0.0f, -6.0f), 2.0f, float3(1, 0, 0), 1.0f);
    for (const auto& order : {std::vector<GaussianSplat>{nearGreen, farRed}, std::vector<GaussianSplat>{farRed, nearGreen}}) {
        const std::vector<float4> out = draw(order);
        ASSERT_EQ(out.size(), u64(kWidth) * kHeight);
        const float4 c = out[7 * kWidth + 7];
        EXPECT_GT(c.y, 0.9f) << "the near green splat lies in front";
        EXPECT_LT(c.x, 0.1f) << "the far red splat shows only through what the green one leaves";
        EXPECT_NEAR(c.w, 1.0f, 0.01f);
    }
}

TEST_F(GaussianSplattingPassTest, SplatsWithNonFiniteValuesAreLeftOut) {
    // Values a broken file can carry: each such splat is skipped, and the
    // target stays finite with the good splat drawn as before.
    const f32 nan = std::numeric_limits<f32>::quiet_NaN(), inf = std::numeric_limits<f32>::infinity();
    const GaussianSplat good = make_splat(float3(0.0f, 0.0f, -3.0f), 1.0f, float3(0, 1, 0), 1.0f);
    std::vector<GaussianSplat> splats = {good};
    GaussianSplat bad = make_splat(float3(0.0f, 0.0f, -6.0f), 2.0f, float3(1, 0, 0), 1.0f);
    GaussianSplat s = bad;
    s.sh[0] = 0x7E00;  // NaN colour
    splats.push_back(s);
    s = bad;
    s.sh[1] = 0x7C00;  // infinite colour
    splats.push_back(s);
    s = bad;
    s.opacity = nan;
    splats.push_back(s);
    for (f32 v : {nan, inf}) {
        s = bad;
        s.scale = float3(v, 1.0f, 1.0f);
        splats.push_back(s);
        s = bad;
        s.position = float3(0.0f, v, -6.0f);
        splats.push_back(s);
    }
    const std::vector<float4> out = draw(splats);
    ASSERT_EQ(out.size(), u64(kWidth) * kHeight);
    u32 broken = 0;
    for (const float4& c : out)
        broken += std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z) && std::isfinite(c.w) ? 0u : 1u;
    EXPECT_EQ(broken, 0u);
    const float4 c = out[7 * kWidth + 7];
    EXPECT_GT(c.y, 0.9f) << "the good splat is drawn";
    EXPECT_LT(c.x, 0.1f);
}

TEST_F(GaussianSplattingPassTest, DepthTargetHidesSplatsBehindGeometry) {
    const GaussianSplat nearGreen = make_splat(float3(0.0f, 0.0f, -3.0f), 1.0f, float3(0, 1, 0), 1.0f);
    const GaussianSplat farRed = make_splat(float3(0.0f, 0.0f, -6.0f), 2.0f, float3(1, 0, 0), 1.0f);
    // Geometry at distance 4 (between them) and at 2 (in front of both).
    std::vector<float4> out = draw({farRed}, ndc_depth(4.0f));
    ASSERT_EQ(out.size(), u64(kWidth) * kHeight);
    for (const float4& o : out) EXPECT_EQ(o.w, 0.0f);
    out = draw({nearGreen, farRed}, ndc_depth(4.0f));
    EXPECT_GT(out[7 * kWidth + 7].y, 0.9f);
    out = draw({nearGreen}, ndc_depth(2.0f));
    for (const float4& o : out) EXPECT_EQ(o.w, 0.0f);
}

TEST_F(GaussianSplattingPassTest, SplatsBeyondTheFirstThousandAreDrawn) {
    EXPECT_EQ(GaussianSplattingPass::distance_groups(1024), 1u);
    EXPECT_EQ(GaussianSplattingPass::distance_groups(1025), 2u);
    // 1024 splats behind the camera, then one in view: only the second
    // distance group sees it.
    std::vector<GaussianSplat> splats(1025, make_splat(float3(0.0f, 0.0f, 5.0f), 0.1f, float3(1, 1, 1), 1.0f));
    splats.back() = make_splat(float3(0.0f, 0.0f, -5.0f), 0.1f, float3(0, 0, 1), 1.0f);
    bool drawn = false;
    const std::vector<float4> out = draw(splats, 1.0f, &drawn);
    EXPECT_TRUE(drawn);
    ASSERT_EQ(out.size(), u64(kWidth) * kHeight);
    EXPECT_GT(out[7 * kWidth + 7].z, 0.5f);
}

TEST_F(GaussianSplattingPassTest, FieldRotationTurnsTheFootprint) {
    GaussianSplat wide = make_splat(float3(0.0f, 0.0f, -5.0f), 0.05f, float3(1, 1, 1), 1.0f);
    wide.scale = float3(1.5f, 0.05f, 0.05f);
    // Extent of the footprint: covered pixels along the middle row and column.
    auto extent = [&](const std::vector<float4>& out) {
        u32 across = 0, down = 0;
        for (u32 i = 0; i < kWidth; ++i) {
            across += out[7 * kWidth + i].w > 0.05f ? 1u : 0u;
            down += out[i * kWidth + 7].w > 0.05f ? 1u : 0u;
        }
        return std::pair<u32, u32>(across, down);
    };
    const auto [across, down] = extent(draw({wide}));
    EXPECT_GT(across, down + 4) << "wide along x";
    // The same splat in a field turned a quarter about z.
    GpuSplatChunk chunk{};
    chunk.scaleRotation = float3x3(0, 1, 0, -1, 0, 0, 0, 0, 1);
    chunk.rotation = chunk.scaleRotation;
    chunk.scale = float3(1.0f, 1.0f, 1.0f);
    mChunks = device_buffer(&chunk, sizeof(chunk));
    const auto [turnedAcross, turnedDown] = extent(draw({wide}));
    EXPECT_GT(turnedDown, turnedAcross + 4) << "tall once the field is turned";
}

TEST_F(GaussianSplattingPassTest, NoSplatsRecordsNothing) {
    bool drawn = true;
    const std::vector<float4> out = draw({}, 1.0f, &drawn);
    EXPECT_FALSE(drawn);
    EXPECT_EQ(mPool->entry_count(), 0u);
    ASSERT_EQ(out.size(), u64(kWidth) * kHeight);
    EXPECT_NEAR(out[0].x, 0.3f, 1e-3f) << "the light-field target is left as it was";
}

}  // namespace
