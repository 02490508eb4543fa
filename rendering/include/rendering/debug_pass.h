#pragma once
// DebugPass: draws every meshlet instance with one debug shader straight into
// the renderer's output: the channel "_GlobalCB".debugView (EDebugView) of
// the surface, vectors as v * 0.5 + 0.5 and scalars as grey, over black.
#include "core/allocator.h"
#include "core/types.h"
#include "graphics/graphics_types.h"
#include "graphics/texture_format.h"

class RenderingScene;
class RenderResources;

class DebugPass {
public:
    explicit DebugPass(Allocator* allocator) : mAllocator(allocator) {}
    // Destroys nothing: release does.
    ~DebugPass() {}
    DebugPass(const DebugPass&) = delete;
    DebugPass& operator=(const DebugPass&) = delete;

    bool init(Device* device, ETextureFormat colorFormat, ETextureFormat depthFormat);
    void reload();
    void release();

    // Clears colour to (0, 0, 0, 1) and depth to 0 (the reversed depth's far
    // value), then draws; a scene without instances records the clears only.
    void record(RenderingScene& scene, RenderResources& resources, CommandBuffer* cmd, u32 width, u32 height,
                RenderTexture* color, RenderTexture* depth);

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    ETextureFormat mColorFormat = ETextureFormat::None;
    ETextureFormat mDepthFormat = ETextureFormat::None;
    GraphicsPipeline* mPipeline = nullptr;  // slots 84 and 85

private:
    void create_programs();
};
