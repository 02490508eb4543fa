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
    explicit SwapChain(Allocator* allocator) : mAllocator(allocator), mImages(allocator), mRenderTextures(allocator) {}

    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;
    CommandQueue* mQueue = nullptr;  // acquisition and presentation use its semaphores and indices
    VkSwapchainKHR mSwapChain = VK_NULL_HANDLE;
    VkFormat mFormat = VK_FORMAT_UNDEFINED;
    Vector<VkImage> mImages;
    Vector<RenderTexture> mRenderTextures;  // one per image
};

namespace vk_backend {

// A swap chain of three images for the window's surface, presented through the
// queue. Null without a message when the device has no window system or the
// surface has no area (a minimised window); null with one line for every
// failure, including a surface that offers neither the format nor three images
// in flight.
SwapChain* create_swap_chain(Device* device, Window* window, CommandQueue* queue, ETextureFormat format);
// Destroys the views, the swap chain and the record; it does not wait for the
// device.
void destroy_swap_chain(SwapChain* swapChain);
// Acquires the next image, signalling the queue's image semaphore of its frame,
// and returns its render texture; null when the swap chain is out of date, its
// surface is lost, or the acquisition failed (reported).
RenderTexture* request_swap_chain_render_texture(SwapChain* swapChain);

}  // namespace vk_backend
