#pragma once
// RenderingServer: the top-level engine object. It brings up the graphics
// backend, the device, the shader library and the asset system, registers the
// renderer components its flags select, owns the Renderer and the runtime
// scene, and offers what the Python-facing bridge needs: start-up, shut-down,
// load and unload a scene, update, render a camera, pick and trace, and the
// hand-over of the shared buffers.
#include "core/allocator.h"
#include "core/math.h"
#include "core/types.h"
#include "graphics/graphics_types.h"
#include "rendering/renderer.h"
#include "rendering/renderer_components.h"
#include "rendering/scene_playback.h"

class SceneInstance;

// Component flags of start-up.
namespace server_component {
constexpr u32 kWindow = 1;          // window component, priority 127
constexpr u32 kInterop = 2;         // interop transform (255) and interop read-back (0)
constexpr u32 kScenePlayback = 4;   // scene playback, priority 255
constexpr u32 kReadback = 8;        // read-back component, priority 127
}  // namespace server_component

// What a pick or a trace found.
struct ServerHit {
    float3 position = float3(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
    u32 instance = 0xFFFFFFFFu;  // runtime instance index; 0xFFFFFFFF: nothing hit
};

class RenderingServer {
public:
    explicit RenderingServer(Allocator* allocator);
    ~RenderingServer();
    RenderingServer(const RenderingServer&) = delete;
    RenderingServer& operator=(const RenderingServer&) = delete;

    bool startup(u32 width, u32 height, const char* resourcesPath, u32 componentFlags);
    void shutdown();

    bool load_scene(const char* path);
    bool unload_scene();
    bool update();
    // True exactly when the renderer reports a rendered frame.
    bool render(i32 cameraIndex);
    // The last result code of render (render_result).
    u8 last_render_result() const { return mLastResult; }

    // Scene picking joins with the picking component; until then nothing is hit.
    bool pick_pixel(i32 cameraIndex, uint2 pixel, ServerHit& hit);
    bool trace_ray(const float3& origin, const float3& direction, const float2& range, ServerHit& hit);

    // The shared colour buffer the interop read-back packs each frame into.
    void set_interop_color_buffer(GraphicsBuffer* buffer, u32 bytes);

    Renderer& renderer() { return mRenderer; }
    SceneInstance* scene() const { return mScene; }
    Device* device() const { return mDevice; }
    u32 width() const { return mWidth; }
    u32 height() const { return mHeight; }
    WindowComponent* window_component() const { return mWindow; }
    ReadbackComponent* readback_component() const { return mReadback; }
    ScenePlaybackComponent& playback() { return mPlayback; }
    InteropReadbackComponent& interop_readback() { return mInteropReadback; }

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    CommandBuffer* mCmd = nullptr;
    Renderer mRenderer;
    FrameTimer mTimer;
    WindowComponent* mWindow = nullptr;
    ReadbackComponent* mReadback = nullptr;
    ScenePlaybackComponent mPlayback;
    InteropReadbackComponent mInteropReadback;
    u32 mWidth = 0;
    u32 mHeight = 0;
    SceneInstance* mScene = nullptr;
    u8 mLastResult = render_result::kNoScene;
    bool mBackendSet = false;
    bool mAssetSystemStarted = false;
    bool mOwnsShaderLibrary = false;
};
