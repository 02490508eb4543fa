// The swap chain of a window: creation for the surface, its render textures,
// acquisition and destruction. Presentation is part of the submission
// (vk_queue.cpp).
#include "vk_swap_chain.h"

#include "core/scratch_scope.h"
#include "graphics/graphics_api.h"
#include "vk_conversions.h"
#include "vk_device.h"
#include "vk_host_allocation.h"
#include "vk_overlay.h"
#include "vk_queue.h"
#include "vk_window.h"

namespace vk_backend {

namespace {

constexpr VkImageUsageFlags kSwapChainUsage =
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;

// The queue family a queue of the device belongs to.
u32 queue_family(const Device* device, const CommandQueue* queue) {
    for (const CommandQueue& q : device->mVideoQueues)
        if (&q == queue) return device->mVideoFamily;
    return device->mGraphicsFamily;
}

bool surface_offers_format(Device* device, VkSurfaceKHR surface, VkFormat format) {
    ScratchScope scope;
    u32 count = 0;
    if (vkGetPhysicalDeviceSurfaceFormatsKHR(device->mPhysicalDevice, surface, &count, nullptr) != VK_SUCCESS)
        return false;
    VkSurfaceFormatKHR* formats = scope.allocate_array<VkSurfaceFormatKHR>(count);
    if (!formats || vkGetPhysicalDeviceSurfaceFormatsKHR(device->mPhysicalDevice, surface, &count, formats) < 0)
        return false;
    for (u32 i = 0; i < count; ++i)
        if (formats[i].format == format && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return true;
    return false;
}

// Presentation as soon as possible; a surface without it gets FIFO, which every
// surface offers.
VkPresentModeKHR present_mode(Device* device, VkSurfaceKHR surface) {
    ScratchScope scope;
    u32 count = 0;
    if (vkGetPhysicalDeviceSurfacePresentModesKHR(device->mPhysicalDevice, surface, &count, nullptr) != VK_SUCCESS)
        return VK_PRESENT_MODE_FIFO_KHR;
    VkPresentModeKHR* modes = scope.allocate_array<VkPresentModeKHR>(count);
    if (!modes || vkGetPhysicalDeviceSurfacePresentModesKHR(device->mPhysicalDevice, surface, &count, modes) < 0)
        return VK_PRESENT_MODE_FIFO_KHR;
    for (u32 i = 0; i < count; ++i)
        if (modes[i] == VK_PRESENT_MODE_IMMEDIATE_KHR) return VK_PRESENT_MODE_IMMEDIATE_KHR;
    return VK_PRESENT_MODE_FIFO_KHR;
}

// The first bit of a non-empty mask.
template <class Bits>
Bits lowest_bit(u32 mask) {
    return Bits(mask & (~mask + 1u));
}

u32 clamp_u32(u32 value, u32 low, u32 high) { return value < low ? low : value > high ? high : value; }

// Destroys what create_swap_chain made so far.
void release_swap_chain(SwapChain* swapChain) {
    VkDevice device = swapChain->mDevice->mDevice;
    for (VkSemaphore semaphore : swapChain->mExtraRenderSemaphores)
        if (semaphore != VK_NULL_HANDLE) vkDestroySemaphore(device, semaphore, host_allocation_callbacks());
    for (RenderTexture& texture : swapChain->mRenderTextures)
        if (texture.mView != VK_NULL_HANDLE) vkDestroyImageView(device, texture.mView, host_allocation_callbacks());
    if (swapChain->mSwapChain != VK_NULL_HANDLE)
        vkDestroySwapchainKHR(device, swapChain->mSwapChain, host_allocation_callbacks());
    allocator_delete(swapChain->mAllocator, swapChain);
}

}  // namespace

u32 swap_chain_image_request(u32 surfaceMin, u32 surfaceMax) {
    u32 count = surfaceMin > kFramesInFlight ? surfaceMin : kFramesInFlight;
    if (surfaceMax != 0 && count > surfaceMax) count = surfaceMax;
    return count;
}

VkSemaphore* swap_chain_render_semaphore(SwapChain* swapChain, u32 imageIndex) {
    if (imageIndex < kFramesInFlight) return &swapChain->mQueue->mRenderSemaphores[imageIndex];
    const u32 extra = imageIndex - kFramesInFlight;
    if (extra < swapChain->mExtraRenderSemaphores.size()) return &swapChain->mExtraRenderSemaphores[extra];
    return nullptr;
}

SwapChain* create_swap_chain(Device* device, Window* window, CommandQueue* queue, ETextureFormat format) {
    if (!device || !device->mWindowSystemAvailable) return nullptr;
    if (!window || !queue) {
        report_assertion("Vulkan API: A swap chain needs a window and a command queue.");
        return nullptr;
    }
    VkPhysicalDevice physical = device->mPhysicalDevice;
    VkSurfaceKHR surface = window->mSurface;

    VkBool32 presentable = VK_FALSE;
    if (vkGetPhysicalDeviceSurfaceSupportKHR(physical, queue_family(device, queue), surface, &presentable) !=
            VK_SUCCESS ||
        !presentable) {
        report_assertion("Vulkan API: The queue cannot present to the window's surface.");
        return nullptr;
    }
    VkSurfaceCapabilitiesKHR capabilities;
    if (!vk_check(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &capabilities),
                  "Vulkan API: Failed to query the surface capabilities."))
        return nullptr;

    // A surface that leaves the size to the swap chain takes the window's.
    VkExtent2D extent = capabilities.currentExtent;
    if (extent.width == 0xFFFFFFFFu) {
        extent.width = clamp_u32(u32(window->mWidth > 0 ? window->mWidth : 0), capabilities.minImageExtent.width,
                                 capabilities.maxImageExtent.width);
        extent.height = clamp_u32(u32(window->mHeight > 0 ? window->mHeight : 0), capabilities.minImageExtent.height,
                                  capabilities.maxImageExtent.height);
    }
    if (extent.width == 0 || extent.height == 0) return nullptr;  // minimised: nothing to show

    const VkFormat vkFormat = to_vk_format(u32(format));
    if (!surface_offers_format(device, surface, vkFormat)) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: The window's surface does not offer the swap chain format %u.",
                      u32(format));
        return nullptr;
    }
    if ((capabilities.supportedUsageFlags & kSwapChainUsage) != kSwapChainUsage) {
        report_assertion("Vulkan API: The window's surface does not offer copies and drawing into its images.");
        return nullptr;
    }

    VkSwapchainCreateInfoKHR info = vk_init<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    info.surface = surface;
    info.minImageCount = swap_chain_image_request(capabilities.minImageCount, capabilities.maxImageCount);
    info.imageFormat = vkFormat;
    info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    info.imageUsage = kSwapChainUsage;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = (capabilities.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
                            ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                            : capabilities.currentTransform;
    info.compositeAlpha = (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                              ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                              : lowest_bit<VkCompositeAlphaFlagBitsKHR>(capabilities.supportedCompositeAlpha);
    info.presentMode = present_mode(device, surface);
    info.clipped = VK_FALSE;
    info.oldSwapchain = VK_NULL_HANDLE;
    VkSwapchainKHR handle = VK_NULL_HANDLE;
    if (!vk_check(vkCreateSwapchainKHR(device->mDevice, &info, host_allocation_callbacks(), &handle),
                  "Vulkan API: Failed to create swap chain"))
        return nullptr;
    return adopt_swap_chain(device, queue, handle, vkFormat, extent);
}

SwapChain* adopt_swap_chain(Device* device, CommandQueue* queue, VkSwapchainKHR handle, VkFormat vkFormat,
                            VkExtent2D extent) {
    Allocator* allocator = gfx::allocator();
    SwapChain* swapChain = allocator_new<SwapChain>(allocator, allocator);
    if (!swapChain) {
        vkDestroySwapchainKHR(device->mDevice, handle, host_allocation_callbacks());
        report_assertion("Vulkan API: Failed to create swap chain");
        return nullptr;
    }
    swapChain->mDevice = device;
    swapChain->mQueue = queue;
    swapChain->mFormat = vkFormat;
    swapChain->mSwapChain = handle;

    // The surface may give more images than asked for: every one gets a render
    // texture, and those past the queue's ring of three a render semaphore of
    // their own.
    u32 count = 0;
    if (!vk_check(vkGetSwapchainImagesKHR(device->mDevice, swapChain->mSwapChain, &count, nullptr),
                  "Vulkan API: Failed to query the swap chain images.") ||
        count == 0) {
        release_swap_chain(swapChain);
        return nullptr;
    }
    if (!swapChain->mImages.resize(count) || !swapChain->mRenderTextures.resize(count) ||
        !vk_check(vkGetSwapchainImagesKHR(device->mDevice, swapChain->mSwapChain, &count, swapChain->mImages.data()),
                  "Vulkan API: Failed to query the swap chain images.")) {
        release_swap_chain(swapChain);
        return nullptr;
    }
    swapChain->mImages.resize(count);
    swapChain->mRenderTextures.resize(count);
    if (count > kFramesInFlight) {
        if (!swapChain->mExtraRenderSemaphores.resize(count - kFramesInFlight, VkSemaphore(VK_NULL_HANDLE))) {
            release_swap_chain(swapChain);
            return nullptr;
        }
        VkSemaphoreCreateInfo semaphoreInfo = vk_init<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
        for (VkSemaphore& semaphore : swapChain->mExtraRenderSemaphores) {
            if (!vk_check(vkCreateSemaphore(device->mDevice, &semaphoreInfo, host_allocation_callbacks(), &semaphore),
                          "Vulkan API: Failed to create a render semaphore.")) {
                semaphore = VK_NULL_HANDLE;
                release_swap_chain(swapChain);
                return nullptr;
            }
        }
    }

    for (u32 i = 0; i < count; ++i) {
        RenderTexture& texture = swapChain->mRenderTextures[i];
        texture.mAllocator = allocator;
        texture.mDevice = device;
        texture.mImage = swapChain->mImages[i];
        texture.mLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        // The size of the images themselves: commands that take their size
        // from the render texture must stay inside them.
        texture.mWidth = extent.width;
        texture.mHeight = extent.height;
        texture.mDepth = 1;
        texture.mMipCount = 1;
        texture.mFormat = vkFormat;
        texture.mDimension = u16(ETextureDimension::Tex2D);
        texture.mRenderTarget = 0;
        texture.mSampleCount = 0;

        VkImageViewCreateInfo view = vk_init<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        view.image = texture.mImage;
        view.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.format = vkFormat;
        view.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                           VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
        view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        if (!vk_check(vkCreateImageView(device->mDevice, &view, host_allocation_callbacks(), &texture.mView),
                      "Vulkan API: Failed to create image view for the swap chain image.")) {
            texture.mView = VK_NULL_HANDLE;
            release_swap_chain(swapChain);
            return nullptr;
        }
    }
    return swapChain;
}

void destroy_swap_chain(SwapChain* swapChain) {
    if (!swapChain) return;
    // The last presentation may still hold an image: its queue finishes first
    // (a device out of use runs nothing any more).
    if (!swapChain->mDevice->failed()) vkQueueWaitIdle(swapChain->mQueue->mQueue);
    // Frame buffers the overlay made for these images go with them.
    overlay_swap_chain_destroyed(swapChain);
    release_swap_chain(swapChain);
}

RenderTexture* request_swap_chain_render_texture(SwapChain* swapChain) {
    if (!swapChain) return nullptr;
    CommandQueue* queue = swapChain->mQueue;
    u32 index = 0;
    const VkResult result =
        vkAcquireNextImageKHR(swapChain->mDevice->mDevice, swapChain->mSwapChain, UINT64_MAX,
                              queue->mImageSemaphores[queue->mFrameIndex % kFramesInFlight], VK_NULL_HANDLE, &index);
    switch (result) {
    case VK_SUCCESS:
    case VK_SUBOPTIMAL_KHR:
        if (index >= swapChain->mRenderTextures.size()) {
            report_assertion("Vulkan API: The driver acquired a swap chain image that does not exist.");
            return nullptr;
        }
        queue->mImageIndex = index;
        return &swapChain->mRenderTextures[index];
    case VK_ERROR_DEVICE_LOST:
        note_device_failure(swapChain->mDevice, EQueueResult::DeviceLost);
        KIV_LOG_ERROR(kVulkanApiTag, "Vulkan Device lost.");
        report_assertion("Vulkan API: Device lost while acquiring swap chain image.");
        return nullptr;
    case VK_ERROR_OUT_OF_DATE_KHR:
    case VK_ERROR_SURFACE_LOST_KHR:
        return nullptr;
    default:
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: Failed to acquire swap chain RT, unsupported error %d.",
                      i32(result));
        return nullptr;
    }
}

}  // namespace vk_backend
