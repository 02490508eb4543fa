#pragma once
// GPUBridge: the native object behind the Python class KivRenderer. It starts and
// stops the rendering engine, owns the buffers shared between Vulkan and CUDA,
// copies the caller's per-frame CUDA data into them, renders a camera and hands the
// pixels back as a CUDA device address.
//
// The object starts zero-filled (not started, owning nothing) and is held by value
// inside the Python object; it has no clean-up of its own. Every method runs on the
// Python main thread. A method called on a bridge that is not started logs one
// ERROR line under "GPUBridge" ("<method>: Bridge not started.") and returns false
// or 0.
//
// This build has no rendering server yet: start-up checks the resources path, then
// reports that the server is not available and leaves the bridge not started.
#include "core/math.h"
#include "core/types.h"
#include "renderer_python/bridge_scene_reference.h"
#include "renderer_python/bridge_startup_params.h"
#include "renderer_python/bridge_update_data.h"
#include "renderer_python/bridge_update_desc.h"
#include "renderer_python/cuda_backend.h"

struct GPUBridge {
    // Counts of the current allocation and the caller's latest device pointers.
    BridgeUpdateData mUpdateData;
    bool mStarted = false;
    u32 mMaxViewportWidth = 0;
    u32 mMaxViewportHeight = 0;
    // Retained and released by the binding; not owned.
    CudaContext* mCudaContext = nullptr;
    // The frame handed to Python; owned.
    CUdeviceptr mColorOutput = 0;

    // params.cudaDevice carries the address of the retained CudaContext; the path is
    // the resources directory ("<module directory>/assets").
    bool startup(const BridgeStartupParams& params, const char* resourcesPath);
    bool shutdown();

    bool load_scene_from_file(const char* path);
    bool update_scene();
    bool unload_scene();
    bool allocate_scene_buffers(const BridgeUpdateDesc& desc);
    bool update_scene_buffers(const BridgeUpdateData& data);
    bool set_deform_entity_active_triangles(u32 deformIdx, u32 activeTriangles);
    bool update();
    // The CUDA address of the colour output, or 0 when nothing was rendered.
    CUdeviceptr render_frame(u32 cameraIndex);
    bool trace_ray(const float3& origin, const float3& direction, const float2& range, float3& positionWS,
                   SceneReference& sceneRef);
    bool pick_pixel(u32 cameraIndex, const uint2& pixel, float3& positionWS, SceneReference& sceneRef);
    bool set_env_map(u32 envMapIndex);
};
