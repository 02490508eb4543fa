#pragma once
// Renderer: the frame driver of the engine.
//
// It owns the per-device rendering state (queue 0, a command buffer, the colour
// target "ColorRT", the render resources, the GPU scene, the frame renderer,
// the transient pool and the profiler) and runs a frame in three phases
// (pre-render, render, post-render) recorded into its command buffer and
// submitted once, followed by one wait, so that nothing of a frame is in
// flight when render returns. Components add work only through the callback
// system's injection points.
#include "core/allocator.h"
#include "core/types.h"
#include "graphics/graphics_enums.h"
#include "graphics/graphics_types.h"
#include "rendering/callback_system.h"
#include "rendering/frame_renderer.h"
#include "rendering/render_resources.h"
#include "rendering/rendering_profiler.h"
#include "rendering/rendering_scene.h"
#include "rendering/transient_pool.h"

class SceneInstance;

struct RendererDesc {
    Device* device = nullptr;
    u32 width = 0;
    u32 height = 0;
    u32 format = 62;  // ETextureFormat of "ColorRT"
};

// Result codes of Renderer::render.
namespace render_result {
constexpr u8 kRendered = 0;         // the frame is in "ColorRT"
constexpr u8 kNoScene = 1;          // "ColorRT" was cleared to opaque black
constexpr u8 kRefused = 2;          // camera larger than the render size, or no such camera
constexpr u8 kIncomplete = 3;       // a pass whose target could not be acquired is missing from the frame
constexpr u8 kCallbackFailed = 4;   // a PreRender or PostRender callback returned false
constexpr u8 kGpuFailed = 5;        // a submission or wait of the frame failed (Renderer::gpu_failure says why):
                                    // nothing of the frame is to be used
}  // namespace render_result

// Seconds between updates, from the steady clock.
class FrameTimer {
public:
    FrameTimer();
    // Seconds since the previous tick (or construction), in whole microseconds;
    // the stamp moves to now.
    f32 tick();
    i64 stamp() const { return mStamp; }

private:
    i64 mStamp;  // steady clock, nanoseconds
};

class Renderer {
public:
    explicit Renderer(Allocator* allocator);
    // The members' destructors only: GPU objects must have gone with release.
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Takes queue 0 and a command buffer of the device, initialises the render
    // resources, the frame renderer, the GPU scene, the pool and the profiler,
    // creates "ColorRT" and raises Init. Missing device, queue or command
    // buffer are reported; true. A renderer already initialised (with a
    // device) is left as it is: false and one line. Tables that could not be
    // uploaded (the GPU refused the work) make it false, after one line and
    // with everything created, for release to give back.
    bool init(const RendererDesc& desc, const char* resourcesPath);
    // Raises Release, then gives back every GPU object. Returns Release's result.
    bool release();
    // New render size: pool, frame renderer and "ColorRT" follow; raises Resize.
    bool resize(u32 width, u32 height);
    // Builds the GPU scene from a runtime scene (blocking) and raises SceneSet.
    // A null scene is refused (false), as is one whose upload the GPU did not
    // run (one line; the renderer is left without the scene).
    bool set_scene(SceneInstance* scene);
    // Raises SceneUnset, then forgets the scene and clears the GPU scene.
    bool unset_scene();
    // Raises Update inside the profiler's update phase.
    bool update(f32 deltaSeconds);
    // One frame of a camera (-1: the main camera); a render_result code. A
    // frame whose submission or wait failed is kGpuFailed, without a line
    // (the caller says why, from gpu_failure); on a device out of use
    // (graphics/device_failure.h) every frame is, at once.
    u8 render(i32 cameraIndex);
    // Why the last frame was kGpuFailed (Success after any other result).
    EQueueResult gpu_failure() const { return mGpuFailure; }
    // Creates what frames of the current render mode need (the frame
    // renderer's programs for it), so that its first frame does not.
    void prepare_mode() { mFrameRenderer.prepare(mRenderMode); }

    // Registers a component callback; 0 when registered.
    u32 add_callback(EInjectionPoint point, RendererCallbackFunction function, u8 priority, void* userData);
    CallbackSystem& callbacks() { return mCallbacks; }

    SceneInstance* scene() const { return mScene; }
    RenderingScene& gpu_scene() { return mGpuScene; }
    SceneCameras& cameras() { return mGpuScene.cameras(); }
    GpuCamera& main_camera() { return mGpuScene.cameras().main_camera(); }
    RenderResources& resources() { return mResources; }
    FrameRenderer& frame_renderer() { return mFrameRenderer; }
    TransientPool& transient_pool() { return mPool; }
    RenderingProfiler& profiler() { return mProfiler; }
    Device* device() const { return mDevice; }
    CommandQueue* queue() const { return mQueue; }
    CommandBuffer* command_buffer() const { return mCmd; }
    RenderTexture* color_target() const { return mColorTarget; }
    u32 width() const { return mWidth; }
    u32 height() const { return mHeight; }
    u32 format() const { return mFormat; }

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    CommandQueue* mQueue = nullptr;
    CommandBuffer* mCmd = nullptr;
    RenderTexture* mColorTarget = nullptr;
    u32 mWidth = 0;
    u32 mHeight = 0;
    u32 mFormat = 62;
    SceneInstance* mScene = nullptr;
    RenderResources mResources;
    RenderingScene mGpuScene;
    FrameRenderer mFrameRenderer;
    TransientPool mPool;
    RenderingProfiler mProfiler;
    u32 mRenderMode = render_mode::kCount;
    u32 mDebugView = kDebugViewCount;
    u32 mGlobalSetting = 0;
    i32 mEnvironmentMap = -1;
    f32 mExposureValue = 0.0f;
    CallbackSystem mCallbacks;
    EQueueResult mGpuFailure = EQueueResult::Success;

private:
    void create_color_target();
    bool camera_index_valid(i32 cameraIndex) const;
    // Closes the command buffer, submits it and waits for the queue; what
    // that came to.
    EQueueResult submit_and_wait();
};
