#pragma once
// Denoiser: removes path-tracing noise from a colour target with
// OpenImageDenoise's "RT" filter, between the fast path tracer's indirect and
// direct halves and after the reference tracer (the frame renderer's
// denoising step).
//
// Images cross between Vulkan and the filter through one exportable buffer,
// "Denoiser Data", that both sides use in place: program 72 packs the noisy
// colour, the albedo and the normal (both from G-buffer target 0) into it as
// half floats, the filter denoises into its fourth image, and program 73
// unpacks that into the colour target. Layout (w x h the frame's size, 6 bytes
// a pixel in each image):
//   noisy colour at 0, albedo at 6wh, normal at 12wh, output at 18wh.
//
// How the filter reaches the buffer depends on the GPU: on AMD a HIP device
// and on NVIDIA a CUDA device, each on the physical device Vulkan renders with
// (chosen by its UUID), import its memory by its opaque file descriptor; on any
// other device (a software rasteriser such as lavapipe) OpenImageDenoise's CPU
// device works on the buffer's host mapping (graphics/exported_memory.h).
//
// Disabled (no OpenImageDenoise device) after construction and after a failed
// init, which logs one of three warnings under "Denoiser": the device cannot
// export memory; no OpenImageDenoise device could be made (the library is not
// installed, see denoiser_library.h, or lacks the GPU's support); or the
// buffer could not be shared with it (or, for a frame larger than the device's
// largest buffer holds, could not be made: that warning names the limit).
// While disabled every step returns at once and the frame renders without
// denoising.
//
// The programs reach the data buffer in windows of the device's storage range
// (graphics/storage_windows.h), so a frame of any size the buffer holds is
// converted whole.
#include "core/allocator.h"
#include "core/types.h"
#include "graphics/device_limits.h"
#include "graphics/graphics_types.h"
#include "rendering/oidn_api.h"

struct DenoiserLibrary;

struct DenoiserInputs {
    CommandQueue* queue = nullptr;
    CommandBuffer* cmd = nullptr;
    u32 width = 0;   // the camera's resolution
    u32 height = 0;
    RenderTexture* color = nullptr;     // R11G11B10 float, storage; read and overwritten
    RenderTexture* gbuffer0 = nullptr;  // normal and albedo (RG32 uint)
};

// The push constants of programs 72 and 73: the window of the data buffer a
// dispatch reaches. A buffer larger than one storage binding is converted in
// windows of words, each bound at its first word; the dispatch covers the rows
// of the pixels that own the window's words.
struct DenoiserWindowConstants {
    u32 firstRow = 0;
    u32 firstWord = 0;
    u32 words = 0;
    u32 reserved[13] = {};
};
static_assert(sizeof(DenoiserWindowConstants) == 64);

// "_ConvertCB": the frame's size for programs 72 and 73.
struct DenoiserConvertConstants {
    u32 width;
    u32 height;
    f32 inverseWidth;
    f32 inverseHeight;
};
static_assert(sizeof(DenoiserConvertConstants) == 16);

class Denoiser {
public:
    static constexpr const char* kTag = "Denoiser";
    static constexpr u32 kGroupSize = 8;
    static constexpr u32 kImageCount = 4;              // colour, albedo, normal, output
    static constexpr u32 kBytesPerImagePixel = 6;      // three half floats
    static constexpr u32 kBytesPerPixel = kImageCount * kBytesPerImagePixel;
    static constexpr int kQuality = OIDN_QUALITY_FAST;  // the filter's "quality"
    // The filter shifts the colours of very small images: measured on a
    // uniform image (with a uniform albedo and normal, "hdr", this quality),
    // the mean colour moves by 86% at 1 x 1, 31% at 2 x 2 and 23% at 1000 x 1,
    // and stays within 1% from 20 pixels a side both ways. Smaller frames are
    // left as traced.
    static constexpr u32 kMinimumSide = 20;
    static constexpr bool filters(u32 width, u32 height) { return width >= kMinimumSide && height >= kMinimumSide; }
    // The most pixels a frame may have on a device: its four images share one
    // buffer, and the programs index their halves in 32 bits.
    static u64 max_pixels(const DeviceLimits& limits);

    // How the filter's device reaches the data buffer.
    enum class EShare : u8 {
        None = 0,
        FileDescriptor = 1,  // a GPU device imports the memory (AMD, NVIDIA)
        HostMapping = 2,     // the CPU device works on the buffer's host mapping
    };

    explicit Denoiser(Allocator* allocator) : mAllocator(allocator) {}
    ~Denoiser();
    Denoiser(const Denoiser&) = delete;
    Denoiser& operator=(const Denoiser&) = delete;

    // Whether denoising is available; the data buffer holds frames of up to
    // width x height pixels.
    bool init(Device* device, u32 width, u32 height);
    // True exactly when an OpenImageDenoise device exists.
    bool is_enabled() const { return mOidnDevice != nullptr; }

    // Records the textures-to-buffer conversion. A frame with more pixels
    // than the data buffer holds first gets a larger buffer (shared anew);
    // should that fail, the denoiser is released and stays disabled.
    void pack(const DenoiserInputs& in);
    // Runs the filter on the frame the last pack recorded (blocking). The
    // images and parameters are set for the frame's size on every call. A
    // commit or execution the library fails is said in one warning each time,
    // and the frame is left as traced.
    void execute(const DenoiserInputs& in);
    // Records the buffer-to-texture conversion of the frame the last execute
    // denoised; records nothing when it failed or did not run, so that the
    // colour target keeps the noisy image rather than stale output.
    void unpack(const DenoiserInputs& in);
    void reload();
    // Releases the filter, the shared buffer and the device, and destroys the
    // programs, "_ConvertCB" and the data buffer; nothing while disabled.
    void release();

    EShare share() const { return mShare; }
    GraphicsBuffer* data_buffer() const { return mData; }
    // Pixels the data buffer holds.
    u64 capacity() const { return mCapacity; }

private:
    bool create_programs();
    void destroy_programs();
    // Creates the data buffer for `pixels` pixels and shares it with the
    // device; false (nothing left behind) when either fails.
    bool create_shared_data(u64 pixels);
    // Imports the data buffer's memory into a GPU device by its descriptor;
    // null when the device cannot import it.
    OIDNBuffer import_data_buffer();
    void destroy_shared_data();
    // Releases whatever OpenImageDenoise objects exist.
    void release_library_objects();
    bool frame_fits(const DenoiserInputs& in) const;
    // Whether the device can hold the data of a frame of `pixels` pixels; the
    // warning naming the limit when not.
    bool fits_device(u64 pixels) const;
    // The words of one window of the data buffer the programs bind, leaving
    // room for `slackWords` more in the binding; 0 when none fit.
    u64 window_words(u64 slackWords) const;

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    GraphicsBuffer* mData = nullptr;           // "Denoiser Data"
    ConstantBuffer* mConvert = nullptr;        // "_ConvertCB"
    ComputeShader* mPack = nullptr;            // program 72
    ComputeShader* mUnpack = nullptr;          // program 73
    const DenoiserLibrary* mLibrary = nullptr;  // the library of the objects below
    OIDNDevice mOidnDevice = nullptr;
    OIDNFilter mFilter = nullptr;
    OIDNBuffer mShared = nullptr;
    EShare mShare = EShare::None;
    u64 mCapacity = 0;
    // The frame between the steps: the size the last pack recorded, and
    // whether execute has denoised it.
    u32 mPackedWidth = 0;
    u32 mPackedHeight = 0;
    bool mDenoised = false;
};
