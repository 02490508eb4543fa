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
#include "rendering/interop_transform.h"
#include "rendering/renderer_components.h"
#include "rendering/scene_picking.h"
#include "rendering/scene_playback.h"
#include "renderer_python/bridge_scene_reference.h"

class SceneInstance;

// Component flags of start-up.
namespace server_component {
constexpr u32 kWindow = 1;          // window component, priority 127
constexpr u32 kInterop = 2;         // interop transform (255) and interop read-back (0)
constexpr u32 kScenePlayback = 4;   // scene playback, priority 255
constexpr u32 kReadback = 8;        // read-back component, priority 127
}  // namespace server_component

// The GPU buffers the bridge shares with CUDA, as the server hands them to the
// interop components (the bridge owns them).
struct ServerInteropBuffers {
    GraphicsBuffer* rigidPositions = nullptr;
    GraphicsBuffer* rigidRotations = nullptr;
    u32 rigidCount = 0;
    GraphicsBuffer* deformPositions = nullptr;
    GraphicsBuffer* deformUVs = nullptr;
    GraphicsBuffer* deformTriangles = nullptr;
    u32 deformSlotBase = 0;  // the number of rigid slots
    u32 deformObjectCount = 0;
    u32 deformVertexCount = 0;
    u32 deformTriangleCount = 0;
    GraphicsBuffer* cameraPositions = nullptr;
    GraphicsBuffer* cameraRotations = nullptr;
    GraphicsBuffer* cameraColor = nullptr;  // "Camera Color Buffer"
    u32 cameraColorBytes = 0;
    // The owner reports each write to the rigid and deformable buffers
    // (InteropTransformComponent::shared_buffers_written): they are applied
    // after a write rather than every frame.
    bool writesReported = false;
};

class RenderingServer {
public:
    explicit RenderingServer(Allocator* allocator);
    ~RenderingServer();
    RenderingServer(const RenderingServer&) = delete;
    RenderingServer& operator=(const RenderingServer&) = delete;

    // With a device UUID the device is the physical device of that UUID (the GPU
    // another API shares memory on); without, the best one.
    bool startup(u32 width, u32 height, const char* resourcesPath, u32 componentFlags,
                 const u8* deviceUuid = nullptr);
    void shutdown();

    bool load_scene(const char* path);
    bool unload_scene();
    bool update();
    // True exactly when the renderer reports a rendered frame.
    bool render(i32 cameraIndex);
    // The last result code of render (render_result).
    u8 last_render_result() const { return mLastResult; }
    // What ended the device's use (graphics/device_failure.h), Success while
    // it is of use. Once it is out of use nothing renders any more, and the
    // server must be shut down (which still works) and started again.
    EQueueResult device_failure() const;

    // What a camera pixel or a ray hits first: position and the reference of
    // the slot that drives the hit instance. Outputs are preset to no hit
    // (position FLT_MAX, target all ones); false when nothing is hit.
    bool pick_pixel(i32 cameraIndex, uint2 pixel, float3& hitPosition, SceneReference& reference);
    bool trace_ray(const float3& origin, const float3& direction, const float2& range, float3& hitPosition,
                   SceneReference& reference);

    // Hands the shared buffers and the slots' references to the interop
    // components; needs a loaded scene.
    void set_interop_buffers(const ServerInteropBuffers& buffers, const Vector<SceneReference>& references);

    Renderer& renderer() { return mRenderer; }
    SceneInstance* scene() const { return mScene; }
    Device* device() const { return mDevice; }
    u32 width() const { return mWidth; }
    u32 height() const { return mHeight; }
    WindowComponent* window_component() const { return mWindow; }
    ReadbackComponent* readback_component() const { return mReadback; }
    ScenePlaybackComponent& playback() { return mPlayback; }
    InteropReadbackComponent& interop_readback() { return mInteropReadback; }
    InteropTransformComponent& interop_transform() { return mInteropTransform; }
    ScenePicking& picking() { return mPicking; }

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    CommandBuffer* mCmd = nullptr;
    Renderer mRenderer;
    FrameTimer mTimer;
    ScenePicking mPicking;
    WindowComponent* mWindow = nullptr;
    ReadbackComponent* mReadback = nullptr;
    ScenePlaybackComponent mPlayback;
    InteropTransformComponent mInteropTransform;
    InteropReadbackComponent mInteropReadback;
    u32 mWidth = 0;
    u32 mHeight = 0;
    SceneInstance* mScene = nullptr;
    u8 mLastResult = render_result::kNoScene;
    bool mBackendSet = false;
    bool mAssetSystemStarted = false;
    bool mOwnsShaderLibrary = false;

private:
    // The outputs of a query that ran: position and the reference of the
    // driving slot (left preset when no slot drives the instance).
    bool resolve_hit(bool ran, const PickResult& result, float3& hitPosition, SceneReference& reference) const;
};
