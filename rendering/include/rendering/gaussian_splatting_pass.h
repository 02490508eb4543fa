#pragma once
// GaussianSplattingPass: draws the scene's gaussian splats into the
// light-field target, front to back, with no splat count returning to the CPU.
//
// Steps (shader library slots): 63 resets the draw record; 64 writes each
// splat's sort key (its squared distance to the camera, all ones when it
// cannot be seen) and index and counts six vertices per visible splat; the
// GpuRadixSort orders the indices by key; 65 turns the draw record into the
// group count of 66, which projects each visible splat in sorted order into a
// 32-byte view record; the splat pipeline (67 / 68) draws one quad per record
// from the draw record, blended front to back (source x (1 - destination
// alpha) + destination) and depth-tested against the main pass's depth.
#include "core/allocator.h"
#include "core/types.h"
#include "graphics/graphics_types.h"
#include "graphics/texture_format.h"
#include "rendering/gpu_radix_sort.h"
#include "rendering/scene_light_fields.h"

class RenderingScene;
class RenderResources;
class TransientPool;

// The inputs of the splat and voxel light-field passes.
struct LightFieldPassInputs {
    RenderingScene* scene = nullptr;
    const RenderResources* resources = nullptr;
    TransientPool* pool = nullptr;
    u32 width = 0;   // the camera's resolution
    u32 height = 0;
    CommandBuffer* cmd = nullptr;
    RenderTexture* lightFieldTarget = nullptr;  // RGBA 16-bit float, storage, cleared to 0
    RenderTexture* depth = nullptr;
};

// What the splat steps read of a scene.
struct SplatSource {
    u32 splatCount = 0;
    // "_SplatDataBuffer", "_SplatDataBuffer1" ...: the 144-byte records in
    // pages of splatsPerPage records (the last page may hold fewer); the pages
    // the count needs must be given. splatsPerPage 0: every record in page 0.
    GraphicsBuffer* splatPages[SceneSplatFields::kMaxSplatPages] = {};
    u32 splatsPerPage = 0;
    GraphicsBuffer* chunks = nullptr;   // "_ChunkDataBuffer", 84-byte records
    GraphicsBuffer* cameras = nullptr;  // "_CameraBuffer"
};

class GaussianSplattingPass {
public:
    static constexpr u32 kViewRecordBytes = 32;
    static constexpr u32 kSplatsPerDistanceGroup = 1024;
    // The view records of one frame fill at most one storage-buffer
    // descriptor's reach (128 MiB); the scene's light fields leave out, with
    // one line, a field that would pass it.
    static constexpr u32 kMaxSplats = SceneSplatFields::kMaxSplats;
    static_assert(u64(kMaxSplats) * kViewRecordBytes <= (u64(1) << 27));

    explicit GaussianSplattingPass(Allocator* allocator) : mAllocator(allocator), mSort(allocator) {}
    ~GaussianSplattingPass();
    GaussianSplattingPass(const GaussianSplattingPass&) = delete;
    GaussianSplattingPass& operator=(const GaussianSplattingPass&) = delete;

    // The frame renderer passes RGBA 16-bit float and 32-bit float depth.
    bool init(Device* device, ETextureFormat colorFormat, ETextureFormat depthFormat);
    void reload();
    // Releases the programs and the sort.
    void release();

    // Records the sort and the draw of the scene's splats; false (nothing
    // recorded) without splats.
    bool record(const LightFieldPassInputs& inputs);
    // The same from explicit scene buffers.
    bool record(const LightFieldPassInputs& inputs, const SplatSource& source);

    // Work groups of the distance step for a splat count.
    static u32 distance_groups(u32 splatCount) {
        return (splatCount + kSplatsPerDistanceGroup - 1) / kSplatsPerDistanceGroup;
    }

private:
    void create_programs();
    void destroy_programs();

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    ETextureFormat mColorFormat = ETextureFormat::RGBA16_Float;
    ETextureFormat mDepthFormat = ETextureFormat::D32_Float;
    GpuRadixSort mSort;
    ComputeShader* mClearArguments = nullptr;
    ComputeShader* mDistances = nullptr;
    ComputeShader* mDispatchArguments = nullptr;
    ComputeShader* mViewData = nullptr;
    GraphicsPipeline* mDraw = nullptr;
};
