#pragma once
// BridgeStartupParams: the argument of the renderer's start-up.
#include "core/types.h"
#include "renderer_python/bridge_render_modes.h"

struct BridgeStartupParams {
    // The CUDA device ordinal as Python writes it (32 bits, zero-extended). The copy
    // that start-up hands to the bridge carries the retained CudaContext's address
    // here instead, hence the 64 bits.
    u64 cudaDevice = 0;
    // Largest camera size that can be rendered and exported, in pixels; also the
    // engine's render size.
    u32 maxViewportWidth = 1024;
    u32 maxViewportHeight = 1024;
    ERenderMode renderMode = ERenderMode::FastPathTracer;
    EDebugView debugView = EDebugView::Meshlet;
    // Open a native window; off-screen otherwise.
    bool openWindow = false;
};
