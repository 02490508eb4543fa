#pragma once
// The on-screen overlay: the glue between Dear ImGui with its window-system and
// Vulkan backends and the engine. It owns the ImGui context, the descriptor pool
// and render pass the Vulkan backend draws with, and one frame buffer per
// swap-chain image it has drawn into.
//
// ImGui keeps one global context, so there is one overlay per process at a
// time; the frame functions (imgui_start_frame, imgui_render) act on it.
#include "core/allocator.h"
#include "core/hash_map.h"
#include "graphics/graphics_types.h"
#include "graphics/texture_format.h"
#include "vk_common.h"

struct ImGuiContext;

// A frame buffer made for one swap-chain image, with the view it attaches: a
// render texture at the same address with another view is another image.
struct OverlayFrameBuffer {
    VkFramebuffer mFrameBuffer = VK_NULL_HANDLE;
    VkImageView mView = VK_NULL_HANDLE;
};

struct OverlayRenderPass {
    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;
    VkRenderPass mRenderPass = VK_NULL_HANDLE;
};

struct ImGuiBackend {
    explicit ImGuiBackend(Allocator* allocator) : mAllocator(allocator), mFrameBuffers(allocator) {}

    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;
    VkDescriptorPool mDescriptorPool = VK_NULL_HANDLE;
    VkFormat mFormat = VK_FORMAT_UNDEFINED;    // the swap chain's format
    OverlayRenderPass* mRenderPass = nullptr;  // made for that format
    HashMap<RenderTexture*, OverlayFrameBuffer> mFrameBuffers;

    ImGuiContext* mContext = nullptr;
    Window* mWindow = nullptr;     // the window both platform backends are attached to, or null
    bool mPlatformReady = false;   // the window-system backend is initialised
    bool mRendererReady = false;   // the Vulkan backend is initialised, its font texture uploaded
    bool mFrameOpen = false;       // between imgui_start_frame and imgui_render
    bool mFrameRendered = false;   // imgui_render built draw data that no new frame has replaced
};

namespace vk_backend {

// Slots 134 to 140 of the function table.
ImGuiBackend* create_imgui(Device* device, Window* window, ETextureFormat format);
void destroy_imgui(ImGuiBackend* backend);
void imgui_start_frame();
void imgui_render();
void imgui_draw(CommandBuffer* cmd, ImGuiBackend* backend, RenderTexture* target);
void imgui_swap_chain_release(ImGuiBackend* backend);
bool imgui_set_window(ImGuiBackend* backend, Window* window);

// The overlay that exists, or null.
ImGuiBackend* live_overlay();

// Called by destroy_swap_chain: frame buffers made for its images go with them.
void overlay_swap_chain_destroyed(SwapChain* swapChain);
// Called by destroy_window: an overlay still attached to the window lets go of
// it (reported; the window component releases the overlay first).
void overlay_window_destroyed(Window* window);

}  // namespace vk_backend
