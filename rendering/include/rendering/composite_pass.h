#pragma once
// CompositePass: merges the light-field target (the splats or the traced voxel
// light field, premultiplied colour with coverage in alpha) into the colour
// target; after a multisampled main pass it also lays the separately drawn
// background behind the light field where the geometry's coverage leaves room.
//
// Programs (shader library slots): 70 light field only, 71 light field,
// coverage and background; both 8 x 8 groups writing "_ColorTextureRW". And a
// pipeline (vertex 74, fragment 94) that lays the light field over every
// sample of a multisampled colour target by blending, for frames whose
// transparent surfaces are blended per sample before the resolve.
#include "core/allocator.h"
#include "core/types.h"
#include "graphics/graphics_types.h"

struct CompositeInputs {
    u32 width = 0;
    u32 height = 0;
    u8 lightField = 0;  // 1 when splats were drawn or the light field was traced
    CommandBuffer* cmd = nullptr;
    RenderTexture* color = nullptr;       // RGBA 16-bit float, storage
    RenderTexture* lightFieldTarget = nullptr;
    RenderTexture* coverage = nullptr;    // null unless the frame was multisampled
    RenderTexture* background = nullptr;  // read only with coverage
};

class CompositePass {
public:
    static constexpr u32 kGroupSize = 8;

    explicit CompositePass(Allocator* allocator) : mAllocator(allocator) {}
    ~CompositePass();
    CompositePass(const CompositePass&) = delete;
    CompositePass& operator=(const CompositePass&) = delete;

    bool init(Device* device);
    void reload();
    void release();

    // Records nothing without coverage when the light field is empty, or
    // when a program or a needed target is missing.
    void record(const CompositeInputs& inputs);
    // Lays the light-field target over every sample of the multisampled
    // colour target (R11G11B10 float) within width x height; nothing when the
    // pipeline or a target is missing.
    void record_over_samples(CommandBuffer* cmd, u32 width, u32 height, RenderTexture* lightFieldTarget,
                             RenderTexture* colorMS);

private:
    void create_programs();
    void destroy_programs();

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    ComputeShader* mLightField = nullptr;
    ComputeShader* mWithCoverage = nullptr;
    GraphicsPipeline* mOverSamples = nullptr;
};
