/*
 * Sets up the pass-test fixture and gives tests GPU helpers: targets cleared to a known value,
 * uploads of float texels, read-back into float4 texels, a device buffer of cameras and the frame
 * constants. Set-up loads the shader library and then builds a transient pool and render resources
 * at the fixture's 16 x 16 frame. Tear-down destroys the targets and buffers the helpers made and
 * releases pool and resources before the base tear-down. Each GPU helper records between begin()
 * and submit_and_wait(), so the work has finished when it returns and its temporary upload or
 * read-back buffer can be destroyed at once.
 */
#include "fx_pass_support.h"

#include <cstring>

#include "core/memory_globals.h"
#include "graphics/graphics_api.h"
#include "graphics/shader_library.h"

FxPassTest::FxPassTest() = default;

// Pool and resources are built only after the base set-up and the shader library succeed; on a
// fatal failure mPool and mResources stay null, and TearDown skips them.
void FxPassTest::SetUp() {
    RenderingGpuTest::SetUp();
    if (HasFatalFailure()) return;
    load_shader_library();
    if (HasFatalFailure()) return;
    mPool = &mPoolStorage.emplace(memory_globals::default_allocator());
    mResources = &mResourcesStorage.emplace(memory_globals::default_allocator());
    mPool->init(mDevice, kWidth, kHeight);
    mResources->init(mDevice, assets_dir().c_str());
}

// Targets and buffers go first, then the pool and resources are released and their optionals
// emptied, all before the base tear-down runs its memory check.
void FxPassTest::TearDown() {
    for (RenderTexture* t : mTargets) gfx::destroy_render_texture(t);
    for (GraphicsBuffer* b : mBuffers) gfx::destroy_graphics_buffer(b);
    mTargets.clear();
    mBuffers.clear();
    if (mPool) mPool->release_all();
    if (mResources) mResources->release();
    mPool = nullptr;
    mResources = nullptr;
    mPoolStorage.reset();
    mResourcesStorage.reset();
    RenderingGpuTest::TearDown();
}

// A failed creation counts as a test failure and returns null without being tracked. A created
// target is cleared and the submission waited on, so its texels already hold `clear` when a pass
// first reads them.
RenderTexture* FxPassTest::target(u32 width, u32 height, ETextureFormat format, u8 storage, float4 clear) {
    RenderTexture* t = gfx::create_render_texture(mDevice, ETextureDimension::Tex2D, width, height, 1, 1,
                                                  ESampleCount::One, storage, format, &clear, "test target");
    EXPECT_NE(t, nullptr);
    if (!t) return nullptr;
    mTargets.push_back(t);
    begin();
    // Depth formats take only clear.x as the depth value: a clear of (1, 0, 0, 0) gives depth 1.
    // Every other format is cleared to the whole colour.
    if (format == ETextureFormat::D32_Float || format == ETextureFormat::D32_Float_S8_UInt)
        gfx::cmdb_clear_depth_only(mCmd, t, clear.x);
    else
        gfx::cmdb_clear_render_texture(mCmd, t, &clear);
    submit_and_wait();
    return t;
}

// Each texel takes 16 bytes, so the texture must be an RGBA 32-bit float target with exactly width
// x height texels: 16 x 16 gives 256 texels and 4096 bytes.
void FxPassTest::fill(RenderTexture* texture, const std::vector<float4>& texels) {
    const u64 bytes = texels.size() * sizeof(float4);
    GraphicsBuffer* upload = gfx::create_graphics_buffer(mDevice, bytes, 16, EGraphicsBufferType::Upload, 0, "upload");
    gfx::graphics_buffer_upload(upload, texels.data(), bytes, 0);
    begin();
    gfx::cmdb_copy_buffer_to_texture_plane(mCmd, upload, 0, texture, 0, 0);
    submit_and_wait();
    gfx::destroy_graphics_buffer(upload);
}

// Bytes per texel: 16 for RGBA 32-bit float, 4 for either RGBA 8-bit format, and 8 for anything
// else, which is read as four half floats. A 16 x 16 RGBA16 target gives 2048 bytes.
std::vector<float4> FxPassTest::read(RenderTexture* texture, u32 width, u32 height, ETextureFormat format) {
    if (format == ETextureFormat::R11G11B10_Float) return read_through_probe(texture, width, height);
    const bool bytes8 = format == ETextureFormat::RGBA8_UNorm || format == ETextureFormat::RGBA8_SRGB;
    const u32 texelBytes = format == ETextureFormat::RGBA32_Float ? 16 : bytes8 ? 4 : 8;
    const u64 bytes = u64(width) * height * texelBytes;
    GraphicsBuffer* readback = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Readback, 0, "readback");
    begin();
    gfx::cmdb_copy_texture_to_buffer(mCmd, texture, 0, readback, 0);
    submit_and_wait();
    std::vector<u8> raw = read_buffer(readback, bytes);
    gfx::destroy_graphics_buffer(readback);
    std::vector<float4> out(u64(width) * height);
    // If the read-back returns another size, nothing is copied and the caller gets width x height
    // default-constructed texels.
    for (u64 i = 0; i < out.size() && raw.size() == bytes; ++i) {
        if (texelBytes == 16) {
            std::memcpy(&out[i], raw.data() + i * 16, 16);
        } else if (bytes8) {
            const u8* b = raw.data() + i * 4;
            // The bytes are not divided by 255, and an sRGB target yields its encoded bytes, not
            // linear values.
            out[i] = float4(f32(b[0]), f32(b[1]), f32(b[2]), f32(b[3]));
        } else {
            u16 h[4];
            std::memcpy(h, raw.data() + i * 8, 8);
            out[i] = float4(half_to_float(h[0]), half_to_float(h[1]), half_to_float(h[2]), half_to_float(h[3]));
        }
    }
    return out;
}

// Packed formats have no texel copy: the test library's colour probe writes
// the texels as four floats each.
std::vector<float4> FxPassTest::read_through_probe(RenderTexture* texture, u32 width, u32 height) {
    // Stays empty unless the probe and both buffers are made and the read-back has the full size.
    std::vector<float4> out;
    const u64 bytes = u64(width) * height * 16;
    ShaderLibrary probes(memory_globals::default_allocator());
    probes.set_root_path(KIV_RENDERING_TEST_SHADERS_DIR);
    probes.load();
    ComputeShader* probe = gfx::create_compute_shader(mDevice, probes.get_shader(31));
    GraphicsBuffer* copy = gfx::create_graphics_buffer(mDevice, bytes, 16, EGraphicsBufferType::Default, 0, "probe copy");
    GraphicsBuffer* readback = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Readback, 0, "readback");
    if (probe && copy && readback) {
        begin();
        gfx::cmdb_set_compute_shader_render_texture(mCmd, probe, "_ColorTexture", texture);
        gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_ColorBufferRW", copy);
        // One group covers 8 x 8 texels, and the counts round up: 16 wide gives 2 groups, 20 wide
        // gives 3.
        gfx::cmdb_dispatch(mCmd, probe, i32((width + 7) / 8), i32((height + 7) / 8), 1, true);
        // The barrier makes the probe's writes visible to the copy into the read-back buffer.
        gfx::cmdb_barrier_graphics_buffer(mCmd, copy);
        gfx::cmdb_copy_graphics_buffer(mCmd, copy, 0, readback, 0, bytes);
        submit_and_wait();
        std::vector<u8> raw = read_buffer(readback, bytes);
        if (raw.size() == bytes) {
            out.resize(u64(width) * height);
            std::memcpy(out.data(), raw.data(), bytes);
        }
    }
    if (readback) gfx::destroy_graphics_buffer(readback);
    if (copy) gfx::destroy_graphics_buffer(copy);
    if (probe) gfx::destroy_compute_shader(probe);
    return out;
}

// Only records the upload into the open command buffer: begin() must come first and a submit
// later.
void FxPassTest::set_globals(const GlobalConstants& globals) {
    gfx::cbuffer_set_data(mResources->global_constants(), &globals, sizeof(globals));
    gfx::cmdb_upload_constant_buffer(mCmd, mResources->global_constants());
}

// Filled from a staging buffer by a copy and a barrier, so later shader reads see the cameras; the
// buffer goes into mBuffers and is destroyed in TearDown.
GraphicsBuffer* FxPassTest::camera_buffer(const std::vector<GpuCamera>& cameras) {
    const u64 bytes = cameras.size() * sizeof(GpuCamera);
    GraphicsBuffer* buffer = gfx::create_graphics_buffer(mDevice, bytes, sizeof(GpuCamera), EGraphicsBufferType::Default,
                                                         0, "cameras");
    GraphicsBuffer* upload = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Upload, 0, "upload");
    gfx::graphics_buffer_upload(upload, cameras.data(), bytes, 0);
    begin();
    gfx::cmdb_copy_graphics_buffer(mCmd, upload, 0, buffer, 0, bytes);
    gfx::cmdb_barrier_graphics_buffer(mCmd, buffer);
    submit_and_wait();
    gfx::destroy_graphics_buffer(upload);
    mBuffers.push_back(buffer);
    return buffer;
}

// The matrices are rebuilt after resolution, position and rotation are set, so they reflect all
// three. The identity rotation keeps the default view direction.
GpuCamera FxPassTest::make_camera(u32 width, u32 height, float3 position) {
    GpuCamera camera;
    GpuCamera::build_from_profile(CameraAsset(), GpuCamera::default_profile(), camera);
    camera.set_resolution(uint2(width, height));
    camera.set_position(position);
    camera.set_rotation(quaternion(0.0f, 0.0f, 0.0f, 1.0f));
    camera.update_matrices();
    camera.modes = 0;
    camera.lutTexture = -1;
    camera.samplerIndex = -1;
    return camera;
}

// Camera slot 0 reads the first camera of camera_buffer; exposure 1 leaves colours unscaled, and
// every other field keeps the GlobalConstants defaults.
GlobalConstants FxPassTest::frame_globals() const {
    GlobalConstants g;
    g.cameraSlot = 0;
    g.width = kWidth;
    g.height = kHeight;
    g.inverseWidth = 1.0f / f32(kWidth);
    g.inverseHeight = 1.0f / f32(kHeight);
    g.exposure = 1.0f;
    return g;
}

// The inputs record into mCmd, so the pass that uses them must run between begin() and
// submit_and_wait().
LightFieldPassInputs FxPassTest::light_field_inputs(RenderTexture* field, RenderTexture* depth, u32 width,
                                                    u32 height) const {
    LightFieldPassInputs in;
    in.resources = mResources;
    in.pool = mPool;
    in.width = width;
    in.height = height;
    in.cmd = mCmd;
    in.lightFieldTarget = field;
    in.depth = depth;
    return in;
}
