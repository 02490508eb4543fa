#include "renderer_python/gpu_bridge.h"

#include "core/log.h"
#include "core/platform.h"

#define KIV_BRIDGE_TAG "GPUBridge"

namespace {
// The line of a method called before start-up.
bool not_started(const char* method) {
    KIV_LOG_ERROR(KIV_BRIDGE_TAG, "%s: Bridge not started.", method);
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
    KIV_LOG_ERROR(KIV_BRIDGE_TAG, "startup: Rendering server not available; the bridge is not started.");
    return false;
}

bool GPUBridge::shutdown() {
    if (!mStarted) return not_started("shutdown");
    mStarted = false;
    return true;
}

bool GPUBridge::load_scene_from_file(const char* path) { return mStarted ? false : not_started("load_scene_from_file"); }
bool GPUBridge::update_scene() { return mStarted ? false : not_started("update_scene"); }
bool GPUBridge::unload_scene() { return mStarted ? false : not_started("unload_scene"); }

bool GPUBridge::allocate_scene_buffers(const BridgeUpdateDesc& desc) {
    return mStarted ? false : not_started("allocate_scene_buffers");
}

bool GPUBridge::update_scene_buffers(const BridgeUpdateData& data) {
    return mStarted ? false : not_started("update_scene_buffers");
}

bool GPUBridge::set_deform_entity_active_triangles(u32 deformIdx, u32 activeTriangles) {
    return mStarted ? false : not_started("set_deform_entity_active_triangles");
}

bool GPUBridge::update() { return mStarted ? false : not_started("update"); }

CUdeviceptr GPUBridge::render_frame(u32 cameraIndex) {
    if (!mStarted) not_started("render_frame");
    return 0;
}

bool GPUBridge::trace_ray(const float3& origin, const float3& direction, const float2& range, float3& positionWS,
                          SceneReference& sceneRef) {
    return mStarted ? false : not_started("trace_ray");
}

bool GPUBridge::pick_pixel(u32 cameraIndex, const uint2& pixel, float3& positionWS, SceneReference& sceneRef) {
    return mStarted ? false : not_started("pick_pixel");
}

bool GPUBridge::set_env_map(u32 envMapIndex) { return mStarted ? false : not_started("set_env_map"); }
