#pragma once
// The swap chain of a window: its presentable images, each wrapped as a render
// texture, and the queue whose semaphores, frame index and image index order
// acquisition, rendering and presentation.
#include "core/allocator.h"
#include "core/vector.h"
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
