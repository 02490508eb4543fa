#pragma once
// SkyPass: fills the background of a colour target with the environment seen
// through the frame's camera (the active environment map, or a procedural
// sky without one). One triangle at the far plane, depth-tested greater-or-equal
// without depth writes: it covers exactly the pixels whose depth is still 0,
// the reversed depth's cleared value.
#include "core/types.h"
#include "graphics/graphics_types.h"
#include "graphics/texture_format.h"

class RenderingScene;
class RenderResources;

class SkyPass {
public:
    SkyPass() {}
    // Destroys nothing: release does.
    ~SkyPass() {}
    SkyPass(const SkyPass&) = delete;
    SkyPass& operator=(const SkyPass&) = delete;

    // Formats of the colour and depth targets the pipeline draws into.
    bool init(Device* device, ETextureFormat colorFormat, ETextureFormat depthFormat);
    void reload();
    void release();

    void record(RenderingScene& scene, RenderResources& resources, u32 width, u32 height, CommandBuffer* cmd,
                RenderTexture* color, RenderTexture* depth);

    Device* mDevice = nullptr;
    ETextureFormat mColorFormat = ETextureFormat::None;
    ETextureFormat mDepthFormat = ETextureFormat::None;
    GraphicsPipeline* mPipeline = nullptr;  // slots 20 and 21

private:
    void create_programs();
};
