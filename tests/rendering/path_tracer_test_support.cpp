/*
 * Renders a small built scene with the renderer's two path tracers and its forward pass, and reads
 * colour, G-buffer, depth and coverage back to the CPU. It also holds helpers that save, summarise
 * and compare frames. SetUp makes the render resources, a rendering scene wired to the device, a
 * transient pool of the frame size and the scene builder; each tracer pass is made when a test
 * first uses it. A frame runs look() or look_at_sphere() for the eye, then begin_frame() for the
 * camera and frame constants, then the pass recording, submit_and_wait() and the read-backs. Each
 * transient target goes back to the pool before the image is returned.
 */
#include "path_tracer_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "rendering/batch_pass.h"
#include "rendering/forward_pass.h"
#include "rendering/vg_pass.h"
#include "test_images.h"
#include "vulkan/vk_command_buffer.h"
#include "vulkan/vk_resources.h"

namespace {
Allocator* heap() { return memory_globals::default_allocator(); }
}  // namespace

// Colour is multiplied by `scale` and alpha set to 1; frames narrower than 128 pixels pass 8 as
// the last argument of save_test_image, wider ones pass 1.
void PtImage::save(const std::string& name, f32 scale) const {
    std::vector<float4> texels(color.size());
    for (size_t i = 0; i < color.size(); ++i) texels[i] = float4(color[i].x * scale, color[i].y * scale, color[i].z * scale, 1.0f);
    save_test_image(name, texels, width, height, width < 128 ? 8 : 1);
}

const char* tracer_name(PtTracer t) { return t == PtTracer::Reference ? "reference" : "fast"; }

// Rec. 709 luma weights on the colour as given, with no transfer function applied.
f32 luminance(const float3& c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

// For each pixel, the luminance over all frames gives a mean and an unbiased variance (scaled by n
// / (n - 1)). Pixels with mean 0 or below are skipped. The result holds the mean of those means,
// the mean variance, and error = sqrt(mean variance / (pixels x n)). For example, two frames of
// one pixel with luminance 1 and 3: s = 4, s2 = 10, m = 2, variance (5 - 4) x 2 = 2, error sqrt(2
// / 2) = 1. Fewer than two frames, or no lit pixel, returns the defaults, and every frame needs at
// least as many pixels as the first.
FrameStatistics frame_statistics(const std::vector<PtImage>& frames) {
    FrameStatistics out;
    const size_t n = frames.size();
    if (n < 2) return out;
    f64 variance = 0.0;
    for (size_t i = 0; i < frames[0].color.size(); ++i) {
        f64 s = 0.0, s2 = 0.0;
        for (const PtImage& image : frames) {
            const f64 l = luminance(image.color[i]);
            s += l;
            s2 += l * l;
        }
        const f64 m = s / n;
        if (m <= 0.0) continue;  // sky: no geometry
        variance += (s2 / n - m * m) * n / (n - 1);
        out.mean += m;
        ++out.pixels;
    }
    if (out.pixels == 0) return out;
    out.variance = variance / out.pixels;
    out.mean /= out.pixels;
    out.error = std::sqrt(variance / out.pixels / (f64(out.pixels) * n));
    return out;
}

// The device reaches the scene and its structures, textures, lights and cameras before the builder
// is made over them; the pool takes the current mWidth x mHeight.
void PathTracerTest::SetUp() {
    RenderingGpuTest::SetUp();
    if (HasFatalFailure()) return;
    load_shader_library();
    if (HasFatalFailure()) return;
    mResources = std::make_unique<RenderResources>(heap());
    ASSERT_TRUE(mResources->init(mDevice, assets_dir().c_str()));
    ASSERT_EQ(mResources->upload(mQueue, mCmd), EQueueResult::Success);
    mScene = std::make_unique<RenderingScene>(heap());
    mScene->mDevice = mDevice;
    mScene->acceleration_structures().set_device(mDevice);
    mScene->textures().set_device(mDevice);
    mScene->lights().mDevice = mDevice;
    mScene->cameras().mDevice = mDevice;
    mPool = std::make_unique<TransientPool>(heap());
    mPool->init(mDevice, mWidth, mHeight);
    mBuilder = std::make_unique<PathTracingScene>(mDevice, mQueue, mCmd, mScene.get());
}

// The passes are made when a test first uses them: compiling the tracers'
// programs is most of what a test costs without a warm shader cache.
void PathTracerTest::use_reference() {
    // A set mDevice means the pass is already made, so later calls return at once.
    if (mReference.mDevice) return;
    ASSERT_TRUE(mReference.init(mDevice));
    ASSERT_NE(mReference.mTracer, nullptr);
    ASSERT_NE(mReference.mDepthCopy, nullptr);
}

void PathTracerTest::use_fast() {
    if (mFast.mDevice) return;
    ASSERT_TRUE(mFast.init(mDevice));
    // Every program of the fast tracer must have compiled.
    for (ComputeShader* p : mFast.mPrograms) ASSERT_NE(p, nullptr);
    // The forward pass may have made the batch pass already.
    if (!mBatch) {
        mBatch = std::make_unique<BatchPass>(heap());
        ASSERT_TRUE(mBatch->init(mDevice));
    }
    // The visibility pass is made together with the fast tracer, since fast() always records it.
    mVisibility = std::make_unique<VGPass>(heap());
    ASSERT_TRUE(mVisibility->init(mDevice));
}

// Passes are released before the pool, scene and resources. The builder keeps a raw pointer to the
// scene, so it is dropped before the scene.
void PathTracerTest::TearDown() {
    mReference.release();
    mFast.release();
    if (mBatch) mBatch->release();
    if (mVisibility) mVisibility->release();
    mBatch.reset();
    mVisibility.reset();
    if (mPool) mPool->release_all();
    if (mScene) mScene->clear();
    if (mResources) mResources->release();
    mBuilder.reset();
    mPool.reset();
    mScene.reset();
    mResources.reset();
    RenderingGpuTest::TearDown();
}

// The pool is replaced because its targets take the frame size; call this before rendering. The
// camera takes the new size at its next set_camera.
void PathTracerTest::set_size(u32 width, u32 height) {
    mWidth = width;
    mHeight = height;
    mPool->release_all();
    mPool = std::make_unique<TransientPool>(heap());
    mPool->init(mDevice, width, height);
}

bool PathTracerTest::build(const std::vector<PtMesh>& meshes) {
    const bool ok = mBuilder->build(meshes);
    EXPECT_TRUE(ok) << "the scene could not be built";
    return ok;
}

// Only stores the view; pixel_of, pixel_ray and begin_frame pass it to the camera. fovY is in
// radians.
void PathTracerTest::look(const float3& position, const float3& forward, f32 fovY) {
    mEye = position;
    mForward = forward;
    mFov = fovY;
}

PtMesh PathTracerTest::unit_sphere(const PtMaterial& m, u32 stacks, u32 slices) {
    PtMesh s = pt_sphere(float3(0, 0, 0), 1.0f, stacks, slices);
    s.material = m;
    return s;
}

// 40 degrees is about 0.698 radians; the eye sits 4 units up +z looking at the unit sphere at the
// origin.
void PathTracerTest::look_at_sphere() { look(float3(0, 0, 4), float3(0, 0, -1), 40.0f * 3.14159265358979f / 180.0f); }

// The camera is set again (one sample, frame 0) so the projection matches the latest look() and
// size.
uint2 PathTracerTest::pixel_of(const float3& p) {
    mBuilder->set_camera(mWidth, mHeight, mEye, mForward, mFov, 1, 0);
    return mBuilder->pixel_of(p);
}

// The ray goes through the pixel centre. u maps to 2u - 1 and v to 1 - 2v, so y points up: in a
// 16-wide frame, x = 0 gives u = 1/32 and -0.9375. Both depths are unprojected and divided by w,
// and the ray is the normalised far minus near.
float3 PathTracerTest::pixel_ray(u32 x, u32 y) {
    mBuilder->set_camera(mWidth, mHeight, mEye, mForward, mFov, 1, 0);
    const GpuCamera& c = mScene->cameras().main_camera();
    const f32 u = (x + 0.5f) / mWidth, v = (y + 0.5f) / mHeight;
    const float4 nearPoint =
        mul_float4_float4x4(float4(2.0f * u - 1.0f, 1.0f - 2.0f * v, kNearDepth, 1.0f), c.inverseViewProjection);
    const float4 farPoint =
        mul_float4_float4x4(float4(2.0f * u - 1.0f, 1.0f - 2.0f * v, kFarDepth, 1.0f), c.inverseViewProjection);
    const float3 a(nearPoint.x / nearPoint.w, nearPoint.y / nearPoint.w, nearPoint.z / nearPoint.w);
    const float3 b(farPoint.x / farPoint.w, farPoint.y / farPoint.w, farPoint.z / farPoint.w);
    return float3_normalize(b - a);
}

// Leaves the command buffer open for the pass recording; the caller submits. The environment map
// index is 0 when the lights hold an environment map, else -1.
void PathTracerTest::begin_frame(u32 samples, u16 frame) {
    mBuilder->set_camera(mWidth, mHeight, mEye, mForward, mFov, samples, frame);
    begin();
    mScene->cameras().upload_main(mCmd);
    GlobalConstants g;
    g.cameraSlot = 0;
    g.lightCount = mScene->lights().light_count();
    g.entityCount = mBuilder->entity_count();
    g.instanceCount = mBuilder->instance_count();
    g.globalSetting = 2;
    g.environmentMap = mScene->lights().env_map_count() ? 0 : -1;
    g.width = mWidth;
    g.height = mHeight;
    g.inverseWidth = 1.0f / mWidth;
    g.inverseHeight = 1.0f / mHeight;
    gfx::cbuffer_set_data(mResources->global_constants(), &g, sizeof(g));
    gfx::cmdb_upload_constant_buffer(mCmd, mResources->global_constants());
}

// sampleCode 0 is single-sampled; the pool gives targets of the fixture size, and an empty handle
// fails the test.
TransientHandle PathTracerTest::target(ETextureFormat format, bool storage, u8 sampleCode) {
    TransientHandle h = mPool->get_render_texture(u16(ETextureDimension::Tex2D), sampleCode, storage ? 1 : 0, u32(format), 1);
    EXPECT_FALSE(h.empty());
    return h;
}

// Returns whatever read_buffer gives, so callers check the size before trusting width x height x
// bytesPerPixel.
std::vector<u8> PathTracerTest::read_target(RenderTexture* t, u32 bytesPerPixel) {
    const u64 bytes = u64(mWidth) * mHeight * bytesPerPixel;
    GraphicsBuffer* b = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Readback, 0, "read");
    begin();
    gfx::cmdb_copy_texture_to_buffer(mCmd, t, 0, b, 0);
    submit_and_wait();
    std::vector<u8> out = read_buffer(b, bytes);
    gfx::destroy_graphics_buffer(b);
    return out;
}

// The packed 11/11/10 colour target has no transfer size of its own: it goes
// through a 32-bit integer target of the same texel size.
std::vector<float3> PathTracerTest::read_color(RenderTexture* color) {
    TransientHandle words = target(ETextureFormat::R32_UInt, false);
    begin();
    gfx::cmdb_copy_texture(mCmd, color, words.render_texture());
    submit_and_wait();
    const std::vector<u8> raw = read_target(words.render_texture(), 4);
    mPool->release(words);
    std::vector<float3> out(size_t(mWidth) * mHeight);
    // A short read-back leaves the remaining pixels default-constructed.
    for (size_t i = 0; i < out.size() && 4 * i + 3 < raw.size(); ++i) {
        u32 w;
        std::memcpy(&w, raw.data() + 4 * i, 4);
        out[i] = pt_unpack_r11g11b10(w);
    }
    return out;
}

// The depth target is cleared to the far depth before the tracer records. The recording runs
// inside a command log, and the Vulkan images of colour, G-buffer, coverage and depth are kept
// (null when a target is missing), so tests can check what was recorded against which images.
PtImage PathTracerTest::reference(u32 samples, u16 frame) {
    use_reference();
    TransientHandle color = target(ETextureFormat::R11G11B10_Float, true);
    TransientHandle gbuffer0 = target(ETextureFormat::RG32_UInt, true);
    TransientHandle depth = target(ETextureFormat::D32_Float, false);
    TransientHandle coverage = target(ETextureFormat::RG8_UNorm, true);
    begin_frame(samples, frame);
    gfx::cmdb_clear_depth_only(mCmd, depth.render_texture(), kFarDepth);
    ReferencePathTracerInputs in;
    in.scene = mScene.get();
    in.resources = mResources.get();
    in.pool = mPool.get();
    in.width = mWidth;
    in.height = mHeight;
    in.samplesPerPixel = samples;
    in.cmd = mCmd;
    in.color = color.render_texture();
    in.gbuffer0 = gbuffer0.render_texture();
    in.depth = depth.render_texture();
    in.coverage = coverage.render_texture();
    {
        CommandLog log(mCmd->mCommandBuffer);
        mReference.record(in);
        mReferenceCommands = log.commands();
    }
    const RenderTexture* images[4] = {in.color, in.gbuffer0, in.coverage, in.depth};
    for (u32 i = 0; i < 4; ++i) mReferenceImages[i] = images[i] ? images[i]->mImage : VK_NULL_HANDLE;
    submit_and_wait();
    PtImage image;
    image.width = mWidth;
    image.height = mHeight;
    image.color = read_color(color.render_texture());
    const std::vector<u8> g = read_target(gbuffer0.render_texture(), 8);
    // G-buffer 0 has 8 bytes a pixel, stored as two 4-byte words each.
    image.gbuffer0.resize(g.size() / 4);
    std::memcpy(image.gbuffer0.data(), g.data(), g.size());
    const std::vector<u8> d = read_target(depth.render_texture(), 4);
    image.depth.resize(d.size() / 4);
    std::memcpy(image.depth.data(), d.data(), d.size());
    const std::vector<u8> c = read_target(coverage.render_texture(), 2);
    image.coverage.resize(c.size() / 2);
    // Only the first channel of the RG8 coverage is kept, scaled to 0..1: byte 255 gives 1 and 128
    // gives about 0.502.
    for (size_t i = 0; i < image.coverage.size(); ++i) image.coverage[i] = c[2 * i] / 255.0f;
    for (TransientHandle* h : {&color, &gbuffer0, &depth, &coverage}) mPool->release(*h);
    return image;
}

// `code` selects the MSAA sample count (1u << code: code 2 means 4 samples), and 0 means no MSAA.
// Colour is cleared to `marker`, so pixels the tracer leaves unwritten show the marker. The
// indirection buffer takes 4 bytes an instance plus 16: 3 instances give 28 bytes.
PtImage PathTracerTest::fast(u32 samples, u16 frame, bool direct, u8 code, const float4& marker) {
    use_fast();
    BatchPass& batch = *mBatch;
    VGPass& visibilityPass = *mVisibility;
    const u32 instances = mBuilder->instance_count();
    TransientHandle args = mPool->get_buffer(64, 4, u32(EGraphicsBufferFlags::IndirectArgs), 0);
    TransientHandle indirection = mPool->get_buffer(instances * 4 + 16, 4, 0, 0);
    TransientHandle gbuffer0 = target(ETextureFormat::RG32_UInt, true);
    TransientHandle color = target(ETextureFormat::R11G11B10_Float, true);
    TransientHandle depth = target(ETextureFormat::D32_Float, false);
    const bool multisampled = code != 0;
    auto ms = [&](ETextureFormat format) { return target(format, false, code); };
    // Single-sampled visibility targets are storage targets; multisampled ones are made without
    // storage.
    TransientHandle v1 = multisampled ? ms(ETextureFormat::R32_UInt) : target(ETextureFormat::R32_UInt, true);
    TransientHandle v2 = multisampled ? ms(ETextureFormat::R32_UInt) : target(ETextureFormat::R32_UInt, true);
    TransientHandle msGBuffer0, msDepth, coverage;
    begin_frame(samples, frame);
    batch.record(*mScene, *mResources, *mPool, mCmd, args.buffer(), indirection.buffer());
    gfx::cmdb_clear_render_texture(mCmd, color.render_texture(), &marker);
    if (!multisampled) {
        visibilityPass.record(*mScene, *mResources, mWidth, mHeight, mCmd, args.buffer(), indirection.buffer(),
                              v1.render_texture(), gbuffer0.render_texture(), v2.render_texture(), depth.render_texture());
    } else {
        // The visibility pass draws into multisampled G-buffer and depth targets. These are
        // resolved into the single-sampled G-buffer, coverage and depth, with depth taking the
        // minimum of the samples.
        msGBuffer0 = ms(ETextureFormat::RG32_UInt);
        msDepth = ms(ETextureFormat::D32_Float);
        coverage = target(ETextureFormat::RG8_UNorm, true);
        visibilityPass.record(*mScene, *mResources, mWidth, mHeight, mCmd, args.buffer(), indirection.buffer(),
                              v1.render_texture(), msGBuffer0.render_texture(), v2.render_texture(),
                              msDepth.render_texture());
        visibilityPass.resolve(mWidth, mHeight, 1u << code, mCmd, msGBuffer0.render_texture(), msDepth.render_texture(),
                               gbuffer0.render_texture(), coverage.render_texture());
        gfx::cmdb_resolve_render_texture(mCmd, msDepth.render_texture(), depth.render_texture(), EResolveMode::Min);
    }
    FastPathTracerInputs in;
    in.pool = mPool.get();
    in.scene = mScene.get();
    in.resources = mResources.get();
    in.cmd = mCmd;
    in.width = mWidth;
    in.height = mHeight;
    in.samplesPerPixel = samples;
    in.sampleCountCode = code;
    in.visibility = v1.render_texture();
    // With MSAA the tracer reads the multisampled G-buffer 0, together with the resolved depth and
    // coverage.
    in.gbuffer0 = multisampled ? msGBuffer0.render_texture() : gbuffer0.render_texture();
    in.gbuffer1 = v2.render_texture();
    in.depth = depth.render_texture();
    in.coverage = coverage.render_texture();
    in.color = color.render_texture();
    mFast.record_indirect(in);
    // The indirect part is always recorded, and the direct part only when `direct` is set, after
    // it.
    if (direct) mFast.record_direct(in);
    submit_and_wait();
    PtImage image;
    image.width = mWidth;
    image.height = mHeight;
    image.color = read_color(color.render_texture());
    for (TransientHandle* h : {&args, &indirection, &gbuffer0, &color, &depth, &v1, &v2, &msGBuffer0, &msDepth, &coverage})
        mPool->release(*h);
    return image;
}

// The batch pass is shared with fast() and made here if missing. The forward pass is made and
// released on each call. Colour is cleared to black, and one sample of frame 0 is drawn.
PtImage PathTracerTest::forward() {
    if (!mBatch) {
        mBatch = std::make_unique<BatchPass>(heap());
        EXPECT_TRUE(mBatch->init(mDevice));
    }
    BatchPass& batch = *mBatch;
    ForwardPass forwardPass(heap());
    EXPECT_TRUE(forwardPass.init(mDevice));
    TransientHandle args = mPool->get_buffer(64, 4, u32(EGraphicsBufferFlags::IndirectArgs), 0);
    TransientHandle indirection = mPool->get_buffer(mBuilder->instance_count() * 4 + 16, 4, 0, 0);
    TransientHandle color = target(ETextureFormat::R11G11B10_Float, true);
    TransientHandle depth = target(ETextureFormat::D32_Float, false);
    begin_frame(1, 0);
    const float4 black(0, 0, 0, 0);
    gfx::cmdb_clear_render_texture(mCmd, color.render_texture(), &black);
    batch.record(*mScene, *mResources, *mPool, mCmd, args.buffer(), indirection.buffer());
    forwardPass.record(*mScene, *mResources, mWidth, mHeight, mCmd, args.buffer(), indirection.buffer(),
                       color.render_texture(), depth.render_texture());
    submit_and_wait();
    PtImage image;
    image.width = mWidth;
    image.height = mHeight;
    image.color = read_color(color.render_texture());
    for (TransientHandle* h : {&args, &indirection, &color, &depth}) mPool->release(*h);
    forwardPass.release();
    return image;
}

PtImage PathTracerTest::render(PtTracer tracer, u32 samples, u16 frame) {
    // Pixels without geometry are black in both.
    return tracer == PtTracer::Reference ? reference(samples, frame) : fast(samples, frame, true, 0, float4(0, 0, 0, 0));
}

// Frame indices run from `first` (as u16, so they wrap past 65535), and the sum is divided by the
// count. With zero frames nothing is rendered and the image comes back empty.
PtImage PathTracerTest::accumulate(PtTracer tracer, u32 samples, u32 frames, u16 first) {
    PtImage sum;
    for (u32 f = 0; f < frames; ++f) {
        const PtImage image = render(tracer, samples, u16(first + f));
        if (f == 0) {
            sum = image;
            continue;
        }
        for (size_t i = 0; i < sum.color.size() && i < image.color.size(); ++i) sum.color[i] = sum.color[i] + image.color[i];
    }
    for (float3& c : sum.color) c = c * (1.0f / f32(frames ? frames : 1));
    return sum;
}

// Mode 0 renders with the sky table on and mode 1 without it, and mode 1's images get the
// "brdf_only" name. The first frame of each mode is saved at half brightness, so `frames` must be
// at least 1, and statistics need 2. The sky table is switched back on at the end.
void PathTracerTest::sky_sampling_statistics(PtTracer tracer, u32 samples, u32 frames, const std::string& name,
                                             FrameStatistics (&stats)[2]) {
    for (u32 mode = 0; mode < 2; ++mode) {
        ASSERT_TRUE(scene().set_sky_table(mode == 0));
        std::vector<PtImage> images;
        for (u32 f = 0; f < frames; ++f) images.push_back(render(tracer, samples, u16(f)));
        stats[mode] = frame_statistics(images);
        images[0].save(name + (mode == 0 ? "_" : "_brdf_only_") + tracer_name(tracer), 0.5f);
    }
    ASSERT_TRUE(scene().set_sky_table(true));
}

void PathTracerTest::expect_near(const float3& actual, const float3& expected, f32 relative, const char* what) {
    for (u32 c = 0; c < 3; ++c)
        EXPECT_NEAR(actual.e[c], expected.e[c], relative * expected.e[c] + 1e-3f) << what << ", channel " << c;
}
