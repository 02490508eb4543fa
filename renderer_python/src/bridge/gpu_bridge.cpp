#include "renderer_python/gpu_bridge.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/log.h"
#include "core/memory_globals.h"
#include "core/platform.h"
#include "core/string.h"
#include "graphics/device_identity.h"
#include "graphics/device_limits.h"
#include "graphics/graphics_api.h"
#include "importers/entry_points.h"
#include "rendering/denoiser.h"
#include "rendering/rendering_server.h"
#include "rendering/scene_instance.h"
#include "renderer_python/interop_shared_buffer.h"

#define KIV_BRIDGE_TAG "GPUBridge"

namespace {

u32 dynamic_mesh_count(const SceneInstance& scene) {
    u32 count = 0;
    for (u32 i = 0; i < scene.instance_count(); ++i)
        if (scene.instances()[i]->kind == ERuntimeInstanceKind::DynamicMesh) ++count;
    return count;
}

// The line of a method called before start-up.
bool not_started(const char* method) {
    KIV_LOG_ERROR(KIV_BRIDGE_TAG, "%s: Bridge not started.", method);
    return false;
}

// Creates one exportable shared buffer and imports it whole into CUDA. The buffer
// stays when its import fails (the import is then null and copies into it are
// skipped).
GraphicsBuffer* create_shared_buffer(Device* device, CudaContext* context, u64 count, u32 stride, const char* name,
                                     CudaExternalMemory** import) {
    *import = nullptr;
    GraphicsBuffer* buffer =
        gfx::create_graphics_buffer(device, count * stride, stride, EGraphicsBufferType::Default,
                                    u32(EGraphicsBufferFlags::Exportable), name);
    if (!buffer) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "Failed to create shared buffer \"%s\" (%llu bytes).", name,
                      static_cast<unsigned long long>(count * stride));
        return nullptr;
    }
    switch (interop_import_buffer(context, buffer, count * stride, import)) {
        case EInteropImportResult::Imported:
            break;
        case EInteropImportResult::NoSharedHandle:
            report_assertion("GPUBridge: Invalid buffer native pointer.");
            break;
        case EInteropImportResult::ImportFailed:
            report_assertion("GPUBridge: Failed to import external memory into cuda.");
            break;
    }
    return buffer;
}

// Destroys the import, then the buffer, and nulls both.
void release_shared_buffer(GraphicsBuffer*& buffer, CudaExternalMemory*& import) {
    interop_release_buffer(buffer, import);
    buffer = nullptr;
    import = nullptr;
}

// One device-to-device copy of the caller's array (the BridgeUpdateData field
// `field`) into a shared buffer. A group whose import is missing is skipped (its
// failure was reported at allocation) and counts as failed. A copy that CUDA
// refuses gets one line naming the field and the bytes that could not be read.
bool copy_into(const char* field, u64 source, CudaExternalMemory* import, u64 bytes) {
    if (bytes == 0) return true;
    if (!import) return false;
    if (backend::cuda_mem_copy_to_ext_mem(static_cast<CUdeviceptr>(source), import, bytes, 0)) return true;
    KIV_LOG_ERROR(KIV_BRIDGE_TAG, "update_scene: %s = 0x%llx: bytes 0x%llx to 0x%llx (%llu bytes) could not be read.",
                  field, static_cast<unsigned long long>(source), static_cast<unsigned long long>(source),
                  static_cast<unsigned long long>(source + bytes), static_cast<unsigned long long>(bytes));
    return false;
}

// A UUID as 8-4-4-4-12 hexadecimal digits.
void format_uuid(const u8 uuid[16], char out[37]) {
    static const int kGroups[] = {4, 2, 2, 2, 6};
    char* p = out;
    int b = 0;
    for (int g = 0; g < 5; ++g) {
        if (g > 0) *p++ = '-';
        for (int i = 0; i < kGroups[g]; ++i, ++b) p += std::snprintf(p, 3, "%02x", uuid[b]);
    }
    *p = '\0';
}

// Whether a Vulkan device is the GPU of the CUDA context (`uuid` receives its
// UUID): memory is shared only within one GPU. The devices looked through are
// those the device is then created among (kMaxPhysicalDevices). When none is
// the GPU, or CUDA cannot name its device, one line names both sides' devices.
bool vulkan_has_cuda_gpu(const CudaContext* context, u8 uuid[16]) {
    if (!backend::cuda_device_uuid(context, uuid)) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "startup: CUDA device %d does not name its GPU: the GPU to render on is unknown.",
                      context ? context->mDevice : -1);
        return false;
    }
    PhysicalDeviceIdentity devices[kMaxPhysicalDevices];
    u32 offered = 0;
    const u32 listed = gfx::physical_device_identities(devices, kMaxPhysicalDevices, &offered);
    for (u32 i = 0; i < listed; ++i)
        if (std::memcmp(devices[i].uuid, uuid, sizeof(devices[i].uuid)) == 0) return true;
    char cuda[37];
    format_uuid(uuid, cuda);
    // Every device looked through, however long the line grows.
    String list(memory_globals::default_allocator());
    for (u32 i = 0; i < listed; ++i) {
        char id[37];
        format_uuid(devices[i].uuid, id);
        char entry[sizeof(devices[i].name) + 64];
        std::snprintf(entry, sizeof(entry), "%s\"%s\" (UUID %s)", i > 0 ? ", " : "", devices[i].name, id);
        if (!list.append(entry)) break;
    }
    KIV_LOG_ERROR(KIV_BRIDGE_TAG,
                  "startup: CUDA device %d (UUID %s) is none of the Vulkan devices: %s%s. Memory cannot be shared "
                  "across GPUs.",
                  context->mDevice, cuda, listed > 0 ? list.c_str() : "none", offered > listed ? ", ..." : "");
    return false;
}

}  // namespace

bool GPUBridge::startup(const BridgeStartupParams& params, const char* resourcesPath) {
    if (!resourcesPath || resourcesPath[0] == '\0') {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "startup: Internal resources path is empty.");
        return false;
    }
    if (!is_directory(resourcesPath)) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "startup: Internal resources path does not exist or is not a directory: %s",
                      resourcesPath);
        return false;
    }
    if (params.renderMode >= ERenderMode::Count || params.debugView >= EDebugView::Count) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "startup: Render mode %u with debug view %u is not a mode to render in.",
                      static_cast<u32>(params.renderMode), static_cast<u32>(params.debugView));
        return false;
    }
    // Every frame goes through the colour buffer shared with CUDA, whose size
    // is a 32-bit byte count.
    const u64 colorBytes = u64(params.maxViewportWidth) * params.maxViewportHeight * 3;
    if (colorBytes == 0) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "startup: The maximum viewport size (%u x %u) has no pixels.",
                      params.maxViewportWidth, params.maxViewportHeight);
        return false;
    }
    if (colorBytes > 0xFFFFFFFFull) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG,
                      "startup: The maximum viewport size (%u x %u) needs a colour buffer of %llu bytes; at most "
                      "4294967295 can be shared.",
                      params.maxViewportWidth, params.maxViewportHeight, static_cast<unsigned long long>(colorBytes));
        return false;
    }
    const auto started = std::chrono::steady_clock::now();
    CudaContext* context = reinterpret_cast<CudaContext*>(static_cast<uintptr_t>(params.cudaDevice));
    // With a CUDA driver Vulkan renders on CUDA's GPU, whichever the "best"
    // one would be; the host-memory device shares memory with any.
    u8 cudaUuid[16];
    const bool onCudaGpu = !backend::device_is_host_memory();
    if (onCudaGpu && !vulkan_has_cuda_gpu(context, cudaUuid)) return false;
    mStarted = true;
    mCudaContext = context;
    mMaxViewportWidth = params.maxViewportWidth;
    mMaxViewportHeight = params.maxViewportHeight;

    Allocator* allocator = memory_globals::default_allocator();
    void* memory = allocator ? allocator->allocate(sizeof(RenderingServer), alignof(RenderingServer)) : nullptr;
    if (!memory) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "startup: Failed to startup rendering server.");
        return false;
    }
    mServer = new (memory) RenderingServer(allocator);
    // Scene files name meshes, images and primitives that the importers read.
    register_importer_entry_points();
    const u32 flags = params.openWindow ? (server_component::kWindow | server_component::kInterop)
                                        : server_component::kInterop;
    // From here on a failure leaves the bridge started, holding what it did
    // bring up, so that shutdown() releases it.
    if (!mServer->startup(mMaxViewportWidth, mMaxViewportHeight, resourcesPath, flags,
                          onCudaGpu ? cudaUuid : nullptr)) {
        if (!mServer->device())
            KIV_LOG_ERROR(KIV_BRIDGE_TAG, "startup: Failed to startup rendering server: no Vulkan device.");
        else
            KIV_LOG_ERROR(KIV_BRIDGE_TAG, "startup: Failed to startup rendering server.");
        return false;
    }
    const DeviceLimits limits = gfx::device_limits(mServer->device());
    const u32 largest = limits.maxImageDimension2D;
    if (mMaxViewportWidth > largest || mMaxViewportHeight > largest) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG,
                      "startup: The maximum viewport size (%u x %u) is larger than the device's largest image "
                      "(%u x %u).",
                      mMaxViewportWidth, mMaxViewportHeight, largest, largest);
        return false;
    }
    // The frames reach the colour buffer in windows of the device's storage
    // range, but the buffer itself is one allocation.
    if (colorBytes > limits.maxBufferBytes) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG,
                      "startup: The maximum viewport size (%u x %u) needs a colour buffer of %llu bytes; the device's "
                      "largest buffer holds %llu bytes.",
                      mMaxViewportWidth, mMaxViewportHeight, static_cast<unsigned long long>(colorBytes),
                      static_cast<unsigned long long>(limits.maxBufferBytes));
        return false;
    }
    // The path tracers denoise their frames through one buffer of four images.
    const u64 pixels = u64(mMaxViewportWidth) * mMaxViewportHeight;
    const bool tracing =
        params.renderMode == ERenderMode::FastPathTracer || params.renderMode == ERenderMode::RefPathTracer;
    if (tracing && pixels > Denoiser::max_pixels(limits)) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG,
                      "startup: The maximum viewport size (%u x %u) needs %llu bytes of denoiser data in one buffer; "
                      "this device denoises at most %llu pixels (its largest buffer holds %llu bytes).",
                      mMaxViewportWidth, mMaxViewportHeight,
                      static_cast<unsigned long long>(pixels * Denoiser::kBytesPerPixel),
                      static_cast<unsigned long long>(Denoiser::max_pixels(limits)),
                      static_cast<unsigned long long>(limits.maxBufferBytes));
        return false;
    }
    if (!mServer->renderer().color_target()) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "startup: The renderer has no colour target of %u x %u.", mMaxViewportWidth,
                      mMaxViewportHeight);
        return false;
    }
    mServer->renderer().mRenderMode = static_cast<u32>(params.renderMode);
    mServer->renderer().mDebugView = static_cast<u32>(params.debugView);
    // The programs of the chosen mode now, not in the first frame.
    mServer->renderer().prepare_mode();

    mInteropBuffers.cameraColorBuffer = create_shared_buffer(mServer->device(), mCudaContext, colorBytes / 3, 3,
                                                             "Camera Color Buffer", &mCameraColorImport);
    mInteropBuffers.cameraColorBufferSize = mInteropBuffers.cameraColorBuffer ? static_cast<u32>(colorBytes) : 0;
    mColorOutput = backend::cu_mem_allocate(mCudaContext, colorBytes);
    // Without the shared colour buffer, its CUDA import or the colour output no
    // frame can reach Python.
    if (!mInteropBuffers.cameraColorBuffer || !mCameraColorImport || !mColorOutput) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "startup: The colour buffer of %llu bytes (%u x %u) could not be %s.",
                      static_cast<unsigned long long>(colorBytes), mMaxViewportWidth, mMaxViewportHeight,
                      !mInteropBuffers.cameraColorBuffer ? "created"
                      : !mCameraColorImport             ? "shared with CUDA"
                                                        : "allocated in CUDA");
        return false;
    }
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    KIV_LOG_INFO(KIV_BRIDGE_TAG, "startup: Started in %.0f ms (%u x %u, render mode %u).", milliseconds,
                 mMaxViewportWidth, mMaxViewportHeight, static_cast<u32>(params.renderMode));
    return true;
}

void GPUBridge::detach_shared_buffers(bool keepColor) {
    if (!mServer || !mServer->scene()) return;
    ServerInteropBuffers buffers;
    if (keepColor) {
        buffers.cameraColor = mInteropBuffers.cameraColorBuffer;
        buffers.cameraColorBytes = mInteropBuffers.cameraColorBufferSize;
    }
    Vector<SceneReference> none(memory_globals::default_allocator());
    mServer->set_interop_buffers(buffers, none);
}

void GPUBridge::free_geometry_buffers() {
    BridgeInteropBuffers& b = mInteropBuffers;
    release_shared_buffer(b.meshPositionBuffer, mRigidPositionsImport);
    release_shared_buffer(b.meshRotationBuffer, mRigidRotationsImport);
    release_shared_buffer(b.deformVertexPositionBuffer, mDeformPositionsImport);
    release_shared_buffer(b.deformVertexUVsBuffer, mDeformUVsImport);
    release_shared_buffer(b.deformTriangleIndicesBuffer, mDeformTrianglesImport);
}

void GPUBridge::free_camera_buffers() {
    release_shared_buffer(mInteropBuffers.cameraPositionBuffer, mCameraPositionsImport);
    release_shared_buffer(mInteropBuffers.cameraRotationBuffer, mCameraRotationsImport);
}

bool GPUBridge::shutdown() {
    if (!mStarted) return not_started("shutdown");
    mStarted = false;
    // The interop components must not keep buffers that go now.
    detach_shared_buffers(false);
    free_geometry_buffers();
    free_camera_buffers();
    release_shared_buffer(mInteropBuffers.cameraColorBuffer, mCameraColorImport);
    mInteropBuffers = BridgeInteropBuffers{};
    backend::cu_mem_deallocate(mCudaContext, mColorOutput);
    mColorOutput = 0;
    if (mServer) {
        mServer->shutdown();
        Allocator* allocator = mServer->mAllocator;
        mServer->~RenderingServer();
        allocator->deallocate(mServer);
        mServer = nullptr;
    }
    mUpdateData = BridgeUpdateData{};
    mSceneAllocated = false;
    return true;
}

bool GPUBridge::device_out_of_use(const char* method) const {
    const EQueueResult failure = mServer ? mServer->device_failure() : EQueueResult::Success;
    if (failure == EQueueResult::Success) return false;
    if (failure == EQueueResult::DeviceLost)
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "%s: The GPU device was lost: shut the renderer down and start it again.", method);
    else
        KIV_LOG_ERROR(KIV_BRIDGE_TAG,
                      "%s: The GPU device refused work (%s) and is of no further use: shut the renderer down and "
                      "start it again.",
                      method, queue_result_text(failure));
    return true;
}

bool GPUBridge::load_scene_from_file(const char* path) {
    if (!mStarted) return not_started("load_scene_from_file");
    if (!mServer || device_out_of_use("load_scene_from_file")) return false;
    if (mServer->scene()) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "load_scene_from_file: A scene is already loaded: call unload_scene first (%s).",
                      path ? path : "");
        return false;
    }
    mSceneAllocated = false;
    return mServer->load_scene(path);
}

bool GPUBridge::scene_driven(const char* method) const {
    if (!mServer || !mServer->scene()) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "%s: No scene is loaded.", method);
        return false;
    }
    if (!mSceneAllocated) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG,
                      "%s: No scene buffers allocated since the scene was loaded: call allocate_scene_buffers first.",
                      method);
        return false;
    }
    return true;
}

bool GPUBridge::unload_scene() {
    if (!mStarted) return not_started("unload_scene");
    if (!mServer || device_out_of_use("unload_scene") || !mServer->scene()) return false;
    // The slots resolved against this scene must not drive the next one: the
    // interop components keep only the colour buffer until the next allocation.
    detach_shared_buffers(true);
    mSceneAllocated = false;
    return mServer->unload_scene();
}

bool GPUBridge::allocate_scene_buffers(const BridgeUpdateDesc& desc) {
    if (!mStarted) return not_started("allocate_scene_buffers");
    if (device_out_of_use("allocate_scene_buffers")) return false;
    if (!mServer || !mServer->device()) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "allocate_scene_buffers: The rendering server is not running.");
        return false;
    }
    if (!mServer->scene()) {
        // The interop components resolve the references against a loaded scene.
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "allocate_scene_buffers: No scene is loaded.");
        return false;
    }
    // The camera update writes every scene camera from the shared arrays: fewer
    // entries than scene cameras would have it read past them.
    const u32 sceneCameras = mServer->renderer().cameras().camera_count();
    if (desc.numCameras > 0 && desc.numCameras < sceneCameras) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG,
                      "allocate_scene_buffers: %u cameras driven but the scene has %u; drive all of them or none.",
                      desc.numCameras, sceneCameras);
        return false;
    }
    // A dynamic mesh the scene left out keeps its object in the caller's
    // arrays: it is skipped, not driven.
    const u32 dynamicMeshes = dynamic_mesh_count(*mServer->scene()) + mServer->scene()->left_out_dynamic_mesh_count();
    if (desc.numDeformObjects > dynamicMeshes) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "allocate_scene_buffers: %u deformable objects but the scene has %u dynamic meshes.",
                      desc.numDeformObjects, dynamicMeshes);
        return false;
    }
    // The components must not see buffers that are freed now.
    detach_shared_buffers(true);
    free_geometry_buffers();
    free_camera_buffers();

    // The caller's pointers were given for the old counts: a group whose counts
    // change keeps none, else update_scene() would copy the new counts from arrays
    // sized for the old ones.
    BridgeUpdateData& u = mUpdateData;
    if (desc.numRigidGeom != u.numRigidGeom) u.rigidGeomPosPtr = u.rigidGeomRotPtr = 0;
    if (desc.numCameras != u.numCameras) u.camPosPtr = u.camRotPtr = 0;
    if (desc.numDeformVertices != u.numDeformVertices || desc.numDeformTriangles != u.numDeformTriangles ||
        desc.numDeformObjects != u.numDeformObjects)
        u.deformVertexPosPtr = u.deformVertexUVsPtr = u.deformTriangleIndicesPtr = 0;
    mUpdateData.numCameras = desc.numCameras;
    mUpdateData.numRigidGeom = desc.numRigidGeom;
    mUpdateData.numDeformVertices = desc.numDeformVertices;
    mUpdateData.numDeformTriangles = desc.numDeformTriangles;
    mUpdateData.numDeformObjects = desc.numDeformObjects;

    Device* device = mServer->device();
    BridgeInteropBuffers& b = mInteropBuffers;
    if (desc.numRigidGeom > 0) {
        b.meshPositionBuffer = create_shared_buffer(device, mCudaContext, desc.numRigidGeom, 12,
                                                    "Mesh Position Buffer", &mRigidPositionsImport);
        b.meshRotationBuffer = create_shared_buffer(device, mCudaContext, desc.numRigidGeom, 16,
                                                    "Mesh Rotation Buffer", &mRigidRotationsImport);
    }
    if (desc.numDeformVertices > 0) {
        b.deformVertexPositionBuffer = create_shared_buffer(device, mCudaContext, desc.numDeformVertices, 12,
                                                            "Deform Vertex Position Buffer", &mDeformPositionsImport);
        b.deformVertexUVsBuffer = create_shared_buffer(device, mCudaContext, desc.numDeformVertices, 8,
                                                       "Deform Vertex UVs Buffer", &mDeformUVsImport);
        if (desc.numDeformTriangles > 0)
            b.deformTriangleIndicesBuffer =
                create_shared_buffer(device, mCudaContext, desc.numDeformTriangles, 12,
                                     "Deform Triangle Indices Buffer", &mDeformTrianglesImport);
    }
    if (desc.numCameras > 0) {
        b.cameraPositionBuffer = create_shared_buffer(device, mCudaContext, desc.numCameras, 12,
                                                      "Camera Position Buffer", &mCameraPositionsImport);
        b.cameraRotationBuffer = create_shared_buffer(device, mCudaContext, desc.numCameras, 16,
                                                      "Camera Rotation Buffer", &mCameraRotationsImport);
    }
    // A group whose buffers could not all be made (reported above) is dropped
    // whole: the passes never see a count without its buffers.
    bool complete = true;
    if (desc.numRigidGeom > 0 && (!b.meshPositionBuffer || !b.meshRotationBuffer)) {
        release_shared_buffer(b.meshPositionBuffer, mRigidPositionsImport);
        release_shared_buffer(b.meshRotationBuffer, mRigidRotationsImport);
        complete = false;
    }
    if (desc.numDeformVertices > 0 &&
        (!b.deformVertexPositionBuffer || !b.deformVertexUVsBuffer ||
         (desc.numDeformTriangles > 0 && !b.deformTriangleIndicesBuffer))) {
        release_shared_buffer(b.deformVertexPositionBuffer, mDeformPositionsImport);
        release_shared_buffer(b.deformVertexUVsBuffer, mDeformUVsImport);
        release_shared_buffer(b.deformTriangleIndicesBuffer, mDeformTrianglesImport);
        complete = false;
    }
    if (desc.numCameras > 0 && (!b.cameraPositionBuffer || !b.cameraRotationBuffer)) {
        free_camera_buffers();
        complete = false;
    }
    const bool rigid = b.meshPositionBuffer != nullptr;
    const bool deformable = b.deformVertexPositionBuffer != nullptr;
    b.numMeshes = rigid ? desc.numRigidGeom : 0;
    b.numRigidGeom = rigid ? desc.numRigidGeom : 0;
    b.numDeformObjects = deformable ? desc.numDeformObjects : 0;
    b.numDeformVertices = deformable ? desc.numDeformVertices : 0;
    b.numDeformTriangles = deformable ? desc.numDeformTriangles : 0;

    ServerInteropBuffers s;
    s.rigidPositions = b.meshPositionBuffer;
    s.rigidRotations = b.meshRotationBuffer;
    s.rigidCount = b.numRigidGeom;
    s.deformPositions = b.deformVertexPositionBuffer;
    s.deformUVs = b.deformVertexUVsBuffer;
    s.deformTriangles = b.deformTriangleIndicesBuffer;
    s.deformSlotBase = desc.numRigidGeom;  // the references list the rigid slots first
    s.deformObjectCount = b.numDeformObjects;
    s.deformVertexCount = b.numDeformVertices;
    s.deformTriangleCount = b.numDeformTriangles;
    s.cameraPositions = b.cameraPositionBuffer;
    s.cameraRotations = b.cameraRotationBuffer;
    s.cameraColor = b.cameraColorBuffer;
    s.cameraColorBytes = b.cameraColorBufferSize;
    // Only update_scene writes these buffers, and it says so.
    s.writesReported = true;
    mServer->set_interop_buffers(s, desc.references);
    // The deformable slots resolve only now: each must name a dynamic mesh, and
    // together they must declare the description's vertices and triangles, which
    // the shared arrays hold back to back. Anything else is refused whole.
    if (!deformables_match(desc)) {
        detach_shared_buffers(true);
        free_geometry_buffers();
        free_camera_buffers();
        b.numMeshes = b.numRigidGeom = b.numDeformObjects = b.numDeformVertices = b.numDeformTriangles = 0;
        mUpdateData = BridgeUpdateData{};
        mSceneAllocated = false;
        return false;
    }
    mSceneAllocated = true;
    if (!complete) {
        // The counts the caller may update are those of what exists.
        mUpdateData.numRigidGeom = b.numRigidGeom;
        mUpdateData.numDeformVertices = b.numDeformVertices;
        mUpdateData.numDeformTriangles = b.numDeformTriangles;
        mUpdateData.numDeformObjects = b.numDeformObjects;
        if (!b.cameraPositionBuffer) mUpdateData.numCameras = 0;
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "allocate_scene_buffers: Shared buffers could not be created; those groups are left out.");
    }
    return complete;
}

bool GPUBridge::deformables_match(const BridgeUpdateDesc& desc) const {
    const InteropTransformComponent& t = mServer->interop_transform();
    const SceneInstance& scene = *mServer->scene();
    u64 vertices = 0;
    u64 triangles = 0;
    for (u32 d = 0; d < desc.numDeformObjects; ++d) {
        const u32 slot = desc.numRigidGeom + d;
        const u32 instance =
            slot < t.slotToInstance.size() ? t.slotToInstance[slot] : InteropTransformComponent::kUnresolved;
        if (instance == InteropTransformComponent::kUnresolved && slot < t.leftOutMeshes.size() &&
            t.leftOutMeshes[slot].named) {
            // Left out of the scene (reported once with the references): its
            // object's counts stay in the arrays, and the others are driven.
            vertices += t.leftOutMeshes[slot].vertexCount;
            triangles += t.leftOutMeshes[slot].triangleCount;
            continue;
        }
        if (instance == InteropTransformComponent::kUnresolved || instance >= scene.instance_count()) {
            KIV_LOG_ERROR(KIV_BRIDGE_TAG,
                          "allocate_scene_buffers: Deformable object %u (reference %u) names no instance of the scene.",
                          d, slot);
            return false;
        }
        const RuntimeInstance& runtime = *scene.instances()[instance];
        if (runtime.kind != ERuntimeInstanceKind::DynamicMesh) {
            KIV_LOG_ERROR(KIV_BRIDGE_TAG,
                          "allocate_scene_buffers: Deformable object %u (reference %u) names an instance that is not "
                          "a dynamic mesh.",
                          d, slot);
            return false;
        }
        vertices += runtime.vertexCount;
        triangles += runtime.triangleCount;
    }
    if (vertices != desc.numDeformVertices || triangles != desc.numDeformTriangles) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG,
                      "allocate_scene_buffers: The deformable objects have %llu vertices and %llu triangles, the "
                      "description gives %u and %u.",
                      static_cast<unsigned long long>(vertices), static_cast<unsigned long long>(triangles),
                      desc.numDeformVertices, desc.numDeformTriangles);
        return false;
    }
    return true;
}

bool GPUBridge::update_scene_buffers(const BridgeUpdateData& data) {
    if (!mStarted) return not_started("update_scene_buffers");
    if (device_out_of_use("update_scene_buffers") || !scene_driven("update_scene_buffers")) return false;
    const BridgeUpdateData& a = mUpdateData;
    if (data.numCameras != a.numCameras || data.numRigidGeom != a.numRigidGeom ||
        data.numDeformVertices != a.numDeformVertices || data.numDeformTriangles > a.numDeformTriangles ||
        data.numDeformObjects != a.numDeformObjects) {
        report_assertion("GPUBridge: Scene structure has changed, re-allocation required.");
        return false;
    }
    if (data.numRigidGeom > 0 && (!data.rigidGeomPosPtr || !data.rigidGeomRotPtr)) {
        report_assertion("Inconsistency detected in rigid geometries.");
        return false;
    }
    if (data.numDeformObjects > 0 &&
        (!data.deformVertexPosPtr || !data.deformTriangleIndicesPtr || !data.deformVertexUVsPtr)) {
        report_assertion("Inconsistency detected in deformable geometries.");
        return false;
    }
    if (data.numCameras > 0 && (!data.camPosPtr || !data.camRotPtr)) {
        report_assertion("Inconsistency detected in cameras.");
        return false;
    }
    mUpdateData = data;
    return update_scene();
}

bool GPUBridge::update_scene() {
    if (!mStarted) return not_started("update_scene");
    if (device_out_of_use("update_scene") || !scene_driven("update_scene")) return false;
    const BridgeUpdateData& d = mUpdateData;
    // The copies below run on the context's legacy default stream, which does
    // not wait for streams created non-blocking, as PyTorch's are: arrays
    // written on such a stream (the caller's current one, a side stream) may
    // still be in flight. Everything queued in the context is waited for
    // first, so that what is copied is what the caller wrote.
    if (!backend::cu_synchronize(mCudaContext)) return false;
    bool copied = true;
    if (d.numRigidGeom > 0) {
        if (!d.rigidGeomPosPtr || !d.rigidGeomRotPtr) report_assertion("GPUBridge: Invalid rigid geometry pointers.");
        copied &= copy_into("rigidGeomPosPtr", d.rigidGeomPosPtr, mRigidPositionsImport, 12ull * d.numRigidGeom);
        copied &= copy_into("rigidGeomRotPtr", d.rigidGeomRotPtr, mRigidRotationsImport, 16ull * d.numRigidGeom);
    }
    if (d.numCameras > 0) {
        if (!d.camPosPtr || !d.camRotPtr) report_assertion("GPUBridge: Invalid camera pointers.");
        copied &= copy_into("camPosPtr", d.camPosPtr, mCameraPositionsImport, 12ull * d.numCameras);
        copied &= copy_into("camRotPtr", d.camRotPtr, mCameraRotationsImport, 16ull * d.numCameras);
    }
    if (d.numDeformObjects > 0 && mInteropBuffers.deformVertexPositionBuffer) {
        if (!d.deformVertexPosPtr || !d.deformVertexUVsPtr || !d.deformTriangleIndicesPtr)
            report_assertion("GPUBridge: Invalid deformable geometry pointers.");
        copied &= copy_into("deformVertexPosPtr", d.deformVertexPosPtr, mDeformPositionsImport,
                            12ull * d.numDeformVertices);
        copied &= copy_into("deformVertexUVsPtr", d.deformVertexUVsPtr, mDeformUVsImport, 8ull * d.numDeformVertices);
        copied &= copy_into("deformTriangleIndicesPtr", d.deformTriangleIndicesPtr, mDeformTrianglesImport,
                            12ull * d.numDeformTriangles);
    }
    // The copies are queued on the context's legacy default stream, after the
    // caller's own work there; the frame's Vulkan submission reads the shared
    // buffers only once they have finished (its commands acquire the buffers
    // from CUDA first).
    copied &= backend::cu_synchronize(mCudaContext);
    // The next frame applies what arrived (a failed copy may have changed part of it).
    if (mServer) mServer->interop_transform().shared_buffers_written();
    // A copy the CUDA layer refused (reported there) leaves old data in the shared
    // buffers: not a success.
    return copied;
}

bool GPUBridge::update() {
    if (!mStarted) return not_started("update");
    if (device_out_of_use("update")) return false;
    if (mServer) mServer->update();
    return true;
}

bool GPUBridge::camera_resolution(u32 cameraIndex, u32* width, u32* height) const {
    if (!mServer || !mServer->scene()) return false;
    Renderer& renderer = mServer->renderer();
    uint2 resolution;
    if (cameraIndex == kMainCameraIndex) {
        resolution = renderer.main_camera().get_resolution();
    } else {
        if (cameraIndex >= renderer.cameras().camera_count()) return false;
        // The camera's own resolution: its GPU record keeps 16 bits a side, in
        // which 65600 would read as 64 and 65536 as 0.
        const SceneInstance& scene = *mServer->scene();
        resolution = cameraIndex < scene.camera_count() ? scene.cameras()[cameraIndex]->asset.resolution
                                                        : renderer.cameras().get_camera(cameraIndex).get_resolution();
    }
    *width = resolution.x;
    *height = resolution.y;
    return true;
}

bool GPUBridge::render_camera(u32 cameraIndex) {
    if (!mStarted) return not_started("render_frame");
    if (device_out_of_use("render_frame")) return false;
    if (!mServer || !mServer->device()) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "render_frame: The rendering server is not running.");
        return false;
    }
    const u32 count = mServer->renderer().cameras().camera_count();
    if (cameraIndex != kMainCameraIndex && cameraIndex >= count) {
        char line[160];
        std::snprintf(line, sizeof(line), "GPUBridge: render_frame: Invalid camera index %d, only %d cameras in the scene.",
                      static_cast<int>(cameraIndex), static_cast<int>(count));
        report_assertion(line);
        return false;
    }
    u32 width = 0, height = 0;
    const bool known = camera_resolution(cameraIndex, &width, &height);
    if (known && (width == 0 || height == 0)) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "render_frame: Camera %d has a resolution of %u x %u: there is nothing to render.",
                      static_cast<int>(cameraIndex), width, height);
        return 0;
    }
    if (known && (width > mMaxViewportWidth || height > mMaxViewportHeight)) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG,
                      "render_frame: Camera resolution (%u x %u) exceeds maximum viewport size (%u x %u).", width,
                      height, mMaxViewportWidth, mMaxViewportHeight);
        return false;
    }
    // A scene camera's frame reaches the colour output through the buffer that the
    // first allocation hands to the interop read-back; before it there is no frame
    // to hand back. The main camera is never exported and renders regardless.
    if (cameraIndex != kMainCameraIndex && !mServer->interop_readback().mColorBuffer) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "render_frame: No scene buffers allocated: call allocate_scene_buffers first.");
        return false;
    }
    if (mServer->render(static_cast<i32>(cameraIndex))) return true;
    if (mServer->last_render_result() == render_result::kGpuFailed) {
        // Not a frame: what the colour buffer holds is an earlier one, or nothing.
        const int camera = static_cast<int>(cameraIndex);
        const EQueueResult failure = mServer->device_failure();
        if (failure == EQueueResult::DeviceLost)
            KIV_LOG_ERROR(KIV_BRIDGE_TAG,
                          "render_frame: The GPU device was lost while camera %d rendered: shut the renderer down "
                          "and start it again.",
                          camera);
        else if (failure != EQueueResult::Success)
            KIV_LOG_ERROR(KIV_BRIDGE_TAG,
                          "render_frame: The GPU device refused the frame of camera %d (%s): shut the renderer down "
                          "and start it again.",
                          camera, queue_result_text(failure));
        else
            KIV_LOG_ERROR(KIV_BRIDGE_TAG, "render_frame: The GPU could not finish the frame of camera %d: %s.", camera,
                          queue_result_text(mServer->renderer().gpu_failure()));
    }
    return false;
}

bool GPUBridge::copy_frame(CUdeviceptr destination, u64 bytes) {
    if (device_out_of_use("copy_frame")) return false;
    const u64 capacity = u64(mMaxViewportWidth) * mMaxViewportHeight * 3;
    if (bytes > capacity) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "copy_frame: %llu bytes asked of a colour buffer of %llu.",
                      static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(capacity));
        return false;
    }
    // The frame's submission has been waited for and its commands released the
    // colour buffer to CUDA. The copy is queued on the legacy default stream;
    // the frame is handed on only once it has finished, so that it may be read
    // on any stream.
    if (!mCameraColorImport || !destination ||
        !backend::cuda_mem_copy_from_ext_mem(mCameraColorImport, destination, bytes) ||
        !backend::cu_synchronize(mCudaContext)) {
        report_assertion("GPUBridge: Failed to copy camera color buffer to CUDA.");
        return false;
    }
    return true;
}

CUdeviceptr GPUBridge::render_frame(u32 cameraIndex) {
    if (!render_camera(cameraIndex)) return 0;
    // The colour output still holds an earlier frame (or nothing) when the copy
    // fails: not a frame.
    return copy_frame(mColorOutput, u64(mMaxViewportWidth) * mMaxViewportHeight * 3) ? mColorOutput : 0;
}

bool GPUBridge::trace_ray(const float3& origin, const float3& direction, const float2& range, float3& positionWS,
                          SceneReference& sceneRef) {
    if (!mStarted) return not_started("trace_ray");
    if (!mServer || device_out_of_use("trace_ray") || !mServer->scene()) return false;
    return mServer->trace_ray(origin, direction, range, positionWS, sceneRef);
}

bool GPUBridge::pick_pixel(u32 cameraIndex, const uint2& pixel, float3& positionWS, SceneReference& sceneRef) {
    if (!mStarted) return not_started("pick_pixel");
    if (!mServer || device_out_of_use("pick_pixel") || !mServer->scene()) return false;
    return mServer->pick_pixel(static_cast<i32>(cameraIndex), pixel, positionWS, sceneRef);
}

bool GPUBridge::set_env_map(u32 envMapIndex) {
    if (!mStarted) return not_started("set_env_map");
    if (!mServer || device_out_of_use("set_env_map")) return false;
    Renderer& renderer = mServer->renderer();
    if (envMapIndex >= renderer.gpu_scene().lights().env_map_count()) return false;
    renderer.mEnvironmentMap = static_cast<i32>(envMapIndex);
    return true;
}

bool GPUBridge::set_deform_entity_active_triangles(u32 deformIdx, u32 activeTriangles) {
    if (!mStarted) return not_started("set_deform_entity_active_triangles");
    if (!mServer || device_out_of_use("set_deform_entity_active_triangles")) return false;
    InteropTransformComponent& t = mServer->interop_transform();
    if (deformIdx >= t.deformObjectCount) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG, "set_deform_entity_active_triangles: deformIdx %u out of range (numDeformGeom = %u).",
                      deformIdx, t.deformObjectCount);
        return false;
    }
    const u32 slot = t.deformSlotBase + deformIdx;
    const u32 entity = slot < t.slotToInstance.size() ? t.slotToInstance[slot] : InteropTransformComponent::kUnresolved;
    Vector<GpuEntity>& entities = mServer->renderer().gpu_scene().entities();
    if (entity == InteropTransformComponent::kUnresolved || entity >= entities.size()) {
        KIV_LOG_ERROR(KIV_BRIDGE_TAG,
                      "set_deform_entity_active_triangles: deform entity %u not mapped to a scene instance.",
                      deformIdx);
        return false;
    }
    GpuEntity& record = entities[entity];
    record.activeTriangleCount = activeTriangles < record.triangleCount ? activeTriangles : record.triangleCount;
    // The deformable step carries the count to the device.
    t.shared_buffers_written();
    return true;
}
