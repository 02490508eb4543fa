#pragma once
// Denoiser: removes path-tracing noise from a colour target between the fast
// path tracer's indirect and direct halves (and after the reference tracer).
//
// The filter runs in an image-denoising library on the GPU, sharing one buffer
// with Vulkan. This build has no such library, so no denoising device is ever
// created: init reports why (the device cannot export memory, or no device of
// the library exists) and returns false, and the denoiser stays disabled. A
// disabled denoiser is a no-op everywhere: is_enabled is false, the frame
// renderer skips its denoising step, and pack, execute, unpack, reload and
// release do nothing.
#include "core/allocator.h"
#include "core/types.h"
#include "graphics/graphics_types.h"

struct DenoiserInputs {
    CommandQueue* queue = nullptr;
    CommandBuffer* cmd = nullptr;
    u32 width = 0;   // the camera's resolution, at most the size given at init
    u32 height = 0;
    RenderTexture* color = nullptr;     // read and overwritten
    RenderTexture* gbuffer0 = nullptr;  // normal and albedo (RG32 uint)
};

class Denoiser {
public:
    static constexpr const char* kTag = "Denoiser";

    explicit Denoiser(Allocator* allocator) : mAllocator(allocator) {}
    ~Denoiser() = default;
    Denoiser(const Denoiser&) = delete;
    Denoiser& operator=(const Denoiser&) = delete;

    // Whether denoising is available: never in this build (one warning line).
    bool init(Device* device, u32 width, u32 height);
    // True exactly when a denoising device exists.
    bool is_enabled() const { return mDenoiseDevice != nullptr; }

    // Each returns at once while disabled.
    void pack(const DenoiserInputs& in);
    void execute(const DenoiserInputs& in);
    void unpack(const DenoiserInputs& in);
    void reload();
    void release();

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    u32 mWidth = 0;
    u32 mHeight = 0;
    void* mDenoiseDevice = nullptr;  // the library's device; null while disabled
};
