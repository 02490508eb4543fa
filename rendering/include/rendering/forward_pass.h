#pragma once
// ForwardPass: shades the four draw batches of BatchPass into a colour target
// (packed 11/11/10-bit float) with a 32-bit float depth target, one indirect
// draw per batch; batches 0 and 2 cull back faces, 1 and 3 are double-sided.
// Transparent instances are left out of the batches: record_transparent
// draws them once the rest of the frame is there (after the sky), back to
// front by entity (on the GPU: up to a few thousand entities, their keys
// are sorted in one work group and their instances laid out in that order;
// beyond, every instance's key by the radix passes), each blended over what
// lies behind it by its opacity (the albedo's alpha), depth-tested without
// writing depth. That one pipeline
// blends; it draws without culling, to keep its order, and its fragments
// leave out the back faces of single-sided materials (when no transparent
// instance of the scene is double-sided, a twin pipeline culls them before
// they cost anything). A depth-only draw of
// the transparent instances that may show opacity 1 somewhere (their
// albedo factor x the largest alpha of their texture x their vertex colours'
// reaches it: RenderingScene::prepare_transparent_depth) comes first and
// keeps the depth of their fragments of opacity 1, so that the blended draw
// leaves out what they hide, whatever the order of their triangles; without
// such instances it is not recorded.
// With multisampled targets, resolve writes the single-sampled colour (the
// covered samples' sum over the sample count: the geometry's share of the
// pixel) and the coverage target (red: the covered fraction of the samples,
// green: 1 where all are covered) by which the composite adds the background
// drawn afterwards.
#include "core/allocator.h"
#include "core/types.h"
#include "graphics/graphics_types.h"
#include "rendering/gpu_radix_sort.h"

class RenderingScene;
class RenderResources;
class TransientPool;

class ForwardPass {
public:
    static constexpr u32 kBatchCount = 4;

    explicit ForwardPass(Allocator* allocator) : mAllocator(allocator), mSort(allocator) {}
    // Destroys nothing: release does.
    ~ForwardPass() {}
    ForwardPass(const ForwardPass&) = delete;
    ForwardPass& operator=(const ForwardPass&) = delete;

    bool init(Device* device);
    void reload();
    void release();

    // Clears the depth target to 0 (the reversed depth's far value) and draws
    // the batches; for a scene without instances only the clear is recorded.
    void record(RenderingScene& scene, RenderResources& resources, u32 width, u32 height, CommandBuffer* cmd,
                GraphicsBuffer* drawArguments, GraphicsBuffer* batchIndirection, RenderTexture* color,
                RenderTexture* depth);
    // Draws the scene's transparent instances (none: nothing recorded) over
    // single-sampled colour and depth targets that hold the rest of the frame:
    // orders them for the frame's camera into a buffer of the pool, then
    // draws them blended. Needs record's draw data of the same camera.
    void record_transparent(RenderingScene& scene, RenderResources& resources, TransientPool& pool, u32 width,
                            u32 height, CommandBuffer* cmd, RenderTexture* color, RenderTexture* depth);
    // Resolves multisampled colour into the colour target and writes the
    // coverage target (sample count 2, 4 or 8).
    void resolve(u32 width, u32 height, u32 sampleCount, CommandBuffer* cmd, RenderTexture* colorMS,
                 RenderTexture* depthMS, RenderTexture* color, RenderTexture* coverage);

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    GraphicsPipeline* mPipelines[kBatchCount] = {};  // slots 26 / 27, 28 / 29, 30 / 31, 32 / 33
    ComputeShader* mResolve = nullptr;                // slot 34
    ComputeShader* mDrawData = nullptr;               // slot 35
    ComputeShader* mTransparentOrder = nullptr;       // slot 86
    ComputeShader* mTransparentCentres = nullptr;     // slot 93
    ComputeShader* mTransparentExpand = nullptr;      // slot 96
    GraphicsPipeline* mTransparent = nullptr;         // slots 87 / 88
    GraphicsPipeline* mTransparentDepth = nullptr;    // slots 87 / 92
    // The same two with back faces culled, for scenes whose transparent
    // instances are all single-sided: their fragments of back faces are left
    // out anyway, and culled they cost nothing. Made when a scene first
    // draws with them.
    GraphicsPipeline* mTransparentCulled = nullptr;       // slots 87 / 88
    GraphicsPipeline* mTransparentDepthCulled = nullptr;  // slots 87 / 92
    bool mCulledTried = false;
    GpuRadixSort mSort;                               // slots 59 to 62 and 95
    // Whether a transparent list of at most GpuRadixSort::kOneGroupMaxCount
    // runs is ordered by its runs (a key each, sorted in one work group, their
    // entries then laid out in order), which gives what sorting every entry
    // gives; false sorts every entry, as a list of more runs is.
    bool mOrderByRuns = true;
    // Whether the transparent draws of a scene without double-sided
    // transparent instances cull back faces (the same frame).
    bool mCullSingleSided = true;

private:
    void create_programs();
    // The blended and the depth-only transparent pipelines, with back faces
    // culled or not.
    void create_transparent_pipelines(bool cull);
    // Copies the frame's camera record and every entity record into the
    // scene's draw-data texture, which the vertex shaders read; false (nothing
    // recorded) without the texture or the program.
    bool record_draw_data(RenderingScene& scene, RenderResources& resources, CommandBuffer* cmd);
};
