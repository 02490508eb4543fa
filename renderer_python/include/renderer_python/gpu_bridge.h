#pragma once
// GPUBridge: the native object behind the Python class KivRenderer. It starts and
// stops the rendering server, owns the buffers shared between Vulkan and CUDA,
// copies the caller's per-frame CUDA data into them, renders a camera and hands the
// pixels back as a CUDA device address.
//
// The object starts zero-filled (not started, owning nothing) and is held by value
// inside the Python object; it has no clean-up of its own. Every method runs on the
// Python main thread. A method called on a bridge that is not started logs one
// ERROR line under "GPUBridge" ("<method>: Bridge not started.") and returns false
// or 0.
//
// A frame that the GPU did not run or finish (a submission or wait failed) is
// no frame: render_frame says why in one line and returns 0. Once the device
// is out of use (lost, or a submission refused: graphics/device_failure.h),
// every method but shutdown() fails at once with one line saying so: the
// renderer must be shut down and started again.
//
// Shared buffers are graphics buffers created Exportable and imported into CUDA
// whole; a group of buffers whose count is 0 has neither buffers nor imports.
#include "core/math.h"
#include "core/types.h"
#include "renderer_python/bridge_scene_reference.h"
#include "renderer_python/bridge_startup_params.h"
#include "renderer_python/bridge_update_data.h"
#include "renderer_python/bridge_update_desc.h"
#include "renderer_python/cuda_backend.h"

class RenderingServer;
struct GraphicsBuffer;

// The shared buffers as the bridge hands them to the rendering server.
struct BridgeInteropBuffers {
    GraphicsBuffer* meshPositionBuffer;
    GraphicsBuffer* meshRotationBuffer;
    u32 numMeshes;
    GraphicsBuffer* deformVertexPositionBuffer;
    GraphicsBuffer* deformVertexUVsBuffer;
    GraphicsBuffer* deformTriangleIndicesBuffer;
    u32 numDeformObjects;
    u32 numRigidGeom;
    u32 numDeformVertices;
    u32 numDeformTriangles;
    GraphicsBuffer* cameraPositionBuffer;
    GraphicsBuffer* cameraRotationBuffer;
    GraphicsBuffer* cameraColorBuffer;  // "Camera Color Buffer", 8-bit RGB
    u32 cameraColorBufferSize;          // bytes
};

struct GPUBridge {
    // Owned; from the default allocator at start-up.
    RenderingServer* mServer = nullptr;
    // Counts of the current allocation and the caller's latest device pointers.
    BridgeUpdateData mUpdateData{};
    BridgeInteropBuffers mInteropBuffers{};
    // The CUDA imports of the shared buffers (null where the buffer is absent or its
    // import failed).
    CudaExternalMemory* mRigidPositionsImport = nullptr;
    CudaExternalMemory* mRigidRotationsImport = nullptr;
    CudaExternalMemory* mCameraPositionsImport = nullptr;
    CudaExternalMemory* mCameraRotationsImport = nullptr;
    CudaExternalMemory* mCameraColorImport = nullptr;
    CudaExternalMemory* mDeformPositionsImport = nullptr;
    CudaExternalMemory* mDeformUVsImport = nullptr;
    CudaExternalMemory* mDeformTrianglesImport = nullptr;
    bool mStarted = false;
    u32 mMaxViewportWidth = 0;
    u32 mMaxViewportHeight = 0;
    // Retained and released by the binding; not owned.
    CudaContext* mCudaContext = nullptr;
    // The frame handed to Python; owned.
    CUdeviceptr mColorOutput = 0;
    // The loaded scene has been given scene buffers since it was loaded: until
    // then updates would drive nothing (the slots of an earlier scene are let
    // go with it), so they are refused.
    bool mSceneAllocated = false;

    // params.cudaDevice carries the address of the retained CudaContext; the path is
    // the resources directory ("<module directory>/assets"). False after one ERROR
    // line naming why: a bad resources path, a sentinel render mode or debug view,
    // a maximum viewport without pixels or too large for the shared colour buffer
    // (refused before anything starts), or, once started, a rendering server that
    // failed (no Vulkan device, ...), a viewport beyond the device's largest image,
    // or a colour buffer, import or output that could not be made. A failure after
    // the start leaves the bridge started with what it brought up, for shutdown()
    // to release.
    bool startup(const BridgeStartupParams& params, const char* resourcesPath);
    bool shutdown();

    // False with one line when a scene is loaded already.
    bool load_scene_from_file(const char* path);
    // Both refuse (one line, false) when no scene is loaded or the loaded one
    // has had no allocate_scene_buffers since it was loaded; update_scene_buffers
    // also refuses data whose counts are not those of the allocation.
    bool update_scene();
    bool unload_scene();
    // Refuses (one line, false) a description that does not fit the scene: fewer
    // driven cameras than it has, more deformable objects than its dynamic
    // meshes, a deformable slot that names no dynamic mesh, or deformable counts
    // other than those its objects declare. A refusal found after the references
    // resolved leaves no scene buffers allocated.
    bool allocate_scene_buffers(const BridgeUpdateDesc& desc);
    bool update_scene_buffers(const BridgeUpdateData& data);
    bool set_deform_entity_active_triangles(u32 deformIdx, u32 activeTriangles);
    bool update();
    // The CUDA address of the colour output, or 0 when no frame was rendered into it:
    // no such camera, a camera of no pixels or larger than the viewport, a scene camera before the
    // first allocate_scene_buffers, or a failed render or copy.
    CUdeviceptr render_frame(u32 cameraIndex);
    // render_frame in two steps, for a caller that takes the frame into memory of
    // its own (one copy, the colour output left as it was): the checks of a frame
    // (with render_frame's messages) and the render, which leaves the frame in the
    // shared colour buffer; then the first `bytes` of that buffer (the camera's
    // rows, 3 bytes a pixel) copied to CUDA memory at `destination`, refused
    // beyond the buffer's size. Each is false when it failed.
    bool render_camera(u32 cameraIndex);
    bool copy_frame(CUdeviceptr destination, u64 bytes);
    bool trace_ray(const float3& origin, const float3& direction, const float2& range, float3& positionWS,
                   SceneReference& sceneRef);
    bool pick_pixel(u32 cameraIndex, const uint2& pixel, float3& positionWS, SceneReference& sceneRef);
    bool set_env_map(u32 envMapIndex);

    // The resolution of a scene camera (kMainCameraIndex: the main camera); false
    // when the bridge has no scene or no such camera.
    bool camera_resolution(u32 cameraIndex, u32* width, u32* height) const;

private:
    // False after one line when there is no loaded scene or it has no buffers
    // allocated since it was loaded.
    bool scene_driven(const char* method) const;
    // On a device out of use: one line naming the method and why, and true.
    bool device_out_of_use(const char* method) const;
    // Hands the interop components no buffers (the colour buffer alone when
    // keepColor) and no slots; needs a loaded scene, else does nothing.
    void detach_shared_buffers(bool keepColor);
    void free_geometry_buffers();
    void free_camera_buffers();
    // After the hand-over resolved the references: every deformable slot names
    // a dynamic mesh and together they have the description's vertex and
    // triangle counts. False after one line naming what does not match.
    bool deformables_match(const BridgeUpdateDesc& desc) const;
};
