#pragma once
// DepthResolvePass: resolves a multisampled depth target into a single-sampled
// one, each pixel taking its farthest sample (the smallest of the reversed
// depth). The sky is drawn where the resolved depth stays 0, and the light
// fields are tested against it, so a pixel that any sample leaves uncovered
// must resolve to 0. A device that offers that resolve does it itself; for
// one that does not (lavapipe offers sample zero and the average only) a
// full-screen draw reads every sample and writes the smallest, and where its
// program cannot be made (reported once) the device resolves to sample zero.
#include "core/types.h"
#include "graphics/graphics_types.h"

class DepthResolvePass {
public:
    DepthResolvePass() {}
    // Destroys nothing: release does.
    ~DepthResolvePass() {}
    DepthResolvePass(const DepthResolvePass&) = delete;
    DepthResolvePass& operator=(const DepthResolvePass&) = delete;

    // Asks the device for its resolve. The draw's program, where the device
    // has none, is made by the first record.
    bool init(Device* device);
    void reload();
    void release();

    // Resolves `depthMS` into `depth` over width x height (the camera's region).
    void record(CommandBuffer* cmd, u32 width, u32 height, RenderTexture* depthMS, RenderTexture* depth);

    Device* mDevice = nullptr;
    bool mDeviceResolves = false;  // the device resolves to the farthest sample itself
    GraphicsPipeline* mPipeline = nullptr;  // slots 36 and 101; null where the device resolves
    bool mProgramTried = false;             // record asked for the program since init, reload or release
};
