// The window, read-back and interop read-back components.
#include "rendering/renderer_components.h"

#include "core/log.h"
#include "graphics/device_limits.h"
#include "graphics/exported_memory.h"
#include "graphics/graphics_api.h"
#include "graphics/input_events.h"
#include "graphics/storage_windows.h"
#include "rendering/renderer.h"
#include "rendering/shader_programs.h"

// True only for the two eight-bit sRGB colour formats. The pack program gets the result as its
// srgb flag, and the read-back component reports any other format.
bool color_format_is_srgb(u32 format) {
    return format == u32(ETextureFormat::RGBA8_SRGB) || format == u32(ETextureFormat::BGRA8_SRGB);
}

// Gives how many output bytes one dispatch of the pack program may cover. It takes the lesser of
// what one storage binding reaches and what the largest dispatch writes, then passes that to
// storage_window_bytes with the twelve-byte group size and the device's storage offset alignment.
u64 pack_color_window_bytes(const DeviceLimits& limits) {
    // Twelve bytes for each group of four pixels, 32 groups a workgroup.
    const u64 dispatchBytes = u64(limits.maxComputeWorkGroupCountX) * 32 * 12;
    const u64 reach = limits.maxStorageBufferRange < dispatchBytes ? limits.maxStorageBufferRange : dispatchBytes;
    return storage_window_bytes(reach, 12, limits.minStorageBufferOffsetAlignment);
}

namespace {

constexpr const char* kWindowTag = "WindowComponent";

// Records the packing of a region of "ColorRT" into the first `bytes` bytes of
// a buffer. One dispatch reaches as much of the buffer as one storage binding
// does and as many groups as one dispatch may have; a larger region is packed
// in windows, each dispatch bound at its window's first byte. Nothing is
// recorded on a device that cannot bind even one window of four pixels (none
// that Vulkan allows: every device binds 2^27 bytes).
//
// The program writes whole words. When the region's last bytes share a word
// with the end of the output (a frame of w x h x 3 bytes, not a multiple of
// four, in a buffer of exactly that size), that word lies outside the output:
// its last group is packed into `tail` (at least twelve bytes) instead and its
// bytes that belong to the output are copied over.
void record_pack(Device* device, CommandBuffer* cmd, ComputeShader* program, RenderTexture* color, u32 format,
                 GraphicsBuffer* output, u64 bytes, u32 x, u32 y, u32 width, u32 height, GraphicsBuffer* tail) {
    const DeviceLimits limits = gfx::device_limits(device);
    const u64 window = pack_color_window_bytes(limits);
    if (window == 0) return;
    const u64 pixels = u64(width) * height;
    // At three bytes a pixel, a window holds this many pixels, and each window's first byte is
    // three times its first pixel.
    const u64 windowPixels = window / 3;
    // One constants block serves every dispatch: the region fields are set once here, and the
    // lambda only rewrites firstPixel, groupCount and outputWords.
    PackColorConstants constants;
    constants.width = width;
    constants.height = height;
    constants.offsetX = x;
    constants.offsetY = y;
    constants.srgb = color_format_is_srgb(format) ? 1u : 0u;
    // Records one dispatch that packs `count` region pixels from pixel `first` into `buffer`,
    // bound from byte `offset` for `size` bytes. The constants are pushed again on each call
    // because three of their fields change between windows.
    auto dispatch = [&](GraphicsBuffer* buffer, u64 first, u64 count, u64 offset, u64 size) {
        constants.firstPixel = u32(first);
        // Groups of four pixels are rounded up: 15 pixels make 4 groups, the last of them holding
        // three pixels.
        constants.groupCount = u32((count + 3) / 4);
        // This is the number of whole words in the bound range. A 45-byte range gives 11 words (44
        // bytes), which is why the last byte needs the tail path below.
        constants.outputWords = u32(size / 4);
        gfx::cmdb_set_compute_shader_push_constants(cmd, program, &constants);
        gfx::cmdb_set_compute_shader_render_texture(cmd, program, "_ColorTexture", color);
        gfx::cmdb_set_compute_shader_buffer_range(cmd, program, "_OutputBufferRW", buffer, offset, size);
        gfx::cmdb_dispatch(cmd, program, i32(pack_color_workgroups(constants.groupCount)), 1, 1, true);
    };
    // The loop stops at the region's last pixel or at the end of the output, whichever comes
    // first, so an output smaller than the region gets only the pixels whose first byte lies
    // inside it.
    for (u64 first = 0; first < pixels && first * 3 < bytes; first += windowPixels) {
        // The last window takes only the pixels left: 10 pixels with 4-pixel windows give counts
        // 4, 4 and 2.
        const u64 count = pixels - first < windowPixels ? pixels - first : windowPixels;
        const u64 offset = first * 3;
        // The bound size is also cut at `bytes`, so no binding reaches past the output's end.
        dispatch(output, first, count, offset, bytes - offset < window ? bytes - offset : window);
    }
    // Orders the packing before the tail copy into the same buffer and before anything recorded
    // after this function.
    gfx::cmdb_barrier_graphics_buffer(cmd, output);
    // `written` is the part of the output the word writes cover, bytes rounded down to a multiple
    // of four; `end` is where the region's data stop.
    const u64 written = bytes / 4 * 4;
    const u64 end = pixels * 3 < bytes ? pixels * 3 : bytes;
    // A gap exists only when the data end past `written`. When `bytes` is a multiple of four, as
    // the read-back passes, `end` cannot exceed `written`. Example: a 5 x 3 region into exactly 45
    // bytes gives written 44 and end 45, so one byte remains.
    if (end > written && tail) {
        // The first pixel of the last group, whose twelve bytes hold the word.
        const u64 last = written / 12 * 4;
        // Packs pixels 12 to 14 (three, since only 15 exist) as a single group into the
        // twelve-byte tail, bound at its offset 0.
        dispatch(tail, last, pixels - last < 4 ? pixels - last : 4, 0, 12);
        gfx::cmdb_barrier_graphics_buffer(cmd, tail);
        // Copies from tail byte 44 - 36 = 8, for end - written = 1 byte, to output byte 44; the
        // output bytes before it are left as the main pass wrote them.
        gfx::cmdb_copy_graphics_buffer(cmd, tail, written - last * 3, output, written, end - written);
    }
}

// ---- window component ----

bool window_init(Renderer* renderer, void* event, void* userData) {
    // Each callback gets its component back through userData and its event typed by injection
    // point, and returns early without work when either is null.
    auto* window = static_cast<WindowComponent*>(userData);
    const auto* init = static_cast<const InitEvent*>(event);
    if (!window || !init) return true;
    // Format and size are stored first because start builds the window and swap chain from them.
    window->mFormat = init->format;
    window->mWidth = init->width;
    window->mHeight = init->height;
    // The result of start is ignored: mOpen becomes true even when no window was made, and
    // post-render then does nothing while mWindow is null.
    window->start(renderer->device(), renderer->queue());
    window->mOpen = true;
    return true;
}

bool window_resize(Renderer* renderer, void* event, void* userData) {
    auto* window = static_cast<WindowComponent*>(userData);
    const auto* resize = static_cast<const ResizeEvent*>(event);
    if (!window || !resize) return true;
    window->mWidth = resize->width;
    window->mHeight = resize->height;
    // start destroys and rebuilds the window and swap chain at the new size. The main camera takes
    // the same resolution and recomputes its matrices so its projection matches the new target.
    window->start(renderer->device(), renderer->queue());
    renderer->main_camera().set_resolution(uint2(resize->width, resize->height));
    renderer->main_camera().update_matrices();
    return true;
}

bool window_update(Renderer*, void*, void* userData) {
    auto* window = static_cast<WindowComponent*>(userData);
    if (!window) return true;
    InputEvent input;
    // Drains the queued input events. Each listener sees each event with a null renderer, and a
    // close event clears mOpen only after all listeners have seen it.
    while (pop_input_event(&input)) {
        for (u32 i = 0; i < window->mInputListeners.size(); ++i) {
            const RendererCallback& listener = window->mInputListeners[i];
            if (listener.function) listener.function(nullptr, &input, listener.userData);
        }
        if (input.type == u32(EInputEventType::WindowClose) || input.type == 1) window->mOpen = false;
    }
    // Platform events are handled after the queue is drained, and only when a window exists.
    if (window->mWindow) gfx::window_handle_events(window->mWindow);
    return true;
}

bool window_post_render(Renderer* renderer, void* event, void* userData) {
    auto* window = static_cast<WindowComponent*>(userData);
    const auto* render = static_cast<const RenderEvent*>(event);
    if (!window || !render || !window->mWindow) return true;
    CommandBuffer* cmd = render->commandBuffer;
    // The swap chain is recreated here after a failed image request dropped it. If creation fails
    // again, the frame is skipped and the next post-render tries again.
    if (!window->mSwapChain) {
        window->mSwapChain = gfx::create_swap_chain(renderer->device(), window->mWindow, renderer->queue(),
                                                    ETextureFormat(window->mFormat));
        if (!window->mSwapChain) return true;
    }
    window->mImage = gfx::request_swap_chain_render_texture(window->mSwapChain);
    // With no image, the overlay lets go of the swap chain before it is destroyed, and nothing is
    // presented this frame.
    if (!window->mImage) {
        if (window->mOverlay) gfx::imgui_swap_chain_release(window->mOverlay);
        gfx::destroy_swap_chain(window->mSwapChain);
        window->mSwapChain = nullptr;
        return true;
    }
    // The frame's colour target becomes the swap image's contents, and the overlay then draws on
    // top of it.
    if (renderer->color_target()) gfx::cmdb_copy_texture(cmd, renderer->color_target(), window->mImage);
    gfx::cmdb_set_viewport(cmd, 0, 0, window->mWidth, window->mHeight);
    // Overlay callbacks run between imgui_start_frame and imgui_render, so their widgets land in
    // this frame. Each gets a RenderEvent on the swap image with camera index -1.
    if (window->mOverlayEnabled && window->mOverlay) {
        gfx::imgui_start_frame();
        RenderEvent overlay{cmd, window->mImage, -1};
        for (u32 i = 0; i < window->mOverlayCallbacks.size(); ++i) {
            const RendererCallback& callback = window->mOverlayCallbacks[i];
            if (callback.function) callback.function(renderer, &overlay, callback.userData);
        }
        gfx::imgui_render();
        gfx::cmdb_set_render_targets(cmd, window->mImage);
        gfx::imgui_draw(cmd, window->mOverlay, window->mImage);
    }
    // The present is recorded last, after the overlay has drawn into the image.
    gfx::cmdb_present(cmd, window->mImage, window->mSwapChain);
    return true;
}

// Destroys the overlay, the swap chain and then the window, nulling each one, so a repeated
// release finds nothing to destroy.
bool window_release(Renderer*, void*, void* userData) {
    auto* window = static_cast<WindowComponent*>(userData);
    if (!window) return true;
    if (window->mOverlay) gfx::destroy_imgui(window->mOverlay);
    window->mOverlay = nullptr;
    if (window->mSwapChain) gfx::destroy_swap_chain(window->mSwapChain);
    window->mSwapChain = nullptr;
    if (window->mWindow) gfx::destroy_window(window->mWindow);
    window->mWindow = nullptr;
    window->mImage = nullptr;
    return true;
}

// ---- read-back component ----

bool readback_create_buffers(Renderer* renderer, ReadbackComponent* readback) {
    // Four bytes a pixel at the render size: 1920 x 1080 gives 8,294,400 bytes for each of the two
    // buffers.
    const u64 bytes = u64(renderer->width()) * renderer->height() * 4;
    // The target size is stored before the checks, so post-render's region test uses the current
    // render size even when allocation fails.
    readback->mTargetWidth = renderer->width();
    readback->mTargetHeight = renderer->height();
    if (bytes == 0 || !renderer->device()) {
        report_assertion("ReadbackComponent: Failed to allocate readback buffer.");
        return false;
    }
    // mBuffer is the read-back destination. mPacked is a device buffer the pack program writes
    // into, whose contents are then copied into mBuffer.
    readback->mBuffer = gfx::create_graphics_buffer(renderer->device(), bytes, 4, EGraphicsBufferType::Readback, 0,
                                                    "Readback Buffer");
    readback->mPacked = gfx::create_graphics_buffer(renderer->device(), bytes, 4, EGraphicsBufferType::Default, 0,
                                                    "Readback Packed Buffer");
    // A partial success leaves one buffer set; readback_destroy_buffers frees whichever one
    // exists.
    if (!readback->mBuffer || !readback->mPacked) {
        report_assertion("ReadbackComponent: Failed to allocate readback buffer.");
        return false;
    }
    return true;
}

void readback_destroy_buffers(ReadbackComponent* readback) {
    if (readback->mBuffer) gfx::destroy_graphics_buffer(readback->mBuffer);
    if (readback->mPacked) gfx::destroy_graphics_buffer(readback->mPacked);
    readback->mBuffer = readback->mPacked = nullptr;
}

bool readback_init(Renderer* renderer, void* event, void* userData) {
    auto* readback = static_cast<ReadbackComponent*>(userData);
    const auto* init = static_cast<const InitEvent*>(event);
    if (!readback || !init) return true;
    readback->mFormat = init->format;
    // An unsupported format is only reported, and setup carries on.
    if (!color_format_is_srgb(init->format)) report_assertion("Readback component: Unsupported format");
    // A failure here is not passed on; post-render returns early while mBuffer is null.
    readback_create_buffers(renderer, readback);
    readback->mPackProgram = create_compute_program(renderer->device(), shader_slot::kPackColor);
    return true;
}

bool readback_resize(Renderer* renderer, void*, void* userData) {
    auto* readback = static_cast<ReadbackComponent*>(userData);
    if (!readback) return true;
    // The buffers are rebuilt at the renderer's new size, the pack program is kept, and the event
    // is unused.
    readback_destroy_buffers(readback);
    readback_create_buffers(renderer, readback);
    return true;
}

bool readback_post_render(Renderer* renderer, void* event, void* userData) {
    auto* readback = static_cast<ReadbackComponent*>(userData);
    const auto* render = static_cast<const RenderEvent*>(event);
    RenderTexture* color = renderer->color_target();
    if (!readback || !render || !readback->mBuffer || !color) return true;
    CommandBuffer* cmd = render->commandBuffer;
    // Whole mode copies mip 0 of the colour target as it is, before any region check.
    if (readback->mMode == ReadbackComponent::kWhole) {
        gfx::cmdb_copy_texture_to_buffer(cmd, color, 0, readback->mBuffer, 0);
        return true;
    }
    // The sums are taken in 64 bits, so a large x plus width cannot wrap around u32 and slip past
    // the test.
    const u64 right = u64(readback->mX) + readback->mWidth;
    const u64 bottom = u64(readback->mY) + readback->mHeight;
    if (right > readback->mTargetWidth || bottom > readback->mTargetHeight) {
        report_assertion("Readback component: Readback region exceeds viewport size.");
        return true;
    }
    if (readback->mWidth == 0 || readback->mHeight == 0) return true;
    // The pack output is bounded by the whole buffer. The region's w x h x 3 bytes fit within it,
    // and since this size is a multiple of four, no tail is needed and nullptr is passed.
    const u64 bytes = u64(readback->mTargetWidth) * readback->mTargetHeight * 4;
    if (readback->mMode == ReadbackComponent::kRegion) {
        const i32 offset[2] = {i32(readback->mX), i32(readback->mY)};
        const i32 extent[2] = {i32(readback->mWidth), i32(readback->mHeight)};
        gfx::cmdb_copy_texture_region_to_buffer(cmd, color, 0, offset, extent, readback->mBuffer, 0, 0);
    } else if (readback->mPackProgram && readback->mPacked) {
        record_pack(renderer->device(), cmd, readback->mPackProgram, color, readback->mFormat, readback->mPacked, bytes,
                    readback->mX, readback->mY, readback->mWidth, readback->mHeight, nullptr);
        // Copies the whole packed buffer, not only the region's bytes; a 10 x 10 region fills just
        // its first 300 bytes.
        gfx::cmdb_copy_graphics_buffer(cmd, readback->mPacked, 0, readback->mBuffer, 0, bytes);
    }
    return true;
}

bool readback_release(Renderer*, void*, void* userData) {
    auto* readback = static_cast<ReadbackComponent*>(userData);
    if (!readback) return true;
    // A release with neither buffer, whether never initialised or after failed allocation, is
    // reported but still completes.
    if (!readback->mBuffer && !readback->mPacked)
        report_assertion("ReadbackComponent: Shutdown called on uninitialized component.");
    readback_destroy_buffers(readback);
    if (readback->mPackProgram) gfx::destroy_compute_shader(readback->mPackProgram);
    readback->mPackProgram = nullptr;
    return true;
}

// ---- interop read-back component ----

bool interop_readback_init(Renderer* renderer, void* event, void* userData) {
    auto* interop = static_cast<InteropReadbackComponent*>(userData);
    if (!interop) return true;
    // The format is taken from the event only when one is given; otherwise mFormat keeps its
    // value.
    if (event) interop->mFormat = static_cast<const InitEvent*>(event)->format;
    // mColorBuffer and its size are not set here; post-render does nothing until they are.
    interop->mPackProgram = create_compute_program(renderer->device(), shader_slot::kPackColor);
    // Twelve bytes hold one group of four packed pixels, which is the range record_pack binds for
    // its tail dispatch.
    if (renderer->device())
        interop->mTail = gfx::create_graphics_buffer(renderer->device(), 12, 4, EGraphicsBufferType::Default, 0,
                                                     "Interop Readback Tail");
    return true;
}

bool interop_readback_post_render(Renderer* renderer, void* event, void* userData) {
    auto* interop = static_cast<InteropReadbackComponent*>(userData);
    const auto* render = static_cast<const RenderEvent*>(event);
    if (!interop || !render) return true;
    // The renderer checks the camera index before a frame; a stray one here reads nothing.
    const i32 index = render->cameraIndex;
    SceneCameras& cameras = renderer->cameras();
    // An index other than -1 that falls outside the camera list returns without reading anything.
    if (index != -1 && (index < 0 || u32(index) >= cameras.camera_count())) return true;
    const uint2 resolution = cameras.get_camera(u32(index)).get_resolution();
    // Three bytes a pixel: a 1280 x 720 camera needs 2,764,800 bytes.
    const u64 needed = u64(resolution.x) * resolution.y * 3;
    if (!interop->mColorBuffer || needed > interop->mColorBufferBytes) {
        report_assertion("InteropReadbackComponent: Color buffer size is smaller than the required readback size.");
        return true;
    }
    // "ColorRT" has the render size; a camera never exceeds it once rendered.
    if (resolution.x > renderer->width() || resolution.y > renderer->height()) return true;
    // A camera with no pixels records nothing, so no acquire and release pair is recorded for it.
    if (!interop->mPackProgram || !renderer->color_target() || needed == 0) return true;
    // The colour buffer is CUDA's between frames: taken for the pack, handed
    // back with the frame's writes (read once the submission has been waited for).
    gfx::cmdb_acquire_exported_buffer(render->commandBuffer, interop->mColorBuffer);
    // Packs the camera's resolution from the top-left of the colour target, bounded by the whole
    // colour buffer. The tail covers a last partial word.
    record_pack(renderer->device(), render->commandBuffer, interop->mPackProgram, renderer->color_target(),
                interop->mFormat, interop->mColorBuffer, interop->mColorBufferBytes, 0, 0, resolution.x, resolution.y,
                interop->mTail);
    gfx::cmdb_release_exported_buffer(render->commandBuffer, interop->mColorBuffer);
    return true;
}

bool interop_readback_release(Renderer*, void*, void* userData) {
    auto* interop = static_cast<InteropReadbackComponent*>(userData);
    if (!interop) return true;
    if (interop->mPackProgram) gfx::destroy_compute_shader(interop->mPackProgram);
    interop->mPackProgram = nullptr;
    if (interop->mTail) gfx::destroy_graphics_buffer(interop->mTail);
    interop->mTail = nullptr;
    return true;
}

}  // namespace

// Every container takes its memory from the given allocator.
WindowComponent::WindowComponent(Allocator* allocator)
    : mAllocator(allocator), mTitle(allocator), mOverlayCallbacks(allocator), mInputListeners(allocator) {}

WindowComponent::~WindowComponent() = default;

// Tears down and rebuilds the window and swap chain, at init and on each resize. Each failure logs
// and returns false, leaving whatever was made so far in place. The overlay is built once and
// moved onto each new window.
bool WindowComponent::start(Device* device, CommandQueue* queue) {
    // The overlay lets go of the old swap chain before that chain is destroyed.
    if (mOverlay) gfx::imgui_swap_chain_release(mOverlay);
    if (mSwapChain) gfx::destroy_swap_chain(mSwapChain);
    mSwapChain = nullptr;
    if (mWindow) gfx::destroy_window(mWindow);
    mWindow = nullptr;
    if (!device) {
        KIV_LOG_ERROR(kWindowTag, "startup: Failed to create a window.");
        return false;
    }
    mWindow = gfx::create_window(device, i32(mWidth), i32(mHeight), mTitle.c_str());
    if (!mWindow) {
        KIV_LOG_ERROR(kWindowTag, "startup: Failed to create a window.");
        return false;
    }
    mSwapChain = gfx::create_swap_chain(device, mWindow, queue, ETextureFormat(mFormat));
    if (!mSwapChain) {
        KIV_LOG_ERROR(kWindowTag, "startup: Failed to create a swap chain.");
        return false;
    }
    // An existing overlay is rebound rather than recreated, so its state survives a resize.
    if (mOverlay) {
        gfx::imgui_set_window(mOverlay, mWindow);
        return true;
    }
    mOverlay = gfx::create_imgui(device, mWindow, ETextureFormat(mFormat));
    if (!mOverlay) {
        KIV_LOG_ERROR(kWindowTag, "startup: Failed to create the imgui instance");
        return false;
    }
    return true;
}

// Hooks the component's functions into the callback system, with the component as their user data.
// The add results are ORed, so a nonzero return means at least one add returned nonzero.
u32 WindowComponent::register_callbacks(CallbackSystem& callbacks, WindowComponent* component, u8 priority) {
    u32 refused = callbacks.add(u8(EInjectionPoint::Init), window_init, priority, component);
    refused |= callbacks.add(u8(EInjectionPoint::Release), window_release, priority, component);
    refused |= callbacks.add(u8(EInjectionPoint::Update), window_update, priority, component);
    refused |= callbacks.add(u8(EInjectionPoint::Resize), window_resize, priority, component);
    refused |= callbacks.add(u8(EInjectionPoint::PostRender), window_post_render, priority, component);
    return refused;
}

// Read-back registers no Update; on Resize it rebuilds its buffers at the new render size.
u32 ReadbackComponent::register_callbacks(CallbackSystem& callbacks, ReadbackComponent* component, u8 priority) {
    u32 refused = callbacks.add(u8(EInjectionPoint::Init), readback_init, priority, component);
    refused |= callbacks.add(u8(EInjectionPoint::Release), readback_release, priority, component);
    refused |= callbacks.add(u8(EInjectionPoint::Resize), readback_resize, priority, component);
    refused |= callbacks.add(u8(EInjectionPoint::PostRender), readback_post_render, priority, component);
    return refused;
}

// Interop read-back registers no Resize, because its output size comes from whoever sets
// mColorBuffer.
u32 InteropReadbackComponent::register_callbacks(CallbackSystem& callbacks, InteropReadbackComponent* component,
                                                 u8 priority) {
    u32 refused = callbacks.add(u8(EInjectionPoint::Init), interop_readback_init, priority, component);
    refused |= callbacks.add(u8(EInjectionPoint::Release), interop_readback_release, priority, component);
    refused |= callbacks.add(u8(EInjectionPoint::PostRender), interop_readback_post_render, priority, component);
    return refused;
}
