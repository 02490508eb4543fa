// The splat pass on a 16 x 16 frame: an opaque splat covers the pixels around
// its projected centre with the expected falloff and nothing far from it, up
// in the scene is up in the image, the nearer of two overlapping splats wins
// whatever their order in the buffer, the depth target hides splats behind
// the main pass's geometry, the second distance group is used above 1024
// splats, splats with NaN or infinite values are left out, and a scene
// without splats records nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/memory_globals.h"
#include "fx_pass_support.h"
#include "graphics/graphics_api.h"
#include "asset_model/light_field_asset.h"
#include "rendering/gaussian_splatting_pass.h"
#include "rendering/scene_light_fields.h"
#include "rendering/spherical_harmonics.h"
#include "test_images.h"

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

    // Draws the splats over a depth target cleared to `depth`; the light-field
    // texels. With splatsPerPage, the records go to pages of that many.
    std::vector<float4> draw(const std::vector<GaussianSplat>& splats, float depth = kFarDepth, bool* drawn = nullptr,
                             u32 splatsPerPage = 0) {
        RenderTexture* field = target(kWidth, kHeight, ETextureFormat::RGBA16_Float, 1, float4(0.3f, 0.3f, 0.3f, 0.3f));
        RenderTexture* depthTarget = target(kWidth, kHeight, ETextureFormat::D32_Float, 0, float4(depth, 0, 0, 0));
        SplatSource source;
        source.splatCount = u32(splats.size());
        source.splatsPerPage = splatsPerPage;
        const u32 perPage = splatsPerPage > 0 ? splatsPerPage : u32(splats.size());
        for (u32 first = 0, p = 0; first < splats.size() && p < SceneSplatFields::kMaxSplatPages; first += perPage, ++p) {
            const u64 n = std::min<u64>(perPage, splats.size() - first);
            source.splatPages[p] = device_buffer(splats.data() + first, n * sizeof(GaussianSplat));
        }
        source.chunks = mChunks;
        source.cameras = mCameras;
        begin();
        set_globals(frame_globals());
        const LightFieldPassInputs in = light_field_inputs(field, depthTarget);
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
    const std::vector<float4> out = draw(splats, kFarDepth, &drawn);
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
    const std::vector<float4> out = draw({}, kFarDepth, &drawn);
    EXPECT_FALSE(drawn);
    EXPECT_EQ(mPool->entry_count(), 0u);
    ASSERT_EQ(out.size(), u64(kWidth) * kHeight);
    EXPECT_NEAR(out[0].x, 0.3f, 1e-3f) << "the light-field target is left as it was";
}

TEST_F(GaussianSplattingPassTest, SplatsInEveryPageAreDrawn) {
    // One binding reaches 932,067 records on lavapipe; larger scenes come in
    // pages. Five splats across the view, in pages of two: all are drawn, as
    // from one page. Before, records past the first binding read as empty.
    std::vector<GaussianSplat> splats;
    const float3 colours[5] = {float3(1, 0, 0), float3(0, 1, 0), float3(0, 0, 1), float3(1, 1, 0), float3(0, 1, 1)};
    for (u32 i = 0; i < 5; ++i)
        splats.push_back(make_splat(float3(-1.6f + 0.8f * f32(i), 0.0f, -5.0f), 0.12f, colours[i], 1.0f));
    const std::vector<float4> whole = draw(splats);
    const std::vector<float4> paged = draw(splats, kFarDepth, nullptr, 2);
    save_test_image("splats_in_pages", paged, kWidth, kHeight);
    ASSERT_EQ(paged.size(), whole.size());
    for (u32 i = 0; i < 5; ++i) {
        // The pixel of splat i's centre on the row above the view axis.
        const float4 clip = mul_float4_float4x4(float4(splats[i].position, 1.0f), mCamera.viewProjection);
        const u32 x = u32((clip.x / clip.w * 0.5f + 0.5f) * f32(kWidth));
        const float4 c = paged[7 * kWidth + x];
        EXPECT_GT(c.w, 0.3f) << "splat " << i << " (page " << i / 2 << ") is drawn";
        EXPECT_GT(c.x * colours[i].x + c.y * colours[i].y + c.z * colours[i].z, 0.3f) << i;
    }
    for (u64 t = 0; t < whole.size(); ++t) {
        ASSERT_NEAR(paged[t].x, whole[t].x, 1e-3f) << t;
        ASSERT_NEAR(paged[t].w, whole[t].w, 1e-3f) << t;
    }
    // Pages that do not hold the count are refused with one line, never read past.
    SplatSource source;
    source.splatCount = 5;
    source.splatsPerPage = 2;
    source.splatPages[0] = source.splatPages[1] = mChunks;
    source.chunks = mChunks;
    source.cameras = mCameras;
    RenderTexture* field = target(kWidth, kHeight, ETextureFormat::RGBA16_Float, 1);
    RenderTexture* depthTarget = target(kWidth, kHeight, ETextureFormat::D32_Float);
    const LightFieldPassInputs in = light_field_inputs(field, depthTarget);
    begin();
    EXPECT_FALSE(mPass.record(in, source));
    submit_and_wait();
    const std::vector<LoggedLine> refused = mCapture.logger().lines_with(LogLevel::Error, "GaussianSplattingPass");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].text, "The 5 splats do not fit the pages given (2 per page, at most 4194304).");
}

TEST_F(GaussianSplattingPassTest, ViewDependentColourIsTakenInTheFieldsOwnFrame) {
    // A splat whose colour follows the viewing direction's x in its field's
    // frame (red = 0.5 + x: the x band of degree one), seen straight ahead
    // (world direction -z). Unturned, x is 0: red 0.5. In a field turned a
    // quarter about y, the same world direction is the field's +x or -x. The
    // chunk's rotation used to be ignored for the colour.
    GaussianSplat s = make_splat(float3(0.0f, 0.0f, -5.0f), 0.5f, float3(0.5f, 0.5f, 0.5f), 1.0f);
    constexpr f32 kBand1 = 0.48860252f;
    s.sh[3 * 3 + 0] = float_to_half(-1.0f / kBand1);  // coefficient 3 (-0.4886 x) of red
    float3 coefficients[16] = {};
    for (u32 k = 0; k < 16; ++k)
        coefficients[k] = float3(half_to_float(s.sh[3 * k]), half_to_float(s.sh[3 * k + 1]), half_to_float(s.sh[3 * k + 2]));
    const quaternion quarter = quaternion_normalize(quaternion(0.0f, 0.70710678f, 0.0f, 0.70710678f));
    for (const bool turned : {false, true}) {
        LightFieldAsset field;
        field.rotation = turned ? quarter : quaternion(0, 0, 0, 1);
        field.scale = float3(1.0f, 1.0f, 1.0f);
        const GpuSplatChunk chunk = GpuSplatChunk::from_light_field(field);
        mChunks = device_buffer(&chunk, sizeof(chunk));
        const std::vector<float4> out = draw({s});
        save_test_image(turned ? "splat_colour_turned_field" : "splat_colour_unturned_field", out, kWidth, kHeight);
        ASSERT_EQ(out.size(), u64(kWidth) * kHeight);
        const float4 c = out[7 * kWidth + 7];
        ASSERT_GT(c.w, 0.8f);
        // The direction in the field's frame: the inverse turn of the world's.
        const float3 world(0.0f, 0.0f, -1.0f);
        const quaternion inverse(-field.rotation.x, -field.rotation.y, -field.rotation.z, field.rotation.w);
        const float3 expected = evaluate_spherical_harmonics(coefficients, 3, quaternion_rotate(inverse, world));
        EXPECT_NEAR(c.x / c.w, std::max(expected.x, 0.0f), 0.05f) << (turned ? "turned" : "unturned");
        EXPECT_NEAR(c.y / c.w, 0.5f, 0.02f);
        if (turned) {
            EXPECT_GT(std::fabs(expected.x - 0.5f), 0.45f) << "the turn must change the colour";
        }
    }
}

}  // namespace
