// The renderer: start-up and release of the per-device state, scenes, and the
// three phases of a frame in one submission.
#include "rendering/renderer.h"

#include <chrono>

#include "core/log.h"
#include "graphics/device_failure.h"
#include "graphics/graphics_api.h"
#include "rendering/renderer_scenes.h"
#include "rendering/scene_instance.h"

namespace {

constexpr const char* kTag = "Renderer";

i64 steady_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

SceneInstance* renderer_scene_instance(Renderer* renderer) { return renderer ? renderer->scene() : nullptr; }

RenderingScene* renderer_rendering_scene(Renderer* renderer) { return renderer ? &renderer->gpu_scene() : nullptr; }

FrameTimer::FrameTimer() : mStamp(steady_nanoseconds()) {}

f32 FrameTimer::tick() {
    const i64 now = steady_nanoseconds();
    const i64 microseconds = (now - mStamp) / 1000;
    mStamp = now;
    return f32(f64(microseconds) / 1000000.0);
}

Renderer::Renderer(Allocator* allocator)
    : mAllocator(allocator),
      mResources(allocator),
      mGpuScene(allocator),
      mFrameRenderer(allocator),
      mPool(allocator),
      mProfiler(allocator),
      mCallbacks(allocator) {}

Renderer::~Renderer() = default;

bool Renderer::init(const RendererDesc& desc, const char* resourcesPath) {
    if (mDevice) {
        // Everything of the first start would be created again over itself and lost.
        KIV_LOG_ERROR(kTag, "init: the renderer is already initialised.");
        return false;
    }
    mDevice = desc.device;
    if (!mDevice) report_assertion("Renderer: Null device fed to the renderer.");
    mQueue = mDevice ? gfx::queue_request(mDevice, EQueueType::Graphics, 0) : nullptr;
    if (!mQueue) report_assertion("Renderer: Failed to request_shader command queue 0.");
    mCmd = mDevice ? gfx::create_command_buffer(mDevice, EQueueType::Graphics) : nullptr;
    if (!mCmd) report_assertion("Renderer: Failed to create command buffer.");

    mWidth = desc.width;
    mHeight = desc.height;
    mFormat = desc.format;
    mRenderMode = render_mode::kForward;
    mDebugView = 0;
    mGlobalSetting = 2;
    mEnvironmentMap = -1;

    // Without a device there is nothing to create: every later step would only
    // hand the null object on.
    EQueueResult uploaded = EQueueResult::Success;
    if (mDevice) {
        mResources.init(mDevice, resourcesPath);
        FrameRendererDesc frameDesc;
        frameDesc.device = mDevice;
        frameDesc.resources = &mResources;
        frameDesc.width = mWidth;
        frameDesc.height = mHeight;
        frameDesc.colorFormat = mFormat;
        mFrameRenderer.init(frameDesc, resourcesPath);
        mGpuScene.init(mDevice);
        mPool.init(mDevice, mWidth, mHeight);
        if (mQueue && mCmd) {
            uploaded = mFrameRenderer.upload(mQueue, mCmd);
            if (uploaded == EQueueResult::Success) uploaded = mResources.upload(mQueue, mCmd);
        }
        create_color_target();
        mProfiler.init(mDevice);
    }

    InitEvent event;
    event.format = mFormat;
    event.width = mWidth;
    event.height = mHeight;
    event.resourcesPath = resourcesPath;
    mCallbacks.invoke(u8(EInjectionPoint::Init), this, &event);
    if (uploaded != EQueueResult::Success) {
        // Frames would read tables that never arrived.
        KIV_LOG_ERROR(kTag, "init: The renderer's tables did not reach the GPU: %s.", queue_result_text(uploaded));
        return false;
    }
    return true;
}

bool Renderer::release() {
    const bool result = mCallbacks.invoke(u8(EInjectionPoint::Release), this, nullptr);
    if (mColorTarget) gfx::destroy_render_texture(mColorTarget);
    mColorTarget = nullptr;
    mProfiler.release();
    mPool.release_all();
    if (mGpuScene.mDevice) mGpuScene.release();
    mScene = nullptr;
    mResources.release();
    mFrameRenderer.release();
    mWidth = 0;
    mHeight = 0;
    mGlobalSetting = 0;
    mFormat = 62;
    if (mCmd) gfx::destroy_command_buffer(mCmd);
    mCmd = nullptr;
    mQueue = nullptr;
    mDevice = nullptr;
    return result;
}

void Renderer::create_color_target() {
    if (mColorTarget) gfx::destroy_render_texture(mColorTarget);
    mColorTarget = nullptr;
    if (!mDevice || mWidth == 0 || mHeight == 0) return;
    const float4 clear(0.0f, 0.0f, 0.0f, 1.0f);
    mColorTarget = gfx::create_render_texture(mDevice, ETextureDimension::Tex2D, mWidth, mHeight, 1, 1,
                                              ESampleCount::One, 0, ETextureFormat(mFormat), &clear, "ColorRT");
    if (!mColorTarget) KIV_LOG_ERROR(kTag, "Failed to create the colour target (%u x %u).", mWidth, mHeight);
}

bool Renderer::resize(u32 width, u32 height) {
    mWidth = width;
    mHeight = height;
    mResources.resize(width, height);
    mFrameRenderer.resize(width, height);
    mPool.resize(width, height);
    create_color_target();
    ResizeEvent event{width, height};
    return mCallbacks.invoke(u8(EInjectionPoint::Resize), this, &event);
}

bool Renderer::set_scene(SceneInstance* scene) {
    if (!scene) {
        KIV_LOG_ERROR(kTag, "set_scene: no scene given.");
        return false;
    }
    if (!mDevice || !mQueue || !mCmd) {
        KIV_LOG_ERROR(kTag, "set_scene: the renderer is not initialised.");
        return false;
    }
    mScene = scene;
    mGpuScene.clear();
    mGpuScene.set_scene(*scene);
    const EQueueResult built = mGpuScene.build(mQueue, mCmd);
    if (built != EQueueResult::Success) {
        // What the GPU holds of the scene is incomplete: no frame may use it.
        KIV_LOG_ERROR(kTag, "set_scene: The scene did not reach the GPU: %s.", queue_result_text(built));
        mScene = nullptr;
        mGpuScene.clear();
        return false;
    }
    mEnvironmentMap = mGpuScene.lights().env_map_count() > 0 ? 0 : -1;
    return mCallbacks.invoke(u8(EInjectionPoint::SceneSet), this, nullptr);
}

bool Renderer::unset_scene() {
    const bool result = mCallbacks.invoke(u8(EInjectionPoint::SceneUnset), this, nullptr);
    mScene = nullptr;
    if (mGpuScene.mDevice) mGpuScene.clear();
    mEnvironmentMap = -1;
    return result;
}

bool Renderer::update(f32 deltaSeconds) {
    mProfiler.begin_phase(ProfilerPhase::Update);
    UpdateEvent event{deltaSeconds};
    const bool result = mCallbacks.invoke(u8(EInjectionPoint::Update), this, &event);
    mProfiler.end_phase(ProfilerPhase::Update);
    return result;
}

u32 Renderer::add_callback(EInjectionPoint point, RendererCallbackFunction function, u8 priority, void* userData) {
    return mCallbacks.add(u8(point), function, priority, userData);
}

EQueueResult Renderer::submit_and_wait() { return gfx::submit_and_wait(mQueue, mCmd); }

bool Renderer::camera_index_valid(i32 cameraIndex) const {
    if (cameraIndex == -1) return true;
    if (cameraIndex < 0 || !mScene) return false;
    return u32(cameraIndex) < const_cast<RenderingScene&>(mGpuScene).cameras().camera_count();
}

u8 Renderer::render(i32 cameraIndex) {
    if (!mDevice || !mQueue || !mCmd || !mColorTarget) {
        KIV_LOG_ERROR(kTag, "render: the renderer is not initialised.");
        return render_result::kRefused;
    }
    // Every phase reads the camera (the post-render components and the frame
    // index too): an index the scene does not have renders nothing at all.
    if (!camera_index_valid(cameraIndex)) {
        KIV_LOG_ERROR(kTag, "render: camera index %d out of range (%u scene cameras).", cameraIndex,
                      mScene ? mGpuScene.cameras().camera_count() : 0u);
        return render_result::kRefused;
    }

    // Nothing runs on a device out of use: not even the recording is worth making.
    mGpuFailure = gfx::device_failure(mDevice);
    if (mGpuFailure != EQueueResult::Success) return render_result::kGpuFailed;

    mProfiler.new_frame();

    // The three phases are recorded into one command buffer and submitted once,
    // with one wait at the end: each phase's work reaches the device in the
    // order of the phases, and nothing of the frame is in flight when render
    // returns. Only a failed pre-render submits its work on its own.
    // Pre-render.
    mProfiler.begin_phase(ProfilerPhase::PreRender);
    gfx::cmdb_reset(mCmd);
    mProfiler.begin_stage(mCmd, ProfilerStage::PreRender);
    // The frame's camera as the CPU holds it now: its frame index seeds the
    // path tracers' samples, so every frame must see its own. Shared camera
    // poses are written over it by the interop callbacks that follow.
    if (mScene) mGpuScene.cameras().upload_camera(mCmd, u32(cameraIndex));
    RenderEvent preEvent{mCmd, nullptr, -1};
    const bool preResult = mCallbacks.invoke(u8(EInjectionPoint::PreRender), this, &preEvent);
    mProfiler.begin_stage(mCmd, ProfilerStage::UpdateGeometry);
    mGpuScene.update_geometry(mCmd, mPool);
    mProfiler.end_stage(mCmd, ProfilerStage::UpdateGeometry);
    mProfiler.begin_stage(mCmd, ProfilerStage::UpdateRTAS);
    mGpuScene.update_rtas(mCmd);
    mProfiler.end_stage(mCmd, ProfilerStage::UpdateRTAS);
    mProfiler.end_stage(mCmd, ProfilerStage::PreRender);
    if (!preResult) {
        mGpuFailure = submit_and_wait();
        mProfiler.end_phase(ProfilerPhase::PreRender);
        return mGpuFailure == EQueueResult::Success ? render_result::kCallbackFailed : render_result::kGpuFailed;
    }
    mProfiler.end_phase(ProfilerPhase::PreRender);

    // Render.
    u8 result = render_result::kRendered;
    if (mScene) {
        FrameRecord frame;
        frame.queue = mQueue;
        frame.commandBuffer = mCmd;
        frame.renderMode = mRenderMode;
        frame.debugView = mDebugView;
        frame.globalSetting = mGlobalSetting;
        frame.environmentMap = mEnvironmentMap;
        frame.exposureValue = mExposureValue;
        frame.scene = &mGpuScene;
        frame.resources = &mResources;
        frame.cameraIndex = cameraIndex;
        frame.pool = &mPool;
        frame.profiler = &mProfiler;
        const EFrameResult frameResult = mFrameRenderer.record(frame, mColorTarget);
        if (frameResult == EFrameResult::Refused) result = render_result::kRefused;
        if (frameResult == EFrameResult::Incomplete) result = render_result::kIncomplete;
        // The denoising step's submission failed: no frame, although what was
        // recorded after it is still submitted below, so that the GPU runs
        // everything the recording assumed it would.
        if (frameResult == EFrameResult::GpuFailed) mGpuFailure = mFrameRenderer.gpu_failure();
    } else {
        const float4 black(0.0f, 0.0f, 0.0f, 1.0f);
        gfx::cmdb_clear_render_texture(mCmd, mColorTarget, &black);
        result = render_result::kNoScene;
    }

    // Post-render, then the frame's one submission and wait.
    mProfiler.begin_phase(ProfilerPhase::PostRender);
    mProfiler.begin_stage(mCmd, ProfilerStage::PostRender);
    RenderEvent postEvent{mCmd, nullptr, cameraIndex};
    const bool postResult = mCallbacks.invoke(u8(EInjectionPoint::PostRender), this, &postEvent);
    mProfiler.end_stage(mCmd, ProfilerStage::PostRender);
    const EQueueResult submitted = submit_and_wait();
    if (mGpuFailure == EQueueResult::Success) mGpuFailure = submitted;
    mProfiler.end_phase(ProfilerPhase::PostRender);
    // Nothing of a frame that did not run is to be used, its timings included.
    if (mGpuFailure != EQueueResult::Success) return render_result::kGpuFailed;
    // The timestamps of every stage of this frame are in now.
    if (mScene) mProfiler.collect();
    if (!postResult) return render_result::kCallbackFailed;

    if (mScene) mGpuScene.cameras().get_camera(u32(cameraIndex)).advance_frame_index();
    return result;
}
