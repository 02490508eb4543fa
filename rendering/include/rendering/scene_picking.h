#pragma once
// ScenePicking: which scene instance, at which world position, is seen through
// a pixel of a camera or hit first by a ray.
//
// Each query is one dispatch of a single thread group that traces against the
// rendering scene's top-level structure (TLAS 0), writes a 16-byte PickResult
// into "Scene Picking Result", copies it into "Scene Picking Readback" and
// reads it back before returning; the queue is idle afterwards. The instance
// index is the runtime instance (entity) index, kNoHit when nothing was hit.
//
// A pixel query traces from the camera's near plane through the pixel's
// centre, as the frame shows it (through the lens distortion), to its far
// plane (camera index -1: the main camera, in the last slot
// of "CamBuff"); a pixel outside the camera's resolution or an unknown camera
// hits nothing. A ray query traces the normalised direction over the distance
// range [range.x, range.y] (a negative start counts from the origin); a zero
// or non-finite direction or an empty range hits nothing.
#include <type_traits>

#include "core/allocator.h"
#include "core/math.h"
#include "core/types.h"
#include "graphics/graphics_types.h"

class RenderingScene;

// The result format the programs write (16 bytes).
struct PickResult {
    float3 position;  // world space; FLT_MAX in every component when nothing was hit
    u32 instance;     // kNoHit: no hit
};
static_assert(sizeof(PickResult) == 16 && std::is_trivially_copyable_v<PickResult>, "16-byte pick result");

struct PickRequest {
    CommandQueue* queue = nullptr;
    CommandBuffer* commandBuffer = nullptr;  // recorded, submitted and waited for by the query
    RenderingScene* scene = nullptr;
    // Pixel query.
    i32 cameraIndex = -1;  // -1: the main camera
    u32 x = 0;
    u32 y = 0;
    // The frame is remapped through the camera's lens distortion (every mode
    // but the debug view): the ray goes through the point it shows at the pixel.
    bool lensDistortion = true;
    // Ray query.
    float3 origin = float3(0.0f, 0.0f, 0.0f);
    float3 direction = float3(0.0f, 0.0f, 1.0f);
    float2 range = float2(0.0f, 1.0e30f);
};

class ScenePicking {
public:
    static constexpr u32 kNoHit = 0xFFFFFFFFu;

    explicit ScenePicking(Allocator* allocator) : mAllocator(allocator) {}
    ScenePicking(const ScenePicking&) = delete;
    ScenePicking& operator=(const ScenePicking&) = delete;

    // Creates both programs (slots 98 and 99) and both buffers.
    void init(Device* device);
    // Destroys the buffers, then the programs.
    void release();

    // Both record, submit, wait and read back; the result is copied into out.
    // False, out untouched, when the query could not run (no TLAS, no camera
    // buffer, an unknown camera, a missing program or buffer, or a submission
    // or wait that failed: one line naming why).
    bool pick_pixel(const PickRequest& request, PickResult* out);
    bool trace_ray(const PickRequest& request, PickResult* out);

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    ComputeShader* mRayShader = nullptr;    // slot 98
    ComputeShader* mPixelShader = nullptr;  // slot 99
    GraphicsBuffer* mResult = nullptr;      // "Scene Picking Result"
    GraphicsBuffer* mReadback = nullptr;    // "Scene Picking Readback"

private:
    bool run(const PickRequest& request, ComputeShader* shader, const u32* push, bool pixel, PickResult* out);
};
