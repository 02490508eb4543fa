// The post-process pass on known texels: exposure and the tone mappers give the
// expected outputs, a camera without anti-aliasing feeds the colour input
// straight to the final step, FXAA softens a hard edge through a temporary
// and leaves flat areas alone, and SMAA without its tables is reported at init
// and skipped. The composite pass merges the light field over the colour,
// with coverage and background after multisampling, and leaves the colour
// alone without a light field.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "assetdb/asset_db.h"
#include "assetdb/texture_asset.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "graphics/graphics_api.h"
#include "fx_pass_support.h"
#include "rendering/composite_pass.h"
#include "rendering/post_process_pass.h"

namespace {

u32 camera_modes(EToneMapper toneMapper, EAntiAliasing antiAliasing) {
    return u32(toneMapper) | (u32(antiAliasing) << 3);
}

class PostProcessPassTest : public FxPassTest {
protected:
    void SetUp() override {
        FxPassTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(mPass.init(mDevice, "/nonexistent-resources", ETextureFormat::RGBA32_Float));
    }
    void TearDown() override {
        mPass.release();
        FxPassTest::TearDown();
    }

    // Runs the pass over `input` (kWidth x kHeight RGBA32F texels) with the camera
    // modes and exposure; returns the output texels.
    std::vector<float4> run(const std::vector<float4>& input, u32 modes, f32 exposure = 1.0f, i32 lut = -1,
                            Texture* const* luts = nullptr, u32 lutCount = 0, const GpuCamera* lens = nullptr) {
        GpuCamera camera = lens ? *lens : make_camera(kWidth, kHeight);
        camera.modes = modes;
        camera.lutTexture = lut;
        PostProcessInputs in;
        in.textures3D = luts;
        in.texture3DCount = lutCount;
        return run_with(mPass, ETextureFormat::RGBA32_Float, input, camera, exposure, in);
    }
    // The same with a pass of another output format and bindless arrays of the caller's.
    std::vector<float4> run_with(PostProcessPass& pass, ETextureFormat outputFormat, const std::vector<float4>& input,
                                 GpuCamera camera, f32 exposure = 1.0f, PostProcessInputs in = {}) {
        RenderTexture* color = target(kWidth, kHeight, ETextureFormat::RGBA32_Float);
        fill(color, input);
        RenderTexture* output = target(kWidth, kHeight, outputFormat);
        GraphicsBuffer* cameras = camera_buffer({camera});
        GlobalConstants globals = frame_globals();
        globals.exposure = exposure;
        begin();
        set_globals(globals);
        in.pool = mPool;
        in.resources = mResources;
        in.camera = &camera;
        in.cmd = mCmd;
        in.colorInput = color;
        in.output = output;
        in.cameraBuffer = cameras;
        pass.record(in);
        submit_and_wait();
        EXPECT_EQ(mPool->used_slots(), 0u) << "temporaries go back to the pool";
        return read(output, kWidth, kHeight, outputFormat);
    }

    PostProcessPass mPass{memory_globals::default_allocator()};
};

TEST_F(PostProcessPassTest, ToneMappersMapKnownTexels) {
    // One value per pixel of a row; every row alike.
    const float values[kWidth] = {0.0f, 0.05f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 10.0f,
                                  0.1f, 0.3f, 0.7f, 0.75f, 1.5f, 3.0f, 100.0f, 0.02f};
    std::vector<float4> input(kWidth * kHeight);
    for (u32 i = 0; i < input.size(); ++i) {
        const float v = values[i % kWidth];
        input[i] = float4(v, v, v, 0.5f);
    }
    struct Case {
        EToneMapper mapper;
        f32 exposure;
        float (*expected)(float);
    };
    const Case cases[] = {
        {EToneMapper::Off, 1.0f, [](float x) { return x; }},
        {EToneMapper::Off, 2.0f, [](float x) { return 2.0f * x; }},
        {EToneMapper::Reinhard, 1.0f, [](float x) { return x / (1.0f + x); }},
        {EToneMapper::Reinhard, 0.5f, [](float x) { return 0.5f * x / (1.0f + 0.5f * x); }},
        {EToneMapper::ACES_1_3, 1.0f,
         [](float x) { return std::fmin((x * (2.51f * x + 0.03f)) / (x * (2.43f * x + 0.59f) + 0.14f), 1.0f); }},
    };
    for (const Case& c : cases) {
        const std::vector<float4> out = run(input, camera_modes(c.mapper, EAntiAliasing::Off), c.exposure);
        ASSERT_EQ(out.size(), input.size());
        for (u32 x = 0; x < kWidth; ++x) {
            const float4 o = out[5 * kWidth + x];
            const float e = c.expected(values[x]);
            EXPECT_NEAR(o.x, e, 1e-5f * std::fmax(1.0f, e)) << "mapper " << u32(c.mapper) << " input " << values[x];
            EXPECT_EQ(o.x, o.y);
            EXPECT_EQ(o.x, o.z);
            EXPECT_EQ(o.w, 0.5f) << "alpha passes through";
        }
    }
}

TEST_F(PostProcessPassTest, NeutralCurveIsLinearInTheMidTonesAndBoundedAbove) {
    std::vector<float4> input(kWidth * kHeight);
    const float values[4] = {0.2f, 0.5f, 0.7f, 50.0f};
    for (u32 i = 0; i < input.size(); ++i) input[i] = float4(values[i % 4], values[i % 4], values[i % 4], 1.0f);
    const std::vector<float4> out = run(input, camera_modes(EToneMapper::Neutral, EAntiAliasing::Off));
    ASSERT_EQ(out.size(), input.size());
    // Below the shoulder the curve only removes the toe offset of 0.04.
    EXPECT_NEAR(out[0].x, 0.16f, 1e-5f);
    EXPECT_NEAR(out[1].x, 0.46f, 1e-5f);
    EXPECT_NEAR(out[2].x, 0.66f, 1e-5f);
    EXPECT_GT(out[3].x, 0.95f);
    EXPECT_LT(out[3].x, 1.0f);
}

TEST_F(PostProcessPassTest, LutMapperReadsTheCamerasColourTable) {
    // A 2 x 2 x 2 table that inverts each channel: interpolation between its
    // texels is exact, so the output is 1 - input, inputs clamped to [0, 1].
    std::vector<float4> table;
    for (u32 b = 0; b < 2; ++b)
        for (u32 g = 0; g < 2; ++g)
            for (u32 r = 0; r < 2; ++r) table.push_back(float4(1.0f - r, 1.0f - g, 1.0f - b, 1.0f));
    const float4 clear(0.0f, 0.0f, 0.0f, 0.0f);
    Texture* lut = gfx::create_texture(mDevice, ETextureDimension::Tex3D, 2, 2, 2, 1, 0, ETextureFormat::RGBA32_Float,
                                       &clear, "test lut");
    ASSERT_NE(lut, nullptr);
    GraphicsBuffer* upload = gfx::create_graphics_buffer(mDevice, table.size() * 16, 16, EGraphicsBufferType::Upload, 0,
                                                         "upload");
    gfx::graphics_buffer_upload(upload, table.data(), table.size() * 16, 0);
    begin();
    gfx::cmdb_copy_buffer_to_texture(mCmd, upload, 0, lut);
    gfx::cmdb_barrier_texture(mCmd, lut);
    submit_and_wait();
    gfx::destroy_graphics_buffer(upload);

    std::vector<float4> input(kWidth * kHeight, float4(0.25f, 0.5f, 0.75f, 1.0f));
    input[1] = float4(2.0f, 0.0f, 1.0f, 1.0f);
    Texture* luts[2] = {lut, lut};
    const u32 modes = camera_modes(EToneMapper::LUT, EAntiAliasing::Off);
    std::vector<float4> out = run(input, modes, 1.0f, 1, luts, 2);
    ASSERT_EQ(out.size(), input.size());
    EXPECT_NEAR(out[0].x, 0.75f, 1e-3f);
    EXPECT_NEAR(out[0].y, 0.5f, 1e-3f);
    EXPECT_NEAR(out[0].z, 0.25f, 1e-3f);
    EXPECT_NEAR(out[1].x, 0.0f, 1e-3f) << "inputs above 1 read the table's edge";
    EXPECT_NEAR(out[1].y, 1.0f, 1e-3f);
    EXPECT_NEAR(out[1].z, 0.0f, 1e-3f);
    // Without a table, or with an index past the bound tables, the colour stays.
    for (i32 index : {-1, 2}) {
        out = run(input, modes, 1.0f, index, luts, 2);
        ASSERT_EQ(out.size(), input.size());
        EXPECT_EQ(out[0].x, 0.25f) << "table " << index;
        EXPECT_EQ(out[0].z, 0.75f) << "table " << index;
    }
    gfx::destroy_texture(lut);
}

TEST_F(PostProcessPassTest, LensVignettingAndChromaticAberration) {
    const u32 modes = camera_modes(EToneMapper::Off, EAntiAliasing::Off);
    // Vignetting on a flat grey image: the centre keeps most of its light,
    // the corners lose more, and a cyan tint leaves the corners bluer than red.
    std::vector<float4> grey(kWidth * kHeight, float4(0.5f, 0.5f, 0.5f, 1.0f));
    GpuCamera lens = make_camera(kWidth, kHeight);
    lens.sensorVignette = u32(float_to_half(24.0f)) | (u32(float_to_half(1.0f)) << 16);
    lens.vignetteTintRG = u32(float_to_half(0.5f)) | (u32(float_to_half(1.0f)) << 16);
    lens.vignetteTintBK1 = u32(float_to_half(1.0f)) | (u32(float_to_half(0.01f)) << 16);
    std::vector<float4> out = run(grey, modes, 1.0f, -1, nullptr, 0, &lens);
    ASSERT_EQ(out.size(), grey.size());
    const float4 centre = out[8 * kWidth + 8], corner = out[0];
    EXPECT_GT(centre.y, 0.45f);
    EXPECT_LT(corner.y, centre.y - 0.1f);
    EXPECT_LT(corner.x, corner.z) << "the tint keeps blue over red in the falloff";

    // Lateral aberration: red read from further out, so a white square's red
    // edge moves towards the centre while green stays.
    std::vector<float4> square(kWidth * kHeight, float4(0, 0, 0, 1));
    for (u32 y = 4; y < 12; ++y)
        for (u32 x = 4; x < 12; ++x) square[y * kWidth + x] = float4(1, 1, 1, 1);
    lens = make_camera(kWidth, kHeight);
    lens.chromaticAberration = u32(float_to_half(0.25f));
    out = run(square, modes, 1.0f, -1, nullptr, 0, &lens);
    ASSERT_EQ(out.size(), square.size());
    const float4 edge = out[8 * kWidth + 4];
    EXPECT_EQ(edge.y, 1.0f);
    EXPECT_LT(edge.x, 0.5f) << "red of the edge pixel is read outside the square";
    EXPECT_EQ(out[8 * kWidth + 8].x, 1.0f);
}

TEST_F(PostProcessPassTest, NoAntiAliasingFeedsTheColourStraightToTheFinalStep) {
    std::vector<float4> input(kWidth * kHeight);
    for (u32 i = 0; i < input.size(); ++i) input[i] = float4(f32(i % kWidth) / 16.0f, f32(i / kWidth) / 16.0f, 0.125f, 1.0f);
    const std::vector<float4> out = run(input, camera_modes(EToneMapper::Off, EAntiAliasing::Off));
    ASSERT_EQ(out.size(), input.size());
    for (u32 i = 0; i < input.size(); ++i) {
        EXPECT_EQ(out[i].x, input[i].x) << i;
        EXPECT_EQ(out[i].y, input[i].y) << i;
        EXPECT_EQ(out[i].z, input[i].z) << i;
    }
    EXPECT_EQ(mPool->entry_count(), 0u) << "no temporary without anti-aliasing";
}

TEST_F(PostProcessPassTest, FxaaSoftensAHardEdgeAndKeepsFlatAreas) {
    // A white diagonal half over black: the staircase along the diagonal is
    // the edge FXAA smooths.
    std::vector<float4> input(kWidth * kHeight);
    for (u32 y = 0; y < kHeight; ++y)
        for (u32 x = 0; x < kWidth; ++x) input[y * kWidth + x] = x > y ? float4(1, 1, 1, 1) : float4(0, 0, 0, 1);
    const std::vector<float4> out = run(input, camera_modes(EToneMapper::Off, EAntiAliasing::FXAA));
    ASSERT_EQ(out.size(), input.size());
    EXPECT_EQ(mPool->entry_count(), 1u) << "FXAA renders into a temporary first";
    u32 softened = 0;
    for (u32 y = 0; y < kHeight; ++y)
        for (u32 x = 0; x < kWidth; ++x) {
            const float v = out[y * kWidth + x].x;
            const bool nearEdge = std::abs(int(x) - int(y)) <= 1;
            if (!nearEdge) {
                EXPECT_EQ(v, input[y * kWidth + x].x) << "flat area changed at " << x << ", " << y;
            } else {
                EXPECT_GE(v, 0.0f);
                EXPECT_LE(v, 1.0f);
                if (v > 0.01f && v < 0.99f) ++softened;
            }
        }
    EXPECT_GE(softened, kWidth / 2) << "the edge pixels take in-between values";
}

// The pooled targets have the render size; a smaller camera draws into their
// top-left corner, and the rest holds whatever earlier frames left there. The
// output is the camera's image alone: nothing of the rest is read, and the
// image is not squeezed.
TEST_F(PostProcessPassTest, OnlyTheCamerasCornerOfALargerSourceIsRead) {
    constexpr u32 w = 10, h = 6;
    std::vector<float4> input(kWidth * kHeight, float4(100.0f, 0.0f, 100.0f, 1.0f));
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) input[y * kWidth + x] = float4(f32(x) / 16.0f, f32(y) / 16.0f, 0.25f, 1.0f);
    for (EAntiAliasing aa : {EAntiAliasing::Off, EAntiAliasing::FXAA}) {
        GpuCamera camera = make_camera(w, h);
        const std::vector<float4> out = run(input, camera_modes(EToneMapper::Off, aa), 1.0f, -1, nullptr, 0, &camera);
        ASSERT_EQ(out.size(), input.size());
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x) {
                const float4 o = out[y * kWidth + x], i = input[y * kWidth + x];
                EXPECT_LE(std::fmax(o.x, o.z), 1.0f) << "anti-aliasing " << u32(aa) << " at " << x << ", " << y;
                if (aa == EAntiAliasing::Off) {
                    EXPECT_NEAR(o.x, i.x, 1e-5f) << x << ", " << y;
                    EXPECT_NEAR(o.y, i.y, 1e-5f) << x << ", " << y;
                }
            }
    }
}

// 8-bit outputs are dithered by one step of blue noise in their encoding: a
// value on a level stays there, one between two levels lands on both with its
// mean kept, and the same input gives the same output. Wider outputs are not
// dithered (the tests above read exact values).
TEST_F(PostProcessPassTest, EightBitOutputsAreDitheredByOneStep) {
    ASSERT_EQ(mResources->upload(mQueue, mCmd), EQueueResult::Success);  // the blue-noise tables on the GPU
    const u32 modes = camera_modes(EToneMapper::Off, EAntiAliasing::Off);
    auto srgb_to_linear = [](f32 c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); };
    struct Case {
        ETextureFormat format;
        f32 level;    // an exact level of the encoding, in steps
        f32 between;  // halfway between two levels
    };
    for (const Case& c : {Case{ETextureFormat::RGBA8_UNorm, 100.0f, 100.5f}, Case{ETextureFormat::RGBA8_SRGB, 0.0f, 150.5f}}) {
        PostProcessPass pass(memory_globals::default_allocator());
        ASSERT_TRUE(pass.init(mDevice, "/nonexistent-resources", c.format));
        const bool srgb = c.format == ETextureFormat::RGBA8_SRGB;
        auto linear = [&](f32 steps) { return srgb ? srgb_to_linear(steps / 255.0f) : steps / 255.0f; };
        GpuCamera camera = make_camera(kWidth, kHeight);
        camera.modes = modes;
        const f32 level = linear(c.level), between = linear(c.between);
        const std::vector<float4> flat = run_with(pass, c.format, std::vector<float4>(kWidth * kHeight, float4(level, level, level, 1)), camera);
        const std::vector<float4> half = run_with(pass, c.format, std::vector<float4>(kWidth * kHeight, float4(between, between, between, 1)), camera);
        const std::vector<float4> again = run_with(pass, c.format, std::vector<float4>(kWidth * kHeight, float4(between, between, between, 1)), camera);
        pass.release();
        ASSERT_EQ(flat.size(), u64(kWidth) * kHeight);
        ASSERT_EQ(half.size(), flat.size());
        u32 upper = 0;
        f64 sum = 0.0;
        for (u32 i = 0; i < flat.size(); ++i) {
            EXPECT_EQ(flat[i].x, c.level) << "format " << u32(c.format) << " pixel " << i;
            const f32 v = half[i].x;
            EXPECT_TRUE(v == std::floor(c.between) || v == std::ceil(c.between)) << v;
            EXPECT_EQ(half[i].x, half[i].z) << "one noise for the three channels";
            EXPECT_EQ(half[i].x, again[i].x) << "the same input, the same output";
            upper += v == std::ceil(c.between);
            sum += v;
        }
        EXPECT_GT(upper, flat.size() / 3) << "format " << u32(c.format);
        EXPECT_LT(upper, flat.size() * 2 / 3) << "format " << u32(c.format);
        EXPECT_NEAR(sum / f64(flat.size()), c.between, 0.1) << "format " << u32(c.format);
    }
}

// The camera's lens-distortion table (256 floats by squared radius, from the
// centre to the corner) scales each position of the frame about the centre
// before the source is read: an entry of 0.5 everywhere shows the middle half
// of the image at twice its size; with a table the pass reads, none leaves it.
TEST_F(PostProcessPassTest, DistortionTableScalesTheReadsAboutTheCentre) {
    std::vector<float4> input(kWidth * kHeight);
    for (u32 y = 0; y < kHeight; ++y)
        for (u32 x = 0; x < kWidth; ++x) input[y * kWidth + x] = float4(f32(x), f32(y), 0.0f, 1.0f);
    const float4 clear(0.0f, 0.0f, 0.0f, 0.0f);
    Texture* table = gfx::create_texture(mDevice, ETextureDimension::Tex2D, 256, 1, 1, 1, 0, ETextureFormat::R32_Float,
                                         &clear, "test distortion table");
    ASSERT_NE(table, nullptr);
    const std::vector<f32> entries(256, 0.5f);
    GraphicsBuffer* upload = gfx::create_graphics_buffer(mDevice, 1024, 4, EGraphicsBufferType::Upload, 0, "upload");
    gfx::graphics_buffer_upload(upload, entries.data(), 1024, 0);
    begin();
    gfx::cmdb_copy_buffer_to_texture(mCmd, upload, 0, table);
    gfx::cmdb_barrier_texture(mCmd, table);
    submit_and_wait();
    gfx::destroy_graphics_buffer(upload);
    GpuCamera camera = make_camera(kWidth, kHeight);
    camera.modes = camera_modes(EToneMapper::Off, EAntiAliasing::Off);
    PostProcessInputs in;
    in.textures2D = &table;
    in.texture2DCount = 1;
    struct Case {
        i32 table;
        f32 scale;  // expected
    };
    for (const Case& c : {Case{0, 0.5f}, Case{-1, 1.0f}, Case{1, 1.0f}}) {
        camera.distortionLut = c.table;
        const std::vector<float4> out = run_with(mPass, ETextureFormat::RGBA32_Float, input, camera, 1.0f, in);
        ASSERT_EQ(out.size(), input.size());
        // Pixel centre p reads the source at 8 + (p + 0.5 - 8) x scale, between
        // texel centres: the bilinear read gives that position less 0.5.
        for (u32 p : {2u, 5u, 8u, 13u}) {
            const f32 expected = 8.0f + (f32(p) + 0.5f - 8.0f) * c.scale - 0.5f;
            EXPECT_NEAR(out[p * kWidth + p].x, expected, 1e-3f) << "table " << c.table << " pixel " << p;
            EXPECT_NEAR(out[p * kWidth + p].y, expected, 1e-3f) << "table " << c.table << " pixel " << p;
        }
    }
    gfx::destroy_texture(table);
}

TEST_F(PostProcessPassTest, SmaaWithoutItsTablesIsReportedAndSkipped) {
    bool reportedMissing = false;
    for (const LoggedLine& l : reported())
        if (l.text == "PostProcessPass: Failed to texture.") reportedMissing = true;
    EXPECT_TRUE(reportedMissing);
    EXPECT_FALSE(mPass.smaa_ready());
    std::vector<float4> input(kWidth * kHeight);
    for (u32 i = 0; i < input.size(); ++i) input[i] = (i % 3 == 0) ? float4(1, 1, 1, 1) : float4(0, 0, 0, 1);
    const std::vector<float4> out = run(input, camera_modes(EToneMapper::Off, EAntiAliasing::SMAA));
    ASSERT_EQ(out.size(), input.size());
    for (u32 i = 0; i < input.size(); ++i) EXPECT_EQ(out[i].x, input[i].x) << i;
    EXPECT_EQ(mPool->entry_count(), 0u);
}

// The texture stage of the tests: the anti-aliasing tables are uncompressed
// 8-bit grey TGA files, read here as RGBA 8-bit unorm like the image loader
// does.
EAssetResult load_grey_tga(const char* uri, AssetRecord* record, u32, u32) {
    std::ifstream file(uri, std::ios::binary);
    const std::vector<u8> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 18 || bytes[2] != 3 || bytes[16] != 8) return EAssetResult::InvalidData;
    const u32 width = bytes[12] | (u32(bytes[13]) << 8), height = bytes[14] | (u32(bytes[15]) << 8);
    if (bytes.size() < 18 + u64(width) * height) return EAssetResult::InvalidData;
    TextureAsset* texture = TextureAsset::create(&AssetDB::instance()->allocator());
    if (!texture) return EAssetResult::OutOfMemory;
    texture->format = ETextureFormat::RGBA8_UNorm;
    texture->dimension = ETextureDimension::Tex2D;
    texture->width = width;
    texture->height = height;
    texture->depth = 1;
    texture->mipCount = 1;
    texture->pixels.resize(width * height * 4);
    for (u32 i = 0; i < width * height; ++i)
        for (u32 c = 0; c < 4; ++c) texture->pixels[i * 4 + c] = c == 3 ? 255 : bytes[18 + i];
    record->buffer = AssetBlob{u32(sizeof(TextureAsset)), reinterpret_cast<u8*>(texture)};
    return EAssetResult::Success;
}

EAssetResult free_texture(const char*, AssetRecord* record) {
    if (record->buffer.data) reinterpret_cast<TextureAsset*>(record->buffer.data)->destroy();
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}

// The pass over the renderer's own resources: the anti-aliasing tables load.
class SmaaPassTest : public FxPassTest {
protected:
    void SetUp() override {
        FxPassTest::SetUp();
        if (HasFatalFailure()) return;
        Singleton<StringCache>::create(memory_globals::default_allocator());
        ASSERT_TRUE(create_asset_db(*memory_globals::default_allocator()));
        AssetDB::instance()->register_stage(EAssetType::Texture, "load_grey_tga", load_grey_tga);
        AssetDB::instance()->type_info(EAssetType::Texture).release = free_texture;
        ASSERT_TRUE(mPass.init(mDevice, assets_dir().c_str(), ETextureFormat::RGBA32_Float));
        ASSERT_EQ(mPass.upload(mQueue, mCmd), EQueueResult::Success);
    }
    // SMAA over `input` (kWidth x kHeight) for a camera; the output's texels.
    std::vector<float4> smaa(const std::vector<float4>& input, GpuCamera camera) {
        RenderTexture* color = target(kWidth, kHeight, ETextureFormat::RGBA32_Float);
        fill(color, input);
        RenderTexture* output = target(kWidth, kHeight, ETextureFormat::RGBA32_Float);
        camera.modes = camera_modes(EToneMapper::Off, EAntiAliasing::SMAA);
        GraphicsBuffer* cameras = camera_buffer({camera});
        begin();
        set_globals(frame_globals());
        PostProcessInputs in;
        in.pool = mPool;
        in.resources = mResources;
        in.camera = &camera;
        in.cmd = mCmd;
        in.colorInput = color;
        in.output = output;
        in.cameraBuffer = cameras;
        mPass.record(in);
        submit_and_wait();
        EXPECT_EQ(mPool->used_slots(), 0u);
        return read(output, kWidth, kHeight, ETextureFormat::RGBA32_Float);
    }
    void TearDown() override {
        mPass.release();
        if (Singleton<AssetDB>::exists()) destroy_asset_db();
        if (Singleton<StringCache>::exists()) Singleton<StringCache>::destroy();
        FxPassTest::TearDown();
    }
    PostProcessPass mPass{memory_globals::default_allocator()};
};

TEST_F(SmaaPassTest, SmaaBlendsAlongAStaircaseAndKeepsFlatAreas) {
    ASSERT_TRUE(mPass.smaa_ready()) << "the tables beside the module load";
    // A shallow staircase: white below a line rising one pixel every four.
    std::vector<float4> input(kWidth * kHeight);
    for (u32 y = 0; y < kHeight; ++y)
        for (u32 x = 0; x < kWidth; ++x) input[y * kWidth + x] = y >= 4 + x / 4 ? float4(1, 1, 1, 1) : float4(0, 0, 0, 1);
    const std::vector<float4> out = smaa(input, make_camera(kWidth, kHeight));
    EXPECT_EQ(mPool->entry_count(), 4u) << "the temporary, edges, weights and depth-stencil";
    ASSERT_EQ(out.size(), input.size());
    u32 blended = 0;
    for (u32 y = 0; y < kHeight; ++y)
        for (u32 x = 0; x < kWidth; ++x) {
            const float v = out[y * kWidth + x].x;
            const int edgeRow = 4 + int(x) / 4;
            if (std::abs(int(y) - edgeRow) > 1) {
                EXPECT_NEAR(v, input[y * kWidth + x].x, 1e-2f) << "flat area changed at " << x << ", " << y;
            } else if (v > 0.02f && v < 0.98f) {
                ++blended;
            }
        }
    EXPECT_GE(blended, 4u) << "pixels along the staircase take in-between values";
}

// The weight step writes only the pixels the edge step marks; the blending
// reads the weights of every pixel. A frame after one with edges everywhere
// must not blend with the weights that one left in the pooled target.
TEST_F(SmaaPassTest, SmaaBlendsWithNoWeightsOfAnEarlierFrame) {
    ASSERT_TRUE(mPass.smaa_ready());
    // Columns that differ by less than the edge threshold: no edges.
    std::vector<float4> soft(kWidth * kHeight);
    for (u32 i = 0; i < soft.size(); ++i) soft[i] = float4(0.3f + 0.05f * f32(i % 2), 0.3f, 0.3f, 1.0f);
    std::vector<float4> checker(kWidth * kHeight);
    for (u32 i = 0; i < checker.size(); ++i) checker[i] = ((i % kWidth + i / kWidth) % 2) ? float4(1, 1, 1, 1) : float4(0, 0, 0, 1);
    const GpuCamera camera = make_camera(kWidth, kHeight);
    const std::vector<float4> alone = smaa(soft, camera);
    smaa(checker, camera);
    const std::vector<float4> after = smaa(soft, camera);
    ASSERT_EQ(after.size(), alone.size());
    for (u32 i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].x, alone[i].x) << i;
}

// A camera smaller than the pooled targets: the blending's neighbours below
// and right of its image's last row and column are not read.
TEST_F(SmaaPassTest, SmaaReadsOnlyTheCamerasCornerOfALargerSource) {
    ASSERT_TRUE(mPass.smaa_ready());
    constexpr u32 w = 10, h = 6;
    std::vector<float4> input(kWidth * kHeight, float4(100.0f, 100.0f, 100.0f, 1.0f));
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) input[y * kWidth + x] = (x + y) % 3 ? float4(1, 1, 1, 1) : float4(0, 0, 0, 1);
    const std::vector<float4> out = smaa(input, make_camera(w, h));
    ASSERT_EQ(out.size(), input.size());
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) EXPECT_LE(out[y * kWidth + x].x, 1.0f) << x << ", " << y;
}

class CompositePassTest : public FxPassTest {
protected:
    void SetUp() override {
        FxPassTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(mPass.init(mDevice));
    }
    void TearDown() override {
        mPass.release();
        FxPassTest::TearDown();
    }
    CompositePass mPass{memory_globals::default_allocator()};
};

TEST_F(CompositePassTest, LightFieldLiesOverTheColour) {
    struct Case {
        u8 flag;
        bool coverage;
        float4 expected;
    };
    const float4 colour(0.5f, 0.25f, 0.0f, 1.0f);
    const float4 lightField(0.25f, 0.0f, 0.5f, 0.5f);  // premultiplied, half covered
    const float4 background(0.0f, 1.0f, 0.0f, 1.0f);
    const float coverage = 0.25f;
    const Case cases[] = {
        {0, false, colour},
        {1, false, float4(0.25f + 0.5f * 0.5f, 0.5f * 0.25f, 0.5f, 1.0f)},
        // light field + (1 - alpha) x (colour + (1 - coverage) x background): a
        // splat in front of geometry that covers the pixel shows as it does
        // without multisampling
        {0, true, float4(0.25f + 0.5f * 0.5f, 0.5f * (0.25f + 0.75f), 0.5f, 1.0f)},
    };
    // The frames' colour targets are R11G11B10 floats, the storage format the
    // pass declares.
    const ETextureFormat format = ETextureFormat::R11G11B10_Float;
    for (const Case& c : cases) {
        RenderTexture* color = target(kWidth, kHeight, format, 1, colour);
        RenderTexture* field = target(kWidth, kHeight, ETextureFormat::RGBA16_Float, 1, lightField);
        RenderTexture* cover = target(kWidth, kHeight, ETextureFormat::RGBA16_Float, 0, float4(coverage, 0, 0, 0));
        RenderTexture* sky = target(kWidth, kHeight, ETextureFormat::RGBA16_Float, 0, background);
        begin();
        CompositeInputs in;
        in.width = kWidth;
        in.height = kHeight;
        in.lightField = c.flag;
        in.cmd = mCmd;
        in.color = color;
        in.lightFieldTarget = field;
        in.coverage = c.coverage ? cover : nullptr;
        in.background = c.coverage ? sky : nullptr;
        mPass.record(in);
        submit_and_wait();
        const std::vector<float4> out = read(color, kWidth, kHeight, format);
        ASSERT_EQ(out.size(), u64(kWidth) * kHeight);
        EXPECT_TRUE(validation_errors().empty());
        for (u32 i : {0u, 7u * kWidth + 9u, kWidth * kHeight - 1u}) {
            EXPECT_NEAR(out[i].x, c.expected.x, 1e-3f) << "flag " << u32(c.flag) << " coverage " << c.coverage;
            EXPECT_NEAR(out[i].y, c.expected.y, 1e-3f) << "flag " << u32(c.flag) << " coverage " << c.coverage;
            EXPECT_NEAR(out[i].z, c.expected.z, 1e-3f) << "flag " << u32(c.flag) << " coverage " << c.coverage;
        }
    }
}

}  // namespace
