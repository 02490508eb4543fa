#pragma once
// VGPass: draws the four draw batches of BatchPass into the visibility and
// G-buffer targets that the fast path tracer shades (encodings in
// shaders/raster/visibility.frag):
//   target 0 (32-bit unsigned)      GpuInstance index x 64 + triangle slot,
//                                   0xFFFFFFFF where nothing is visible;
//   target 1 (two 32-bit unsigned)  octahedral shading normal (two snorm16)
//                                   and RGBA8 albedo;
//   target 2 (32-bit unsigned)      RGBA8 roughness, metalness, occlusion,
//                                   front face;
// with a 32-bit float depth target. Batches 0 and 2 cull back faces, 1 and 3
// are double-sided. With multisampled targets, resolve writes the
// single-sampled target 1 (the first covered sample's record) and the coverage
// target (red: covered fraction, green: 1 where all samples are covered).
#include "core/allocator.h"
#include "core/types.h"
#include "graphics/graphics_types.h"

class RenderingScene;
class RenderResources;

class VGPass {
public:
    static constexpr u32 kBatchCount = 4;

    explicit VGPass(Allocator* allocator) : mAllocator(allocator) {}
    // Destroys nothing: release does.
    ~VGPass() {}
    VGPass(const VGPass&) = delete;
    VGPass& operator=(const VGPass&) = delete;

    bool init(Device* device);
    void reload();
    void release();

    // Clears target 0 to 0xFFFFFFFF and the depth to 0 (the reversed depth's
    // far value), then draws the batches (nothing for a scene without
    // instances).
    void record(RenderingScene& scene, RenderResources& resources, u32 width, u32 height, CommandBuffer* cmd,
                GraphicsBuffer* drawArguments, GraphicsBuffer* batchIndirection, RenderTexture* target0,
                RenderTexture* target1, RenderTexture* target2, RenderTexture* depth);
    // Resolves multisampled target 1 and writes the coverage target (sample
    // count 2, 4 or 8).
    void resolve(u32 width, u32 height, u32 sampleCount, CommandBuffer* cmd, RenderTexture* target1MS,
                 RenderTexture* depthMS, RenderTexture* target1, RenderTexture* coverage);

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    GraphicsPipeline* mPipelines[kBatchCount] = {};  // slots 37 / 38, 39 / 40, 41 / 42, 43 / 44
    ComputeShader* mResolve = nullptr;                // slot 45

private:
    void create_programs();
};
