// The renderer: start-up and release without leftovers, the result codes of a
// frame, the three phases' callbacks, the camera frame index, and what a frame
// writes into "ColorRT".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asset_model/scene_json.h"
#include "assetdb/asset_db.h"
#include "assetdb/asset_system.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "importers/entry_points.h"
#include "rendering/renderer.h"
#include "rendering/renderer_scenes.h"
#include "rendering/scene_instance.h"
#include "rendering_test_support.h"

namespace {

Allocator* heap() { return memory_globals::default_allocator(); }

constexpr u32 kSize = 64;

// A callback that counts its calls, records the camera index it saw and
// answers what it is told.
struct Probe {
    u32 calls = 0;
    i32 cameraIndex = 99;
    bool answer = true;
    bool renderEvent = true;  // the point passes a RenderEvent

    static bool call(Renderer*, void* event, void* userData) {
        auto* probe = static_cast<Probe*>(userData);
        ++probe->calls;
        if (event && probe->renderEvent) probe->cameraIndex = static_cast<RenderEvent*>(event)->cameraIndex;
        return probe->answer;
    }
};

class RendererTest : public RendererGpuTest {
protected:
    void init(u32 format = u32(ETextureFormat::RGBA8_SRGB)) {
        RendererDesc desc;
        desc.device = mDevice;
        desc.width = kSize;
        desc.height = kSize;
        desc.format = format;
        ASSERT_TRUE(mRenderer->init(desc, assets_dir().c_str()));
        mRenderer->main_camera().set_resolution(uint2(kSize, kSize));
        mRenderer->main_camera().update_matrices();
    }

    // A unit box 3 ahead of cameras at the origin (cameras look along -z), one per
    // (resolution, anti-aliasing) pair, and sets it.
    struct CameraSetup {
        uint2 resolution;
        EAntiAliasing antiAliasing = EAntiAliasing::Off;
        u32 spp = 0;  // 0: the camera's default
    };
    void set_scene_with_cameras(std::initializer_list<CameraSetup> cameras) {
        SceneAsset scene(*heap());
        InstanceAsset box;
        box.type = EInstanceType::Primitive;
        box.data.primitive.type = EPrimitiveType::Box;
        box.position = float3(0.0f, 0.0f, -3.0f);
        scene.instanceArray.push_back(box);
        for (const CameraSetup& setup : cameras) {
            CameraAsset camera;
            camera.position = float3(0.0f, 0.0f, 0.0f);
            camera.nearPlane = 0.1f;
            camera.farPlane = 100.0f;
            camera.resolution = setup.resolution;
            camera.antiAliasing = setup.antiAliasing;
            if (setup.spp) camera.spp = setup.spp;
            scene.cameraArray.push_back(camera);
        }
        ASSERT_NO_FATAL_FAILURE(set_scene_asset(scene));
    }
    void set_scene(uint2 cameraResolution = uint2(kSize, kSize), EAntiAliasing antiAliasing = EAntiAliasing::Off) {
        set_scene_with_cameras({{cameraResolution, antiAliasing}});
    }

    // "ColorRT" as RGBA8 bytes.
    std::vector<u8> read_color() {
        const u64 bytes = u64(kSize) * kSize * 4;
        GraphicsBuffer* readback = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Readback, 0, "test readback");
        if (!readback) return {};
        begin();
        gfx::cmdb_copy_texture_to_buffer(mCmd, mRenderer->color_target(), 0, readback, 0);
        submit_and_wait();
        std::vector<u8> out = read_buffer(readback, bytes);
        gfx::destroy_graphics_buffer(readback);
        return out;
    }
    u32 errors(const char* tag) {
        u32 n = 0;
        for (const LoggedLine& l : reported())
            if (l.level == LogLevel::Error && l.tag == tag) ++n;
        return n;
    }

};

TEST(RendererStateTest, ConstructionLeavesNoModeAndNoFormat) {
    Renderer renderer(heap());
    EXPECT_EQ(renderer.mRenderMode, render_mode::kCount);
    EXPECT_EQ(renderer.mDebugView, kDebugViewCount);
    EXPECT_EQ(renderer.mGlobalSetting, 0u);
    EXPECT_EQ(renderer.mEnvironmentMap, -1);
    EXPECT_EQ(renderer.format(), 62u);
    EXPECT_EQ(renderer.color_target(), nullptr);
    EXPECT_EQ(renderer_scene_instance(&renderer), nullptr);
    EXPECT_EQ(renderer_rendering_scene(&renderer), &renderer.gpu_scene());
    EXPECT_EQ(renderer_rendering_scene(nullptr), nullptr);
}

TEST(RendererStateTest, GlobalConstantsOfAFrame) {
    FrameRecord frame;
    frame.cameraIndex = 3;
    frame.globalSetting = 2;
    frame.debugView = 6;
    frame.environmentMap = 1;
    frame.exposureValue = 1.0f;
    GlobalConstants c = make_global_constants(frame, 640, 480);
    EXPECT_EQ(c.cameraSlot, 3u);
    EXPECT_EQ(c.globalSetting, 2u);
    EXPECT_EQ(c.debugView, 6u);
    EXPECT_EQ(c.environmentMap, 1);
    EXPECT_NEAR(c.exposure, std::exp(1.0f), 1e-6f);  // natural exponential, not 2^EV
    EXPECT_EQ(c.width, 640u);
    EXPECT_EQ(c.height, 480u);
    EXPECT_FLOAT_EQ(c.inverseWidth, 1.0f / 640.0f);
    EXPECT_FLOAT_EQ(c.inverseHeight, 1.0f / 480.0f);
    frame.exposureValue = 0.0f;
    frame.cameraIndex = -1;  // the main camera's slot follows the scene cameras (none here)
    c = make_global_constants(frame, 0, 0);
    EXPECT_EQ(c.cameraSlot, 0u);
    EXPECT_EQ(c.exposure, 1.0f);
    EXPECT_EQ(c.inverseWidth, 0.0f);
}

TEST(RendererStateTest, AntiAliasingModesPickTheSampleCount) {
    const u32 modes[] = {0, 1, 2, 3, 4, 5, 6, 7};
    const u8 codes[] = {0, 0, 0, 1, 2, 3, 0, 0};
    const u32 counts[] = {1, 1, 1, 2, 4, 8, 1, 1};
    for (u32 i = 0; i < 8; ++i) {
        EXPECT_EQ(msaa_sample_code(modes[i]), codes[i]) << i;
        EXPECT_EQ(msaa_sample_count(msaa_sample_code(modes[i])), counts[i]) << i;
    }
}

TEST(RendererStateTest, FrameTimerCountsSecondsBetweenTicks) {
    FrameTimer timer;
    const i64 first = timer.stamp();
    const f32 dt = timer.tick();
    EXPECT_GE(dt, 0.0f);
    EXPECT_LT(dt, 1.0f);
    EXPECT_GE(timer.stamp(), first);
}

TEST_F(RendererTest, InitAndReleaseLeaveNothingBehind) {
    Probe initProbe, release;
    initProbe.renderEvent = false;
    mRenderer->add_callback(EInjectionPoint::Init, Probe::call, 255, &initProbe);
    mRenderer->add_callback(EInjectionPoint::Release, Probe::call, 255, &release);
    init();
    EXPECT_EQ(initProbe.calls, 1u);
    EXPECT_EQ(mRenderer->mRenderMode, render_mode::kForward);
    EXPECT_EQ(mRenderer->mDebugView, 0u);
    EXPECT_EQ(mRenderer->mGlobalSetting, 2u);
    EXPECT_EQ(mRenderer->mEnvironmentMap, -1);
    EXPECT_EQ(mRenderer->format(), u32(ETextureFormat::RGBA8_SRGB));
    ASSERT_NE(mRenderer->color_target(), nullptr);
    u32 w = 0, h = 0, d = 0;
    gfx::render_texture_get_size(mRenderer->color_target(), &w, &h, &d);
    EXPECT_EQ(w, kSize);
    EXPECT_EQ(h, kSize);
    EXPECT_NE(mRenderer->queue(), nullptr);
    EXPECT_NE(mRenderer->command_buffer(), nullptr);
    EXPECT_TRUE(mRenderer->profiler().initialized());

    release.answer = false;
    EXPECT_FALSE(mRenderer->release());  // Release's result
    EXPECT_EQ(release.calls, 1u);
    EXPECT_EQ(mRenderer->width(), 0u);
    EXPECT_EQ(mRenderer->height(), 0u);
    EXPECT_EQ(mRenderer->format(), 62u);
    EXPECT_EQ(mRenderer->mGlobalSetting, 0u);
    EXPECT_EQ(mRenderer->color_target(), nullptr);
    EXPECT_EQ(mRenderer->command_buffer(), nullptr);
    EXPECT_EQ(mRenderer->mRenderMode, render_mode::kForward);  // unchanged by release
    // (Missing SMAA tables are the post-process pass's own lines: the pass then skips SMAA.)
    EXPECT_EQ(errors(KIV_ASSERT_TAG), mCapture.logger().count(KIV_ASSERT_TAG, "PostProcessPass: Failed to texture."));
    // The fixture's tear-down checks that no buffer, texture or byte is left
    // once the asset system has stopped too.
    mRenderer.reset();  // a second release must not run
}

TEST_F(RendererTest, NullDeviceIsReportedAndNothingRenders) {
    RendererDesc desc;
    desc.width = desc.height = kSize;
    EXPECT_TRUE(mRenderer->init(desc, assets_dir().c_str()));
    EXPECT_EQ(mCapture.logger().count(KIV_ASSERT_TAG, "Renderer: Null device fed to the renderer."), 1u);
    EXPECT_EQ(mRenderer->render(-1), render_result::kRefused);
    mRenderer->release();
}

TEST_F(RendererTest, FrameWithoutSceneClearsToOpaqueBlackAndStillPostRenders) {
    init();
    Probe pre, post;
    mRenderer->add_callback(EInjectionPoint::PreRender, Probe::call, 255, &pre);
    mRenderer->add_callback(EInjectionPoint::PostRender, Probe::call, 255, &post);
    // Something else in the target first, so that the clear shows.
    begin();
    const float4 red(1, 0, 0, 1);
    gfx::cmdb_clear_render_texture(mCmd, mRenderer->color_target(), &red);
    submit_and_wait();

    EXPECT_EQ(mRenderer->render(-1), render_result::kNoScene);
    EXPECT_EQ(pre.calls, 1u);
    EXPECT_EQ(pre.cameraIndex, -1);
    EXPECT_EQ(post.calls, 1u);
    EXPECT_EQ(post.cameraIndex, -1);
    const std::vector<u8> pixels = read_color();
    ASSERT_EQ(pixels.size(), size_t(kSize) * kSize * 4);
    for (size_t i = 0; i < pixels.size(); i += 4)
        ASSERT_TRUE(pixels[i] == 0 && pixels[i + 1] == 0 && pixels[i + 2] == 0 && pixels[i + 3] == 255) << i / 4;
}

TEST_F(RendererTest, CameraIndexTheSceneDoesNotHaveRendersNothing) {
    init();
    Probe pre, post;
    mRenderer->add_callback(EInjectionPoint::PreRender, Probe::call, 255, &pre);
    mRenderer->add_callback(EInjectionPoint::PostRender, Probe::call, 255, &post);
    EXPECT_EQ(mRenderer->render(0), render_result::kRefused);  // no scene: only the main camera
    set_scene();
    const u16 before = mRenderer->cameras().get_camera(0).get_frame_index();
    for (i32 index : {1, 7, -2, -100}) EXPECT_EQ(mRenderer->render(index), render_result::kRefused) << index;
    EXPECT_EQ(pre.calls, 0u);
    EXPECT_EQ(post.calls, 0u);
    EXPECT_EQ(errors("Renderer"), 5u);
    EXPECT_EQ(mRenderer->cameras().get_camera(0).get_frame_index(), before);
}

TEST_F(RendererTest, FailedCallbacksGiveCode4AndKeepTheFrameIndex) {
    init();
    set_scene();
    mRenderer->mRenderMode = render_mode::kCount;  // records no pass: the phases alone
    Probe pre, post;
    mRenderer->add_callback(EInjectionPoint::PreRender, Probe::call, 255, &pre);
    mRenderer->add_callback(EInjectionPoint::PostRender, Probe::call, 255, &post);
    GpuCamera& camera = mRenderer->cameras().get_camera(0);

    pre.answer = false;
    EXPECT_EQ(mRenderer->render(0), render_result::kCallbackFailed);
    EXPECT_EQ(pre.cameraIndex, -1);  // pre-render always sees the main camera
    EXPECT_EQ(post.calls, 0u);
    EXPECT_EQ(camera.get_frame_index(), 0u);

    pre.answer = true;
    post.answer = false;
    EXPECT_EQ(mRenderer->render(0), render_result::kCallbackFailed);
    EXPECT_EQ(post.calls, 1u);
    EXPECT_EQ(post.cameraIndex, 0);
    EXPECT_EQ(camera.get_frame_index(), 0u);

    post.answer = true;
    EXPECT_EQ(mRenderer->render(0), render_result::kRendered);
    EXPECT_EQ(mRenderer->render(0), render_result::kRendered);
    EXPECT_EQ(camera.get_frame_index(), 2u);
    camera.set_frame_index(65535);
    EXPECT_EQ(mRenderer->render(0), render_result::kRendered);
    EXPECT_EQ(camera.get_frame_index(), 0u);  // wraps at 16 bits
}

TEST_F(RendererTest, CameraLargerThanTheRenderSizeIsRefused) {
    init();
    set_scene(uint2(kSize + 1, kSize));
    mRenderer->mRenderMode = render_mode::kCount;
    EXPECT_EQ(mRenderer->render(0), render_result::kRefused);
    mRenderer->cameras().get_camera(0).set_resolution(uint2(kSize, kSize + 1));
    EXPECT_EQ(mRenderer->render(0), render_result::kRefused);
    mRenderer->cameras().get_camera(0).set_resolution(uint2(kSize, kSize));  // exactly the render size
    EXPECT_EQ(mRenderer->render(0), render_result::kRendered);
}

TEST_F(RendererTest, SceneSetAndUnsetRaiseTheirPoints) {
    init();
    Probe set, unset;
    set.renderEvent = unset.renderEvent = false;
    mRenderer->add_callback(EInjectionPoint::SceneSet, Probe::call, 255, &set);
    mRenderer->add_callback(EInjectionPoint::SceneUnset, Probe::call, 255, &unset);
    EXPECT_FALSE(mRenderer->set_scene(nullptr));
    EXPECT_EQ(set.calls, 0u);
    set_scene();
    EXPECT_EQ(set.calls, 1u);
    EXPECT_EQ(mRenderer->scene(), mScene);
    EXPECT_EQ(renderer_scene_instance(mRenderer.get()), mScene);
    EXPECT_EQ(mRenderer->gpu_scene().entity_count(), 1u);
    EXPECT_EQ(mRenderer->mEnvironmentMap, -1);  // the scene has no environment map
    EXPECT_TRUE(mRenderer->unset_scene());
    EXPECT_EQ(unset.calls, 1u);
    EXPECT_EQ(mRenderer->scene(), nullptr);
    EXPECT_EQ(mRenderer->gpu_scene().entity_count(), 0u);
    EXPECT_EQ(mRenderer->render(-1), render_result::kNoScene);
}

TEST_F(RendererTest, DebugModeDrawsThePrimitiveIntoTheColourTarget) {
    init();
    set_scene();
    mRenderer->mRenderMode = render_mode::kDebug;
    auto pixel = [](const std::vector<u8>& image, u32 x, u32 y) {
        const u8* p = &image[(size_t(y) * kSize + x) * 4];
        return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
    };
    for (u32 view : {0u, 6u}) {
        mRenderer->mDebugView = view;
        ASSERT_EQ(mRenderer->render(0), render_result::kRendered) << view;
        const std::vector<u8> image = read_color();
        ASSERT_EQ(image.size(), size_t(kSize) * kSize * 4);
        EXPECT_EQ(pixel(image, 0, 0), 0xFF000000u) << "background in a corner, view " << view;
        EXPECT_NE(pixel(image, kSize / 2, kSize / 2) & 0x00FFFFFFu, 0u) << "the box in the middle, view " << view;
        if (view == 6) {
            // The geometric normal of the face towards the camera is +z: blue full, red and green at half.
            const u32 c = pixel(image, kSize / 2, kSize / 2);
            EXPECT_EQ((c >> 16) & 0xFF, 255u) << std::hex << c;
            EXPECT_EQ(c & 0xFF, (c >> 8) & 0xFF) << std::hex << c;
        }
    }
    EXPECT_EQ(mRenderer->cameras().get_camera(0).get_frame_index(), 2u);
    EXPECT_EQ(mRenderer->profiler().stage_timing(ProfilerStage::Debug).end != 0, true);
}

TEST_F(RendererTest, ModesGetTheirProgramsWhenPreparedOrAtTheirFirstFrame) {
    init();
    FrameRenderer& frames = mRenderer->frame_renderer();
    // Start-up creates no pass program: each mode creates those it records.
    for (u32 mode : {render_mode::kForward, render_mode::kFastPathTracer, render_mode::kRefPathTracer,
                     render_mode::kDebug})
        EXPECT_FALSE(frames.prepared(mode)) << mode;
    mRenderer->mRenderMode = render_mode::kFastPathTracer;
    mRenderer->prepare_mode();
    // A path tracer draws a scene without instances as the forward mode does.
    EXPECT_TRUE(frames.prepared(render_mode::kFastPathTracer));
    EXPECT_TRUE(frames.prepared(render_mode::kForward));
    EXPECT_FALSE(frames.prepared(render_mode::kRefPathTracer));
    EXPECT_FALSE(frames.prepared(render_mode::kDebug));
    // A frame of a mode not prepared creates its programs itself.
    set_scene(uint2(kSize, kSize), EAntiAliasing::Off);
    mRenderer->mRenderMode = render_mode::kDebug;
    EXPECT_EQ(mRenderer->render(0), render_result::kRendered);
    EXPECT_TRUE(frames.prepared(render_mode::kDebug));
    EXPECT_FALSE(frames.prepared(render_mode::kRefPathTracer));
    EXPECT_EQ(errors("FrameRenderer"), 0u);
}

class RendererAntiAliasingTest : public RendererTest, public ::testing::WithParamInterface<EAntiAliasing> {};

TEST_P(RendererAntiAliasingTest, ShadedModesShowThePrimitiveAgainstTheSky) {
    init();
    set_scene(uint2(kSize, kSize), GetParam());
    ASSERT_EQ(mRenderer->cameras().get_camera(0).get_anti_aliasing(), GetParam());
    for (u32 mode : {render_mode::kForward, render_mode::kFastPathTracer, render_mode::kRefPathTracer}) {
        mRenderer->mRenderMode = mode;
        ASSERT_EQ(mRenderer->render(0), render_result::kRendered) << mode;
        const std::vector<u8> image = read_color();
        ASSERT_EQ(image.size(), size_t(kSize) * kSize * 4);
        auto at = [&](u32 x, u32 y) { return &image[(size_t(y) * kSize + x) * 4]; };
        // The sky changes with elevation only: both ends of the middle row show
        // the same background, and the box between them something else.
        const u8* left = at(1, kSize / 2);
        const u8* right = at(kSize - 2, kSize / 2);
        const u8* middle = at(kSize / 2, kSize / 2);
        EXPECT_EQ(middle[3], 255) << mode;
        for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(left[c], right[c], 2) << mode << " " << c;
        const int difference = std::abs(int(left[0]) - middle[0]) + std::abs(int(left[1]) - middle[1]) +
                               std::abs(int(left[2]) - middle[2]);
        EXPECT_GT(difference, 6) << "mode " << mode << ": the box must not look like the sky: " << int(middle[0])
                                 << " " << int(middle[1]) << " " << int(middle[2]);
        EXPECT_NE(mRenderer->profiler().stage_timing(ProfilerStage::PostProcess).end, 0u) << mode;
        EXPECT_EQ(mRenderer->transient_pool().used_slots(), 0u) << "every pooled target goes back within the frame";
    }
    EXPECT_EQ(errors("FrameRenderer"), 0u);
}

INSTANTIATE_TEST_SUITE_P(SingleAndMultisampled, RendererAntiAliasingTest,
                         ::testing::Values(EAntiAliasing::Off, EAntiAliasing::MSAA4x));

TEST_F(RendererTest, PathTracersWithoutInstancesRenderWhatForwardRenders) {
    init();
    SceneAsset scene(*heap());
    CameraAsset camera;
    camera.nearPlane = 0.1f;
    camera.farPlane = 100.0f;
    camera.resolution = uint2(kSize, kSize);
    scene.cameraArray.push_back(camera);
    ASSERT_NO_FATAL_FAILURE(set_scene_asset(scene, "sky.json"));
    std::vector<std::vector<u8>> images;
    for (u32 mode : {render_mode::kForward, render_mode::kFastPathTracer, render_mode::kRefPathTracer}) {
        mRenderer->mRenderMode = mode;
        ASSERT_EQ(mRenderer->render(0), render_result::kRendered) << mode;
        images.push_back(read_color());
    }
    EXPECT_EQ(images[1], images[0]);
    EXPECT_EQ(images[2], images[0]);
}

TEST_F(RendererTest, UpdateRaisesUpdateWithTheDelta) {
    init();
    struct Seen {
        f32 delta = -1.0f;
        static bool call(Renderer*, void* event, void* userData) {
            static_cast<Seen*>(userData)->delta = static_cast<UpdateEvent*>(event)->deltaSeconds;
            return true;
        }
    } seen;
    mRenderer->add_callback(EInjectionPoint::Update, Seen::call, 255, &seen);
    EXPECT_TRUE(mRenderer->update(0.25f));
    EXPECT_EQ(seen.delta, 0.25f);
}

TEST_F(RendererTest, ResizeRecreatesTheColourTarget) {
    init();
    Probe resize;
    resize.renderEvent = false;
    mRenderer->add_callback(EInjectionPoint::Resize, Probe::call, 255, &resize);
    EXPECT_TRUE(mRenderer->resize(32, 16));
    EXPECT_EQ(resize.calls, 1u);
    u32 w = 0, h = 0, d = 0;
    gfx::render_texture_get_size(mRenderer->color_target(), &w, &h, &d);
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 16u);
    EXPECT_EQ(mRenderer->frame_renderer().width(), 32u);
}

}  // namespace

// The multisampled fast path tracer shades only the pixels geometry covers;
// the rest of its colour target must start black, or the composite adds the
// sky to whatever an earlier frame left in the pooled target.
TEST_F(RendererTest, MultisampledFastPathTracerBackgroundIsTheSkyAfterAnotherFrame) {
    init();
    // 0: single-sampled, 1: multisampled.
    set_scene_with_cameras({{uint2(kSize, kSize)}, {uint2(kSize, kSize), EAntiAliasing::MSAA4x}});

    mRenderer->mRenderMode = render_mode::kFastPathTracer;
    ASSERT_EQ(mRenderer->render(1), render_result::kRendered);
    const std::vector<u8> first = read_color();
    // A single-sampled frame draws the sky into a pooled colour target of the same kind.
    mRenderer->mRenderMode = render_mode::kForward;
    ASSERT_EQ(mRenderer->render(0), render_result::kRendered);
    mRenderer->mRenderMode = render_mode::kFastPathTracer;
    ASSERT_EQ(mRenderer->render(1), render_result::kRendered);
    const std::vector<u8> again = read_color();
    ASSERT_EQ(first.size(), size_t(kSize) * kSize * 4);
    ASSERT_EQ(again.size(), first.size());
    for (u32 x : {1u, kSize - 2}) {
        const size_t at = (size_t(kSize / 2) * kSize + x) * 4;
        for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(again[at + c], first[at + c], 2) << "x " << x << " channel " << c;
    }
    EXPECT_EQ(errors("FrameRenderer"), 0u);
}

// With several samples a pixel on the box's silhouette is partly covered: the
// composite adds the separately drawn sky for the uncovered share, so the sky
// pass must have drawn that pixel too, not left what an earlier frame put into
// the pooled target. Two frames with the same samples, one after the pool's
// colour targets were filled with a loud colour, must look the same.
TEST_F(RendererTest, ReferencePathTracerEdgesDoNotShowOldPooledContents) {
    init();
    set_scene_with_cameras({{uint2(kSize, kSize), EAntiAliasing::Off, 4}});
    mRenderer->mRenderMode = render_mode::kRefPathTracer;

    auto render_over = [&](const float4& fill) {
        TransientPool& pool = mRenderer->transient_pool();
        const u16 tex2D = u16(ETextureDimension::Tex2D);
        const u32 format = u32(ETextureFormat::R11G11B10_Float);
        TransientHandle a = pool.get_render_texture(tex2D, 0, 1, format, 1);
        TransientHandle b = pool.get_render_texture(tex2D, 0, 1, format, 1);
        begin();
        if (!a.empty()) gfx::cmdb_clear_render_texture(mCmd, a.render_texture(), &fill);
        if (!b.empty()) gfx::cmdb_clear_render_texture(mCmd, b.render_texture(), &fill);
        submit_and_wait();
        pool.release(a);
        pool.release(b);
        mRenderer->cameras().get_camera(0).set_frame_index(0);
        EXPECT_EQ(mRenderer->render(0), render_result::kRendered);
        return read_color();
    };
    const std::vector<u8> clean = render_over(float4(0.0f, 0.0f, 0.0f, 0.0f));
    const std::vector<u8> loud = render_over(float4(0.0f, 200.0f, 0.0f, 1.0f));
    ASSERT_EQ(clean.size(), size_t(kSize) * kSize * 4);
    ASSERT_EQ(loud.size(), clean.size());
    u32 changed = 0;
    for (size_t i = 0; i < clean.size(); ++i)
        if (std::abs(int(clean[i]) - int(loud[i])) > 2) ++changed;
    EXPECT_EQ(changed, 0u);
    EXPECT_EQ(errors("FrameRenderer"), 0u);
}

// A frame whose light-field target (or sky) cannot be acquired lacks the
// composite that puts the sky behind multisampled and path-traced images: it
// says so in one line and is not reported as rendered.
TEST_F(RendererTest, AFrameMissingItsCompositeTargetsIsNotReportedAsRendered) {
    init();
    set_scene_with_cameras({{uint2(kSize, kSize)}, {uint2(kSize, kSize), EAntiAliasing::MSAA4x}});
    TransientPool& pool = mRenderer->transient_pool();
    // Every slot of the light-field target's kind is taken.
    std::vector<TransientHandle> held;
    for (u32 i = 0; i < 16; ++i)
        held.push_back(pool.get_render_texture(u16(ETextureDimension::Tex2D), 0, 1, u32(ETextureFormat::RGBA16_Float), 1));
    ASSERT_FALSE(held.back().empty());
    // Single-sampled without light fields the composite has nothing to merge
    // (camera 0 in the raster modes); multisampled (camera 1) and in the
    // reference tracer it adds the sky.
    const struct {
        u32 mode;
        i32 camera;
        u8 result;
    } frames[] = {{render_mode::kForward, 0, render_result::kRendered},
                  {render_mode::kFastPathTracer, 0, render_result::kRendered},
                  {render_mode::kForward, 1, render_result::kIncomplete},
                  {render_mode::kFastPathTracer, 1, render_result::kIncomplete},
                  {render_mode::kRefPathTracer, 0, render_result::kIncomplete}};
    for (const auto& f : frames) {
        SCOPED_TRACE(testing::Message() << "mode " << f.mode << " camera " << f.camera);
        mRenderer->mRenderMode = f.mode;
        const u32 before = errors("FrameRenderer");
        EXPECT_EQ(mRenderer->render(f.camera), f.result);
        EXPECT_EQ(errors("FrameRenderer"), before + (f.result == render_result::kIncomplete ? 1u : 0u));
        EXPECT_EQ(pool.used_slots(), 16u) << "the frame gives back everything it took";
    }
    for (TransientHandle& h : held) pool.release(h);
    mRenderer->mRenderMode = render_mode::kRefPathTracer;
    EXPECT_EQ(mRenderer->render(0), render_result::kRendered);
}

// A second init would create a second queue, command buffer, colour target and
// pass programs over the first ones and lose them: it is refused, and one
// release then leaves nothing behind (the fixture checks), as does a second.
TEST_F(RendererTest, SecondInitIsRefusedAndReleaseTwiceIsHarmless) {
    init();
    RenderTexture* color = mRenderer->color_target();
    CommandBuffer* cmd = mRenderer->command_buffer();
    RendererDesc desc;
    desc.device = mDevice;
    desc.width = desc.height = kSize;
    desc.format = u32(ETextureFormat::RGBA8_SRGB);
    EXPECT_FALSE(mRenderer->init(desc, assets_dir().c_str()));
    EXPECT_EQ(errors("Renderer"), 1u);
    EXPECT_EQ(mRenderer->color_target(), color);
    EXPECT_EQ(mRenderer->command_buffer(), cmd);
    mRenderer->release();
    mRenderer->release();
    EXPECT_EQ(mRenderer->color_target(), nullptr);
}

// A camera smaller than the render size draws into the top-left corner of the
// pooled targets; post-processing must read that corner, not stretch the whole
// target over the camera's image.
TEST_F(RendererTest, NonSquareCameraFillsItsWholeImage) {
    init();
    const uint2 size(kSize, kSize * 3 / 4);
    set_scene_with_cameras({{uint2(kSize, kSize)}, {size}});  // 0: square, the render size; 1: wider than high
    for (u32 mode : {render_mode::kForward, render_mode::kFastPathTracer}) {
        mRenderer->mRenderMode = mode;
        ASSERT_EQ(mRenderer->render(0), render_result::kRendered) << mode;
        ASSERT_EQ(mRenderer->render(1), render_result::kRendered) << mode;
        const std::vector<u8> image = read_color();
        ASSERT_EQ(image.size(), size_t(kSize) * kSize * 4);
        for (u32 y = 0; y < size.y; ++y) {
            u32 lit = 0;
            for (u32 x = 0; x < size.x; ++x) {
                const u8* p = &image[(size_t(y) * kSize + x) * 4];
                if (p[0] | p[1] | p[2]) ++lit;
            }
            EXPECT_EQ(lit, size.x) << "mode " << mode << ": row " << y << " of the camera's image is not all drawn";
        }
        // The box sits in the middle of the image, as on a square camera.
        const u8* middle = &image[(size_t(size.y / 2) * kSize + size.x / 2) * 4];
        const u8* left = &image[(size_t(size.y / 2) * kSize + 1) * 4];
        EXPECT_GT(std::abs(int(middle[0]) - left[0]) + std::abs(int(middle[1]) - left[1]) +
                      std::abs(int(middle[2]) - left[2]),
                  6)
            << mode;
    }
}
