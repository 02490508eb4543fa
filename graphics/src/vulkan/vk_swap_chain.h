#pragma once
// The swap chain of a window: its presentable images, each wrapped as a render
// texture, and the queue whose semaphores, frame index and image index order
// acquisition, rendering and presentation.
#include "core/allocator.h"
#include "core/vector.h"
#include "graphics/texture_format.h"
#include "vk_common.h"
#include "vk_resources.h"

struct SwapChain {
    explicit SwapChain(Allocator* allocator)
        : mAllocator(allocator), mImages(allocator), mRenderTextures(allocator), mExtraRenderSemaphores(allocator) {}

    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;
    CommandQueue* mQueue = nullptr;  // acquisition and presentation use its semaphores and indices
    VkSwapchainKHR mSwapChain = VK_NULL_HANDLE;
    VkFormat mFormat = VK_FORMAT_UNDEFINED;
    Vector<VkImage> mImages;
    Vector<RenderTexture> mRenderTextures;  // one per image
    // The render semaphores of images past the queue's ring of three (image
    // kFramesInFlight + i has element i): a presentation waits on its image's own.
    Vector<VkSemaphore> mExtraRenderSemaphores;
};

namespace vk_backend {

// A swap chain for the window's surface, presented through the queue: three
// images are asked for (more when the surface's minimum is higher, fewer when
// its maximum is lower), and every image the surface gives gets a render
// texture. Null without a message when the device has no window system or the
// surface has no area (a minimised window); null with one line for every
// failure, including a surface that does not offer the format.
SwapChain* create_swap_chain(Device* device, Window* window, CommandQueue* queue, ETextureFormat format);
// The record of a swap chain made for the surface: every image the driver
// gave gets a render texture (and, past the queue's three, a render semaphore).
// It owns the handle from here on, also when it fails (null, one line).
SwapChain* adopt_swap_chain(Device* device, CommandQueue* queue, VkSwapchainKHR handle, VkFormat format,
                            VkExtent2D extent);
// The image count asked of a surface with these limits (a maximum of 0 has none).
u32 swap_chain_image_request(u32 surfaceMin, u32 surfaceMax);
// The semaphore that the submission rendering into an image signals and its
// presentation waits on; null for an image the swap chain does not have.
VkSemaphore* swap_chain_render_semaphore(SwapChain* swapChain, u32 imageIndex);
// Destroys the views, the swap chain and the record; it does not wait for the
// device.
void destroy_swap_chain(SwapChain* swapChain);
// Acquires the next image, signalling the queue's image semaphore of its frame,
// and returns its render texture; null when the swap chain is out of date, its
// surface is lost, or the acquisition failed (reported).
RenderTexture* request_swap_chain_render_texture(SwapChain* swapChain);

}  // namespace vk_backend
