#pragma once
// Renderer components that move the rendered colour target "ColorRT"
// somewhere useful, each a plain state record plus callbacks registered at the
// renderer's injection points:
//   - WindowComponent: a native window with a swap chain and the overlay;
//     copies "ColorRT" into the swap-chain image, draws the overlay, presents,
//     and hands input events to its listeners;
//   - ReadbackComponent: copies "ColorRT" (whole, a region, or a region packed
//     into 8-bit RGB) into a host-readable buffer;
//   - InteropReadbackComponent: packs the rendered camera's image into the
//     shared colour buffer as tightly packed 8-bit RGB.
#include "core/allocator.h"
#include "core/string.h"
#include "core/types.h"
#include "core/vector.h"
#include "graphics/device_limits.h"
#include "graphics/graphics_types.h"
#include "rendering/callback_system.h"

struct ImGuiBackend;

// The push constants of the packing program (shader slot 97). The first five
// words are the region and its four-pixel group count; the program also
// takes how many whole words the output holds (it writes none past them),
// whether the colour target is an sRGB format, and the first pixel of the
// region a dispatch packs. An output larger than one storage binding is packed
// in windows, one dispatch each (pack_color_window_bytes).
struct PackColorConstants {
    u32 width = 0;
    u32 height = 0;
    u32 offsetX = 0;
    u32 offsetY = 0;
    u32 groupCount = 0;   // the dispatch's groups: (width x height + 3) / 4 when it packs the whole region
    u32 outputWords = 0;  // whole words of the output binding
    u32 srgb = 0;
    u32 firstPixel = 0;   // row-major in the region; a multiple of four
    u32 reserved[8] = {};
};
static_assert(sizeof(PackColorConstants) == 64);

// Four-pixel groups of a region, and the workgroups of 32 that pack them.
inline u32 pack_color_groups(u32 width, u32 height) { return u32((u64(width) * height + 3) / 4); }
inline u32 pack_color_workgroups(u32 groups) { return (groups + 31) / 32; }
// The bytes of the output one packing dispatch reaches on a device: a
// multiple of twelve (four pixels) and of the storage offset alignment,
// within both the storage range and the workgroups of one dispatch. 0 when
// not even four pixels fit.
u64 pack_color_window_bytes(const DeviceLimits& limits);
// Whether a ColorRT format is read linear from sRGB bytes.
bool color_format_is_srgb(u32 format);

struct WindowComponent {
    explicit WindowComponent(Allocator* allocator);
    ~WindowComponent();

    Allocator* mAllocator;
    String mTitle;
    u32 mWidth = 0;
    u32 mHeight = 0;
    u32 mFormat = 62;
    bool mOverlayEnabled = true;
    bool mOpen = false;
    Window* mWindow = nullptr;
    SwapChain* mSwapChain = nullptr;
    ImGuiBackend* mOverlay = nullptr;
    RenderTexture* mImage = nullptr;
    Vector<RendererCallback> mOverlayCallbacks;
    Vector<RendererCallback> mInputListeners;

    // Init, Release, Update, Resize and PostRender at the priority; 0 when all are registered.
    static u32 register_callbacks(CallbackSystem& callbacks, WindowComponent* component, u8 priority);
    // (Re)creates the window, its swap chain and the overlay; false (one line) on failure.
    bool start(Device* device, CommandQueue* queue);
};

struct ReadbackComponent {
    enum : u8 { kWhole = 0, kRegion = 1, kPacked = 2 };

    GraphicsBuffer* mBuffer = nullptr;  // host-readable
    u8 mMode = kWhole;
    u32 mX = 0;
    u32 mY = 0;
    u32 mWidth = 0;
    u32 mHeight = 0;
    ComputeShader* mPackProgram = nullptr;
    GraphicsBuffer* mPacked = nullptr;  // device-local
    u32 mTargetWidth = 0;               // the render size the buffers were made for
    u32 mTargetHeight = 0;
    u32 mFormat = 62;

    // Init, Release, Resize and PostRender at the priority; 0 when all are registered.
    static u32 register_callbacks(CallbackSystem& callbacks, ReadbackComponent* component, u8 priority);
};

struct InteropReadbackComponent {
    Allocator* mAllocator = nullptr;
    GraphicsBuffer* mColorBuffer = nullptr;  // the shared "Camera Color Buffer"
    u32 mColorBufferBytes = 0;
    ComputeShader* mPackProgram = nullptr;
    u32 mFormat = 62;
    // Twelve bytes the last four pixels are packed into when the colour
    // buffer ends inside their last word (its size not a multiple of four).
    GraphicsBuffer* mTail = nullptr;

    // Init, Release and PostRender at the priority; 0 when all are registered.
    static u32 register_callbacks(CallbackSystem& callbacks, InteropReadbackComponent* component, u8 priority);
};
