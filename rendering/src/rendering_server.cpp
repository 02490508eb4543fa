// The rendering server: start-up and shut-down of the whole engine, scenes,
// frames and queries.
#include "rendering/rendering_server.h"

#include <sys/stat.h>

#include <cfloat>

#include <new>

#include "assetdb/asset_db.h"
#include "assetdb/asset_system.h"
#include "core/log.h"
#include "core/singleton.h"
#include "graphics/device_failure.h"
#include "graphics/device_identity.h"
#include "graphics/graphics_api.h"
#include "graphics/shader_library.h"
#include "rendering/scene_instance.h"

namespace {

constexpr const char* kStartupTag = "RenderingServer";
constexpr const char* kSceneTag = "Rendering Server";
constexpr f32 kDefaultFov = 1.0471976f;  // pi / 3

bool path_exists(const char* path) {
    struct stat info;
    return path && stat(path, &info) == 0;
}

}  // namespace

RenderingServer::RenderingServer(Allocator* allocator)
    : mAllocator(allocator), mRenderer(allocator), mPicking(allocator), mInteropTransform(allocator) {
    mInteropReadback.mAllocator = allocator;
}

RenderingServer::~RenderingServer() = default;

bool RenderingServer::startup(u32 width, u32 height, const char* resourcesPath, u32 componentFlags,
                              const u8* deviceUuid) {
    if (mAssetSystemStarted) {
        // A second device, renderer and set of components would replace the running ones and be lost.
        KIV_LOG_ERROR(kStartupTag, "startup: the server is already started.");
        return false;
    }
    mWidth = width;
    mHeight = height;
    mBackendSet = gfx::set_backend(GraphicsBackend::Vulkan);
    if (!mBackendSet) report_assertion("Failed to setup Vulkan API");
    if (mBackendSet)
        mDevice = deviceUuid ? gfx::create_device_with_uuid(deviceUuid) : gfx::create_device(EDeviceSelection::Best, 0);
    if (!mDevice) report_assertion("Failed to create graphics device");
    mCmd = mDevice ? gfx::create_command_buffer(mDevice, EQueueType::Graphics) : nullptr;

    // An existing library is reported and kept: replacing it would abandon it.
    mOwnsShaderLibrary = false;
    if (Singleton<ShaderLibrary>::exists()) {
        report_assertion("Singleton already initialized.");
    } else if (Singleton<ShaderLibrary>::create(mAllocator)) {
        mOwnsShaderLibrary = true;
        ShaderLibrary* library = Singleton<ShaderLibrary>::get();
        library->set_root_path(resourcesPath ? resourcesPath : "");
        library->load();
    }

    start_asset_system(*mAllocator, resourcesPath ? resourcesPath : "", mDevice, nullptr);
    mAssetSystemStarted = true;
    if (AssetDB* db = AssetDB::instance()) db->set_load_flags(1, EAssetType::Texture);

    CallbackSystem& callbacks = mRenderer.callbacks();
    if (componentFlags & server_component::kWindow) {
        void* memory = mAllocator->allocate(sizeof(WindowComponent), 8);
        if (memory) {
            mWindow = new (memory) WindowComponent(mAllocator);
            WindowComponent::register_callbacks(callbacks, mWindow, 127);
        }
    }
    if (componentFlags & server_component::kReadback) {
        void* memory = mAllocator->allocate(sizeof(ReadbackComponent), 8);
        if (memory) {
            mReadback = new (memory) ReadbackComponent();
            ReadbackComponent::register_callbacks(callbacks, mReadback, 127);
        }
    }
    if (componentFlags & server_component::kInterop) {
        InteropTransformComponent::register_callbacks(callbacks, &mInteropTransform, 255);
        InteropReadbackComponent::register_callbacks(callbacks, &mInteropReadback, 0);
    }
    if (componentFlags & server_component::kScenePlayback)
        ScenePlaybackComponent::register_callbacks(callbacks, &mPlayback, 255);
    callbacks.sort();

    RendererDesc desc;
    desc.device = mDevice;
    desc.width = width;
    desc.height = height;
    desc.format = mWindow ? u32(ETextureFormat::BGRA8_SRGB) : u32(ETextureFormat::RGBA8_SRGB);
    if (!mRenderer.init(desc, resourcesPath)) {
        KIV_LOG_ERROR(kStartupTag, "Failed to initialize renderer");
        return false;
    }
    if (!mDevice) {
        // Nothing can render without a device: not a successful start.
        KIV_LOG_ERROR(kStartupTag, "Failed to initialize renderer");
        return false;
    }
    mPicking.init(mDevice);
    return true;
}

void RenderingServer::shutdown() {
    if (mScene) {
        mScene->destroy();
        mScene = nullptr;
    }
    if (mPicking.mDevice) mPicking.release();
    mRenderer.release();
    if (mWindow) {
        mRenderer.callbacks().remove_user_data(mWindow);
        mWindow->~WindowComponent();
        mAllocator->deallocate(mWindow);
        mWindow = nullptr;
    }
    if (mReadback) {
        mRenderer.callbacks().remove_user_data(mReadback);
        mAllocator->deallocate(mReadback);
        mReadback = nullptr;
    }
    if (mAssetSystemStarted) stop_asset_system();
    mAssetSystemStarted = false;
    if (mOwnsShaderLibrary && Singleton<ShaderLibrary>::exists()) Singleton<ShaderLibrary>::destroy();
    mOwnsShaderLibrary = false;
    if (mCmd) gfx::destroy_command_buffer(mCmd);
    mCmd = nullptr;
    if (mDevice) gfx::destroy_device(mDevice);
    mDevice = nullptr;
    if (mBackendSet) gfx::shutdown_backend();
    mBackendSet = false;
    mWidth = 0;
    mHeight = 0;
}

bool RenderingServer::load_scene(const char* path) {
    if (!path_exists(path)) {
        KIV_LOG_ERROR(kSceneTag, "Scene file does not exist: %s", path ? path : "");
        return false;
    }
    if (mScene) {
        // Another scene is still loaded: it goes first, so that nothing of it is left behind.
        mRenderer.unset_scene();
        mScene->destroy();
        mScene = nullptr;
    }
    SceneInstance* scene = SceneInstance::create(path, mAllocator);
    if (!scene) {
        KIV_LOG_ERROR(kSceneTag, "Failed to load scene: %s", path);
        return false;
    }
    if (!mRenderer.set_scene(scene)) {
        // A callback may have refused a scene the renderer already took: it
        // must let go of it before the scene is destroyed.
        if (mRenderer.scene() == scene) mRenderer.unset_scene();
        scene->destroy();
        KIV_LOG_ERROR(kSceneTag, "Failed to load scene: %s", path);
        return false;
    }
    mScene = scene;

    GpuCamera& main = mRenderer.main_camera();
    float3 position(0.0f, 1.0f, -5.0f);
    quaternion rotation(0.0f, 0.0f, 0.0f, 1.0f);
    f32 fov = kDefaultFov;
    if (scene->camera_count() > 0) {
        const CameraAsset& first = scene->cameras()[0]->asset;
        GpuCamera::build(first, main);
        position = first.position;
        rotation = first.rotation;
        // The profile's own field of view: the main camera has no distortion
        // table, so the fov widened for one would only zoom it out.
        CameraProfileAsset profile;
        if (GpuCamera::read_profile(first, profile)) fov = profile.lens.optical.fovY;
    }
    main.set_position(position);
    main.set_rotation(rotation);
    main.set_fov(fov);
    main.set_resolution(uint2(mWidth, mHeight));
    main.update_matrices();
    main.set_frame_index(0);
    return true;
}

bool RenderingServer::unload_scene() {
    if (!mScene) {
        report_assertion("Rendering Server: Unload scene called without any prior scene loading.");
        return true;
    }
    mRenderer.unset_scene();
    mScene->destroy();
    mScene = nullptr;
    return true;
}

bool RenderingServer::update() { return mRenderer.update(mTimer.tick()); }

bool RenderingServer::render(i32 cameraIndex) {
    mLastResult = mRenderer.render(cameraIndex);
    return mLastResult == render_result::kRendered;
}

EQueueResult RenderingServer::device_failure() const { return gfx::device_failure(mDevice); }

bool RenderingServer::resolve_hit(bool ran, const PickResult& result, float3& hitPosition,
                                  SceneReference& reference) const {
    if (!ran || result.instance == ScenePicking::kNoHit) return false;
    hitPosition = result.position;
    const Vector<u32>& toSlot = mInteropTransform.instanceToSlot;
    if (result.instance < toSlot.size()) {
        const u32 slot = toSlot[result.instance];
        if (slot != InteropTransformComponent::kUnresolved && slot < mInteropTransform.references.size())
            reference = mInteropTransform.references[slot];
    }
    return true;
}

bool RenderingServer::pick_pixel(i32 cameraIndex, uint2 pixel, float3& hitPosition, SceneReference& reference) {
    hitPosition = float3(FLT_MAX, FLT_MAX, FLT_MAX);
    reference = SceneReference{};
    if (!mScene || !mPicking.mDevice) return false;
    PickRequest request;
    request.queue = mRenderer.queue();
    request.commandBuffer = mCmd;
    request.scene = &mRenderer.gpu_scene();
    request.cameraIndex = cameraIndex;
    request.x = pixel.x;
    request.y = pixel.y;
    // The debug view shows the render as it is, without the lens.
    request.lensDistortion = mRenderer.mRenderMode != render_mode::kDebug;
    PickResult result{};
    const bool ran = mPicking.pick_pixel(request, &result);
    return resolve_hit(ran, result, hitPosition, reference);
}

bool RenderingServer::trace_ray(const float3& origin, const float3& direction, const float2& range,
                                float3& hitPosition, SceneReference& reference) {
    hitPosition = float3(FLT_MAX, FLT_MAX, FLT_MAX);
    reference = SceneReference{};
    if (!mScene || !mPicking.mDevice) return false;
    PickRequest request;
    request.queue = mRenderer.queue();
    request.commandBuffer = mCmd;
    request.scene = &mRenderer.gpu_scene();
    request.origin = origin;
    request.direction = direction;
    request.range = range;
    PickResult result{};
    const bool ran = mPicking.trace_ray(request, &result);
    return resolve_hit(ran, result, hitPosition, reference);
}

void RenderingServer::set_interop_buffers(const ServerInteropBuffers& buffers,
                                          const Vector<SceneReference>& references) {
    if (!mScene) {
        report_assertion("RenderingServer: The scene instance was nullptr.");
        return;
    }
    InteropTransformComponent& t = mInteropTransform;
    t.references.resize(references.size());
    for (u32 i = 0; i < references.size(); ++i) t.references[i] = references[i];
    t.build_indirection(mScene->scene_asset(), *mScene);
    t.indirectionDirty = 1;
    // New triangles (of a new scene, or new arrays): the connectivity is built from them.
    t.connectivityPending = 1;
    t.rigidPositions = buffers.rigidPositions;
    t.rigidRotations = buffers.rigidRotations;
    t.rigidCount = buffers.rigidCount;
    t.deformPositions = buffers.deformPositions;
    t.deformUVs = buffers.deformUVs;
    t.deformTriangles = buffers.deformTriangles;
    t.deformSlotBase = buffers.deformSlotBase;
    t.deformObjectCount = buffers.deformObjectCount;
    t.deformVertexCount = buffers.deformVertexCount;
    t.deformTriangleCount = buffers.deformTriangleCount;
    t.cameraPositions = buffers.cameraPositions;
    t.cameraRotations = buffers.cameraRotations;
    t.writesReported = buffers.writesReported ? 1 : 0;
    t.shared_buffers_written();
    mInteropReadback.mColorBuffer = buffers.cameraColor;
    mInteropReadback.mColorBufferBytes = buffers.cameraColor ? buffers.cameraColorBytes : 0;
}
