// The denoiser: where OpenImageDenoise is looked for, the three ways init
// leaves it disabled, the data buffer's layout as programs 72 and 73 write and
// read it, and the frame renderer's denoising step in both path tracers on a
// small scene (a textured floor, a box and a sphere under the procedural sky
// and a sun), whose images are saved under the build tree's
// tests/rendering/images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "asset_model/scene_json.h"
#include "assetdb/asset_system.h"
#include "core/math/half.h"
#include "core/memory_globals.h"
#include "fake_oidn/fake_oidn.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "graphics/device_limits.h"
#include "graphics/device_limits_testing.h"
#include "graphics/exported_memory.h"
#include "importers/entry_points.h"
#include "rendering/denoiser.h"
#include "rendering/denoiser_library.h"
#include "rendering/denoiser_library_testing.h"
#include "rendering/renderer.h"
#include "rendering/scene_instance.h"
#include "rendering_test_support.h"
#include "strict_export_layer.h"
#include "strict_queue_failure.h"

namespace {

Allocator* heap() { return memory_globals::default_allocator(); }

constexpr const char* kNoDevice =
    "Failed to create OIDN device. Denoising will be disabled. Is OIDN installed with the correct support?";
constexpr const char* kNoExternalMemory = "Device does not support ExternalMemory feature. Denoising will be disabled.";

bool library_available() { return DenoiserLibrary::get() != nullptr; }

// Makes the denoiser find no library for the scope.
struct NoLibrary {
    NoLibrary() { denoiser_library_testing::use_library("/nonexistent/libOpenImageDenoise.so.2"); }
    ~NoLibrary() { denoiser_library_testing::use_default_library(); }
};

constexpr const char* kNoImport = "Failed to create OIDN external memory buffer. Denoising will be disabled.";

// Makes the denoiser use the stand-in library for the scope, with a fresh
// control block.
struct FakeLibrary {
    FakeLibrary() {
        handle = dlopen(KIV_FAKE_OIDN_PATH, RTLD_NOW | RTLD_LOCAL);
        auto control_of = handle ? reinterpret_cast<FakeOidnControlFunction>(dlsym(handle, "fake_oidn_control")) : nullptr;
        control = control_of ? control_of() : nullptr;
        if (control) *control = FakeOidnControl{};
        used = denoiser_library_testing::use_library(KIV_FAKE_OIDN_PATH);
    }
    ~FakeLibrary() {
        denoiser_library_testing::use_default_library();
        if (handle) dlclose(handle);
    }
    void* handle = nullptr;
    FakeOidnControl* control = nullptr;
    bool used = false;
};

void save_png(const std::string& name, u32 width, u32 height, const std::vector<u8>& rgba) {
    const std::string dir = KIV_TEST_IMAGES_DIR;
    std::filesystem::create_directories(dir);
    stbi_write_png((dir + "/" + name).c_str(), int(width), int(height), 4, rgba.data(), int(width * 4));
}

// Peak signal-to-noise ratio of two RGBA8 images over their colour channels, in dB.
f64 psnr(const std::vector<u8>& a, const std::vector<u8>& b) {
    f64 sum = 0.0;
    u64 n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (i % 4 == 3) continue;
        const f64 d = f64(a[i]) - f64(b[i]);
        sum += d * d;
        ++n;
    }
    const f64 mse = n ? sum / f64(n) : 0.0;
    return mse > 0.0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

// ------------------------------------------------------------ the library

TEST(DenoiserLibraryTest, LooksInTheBuildsEnvironmentThenBesideTheModuleNeverRelatively) {
    const std::string module = denoiser_library_module_path();
    ASSERT_FALSE(module.empty()) << "the test program's own path is absolute";
    EXPECT_EQ(module.front(), '/');
    const std::string tail = "/pyoidn/oidn/lib/libOpenImageDenoise.so.2";
    ASSERT_GT(module.size(), tail.size());
    EXPECT_EQ(module.substr(module.size() - tail.size()), tail);
    const std::string recorded = denoiser_library_build_path();
    if (!recorded.empty()) {
        EXPECT_EQ(recorded.front(), '/');
        EXPECT_TRUE(std::filesystem::exists(recorded)) << recorded;
        EXPECT_TRUE(library_available()) << "the library the build recorded opens";
    }
}

TEST(DenoiserLibraryTest, TestLibraryReplacesTheProcessOneUntilReset) {
    EXPECT_FALSE(denoiser_library_testing::use_library(nullptr));
    EXPECT_EQ(DenoiserLibrary::get(), nullptr);
    // A library without the entry points counts as none.
    EXPECT_FALSE(denoiser_library_testing::use_library("libm.so.6"));
    EXPECT_EQ(DenoiserLibrary::get(), nullptr);
    const std::string recorded = denoiser_library_build_path();
    if (!recorded.empty()) {
        EXPECT_TRUE(denoiser_library_testing::use_library(recorded.c_str()));
        const DenoiserLibrary* table = DenoiserLibrary::get();
        ASSERT_NE(table, nullptr);
        EXPECT_NE(table->oidnExecuteFilter, nullptr);
    }
    denoiser_library_testing::use_default_library();
    EXPECT_EQ(DenoiserLibrary::get() != nullptr, !recorded.empty() || library_available());
}

// ------------------------------------------------------------ the denoiser alone

class DenoiserTest : public RenderingGpuTest {
protected:
    void SetUp() override {
        RenderingGpuTest::SetUp();
        if (HasFatalFailure()) return;
        load_shader_library();
    }
    void TearDown() override {
        device_limits_testing::use_device_limits();
        mDenoiser.release();
        for (RenderTexture* t : mTextures) gfx::destroy_render_texture(t);
        if (mColorProbe) gfx::destroy_compute_shader(mColorProbe);
        mProbes.reset();
        RenderingGpuTest::TearDown();
    }
    u32 warnings(const char* text) { return mCapture.logger().count(Denoiser::kTag, text); }

    RenderTexture* texture(u32 width, u32 height, ETextureFormat format) {
        RenderTexture* t = gfx::create_render_texture(mDevice, ETextureDimension::Tex2D, width, height, 1, 1,
                                                      ESampleCount::One, 1, format, nullptr, "denoiser test");
        EXPECT_NE(t, nullptr);
        mTextures.push_back(t);
        return t;
    }
    // Writes a texture's texels (rows packed) through an upload buffer.
    void fill(RenderTexture* target, const void* texels, u64 bytes) {
        GraphicsBuffer* staging = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Upload, 0, "staging");
        ASSERT_NE(staging, nullptr);
        gfx::graphics_buffer_upload(staging, texels, bytes, 0);
        begin();
        gfx::cmdb_copy_buffer_to_texture(mCmd, staging, 0, target);
        submit_and_wait();
        gfx::destroy_graphics_buffer(staging);
    }
    void clear(RenderTexture* target, float4 value) {
        begin();
        gfx::cmdb_clear_render_texture(mCmd, target, &value);
        submit_and_wait();
    }
    // A colour target's texels as floats, through the tests' probe program.
    std::vector<float4> read_color(RenderTexture* source, u32 width, u32 height) {
        if (!mProbes) {
            mProbes = std::make_unique<ShaderLibrary>(heap());
            mProbes->set_root_path(KIV_RENDERING_TEST_SHADERS_DIR);
            mProbes->load();
            mColorProbe = gfx::create_compute_shader(mDevice, mProbes->get_shader(31));
        }
        const u64 bytes = u64(width) * height * sizeof(float4);
        GraphicsBuffer* copy = gfx::create_graphics_buffer(mDevice, bytes, 16, EGraphicsBufferType::Default, 0, "probe");
        begin();
        gfx::cmdb_set_compute_shader_render_texture(mCmd, mColorProbe, "_ColorTexture", source);
        gfx::cmdb_set_compute_shader_buffer(mCmd, mColorProbe, "_ColorBufferRW", copy);
        gfx::cmdb_dispatch(mCmd, mColorProbe, i32((width + 7) / 8), i32((height + 7) / 8), 1, true);
        gfx::cmdb_barrier_graphics_buffer(mCmd, copy);
        submit_and_wait();
        const std::vector<u8> raw = read_device_buffer(copy, bytes);
        gfx::destroy_graphics_buffer(copy);
        std::vector<float4> out(u64(width) * height);
        std::memcpy(static_cast<void*>(out.data()), raw.data(), std::min<size_t>(raw.size(), bytes));
        return out;
    }
    // The frame renderer's step: pack, submit and wait, execute, unpack.
    void denoise(const DenoiserInputs& in) {
        begin();
        mDenoiser.pack(in);
        submit_and_wait();
        mDenoiser.execute(in);
        begin();
        mDenoiser.unpack(in);
        submit_and_wait();
    }
    // Half h of the data buffer, through its host mapping.
    f32 data_half(u64 h) {
        ExportedMemoryView view;
        if (!gfx::buffer_exported_view(mDenoiser.data_buffer(), &view) || (h + 1) * 2 > view.size) return NAN;
        u16 bits;
        std::memcpy(&bits, static_cast<const u8*>(view.data) + h * 2, 2);
        return half_to_float(bits);
    }

    // Pixel p of the output image of a frame of `pixels` pixels.
    float3 output_pixel(u32 p, u32 pixels) {
        const u64 h = 3 * (3 * u64(pixels) + p);
        return float3(data_half(h), data_half(h + 1), data_half(h + 2));
    }

    Denoiser mDenoiser{heap()};
    std::vector<RenderTexture*> mTextures;
    std::unique_ptr<ShaderLibrary> mProbes;
    ComputeShader* mColorProbe = nullptr;
};

TEST_F(DenoiserTest, WithoutTheLibraryInitWarnsOnceAndEveryStepDoesNothing) {
    NoLibrary none;
    EXPECT_FALSE(mDenoiser.is_enabled()) << "disabled after construction";
    mDenoiser.release();  // before init: nothing to release
    EXPECT_FALSE(mDenoiser.init(mDevice, 64, 64));
    EXPECT_FALSE(mDenoiser.is_enabled());
    EXPECT_EQ(warnings(kNoDevice), 1u);
    EXPECT_EQ(mDenoiser.data_buffer(), nullptr);

    RenderTexture* color = texture(8, 8, ETextureFormat::R11G11B10_Float);
    RenderTexture* g = texture(8, 8, ETextureFormat::RG32_UInt);
    denoise({mQueue, mCmd, 8, 8, color, g});
    mDenoiser.reload();
    mDenoiser.release();
    mDenoiser.release();
    EXPECT_FALSE(mDenoiser.is_enabled());
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Warning, Denoiser::kTag).size(), 1u) << "one warning, no other";
    for (const LoggedLine& l : reported()) EXPECT_NE(l.level, LogLevel::Error) << l.text;

    // Without a device there is no external memory either: the first warning.
    Denoiser noDevice(heap());
    EXPECT_FALSE(noDevice.init(nullptr, 64, 64));
    EXPECT_EQ(warnings(kNoExternalMemory), 1u);
}

TEST_F(DenoiserTest, OnLavapipeTheCpuDeviceSharesTheDataBufferThroughItsHostMapping) {
    if (!library_available()) GTEST_SKIP() << "OpenImageDenoise is not installed";
    ASSERT_TRUE(mDenoiser.init(mDevice, 40, 30));
    EXPECT_TRUE(mDenoiser.is_enabled());
    EXPECT_EQ(mDenoiser.share(), Denoiser::EShare::HostMapping) << "lavapipe is neither AMD nor NVIDIA";
    EXPECT_EQ(mDenoiser.capacity(), 40u * 30u);
    ExportedMemoryView view;
    ASSERT_TRUE(gfx::buffer_exported_view(mDenoiser.data_buffer(), &view));
    EXPECT_EQ(view.size, 40u * 30u * 24u);
    EXPECT_TRUE(reported().empty() || reported().front().level == LogLevel::Info) << reported().front().text;

    mDenoiser.reload();
    EXPECT_TRUE(mDenoiser.is_enabled());
    mDenoiser.release();
    EXPECT_FALSE(mDenoiser.is_enabled());
    EXPECT_EQ(mDenoiser.data_buffer(), nullptr);
    mDenoiser.release();  // twice: nothing left to release
}

// A frame of odd pixel count smaller than the buffer: the images lie at the
// packed offsets of that frame's size (the albedo and output images begin in
// the middle of a 32-bit word); colour, albedo and normal are what the
// targets hold, pixels without geometry take their colour as albedo and a
// zero normal; a flat image comes back flat.
TEST_F(DenoiserTest, PackWritesThePackedImagesOfTheFramesSizeAndUnpackWritesTheOutputBack) {
    if (!library_available()) GTEST_SKIP() << "OpenImageDenoise is not installed";
    constexpr u32 kW = 7, kH = 5, kPixels = kW * kH;
    ASSERT_TRUE(mDenoiser.init(mDevice, 16, 16));
    RenderTexture* color = texture(kW, kH, ETextureFormat::R11G11B10_Float);
    RenderTexture* g = texture(kW, kH, ETextureFormat::RG32_UInt);
    std::vector<u32> records(kPixels * 2);
    for (u32 p = 0; p < kPixels; ++p) {
        const bool geometry = p % 3 != 2;
        // Normal +Y in octahedral snorm16 (0, 1); albedo (0.2, 0.4, 0.6, alpha 1).
        records[2 * p] = geometry ? (u32(32767) << 16) : 0u;
        records[2 * p + 1] = geometry ? 0xFF996633u : 0u;
    }
    fill(g, records.data(), records.size() * 4);

    const DenoiserInputs in{mQueue, mCmd, kW, kH, color, g};
    // Through the device's range, then through bindings of 64 bytes: the
    // programs reach the buffer in windows (ten for the pack, five for the
    // unpack) and the buffer and the frame come out the same. Before each pack
    // the buffer holds NaN everywhere, so that a word no window writes shows.
    for (u64 range : {u64(0), u64(64)}) {
        SCOPED_TRACE(range ? "windows of 64 bytes" : "the device's range");
        clear(color, float4(0.5f, 0.25f, 2.0f, 1.0f));
        ExportedMemoryView view;
        ASSERT_TRUE(gfx::buffer_exported_view(mDenoiser.data_buffer(), &view));
        std::memset(view.data, 0xFF, view.size);
        begin();
        device_limits_testing::lower_storage_buffer_range(range);
        mDenoiser.pack(in);
        device_limits_testing::use_device_limits();
        submit_and_wait();
        for (u32 p = 0; p < kPixels; ++p) {
            const bool geometry = p % 3 != 2;
            const u64 c = 3 * p, a = 3 * (kPixels + p), n = 3 * (2 * kPixels + p);
            EXPECT_FLOAT_EQ(data_half(c), 0.5f) << p;
            EXPECT_FLOAT_EQ(data_half(c + 1), 0.25f) << p;
            EXPECT_FLOAT_EQ(data_half(c + 2), 2.0f) << p;
            EXPECT_NEAR(data_half(a), geometry ? 0.2f : 0.5f, 2e-3f) << p;
            EXPECT_NEAR(data_half(a + 1), geometry ? 0.4f : 0.25f, 2e-3f) << p;
            EXPECT_NEAR(data_half(a + 2), geometry ? 0.6f : 1.0f, 2e-3f) << p << " (colour clamped to 1)";
            EXPECT_NEAR(data_half(n), 0.0f, 1e-3f) << p;
            EXPECT_NEAR(data_half(n + 1), geometry ? 1.0f : 0.0f, 1e-3f) << p;
            EXPECT_NEAR(data_half(n + 2), 0.0f, 1e-3f) << p;
        }

        mDenoiser.execute(in);
        for (u32 p = 0; p < kPixels; ++p) {
            const float3 o = output_pixel(p, kPixels);
            EXPECT_TRUE(o.y > 0.1f && o.y < 0.5f) << "output image, pixel " << p << ": " << o.y;
        }
        // The colour target changes only through the unpack, to the output image.
        const float4 black(0, 0, 0, 0);
        begin();
        gfx::cmdb_clear_render_texture(mCmd, color, &black);
        device_limits_testing::lower_storage_buffer_range(range);
        mDenoiser.unpack(in);
        device_limits_testing::use_device_limits();
        submit_and_wait();
        const std::vector<float4> out = read_color(color, kW, kH);
        for (u32 p = 0; p < kPixels; ++p) {
            const float3 o = output_pixel(p, kPixels);
            // R11G11B10 keeps 6 (5 for blue) bits of mantissa.
            EXPECT_NEAR(out[p].x, o.x, 0.02f * o.x + 1e-3f) << p;
            EXPECT_NEAR(out[p].y, o.y, 0.02f * o.y + 1e-3f) << p;
            EXPECT_NEAR(out[p].z, o.z, 0.04f * o.z + 1e-3f) << p;
        }
    }
    for (const char* tag : {"Vulkan API", "VulkanAPI"})
        for (const LoggedLine& l : mCapture.logger().lines_with(LogLevel::Warning, tag)) ADD_FAILURE() << l.text;
    EXPECT_TRUE(validation_errors().empty());
}

// Steps out of order or with inputs that do not fit leave the colour target
// alone: no unpack without an execute of the same frame, none after a
// second pack, none for another size.
TEST_F(DenoiserTest, UnpackWritesOnlyAFrameThatWasPackedAndDenoised) {
    if (!library_available()) GTEST_SKIP() << "OpenImageDenoise is not installed";
    ASSERT_TRUE(mDenoiser.init(mDevice, 8, 8));
    RenderTexture* color = texture(8, 8, ETextureFormat::R11G11B10_Float);
    RenderTexture* g = texture(8, 8, ETextureFormat::RG32_UInt);
    const std::vector<u32> records(128, 0u);
    clear(color, float4(1, 1, 1, 1));
    fill(g, records.data(), 512);
    const DenoiserInputs in{mQueue, mCmd, 8, 8, color, g};
    const float4 black(0, 0, 0, 0);
    auto unpack_onto_black = [&](const DenoiserInputs& frame) {
        begin();
        gfx::cmdb_clear_render_texture(mCmd, color, &black);
        mDenoiser.unpack(frame);
        submit_and_wait();
        return read_color(color, 8, 8)[27].x;
    };
    begin();
    mDenoiser.pack(in);
    submit_and_wait();
    EXPECT_EQ(unpack_onto_black(in), 0.0f) << "packed, not executed";
    mDenoiser.execute(in);
    DenoiserInputs other = in;
    other.width = 4;
    EXPECT_EQ(unpack_onto_black(other), 0.0f) << "another frame size";
    EXPECT_NEAR(unpack_onto_black(in), 1.0f, 0.1f) << "the denoised frame";
    EXPECT_EQ(unpack_onto_black(in), 0.0f) << "a second unpack of one execute";
    DenoiserInputs broken = in;
    broken.gbuffer0 = nullptr;
    begin();
    mDenoiser.pack(broken);
    submit_and_wait();
    mDenoiser.execute(broken);
    EXPECT_EQ(unpack_onto_black(broken), 0.0f) << "nothing was packed";
}

// ------------------------------------------------------------ against the stand-in library

TEST_F(DenoiserTest, DeviceThatCannotBeMadeGivesTheSecondWarning) {
    FakeLibrary fake;
    ASSERT_TRUE(fake.used && fake.control);
    fake.control->failNewDevice = true;
    EXPECT_FALSE(mDenoiser.init(mDevice, 16, 16));
    EXPECT_FALSE(mDenoiser.is_enabled());
    EXPECT_EQ(warnings(kNoDevice), 1u);
    EXPECT_EQ(fake.control->liveDevices, 0);
}

TEST_F(DenoiserTest, BufferThatCannotBeSharedGivesTheThirdWarningAndLeavesNothing) {
    FakeLibrary fake;
    ASSERT_TRUE(fake.used && fake.control);
    fake.control->failSharedBuffer = true;
    EXPECT_FALSE(mDenoiser.init(mDevice, 16, 16));
    EXPECT_FALSE(mDenoiser.is_enabled());
    EXPECT_EQ(warnings(kNoImport), 1u);
    EXPECT_EQ(warnings(kNoDevice), 0u);
    EXPECT_EQ(mDenoiser.data_buffer(), nullptr) << "the data buffer was destroyed";
    EXPECT_EQ(fake.control->liveDevices, 0) << "and the device released";
    EXPECT_EQ(fake.control->liveFilters, 0);
}

// The filter sees the frame's own size: four images of three half floats at
// the packed offsets of that size, packed strides, quality 4, HDR, not sRGB.
// The stand-in's "denoised" output is the colour image itself, so what comes
// back is what was packed: pack and unpack agree on the layout.
TEST_F(DenoiserTest, ExecuteSetsTheImagesOfTheFramesSizeOnEveryCall) {
    FakeLibrary fake;
    ASSERT_TRUE(fake.used && fake.control);
    ASSERT_TRUE(mDenoiser.init(mDevice, 16, 16));
    EXPECT_EQ(fake.control->lastDeviceType, int(OIDN_DEVICE_TYPE_CPU)) << "lavapipe is neither AMD nor NVIDIA";
    EXPECT_EQ(fake.control->committedDevices, 1);
    EXPECT_EQ(fake.control->sharedBytes, 16u * 16u * 24u);
    ExportedMemoryView view;
    ASSERT_TRUE(gfx::buffer_exported_view(mDenoiser.data_buffer(), &view));
    EXPECT_EQ(fake.control->sharedData, view.data) << "the filter works on the buffer's host mapping";

    RenderTexture* color = texture(16, 16, ETextureFormat::R11G11B10_Float);
    RenderTexture* g = texture(16, 16, ETextureFormat::RG32_UInt);
    const std::vector<u32> records(512, 0u);
    fill(g, records.data(), records.size() * 4);
    for (const uint2 size : {uint2(7, 5), uint2(16, 16), uint2(3, 9)}) {
        clear(color, float4(0.5f, 1.5f, 3.0f, 1.0f));
        denoise({mQueue, mCmd, size.x, size.y, color, g});
        const size_t image = size_t(size.x) * size.y * 6;
        for (u32 i = 0; i < 4; ++i) {
            const FakeOidnImage& set = fake.control->images[i];
            EXPECT_TRUE(set.set) << i;
            EXPECT_EQ(set.offset, i * image) << "image " << i << ", " << size.x << " x " << size.y;
            EXPECT_EQ(set.width, size.x);
            EXPECT_EQ(set.height, size.y);
            EXPECT_EQ(set.format, int(OIDN_FORMAT_HALF3));
            EXPECT_EQ(set.pixelStride, 0u);
            EXPECT_EQ(set.rowStride, 0u);
        }
        const std::vector<float4> out = read_color(color, 16, 16);
        EXPECT_FLOAT_EQ(out[(size.y - 1) * 16 + size.x - 1].z, 3.0f) << "the frame's last pixel came back";
    }
    EXPECT_EQ(fake.control->quality, 4);
    EXPECT_EQ(fake.control->hdr, 1);
    EXPECT_EQ(fake.control->srgb, 0);
    EXPECT_EQ(fake.control->executions, 3);

    mDenoiser.release();
    EXPECT_EQ(fake.control->liveDevices, 0);
    EXPECT_EQ(fake.control->liveBuffers, 0);
    EXPECT_EQ(fake.control->liveFilters, 0);
}

// The renderer may grow after init (the denoiser keeps its size): a larger
// frame gets a larger shared buffer, and a filter that knows only that one,
// instead of the filter running past the end of the old buffer.
TEST_F(DenoiserTest, AFrameLargerThanTheBufferGrowsIt) {
    FakeLibrary fake;
    ASSERT_TRUE(fake.used && fake.control);
    ASSERT_TRUE(mDenoiser.init(mDevice, 4, 4));
    EXPECT_EQ(fake.control->sharedBytes, 4u * 4u * 24u);
    RenderTexture* color = texture(24, 20, ETextureFormat::R11G11B10_Float);
    RenderTexture* g = texture(24, 20, ETextureFormat::RG32_UInt);
    const std::vector<u32> records(960, 0u);
    clear(color, float4(0.75f, 0.5f, 0.25f, 1.0f));
    fill(g, records.data(), records.size() * 4);
    denoise({mQueue, mCmd, 24, 20, color, g});
    EXPECT_TRUE(mDenoiser.is_enabled());
    EXPECT_EQ(mDenoiser.capacity(), 480u);
    EXPECT_EQ(fake.control->sharedBytes, 480u * 24u);
    EXPECT_EQ(fake.control->liveBuffers, 1);
    EXPECT_EQ(fake.control->liveFilters, 1);
    ExportedMemoryView view;
    ASSERT_TRUE(gfx::buffer_exported_view(mDenoiser.data_buffer(), &view));
    EXPECT_EQ(view.size, 480u * 24u);
    EXPECT_EQ(fake.control->sharedData, view.data);
    // The stand-in's output is the packed colour: the last pixel made the round trip.
    const float4 last = read_color(color, 24, 20)[479];
    EXPECT_FLOAT_EQ(last.x, 0.75f);
    EXPECT_FLOAT_EQ(last.z, 0.25f);
    EXPECT_TRUE(validation_errors().empty());
}

// Fault: a frame whose data the device's largest buffer cannot hold (16384 x
// 16384 on lavapipe, 6 GiB in a 2 GiB buffer) was tried, reported as "Failed to
// create a buffer." and left unnamed. It is refused in one warning naming the
// limit, at init and when a larger frame would grow the buffer; nothing is
// left behind and no buffer creation is tried.
TEST_F(DenoiserTest, AFrameTheDevicesLargestBufferCannotHoldDisablesIt) {
    FakeLibrary fake;
    ASSERT_TRUE(fake.used && fake.control);
    const char* line =
        "A frame of 256 pixels needs 6144 bytes of denoiser data in one buffer; this device denoises at most 255 "
        "pixels (its largest buffer holds 6143 bytes). Denoising will be disabled.";
    device_limits_testing::lower_buffer_bytes(16 * 16 * 24 - 1);
    EXPECT_FALSE(mDenoiser.init(mDevice, 16, 16));
    EXPECT_FALSE(mDenoiser.is_enabled());
    EXPECT_EQ(warnings(line), 1u);
    EXPECT_EQ(fake.control->liveBuffers, 0);

    // Grown by a frame larger than init's.
    ASSERT_TRUE(mDenoiser.init(mDevice, 8, 8));
    RenderTexture* color = texture(16, 16, ETextureFormat::R11G11B10_Float);
    RenderTexture* g = texture(16, 16, ETextureFormat::RG32_UInt);
    denoise({mQueue, mCmd, 16, 16, color, g});
    EXPECT_FALSE(mDenoiser.is_enabled());
    EXPECT_EQ(warnings(line), 2u);
    EXPECT_EQ(warnings(kNoImport), 0u);
    EXPECT_EQ(fake.control->liveBuffers, 0);
    EXPECT_EQ(fake.control->liveDevices, 0);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Vulkan API: Failed to create a buffer."), 0u);
    EXPECT_EQ(Denoiser::max_pixels(gfx::device_limits(mDevice)), 255u);
    device_limits_testing::use_device_limits();
    // 32-bit indices of the halves bound a device with larger buffers.
    DeviceLimits large;
    large.maxBufferBytes = u64(1) << 40;
    EXPECT_EQ(Denoiser::max_pixels(large), 0xFFFFFFFFu / 12);
}

// A filter whose commit or execution fails writes no output: the frame keeps
// its noisy colour instead of whatever the output image held, a filter whose
// commit failed is not executed, and every failure is said (reading the
// library's error clears it: one not said then is never said).
TEST_F(DenoiserTest, FailedFilterLeavesTheNoisyColourAndSaysSoEachTime) {
    RenderTexture* color = texture(8, 8, ETextureFormat::R11G11B10_Float);
    RenderTexture* g = texture(8, 8, ETextureFormat::RG32_UInt);
    const std::vector<u32> records(128, 0u);
    fill(g, records.data(), records.size() * 4);
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "the commit fails" : "the execution fails");
        FakeLibrary fake;
        ASSERT_TRUE(fake.used && fake.control);
        ASSERT_TRUE(mDenoiser.init(mDevice, 8, 8));
        mCapture.logger().clear();
        fake.control->failCommit = commit;
        fake.control->failExecute = !commit;
        for (int frame = 0; frame < 2; ++frame) {
            clear(color, float4(0.75f, 0.75f, 0.75f, 1.0f));
            denoise({mQueue, mCmd, 8, 8, color, g});
            EXPECT_FLOAT_EQ(read_color(color, 8, 8)[27].x, 0.75f) << "frame " << frame;
        }
        EXPECT_EQ(fake.control->executions, commit ? 0 : 2);
        EXPECT_EQ(warnings("OIDN filter failed: fake failure. The frame is not denoised."), 2u);
        EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Warning, Denoiser::kTag).size(), 2u);
        EXPECT_TRUE(mDenoiser.is_enabled()) << "the next frame tries again";
        mDenoiser.release();
    }
}

// The stand-in library fails a filter whose images do not lie inside their
// buffers, as a device does, and records the breach: a denoiser
// that set them so would not pass unnoticed.
TEST_F(DenoiserTest, TheStandInFailsAFilterWhoseImagesLieOutsideTheirBuffer) {
    FakeLibrary fake;
    ASSERT_TRUE(fake.used && fake.control);
    const DenoiserLibrary* oidn = DenoiserLibrary::get();
    ASSERT_NE(oidn, nullptr);
    OIDNDevice device = oidn->oidnNewDevice(OIDN_DEVICE_TYPE_CPU);
    ASSERT_NE(device, nullptr);
    oidn->oidnCommitDevice(device);
    constexpr size_t kImage = 8 * 8 * 6;
    std::vector<u8> bytes(4 * kImage);
    OIDNBuffer buffer = oidn->oidnNewSharedBuffer(device, bytes.data(), bytes.size());
    OIDNFilter filter = oidn->oidnNewFilter(device, "RT");
    ASSERT_TRUE(buffer && filter);
    const char* names[4] = {"color", "albedo", "normal", "output"};
    struct Case {
        const char* what;
        int image;            // the image placed otherwise, -1: none
        size_t offset;        // its offset
        size_t rowStride;     // its row stride (0: packed)
        bool breach;
    };
    const Case cases[] = {
        {"every image inside", -1, 0, 0, false},
        {"the colour ending one byte past the buffer", 0, 3 * kImage + 1, 0, true},
        {"the output beginning past the buffer", 3, 4 * kImage, 0, true},
        {"the normal's rows strided past the buffer", 2, 3 * kImage, 8 * 6 * 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 4; ++i) {
            const bool other = i == c.image;
            oidn->oidnSetFilterImage(filter, names[i], buffer, OIDN_FORMAT_HALF3, 8, 8,
                                     other ? c.offset : size_t(i) * kImage, 0, other ? c.rowStride : 0);
        }
        const int breaches = fake.control->breaches;
        oidn->oidnCommitFilter(filter);
        oidn->oidnExecuteFilter(filter);
        EXPECT_EQ(fake.control->breaches - breaches, c.breach ? 1 : 0) << fake.control->lastBreach;
        EXPECT_EQ(oidn->oidnGetDeviceError(device, nullptr) != OIDN_ERROR_NONE, c.breach);
    }
    oidn->oidnReleaseFilter(filter);
    oidn->oidnReleaseBuffer(buffer);
    oidn->oidnReleaseDevice(device);
}

// ------------------------------------------------------------ GPU devices against the stand-in library

// The denoiser as on an AMD or NVIDIA GPU: the library's HIP or CUDA device
// imports the data buffer's memory by its fd, held to the library's rules by
// the stand-in. The device runs through the strict export layer, so its
// exportable memory behaves like a GPU driver's (memory objects larger than
// their buffers, dedicated memory preferred or required).
class DenoiserGpuTest : public DenoiserTest {
protected:
    struct Gpu {
        EGPUVendor vendor;
        int type;
    };
    static constexpr Gpu kGpus[] = {{EGPUVendor::NVIDIA, OIDN_DEVICE_TYPE_CUDA}, {EGPUVendor::AMD, OIDN_DEVICE_TYPE_HIP}};

    void SetUp() override {}
    void start(u64 granularity, EStrictDedication dedication) {
        mLayer = std::make_unique<StrictExportLayer>(granularity, dedication);
        ASSERT_TRUE(mLayer->ready());
        DenoiserTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(gfx::device_uuid(mDevice, mUuid));
        mFake = std::make_unique<FakeLibrary>();
        ASSERT_TRUE(mFake->used && mFake->control);
    }
    // The machine's GPUs: physical device 0 another GPU of the type, 1 the one
    // Vulkan renders with (unless `withVulkanGpu` is false), which the library
    // names as Vulkan does (unless `sameName` is false).
    void machine(int type, bool withVulkanGpu = true, bool sameName = true) {
        FakeOidnGpu* gpus = mFake->control->gpus;
        gpus[0].type = type;
        std::memset(gpus[0].uuid, 0xEE, 16);
        std::memset(gpus[0].vulkanUuid, 0xEE, 16);
        gpus[1].type = withVulkanGpu ? type : 0;
        std::memcpy(gpus[1].vulkanUuid, mUuid, 16);
        if (sameName)
            std::memcpy(gpus[1].uuid, mUuid, 16);
        else
            std::memset(gpus[1].uuid, 0xDD, 16);
    }
    // A machine with one GPU, the one Vulkan renders with, which the library
    // names otherwise.
    void single_gpu_named_otherwise(int type) {
        FakeOidnGpu* gpus = mFake->control->gpus;
        gpus[0].type = type;
        std::memset(gpus[0].uuid, 0xDD, 16);
        std::memcpy(gpus[0].vulkanUuid, mUuid, 16);
        gpus[1] = FakeOidnGpu{};
    }
    void TearDown() override {
        denoiser_library_testing::use_reported_vendor();
        if (mDevice) DenoiserTest::TearDown();
        if (mFake) {
            EXPECT_EQ(mFake->control->breaches, 0) << mFake->control->lastBreach;
            EXPECT_EQ(mFake->control->liveDescriptors, 0);
        }
        mFake.reset();
        if (mLayer) {
            EXPECT_EQ(mLayer->breach_count(), 0u) << mLayer->breaches();
        }
        mLayer.reset();
    }
    static int open_fds() {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.path().empty() ? 0 : 1;
        return n;
    }

    std::unique_ptr<StrictExportLayer> mLayer;
    std::unique_ptr<FakeLibrary> mFake;
    u8 mUuid[16] = {};
};

// The device of the GPU Vulkan renders with imports the whole memory object
// of the data buffer (plain memory, as the library cannot be told of a
// dedicated one) and owns the fd until the buffer is released; the filter reads
// the packed images and writes its output through that memory, and the frame
// comes back. A larger frame imports a larger buffer and lets go of the old one.
TEST_F(DenoiserGpuTest, TheVulkanGpusDeviceDenoisesThroughTheImportedMemory) {
    start(4096, EStrictDedication::Preferred);
    if (HasFatalFailure()) return;
    for (const Gpu& gpu : kGpus) {
        SCOPED_TRACE(gpu.type == OIDN_DEVICE_TYPE_CUDA ? "CUDA" : "HIP");
        machine(gpu.type);
        denoiser_library_testing::treat_device_as(gpu.vendor);
        const int fds = open_fds();
        ASSERT_TRUE(mDenoiser.init(mDevice, 16, 16)) << mFake->control->lastBreach;
        EXPECT_EQ(mDenoiser.share(), Denoiser::EShare::FileDescriptor);
        EXPECT_TRUE(mFake->control->lastDeviceByUuid);
        EXPECT_EQ(mFake->control->lastDeviceType, gpu.type);
        ExportedMemoryInfo memory;
        ASSERT_TRUE(gfx::buffer_exported_memory(mDenoiser.data_buffer(), &memory));
        EXPECT_FALSE(memory.dedicated);
        EXPECT_EQ(memory.allocationSize, 8192u) << "16 x 16 x 24 bytes in 4 KiB pieces";
        EXPECT_EQ(mFake->control->sharedBytes, memory.allocationSize);
        EXPECT_EQ(mFake->control->liveDescriptors, 1);

        RenderTexture* color = texture(24, 20, ETextureFormat::R11G11B10_Float);
        RenderTexture* g = texture(24, 20, ETextureFormat::RG32_UInt);
        const std::vector<u32> records(960, 0u);
        fill(g, records.data(), records.size() * 4);
        for (const uint2 size : {uint2(16, 16), uint2(24, 20)}) {
            clear(color, float4(0.5f, 1.5f, 3.0f, 1.0f));
            // What comes back can only have gone through the imported memory:
            // the host view holds zeros where the filter writes, until it does.
            denoise({mQueue, mCmd, size.x, size.y, color, g});
            const float4 last = read_color(color, 24, 20)[(size.y - 1) * 24 + size.x - 1];
            EXPECT_FLOAT_EQ(last.z, 3.0f) << size.x << " x " << size.y;
            EXPECT_FLOAT_EQ(output_pixel(size.x * size.y - 1, size.x * size.y).y, 1.5f);
        }
        EXPECT_EQ(mDenoiser.capacity(), 480u);
        EXPECT_EQ(mFake->control->liveDescriptors, 1) << "the first buffer's fd went with it";
        ASSERT_TRUE(gfx::buffer_exported_memory(mDenoiser.data_buffer(), &memory));
        EXPECT_EQ(mFake->control->sharedBytes, memory.allocationSize);
        mDenoiser.release();
        EXPECT_EQ(mFake->control->liveDescriptors, 0);
        EXPECT_EQ(mFake->control->liveBuffers + mFake->control->liveDevices + mFake->control->liveFilters, 0);
        EXPECT_EQ(open_fds(), fds) << "no descriptor left behind";
    }
    EXPECT_TRUE(validation_errors().empty());
}

// Where the library names the GPU otherwise than Vulkan does and sees only one
// GPU of the type, that one is taken; with several, none can be told apart
// from the others and denoising is left off rather than run on a guess.
TEST_F(DenoiserGpuTest, AGpuTheLibraryNamesOtherwiseIsTakenOnlyWhenItIsTheOnlyOne) {
    start(0, EStrictDedication::None);
    if (HasFatalFailure()) return;
    for (const Gpu& gpu : kGpus) {
        denoiser_library_testing::treat_device_as(gpu.vendor);
        single_gpu_named_otherwise(gpu.type);
        ASSERT_TRUE(mDenoiser.init(mDevice, 8, 8)) << mFake->control->lastBreach;
        EXPECT_FALSE(mFake->control->lastDeviceByUuid);
        EXPECT_EQ(mFake->control->liveDescriptors, 1);
        mDenoiser.release();

        mCapture.logger().clear();
        machine(gpu.type, true, false);
        EXPECT_FALSE(mDenoiser.init(mDevice, 8, 8));
        EXPECT_EQ(warnings(kNoDevice), 1u);
        EXPECT_EQ(mFake->control->liveDevices + mFake->control->liveBuffers, 0);
    }
}

// What the library cannot do is found before it is asked: no GPU of the type
// at all (the second warning); a device that imports no opaque fds, or memory
// that must be a dedicated allocation (the third). Nothing is left behind.
TEST_F(DenoiserGpuTest, WhatTheLibraryCannotImportDisablesDenoisingWithTheWarnings) {
    start(0, EStrictDedication::None);
    if (HasFatalFailure()) return;
    for (const Gpu& gpu : kGpus) {
        denoiser_library_testing::treat_device_as(gpu.vendor);
        mCapture.logger().clear();
        machine(gpu.type == OIDN_DEVICE_TYPE_CUDA ? OIDN_DEVICE_TYPE_HIP : OIDN_DEVICE_TYPE_CUDA);
        EXPECT_FALSE(mDenoiser.init(mDevice, 16, 16));
        EXPECT_EQ(warnings(kNoDevice), 1u) << "the GPUs are of the other type";
        EXPECT_EQ(mFake->control->liveDevices, 0);

        mCapture.logger().clear();
        machine(gpu.type);
        mFake->control->externalMemoryTypes = 2;  // OIDN_EXTERNAL_MEMORY_TYPE_FLAG_DMA_BUF only
        EXPECT_FALSE(mDenoiser.init(mDevice, 16, 16));
        EXPECT_EQ(warnings(kNoImport), 1u);
        EXPECT_EQ(mDenoiser.data_buffer(), nullptr);
        EXPECT_EQ(mFake->control->liveDevices + mFake->control->liveBuffers, 0);
        mFake->control->externalMemoryTypes = 1;
    }
}

TEST_F(DenoiserGpuTest, MemoryThatMustBeDedicatedCannotBeShared) {
    start(0, EStrictDedication::Required);
    if (HasFatalFailure()) return;
    machine(OIDN_DEVICE_TYPE_CUDA);
    denoiser_library_testing::treat_device_as(EGPUVendor::NVIDIA);
    const int fds = open_fds();
    EXPECT_FALSE(mDenoiser.init(mDevice, 16, 16));
    EXPECT_EQ(warnings(kNoImport), 1u);
    EXPECT_EQ(mFake->control->liveDevices + mFake->control->liveBuffers, 0);
    EXPECT_EQ(open_fds(), fds);
}

// ------------------------------------------------------------ the frame renderer's step

constexpr u32 kWidth = 96;
constexpr u32 kHeight = 64;

class DenoiserRendererTest : public RendererGpuTest {
protected:
    void SetUp() override {
        RendererGpuTest::SetUp();
        if (HasFatalFailure()) return;
        write_checker_texture();
    }

    void init(u32 width = kWidth, u32 height = kHeight) {
        RendererDesc desc;
        desc.device = mDevice;
        desc.width = width;
        desc.height = height;
        desc.format = u32(ETextureFormat::RGBA8_SRGB);
        ASSERT_TRUE(mRenderer->init(desc, assets_dir().c_str()));
    }

    // A 64 x 64 checkerboard of 8-texel squares of two greys (sRGB 180 and
    // 100, linear albedos kLight and kDark).
    void write_checker_texture() {
        std::vector<u8> texels(64 * 64 * 4);
        for (u32 y = 0; y < 64; ++y)
            for (u32 x = 0; x < 64; ++x) {
                const u8 v = ((x / 8) + (y / 8)) % 2 ? 180 : 100;
                u8* t = &texels[(y * 64 + x) * 4];
                t[0] = t[1] = t[2] = v;
                t[3] = 255;
            }
        int bytes = 0;
        unsigned char* png = stbi_write_png_to_mem(texels.data(), 64 * 4, 64, 64, 4, &bytes);
        ASSERT_NE(png, nullptr);
        mDir.write("/checker.png", png, size_t(bytes));
        STBIW_FREE(png);
    }

    static InstanceAsset primitive(EPrimitiveType type, float3 position, float3 scale, float4 albedo) {
        InstanceAsset a;
        a.type = EInstanceType::Primitive;
        a.data.primitive.type = type;
        a.position = position;
        a.scale = scale;
        a.matOverride.properties = u32(EMaterialProperty::AlbedoColor);
        a.matOverride.albedoColor = albedo;
        return a;
    }

    // One scene camera: its size, samples per pixel and whether it asks for denoising.
    struct Shot {
        uint2 size;
        u32 spp;
        bool denoise;
    };
    // A floor of 8 x 8 units (light grey, or checkered with 8 x 8 squares), a
    // box and a sphere, a sun with shadows, and one camera per shot, all
    // looking down at the floor from the same place.
    void set_scene(std::initializer_list<Shot> shots, bool checkered = false) {
        SceneAsset scene(*heap());
        InstanceAsset floor =
            primitive(EPrimitiveType::Plane, float3(0, 0, -2), float3(20, 1, 20), float4(0.7f, 0.7f, 0.7f, 1));
        if (checkered) {
            floor.matOverride.properties |=
                EMaterialProperty::AlbedoTexture | EMaterialProperty::Sampler | EMaterialProperty::UVScale;
            floor.matOverride.uvScale = float2(4, 4);
            floor.matOverride.albedoColor = float4(1, 1, 1, 1);
            floor.matOverride.albedoTexture = string_cache_add("checker.png", 0, 0, false);
            floor.matOverride.sampler = string_cache_add("point_repeat", 0, 0, false);
        }
        scene.instanceArray.push_back(floor);
        scene.instanceArray.push_back(
            primitive(EPrimitiveType::Box, float3(-0.9f, 0.5f, -2.2f), float3(1, 1, 1), float4(0.8f, 0.3f, 0.2f, 1)));
        scene.instanceArray.push_back(
            primitive(EPrimitiveType::Sphere, float3(0.9f, 0.5f, -1.6f), float3(1, 1, 1), float4(0.3f, 0.6f, 0.8f, 1)));
        LightAsset sun;
        sun.type = ELightType::Directional;
        sun.color = float3(1, 1, 1);
        sun.intensity = 1.0f;
        sun.shadow = true;
        sun.data.directional.direction = float3(-0.4f, -1.0f, -0.5f);
        scene.lightArray.push_back(sun);
        for (const Shot& shot : shots) {
            CameraAsset camera;
            camera.position = float3(0.0f, 3.0f, 1.2f);
            camera.rotation = quaternion_from_axis_angle(float3(1, 0, 0), 0.85f);
            camera.nearPlane = 0.1f;
            camera.farPlane = 100.0f;
            camera.resolution = shot.size;
            camera.spp = shot.spp;
            camera.denoise = shot.denoise;
            scene.cameraArray.push_back(camera);
        }
        ASSERT_NO_FATAL_FAILURE(set_scene_asset(scene));
    }

    // Renders a camera in a mode; "ColorRT" (the camera's size) as RGBA8.
    std::vector<u8> render(u32 mode, i32 camera = 0) {
        mRenderer->mRenderMode = mode;
        EXPECT_EQ(mRenderer->render(camera), render_result::kRendered);
        const u64 bytes = u64(mRenderer->width()) * mRenderer->height() * 4;
        GraphicsBuffer* readback = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Readback, 0, "readback");
        begin();
        gfx::cmdb_copy_texture_to_buffer(mCmd, mRenderer->color_target(), 0, readback, 0);
        submit_and_wait();
        std::vector<u8> out = read_buffer(readback, bytes);
        gfx::destroy_graphics_buffer(readback);
        // The camera's part of the target, rows packed.
        const uint2 size = mRenderer->cameras().get_camera(u32(camera)).get_resolution();
        std::vector<u8> image(u64(size.x) * size.y * 4);
        for (u32 y = 0; y < size.y; ++y)
            std::memcpy(&image[u64(y) * size.x * 4], &out[u64(y) * mRenderer->width() * 4], size.x * 4);
        return image;
    }
    u32 warnings(const char* text) { return mCapture.logger().count(Denoiser::kTag, text); }

};

f32 luma(const std::vector<u8>& image, u32 width, u32 x, u32 y) {
    const u8* p = &image[(u64(y) * width + x) * 4];
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

// Mean absolute difference between horizontal neighbours over a block: high
// across the checkerboard's edges, low where the floor is smooth.
f32 horizontal_contrast(const std::vector<u8>& image, u32 width, u32 x0, u32 y0, u32 x1, u32 y1) {
    f32 sum = 0.0f;
    u32 n = 0;
    for (u32 y = y0; y < y1; ++y)
        for (u32 x = x0; x + 1 < x1; ++x, ++n) sum += std::fabs(luma(image, width, x + 1, y) - luma(image, width, x, y));
    return n ? sum / f32(n) : 0.0f;
}

TEST_F(DenoiserRendererTest, ReferenceTracerOneSampleDenoisedComesCloseToOneThousandSamples) {
    if (!library_available()) GTEST_SKIP() << "OpenImageDenoise is not installed";
    init();
    const uint2 size(kWidth, kHeight);
    set_scene({{size, 1, false}, {size, 1, true}, {size, 1024, false}});
    const std::vector<u8> noisy = render(render_mode::kRefPathTracer, 0);
    const std::vector<u8> denoised = render(render_mode::kRefPathTracer, 1);
    const std::vector<u8> reference = render(render_mode::kRefPathTracer, 2);
    save_png("denoiser_reference_1spp_noisy.png", kWidth, kHeight, noisy);
    save_png("denoiser_reference_1spp_denoised.png", kWidth, kHeight, denoised);
    save_png("denoiser_reference_1024spp.png", kWidth, kHeight, reference);

    const f64 before = psnr(noisy, reference), after = psnr(denoised, reference);
    std::printf("  PSNR against 1024 samples: noisy %.2f dB, denoised %.2f dB, gain %.2f dB\n", before, after,
                after - before);
    EXPECT_GE(after - before, 8.0) << "noisy " << before << " dB, denoised " << after << " dB";
    EXPECT_EQ(warnings(kNoDevice), 0u);
}

// Albedo and normal reach the filter: after a frame, the data buffer's albedo
// image holds the floor's two texture greys and its normal image the floor's
// normal; and a 1-sample image's checkerboard keeps edges as sharp as a
// converged image's (the noise goes, the texture stays).
TEST_F(DenoiserRendererTest, AlbedoAndNormalReachTheFilterAndTextureEdgesStaySharp) {
    if (!library_available()) GTEST_SKIP() << "OpenImageDenoise is not installed";
    init();
    const uint2 size(kWidth, kHeight);
    set_scene({{size, 1, true}, {size, 64, false}}, true);
    const std::vector<u8> denoised = render(render_mode::kRefPathTracer, 0);

    ExportedMemoryView view;
    ASSERT_TRUE(gfx::buffer_exported_view(mRenderer->frame_renderer().mDenoiser.data_buffer(), &view));
    const u64 pixels = u64(kWidth) * kHeight;
    auto half_at = [&](u64 h) {
        u16 bits;
        std::memcpy(&bits, static_cast<const u8*>(view.data) + 2 * h, 2);
        return half_to_float(bits);
    };
    // sRGB 180 and 100 as linear albedos, as the G-buffer's 8 bits keep them.
    constexpr f32 kLight = 0.4564f, kDark = 0.1274f;
    u32 light = 0, dark = 0;
    for (u32 y = kHeight - 12; y < kHeight; ++y)
        for (u32 x = 0; x < kWidth; ++x) {
            const u64 p = u64(y) * kWidth + x;
            const f32 albedo = half_at(3 * (pixels + p) + 1);
            const float3 normal(half_at(3 * (2 * pixels + p)), half_at(3 * (2 * pixels + p) + 1),
                                half_at(3 * (2 * pixels + p) + 2));
            if (std::fabs(albedo - kLight) < 0.01f) ++light;
            else if (std::fabs(albedo - kDark) < 0.01f) ++dark;
            else ADD_FAILURE() << "albedo " << albedo << " at (" << x << ", " << y << ")";
            EXPECT_NEAR(normal.y, 1.0f, 1e-2f) << "the floor faces up, (" << x << ", " << y << ")";
        }
    EXPECT_GT(light, 100u);
    EXPECT_GT(dark, 100u);

    const std::vector<u8> converged = render(render_mode::kRefPathTracer, 1);
    save_png("denoiser_checker_1spp_denoised.png", kWidth, kHeight, denoised);
    save_png("denoiser_checker_64spp.png", kWidth, kHeight, converged);
    // The nearest rows of the floor, where its squares are widest.
    const u32 x0 = 8, x1 = kWidth - 8, y0 = kHeight - 14, y1 = kHeight - 2;
    const f32 sharp = horizontal_contrast(converged, kWidth, x0, y0, x1, y1);
    const f32 kept = horizontal_contrast(denoised, kWidth, x0, y0, x1, y1);
    EXPECT_GT(kept, 0.8f * sharp) << "converged " << sharp << ", denoised " << kept;
}

TEST_F(DenoiserRendererTest, FastTracerDenoisesBetweenItsIndirectAndDirectHalves) {
    if (!library_available()) GTEST_SKIP() << "OpenImageDenoise is not installed";
    init();
    const uint2 size(kWidth, kHeight);
    set_scene({{size, 1, true}, {size, 1, false}, {size, 1024, false}});
    const std::vector<u8> denoised = render(render_mode::kFastPathTracer, 0);
    const RenderingProfiler& profiler = mRenderer->profiler();
    const ProfilerTiming& indirect = profiler.stage_timing(ProfilerStage::FPTIndirect);
    const ProfilerTiming& step = profiler.stage_timing(ProfilerStage::Denoise);
    const ProfilerTiming& direct = profiler.stage_timing(ProfilerStage::FPTDirect);
    ASSERT_TRUE(indirect.valid() && step.valid() && direct.valid());
    EXPECT_LE(indirect.end, step.start);
    EXPECT_LE(step.end, direct.start);
    const std::vector<u8> noisy = render(render_mode::kFastPathTracer, 1);
    EXPECT_FALSE(profiler.stage_timing(ProfilerStage::Denoise).valid()) << "no step without the camera's flag";
    const std::vector<u8> reference = render(render_mode::kFastPathTracer, 2);
    save_png("denoiser_fast_1spp_noisy.png", kWidth, kHeight, noisy);
    save_png("denoiser_fast_1spp_denoised.png", kWidth, kHeight, denoised);
    save_png("denoiser_fast_1024spp.png", kWidth, kHeight, reference);
    EXPECT_GT(psnr(denoised, reference), psnr(noisy, reference) + 2.0);
}

// Cameras of different sizes in turn, then a renderer grown past the size the
// denoiser was made for: each frame is denoised at its own size.
TEST_F(DenoiserRendererTest, FrameSizeMayChangeFromCallToCall) {
    if (!library_available()) GTEST_SKIP() << "OpenImageDenoise is not installed";
    init(64, 48);
    set_scene({{uint2(64, 48), 1, true}, {uint2(37, 29), 1, true}, {uint2(96, 64), 1, true}});
    const std::vector<u8> large = render(render_mode::kRefPathTracer, 0);
    const std::vector<u8> small = render(render_mode::kRefPathTracer, 1);
    const std::vector<u8> again = render(render_mode::kRefPathTracer, 0);
    // Each frame draws its own samples, so the two differ by what the filter
    // leaves of the noise; a frame laid out at the other camera's size would
    // be far further off.
    EXPECT_GT(psnr(large, again), 30.0) << "the same camera denoised twice";
    ASSERT_TRUE(mRenderer->resize(96, 64));
    const std::vector<u8> grown = render(render_mode::kRefPathTracer, 2);
    save_png("denoiser_size_64x48.png", 64, 48, large);
    save_png("denoiser_size_37x29.png", 37, 29, small);
    save_png("denoiser_size_96x64_after_resize.png", 96, 64, grown);
    // Each image is the floor's view, denoised: no stripes of another size's
    // layout, no black rows. Its bottom rows show the lit floor, smoothly.
    for (const auto& [image, w, h] : {std::tuple(&small, 37u, 29u), std::tuple(&grown, 96u, 64u)}) {
        f32 darkest = 255.0f;
        for (u32 x = 0; x < w; ++x) darkest = std::min(darkest, luma(*image, w, x, h - 2));
        EXPECT_GT(darkest, 10.0f) << w << " x " << h;
    }
    EXPECT_EQ(warnings("Failed to create OIDN external memory buffer. Denoising will be disabled."), 0u);
}

// The filter shifts the colours of very small images (a uniform image's mean
// moves by 86% at 1 x 1): frames under 20 pixels either way are left as
// traced, and one line says so the first time; a frame of 20 x 20 is
// denoised and keeps its colour.
TEST_F(DenoiserRendererTest, FramesTooSmallForTheFilterAreLeftAsTracedAndSaidOnce) {
    if (!library_available()) GTEST_SKIP() << "OpenImageDenoise is not installed";
    init(1000, 40);
    const uint2 sizes[] = {uint2(1, 1), uint2(2, 2), uint2(1000, 1), uint2(19, 40), uint2(40, 19), uint2(20, 20)};
    set_scene({{sizes[0], 1, true}, {sizes[0], 1, false}, {sizes[1], 1, true}, {sizes[1], 1, false},
               {sizes[2], 1, true}, {sizes[2], 1, false}, {sizes[3], 1, true}, {sizes[3], 1, false},
               {sizes[4], 1, true}, {sizes[4], 1, false}, {sizes[5], 1, true}, {sizes[5], 1, false}});
    const char* line = "Denoiser: Frames smaller than 20 x 20 pixels are not denoised (this one is 1 x 1): the "
                       "filter shifts the colours of images that small.";
    for (u32 i = 0; i < std::size(sizes); ++i) {
        const uint2 size = sizes[i];
        SCOPED_TRACE(std::to_string(size.x) + " x " + std::to_string(size.y));
        const std::vector<u8> asked = render(render_mode::kRefPathTracer, i32(2 * i));
        const std::vector<u8> plain = render(render_mode::kRefPathTracer, i32(2 * i + 1));
        // The mean of each channel, denoised or not.
        f64 askedMean[3] = {}, plainMean[3] = {};
        for (u64 p = 0; p < u64(size.x) * size.y; ++p)
            for (u32 c = 0; c < 3; ++c) {
                askedMean[c] += asked[p * 4 + c] / f64(size.x * size.y);
                plainMean[c] += plain[p * 4 + c] / f64(size.x * size.y);
            }
        if (Denoiser::filters(size.x, size.y)) {
            EXPECT_TRUE(asked != plain) << "the filter ran";
            for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(askedMean[c], plainMean[c], 3.0) << "channel " << c;
        } else {
            EXPECT_TRUE(asked == plain) << "the frame renders as without denoising";
        }
    }
    EXPECT_EQ(mCapture.logger().count(Denoiser::kTag, line), 1u);
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Warning, Denoiser::kTag).size(), 1u);
}

TEST_F(DenoiserRendererTest, WithoutTheLibraryTheRendererWarnsOnceAndRendersTheNoisyFrame) {
    NoLibrary none;
    init();
    EXPECT_EQ(warnings(kNoDevice), 1u);
    const uint2 size(kWidth, kHeight);
    set_scene({{size, 1, true}, {size, 1, false}});
    const std::vector<u8> asked = render(render_mode::kRefPathTracer, 0);
    const std::vector<u8> plain = render(render_mode::kRefPathTracer, 1);
    EXPECT_EQ(asked, plain) << "the frame renders as without denoising";
    f32 brightest = 0.0f;
    for (u32 y = 0; y < kHeight; ++y) brightest = std::max(brightest, luma(asked, kWidth, kWidth / 2, y));
    EXPECT_GT(brightest, 40.0f) << "the scene is there";
    EXPECT_EQ(warnings(kNoDevice), 1u);
    EXPECT_FALSE(mRenderer->frame_renderer().mDenoiser.is_enabled());
}

// The denoising step's submission or wait fails: the filter is not run on
// images that may never have been written, and the frame is no frame. A wait
// that failed while the GPU finished the work fails that frame alone, and the
// next one is denoised as ever; on a device out of use (lost, or a submission
// refused) no frame runs any more, and the renderer still comes down at the end.
struct StepFailure {
    const char* name;
    EStrictQueueCall call;
    VkResult driver;
    EQueueResult reported;
    bool usable;  // the device is still of use
};

class DenoiserRendererStrictTest : public DenoiserRendererTest, public ::testing::WithParamInterface<StepFailure> {
protected:
    void SetUp() override {
        mLayer = std::make_unique<StrictExportLayer>(0, EStrictDedication::None);
        ASSERT_TRUE(mLayer->ready());
        DenoiserRendererTest::SetUp();
    }
    void TearDown() override {
        DenoiserRendererTest::TearDown();
        mLayer.reset();
    }
    std::unique_ptr<StrictExportLayer> mLayer;
};

TEST_P(DenoiserRendererStrictTest, AStepTheGpuDidNotRunIsNeitherFilteredNorAFrame) {
    const StepFailure& c = GetParam();
    FakeLibrary fake;
    ASSERT_TRUE(fake.used && fake.control);
    StrictQueueFailure failure;
    ASSERT_TRUE(failure.ready());
    init();
    set_scene({{uint2(kWidth, kHeight), 1, true}});
    mRenderer->mRenderMode = render_mode::kRefPathTracer;
    // The step's submission is the frame's first.
    failure.fail(c.call, 1, c.driver);
    EXPECT_EQ(mRenderer->render(0), render_result::kGpuFailed);
    EXPECT_EQ(mRenderer->gpu_failure(), c.reported);
    EXPECT_EQ(failure.failed(), 1u);
    EXPECT_EQ(fake.control->executions, 0) << "the filter ran on images that were never written";
    if (c.usable) {
        EXPECT_EQ(mRenderer->render(0), render_result::kRendered);
        EXPECT_EQ(fake.control->executions, 1);
    } else {
        EXPECT_EQ(mRenderer->render(0), render_result::kGpuFailed);
        EXPECT_EQ(fake.control->executions, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, DenoiserRendererStrictTest,
                         ::testing::Values(StepFailure{"SubmitRefused", EStrictQueueCall::Submit,
                                                       VK_ERROR_OUT_OF_DEVICE_MEMORY, EQueueResult::OutOfDeviceMemory,
                                                       false},
                                           StepFailure{"WaitOutOfHostMemory", EStrictQueueCall::Wait,
                                                       VK_ERROR_OUT_OF_HOST_MEMORY, EQueueResult::OutOfHostMemory, true},
                                           StepFailure{"WaitDeviceLost", EStrictQueueCall::Wait, VK_ERROR_DEVICE_LOST,
                                                       EQueueResult::DeviceLost, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
