// The overlay's lifetime: the ImGui context, the Vulkan objects the ImGui
// Vulkan backend draws with, and the attachment of both ImGui backends to a
// window.
#include "vk_overlay.h"

#include "graphics/graphics_api.h"
#include "vk_conversions.h"
#include "vk_device.h"
#include "vk_host_allocation.h"
#include "vk_overlay_imgui.h"
#include "vk_resources.h"
#include "vk_swap_chain.h"
#include "vk_window.h"

namespace vk_backend {

namespace {

ImGuiBackend* gOverlay = nullptr;

// Frames the ImGui Vulkan backend keeps vertex and index buffers for.
constexpr u32 kOverlayImageCount = 3;
constexpr u32 kDescriptorsPerType = 1000;

// ImGui's own memory comes from the graphics allocator.
void* imgui_allocate(size_t size, void* allocator) { return static_cast<Allocator*>(allocator)->allocate(size, 16); }
void imgui_free(void* block, void* allocator) { static_cast<Allocator*>(allocator)->deallocate(block); }

bool create_descriptor_pool(ImGuiBackend* backend) {
    VkDescriptorPoolSize sizes[VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT + 1];
    for (u32 type = 0; type <= VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT; ++type)
        sizes[type] = {VkDescriptorType(type), kDescriptorsPerType};
    VkDescriptorPoolCreateInfo info =
        vk_init<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    info.maxSets = kDescriptorsPerType;
    info.poolSizeCount = u32(sizeof(sizes) / sizeof(sizes[0]));
    info.pPoolSizes = sizes;
    if (vk_check(vkCreateDescriptorPool(backend->mDevice->mDevice, &info, host_allocation_callbacks(),
                                        &backend->mDescriptorPool),
                 "Vulkan API: Failed to create descriptor pool."))
        return true;
    backend->mDescriptorPool = VK_NULL_HANDLE;
    return false;
}

// One colour attachment drawn over what the image already holds.
bool create_render_pass(ImGuiBackend* backend, VkFormat format) {
    OverlayRenderPass* pass = allocator_new<OverlayRenderPass>(backend->mAllocator);
    if (!pass) {
        report_assertion("Vulkan API: Failed to create render pass.");
        return false;
    }
    pass->mAllocator = backend->mAllocator;
    pass->mDevice = backend->mDevice;

    VkAttachmentDescription colour{};
    colour.format = format;
    colour.samples = VK_SAMPLE_COUNT_1_BIT;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    colour.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    colour.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &reference;
    VkRenderPassCreateInfo info = vk_init<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    info.attachmentCount = 1;
    info.pAttachments = &colour;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    if (!vk_check(vkCreateRenderPass(backend->mDevice->mDevice, &info, host_allocation_callbacks(), &pass->mRenderPass),
                  "Vulkan API: Failed to create render pass.")) {
        allocator_delete(pass->mAllocator, pass);
        return false;
    }
    backend->mRenderPass = pass;
    return true;
}

void destroy_render_pass(ImGuiBackend* backend) {
    OverlayRenderPass* pass = backend->mRenderPass;
    if (!pass) return;
    vkDestroyRenderPass(pass->mDevice->mDevice, pass->mRenderPass, host_allocation_callbacks());
    allocator_delete(pass->mAllocator, pass);
    backend->mRenderPass = nullptr;
}

void destroy_frame_buffers(ImGuiBackend* backend) {
    for (auto& entry : backend->mFrameBuffers)
        vkDestroyFramebuffer(backend->mDevice->mDevice, entry.value.mFrameBuffer, host_allocation_callbacks());
    backend->mFrameBuffers.clear();
}

#if KIV_IMGUI_FONTS_UPLOADED_BY_US
// Records the font texture's upload into a command buffer of its own, runs it
// on the queue and waits for it.
bool upload_fonts(Device* device, VkQueue queue) {
    const VkAllocationCallbacks* callbacks = host_allocation_callbacks();
    VkDevice d = device->mDevice;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;

    VkCommandPoolCreateInfo poolInfo = vk_init<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = device->mGraphicsFamily;
    VkCommandBufferAllocateInfo cmdInfo =
        vk_init<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    cmdInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cmdInfo.commandBufferCount = 1;
    VkCommandBufferBeginInfo begin = vk_init<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VkFenceCreateInfo fenceInfo = vk_init<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);

    bool ok = vkCreateCommandPool(d, &poolInfo, callbacks, &pool) == VK_SUCCESS;
    cmdInfo.commandPool = pool;
    ok = ok && vkAllocateCommandBuffers(d, &cmdInfo, &cmd) == VK_SUCCESS;
    ok = ok && vkBeginCommandBuffer(cmd, &begin) == VK_SUCCESS;
    ok = ok && ImGui_ImplVulkan_CreateFontsTexture(cmd);
    ok = ok && vkEndCommandBuffer(cmd) == VK_SUCCESS;
    ok = ok && vkCreateFence(d, &fenceInfo, callbacks, &fence) == VK_SUCCESS;
    if (ok) {
        VkSubmitInfo submit = vk_init<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        ok = vkQueueSubmit(queue, 1, &submit, fence) == VK_SUCCESS &&
             vkWaitForFences(d, 1, &fence, VK_TRUE, UINT64_MAX) == VK_SUCCESS;
    }
    ImGui_ImplVulkan_DestroyFontUploadObjects();
    if (fence != VK_NULL_HANDLE) vkDestroyFence(d, fence, callbacks);
    if (pool != VK_NULL_HANDLE) vkDestroyCommandPool(d, pool, callbacks);
    return ok;
}
#endif

// The font texture, ready before the first frame; false when it could not be
// made (the caller reports it).
bool prepare_fonts(Device* device, VkQueue queue) {
#if KIV_IMGUI_FONTS_UPLOADED_BY_US
    return upload_fonts(device, queue);
#elif KIV_IMGUI_FONTS_UPLOADED_BY_BACKEND
    // Asked for here rather than left to the first frame, which would drop a
    // failure without a word. The backend waits for its upload itself.
    (void)device;
    (void)queue;
    return ImGui_ImplVulkan_CreateFontsTexture();
#else
    (void)device;
    (void)queue;
    return true;
#endif
}

// Initialises the ImGui Vulkan backend for a render pass. The render pass is a
// second argument of the initialisation in 1.90.1 (Debian 13's) and before, a
// field of the record from a later 1.90 release through 1.92.3, and a field of
// the record's main pipeline part from 1.92.4; the record's own fields say
// which form this library has.
template <typename InitInfo>
bool init_vulkan_backend(InitInfo& info, VkRenderPass renderPass, VkSampleCountFlagBits samples) {
    if constexpr (requires { info.ApiVersion; }) info.ApiVersion = KIV_VK_API_VERSION;
    if constexpr (requires { info.PipelineInfoMain.RenderPass; }) {
        info.PipelineInfoMain.RenderPass = renderPass;
        info.PipelineInfoMain.Subpass = 0;
        info.PipelineInfoMain.MSAASamples = samples;
        return ImGui_ImplVulkan_Init(&info);
    } else {
        info.Subpass = 0;
        info.MSAASamples = samples;
        if constexpr (requires { info.RenderPass; }) {
            info.RenderPass = renderPass;
            return ImGui_ImplVulkan_Init(&info);
        } else {
            return ImGui_ImplVulkan_Init(&info, renderPass);
        }
    }
}

// Initialises the ImGui Vulkan backend for the overlay's render pass and
// prepares its font texture; false (reported) when either fails.
bool init_renderer(ImGuiBackend* backend, VkSampleCountFlagBits samples) {
    Device* device = backend->mDevice;
    VkQueue queue = VK_NULL_HANDLE;
    vkGetDeviceQueue(device->mDevice, device->mGraphicsFamily, 0, &queue);

    // Zeroed: fields this code does not know of keep their defaults.
    ImGui_ImplVulkan_InitInfo info{};
    info.Instance = device->mInstance;
    info.PhysicalDevice = device->mPhysicalDevice;
    info.Device = device->mDevice;
    info.QueueFamily = device->mGraphicsFamily;
    info.Queue = queue;
    info.PipelineCache = VK_NULL_HANDLE;
    info.DescriptorPool = backend->mDescriptorPool;
    info.MinImageCount = kOverlayImageCount;
    info.ImageCount = kOverlayImageCount;
    info.Allocator = host_allocation_callbacks();
    info.CheckVkResultFn = vk_check_result;
    const bool ok = init_vulkan_backend(info, backend->mRenderPass->mRenderPass, samples);
    backend->mRendererReady = ImGui::GetIO().BackendRendererUserData != nullptr;
    if (!ok) {
        report_assertion("Vulkan API: Failed to initialise the overlay's Vulkan backend.");
        return false;
    }
    if (!prepare_fonts(device, queue)) {
        // Without its font texture the backend cannot draw.
        report_assertion("Vulkan API: Failed to upload the overlay's font texture.");
        ImGui_ImplVulkan_Shutdown();
        backend->mRendererReady = false;
        return false;
    }
    return true;
}

bool init_platform(ImGuiBackend* backend, Window* window) {
    // Installed over the window's own callbacks, which ImGui's pass events on to.
    const bool ok = ImGui_ImplGlfw_InitForVulkan(window->mWindow, true);
    backend->mPlatformReady = ImGui::GetIO().BackendPlatformUserData != nullptr;
    backend->mWindow = window;
    return ok;
}

// Shuts both ImGui backends down (the GPU must be done with their objects).
void detach(ImGuiBackend* backend) {
    if (backend->mRendererReady) {
        ImGui_ImplVulkan_Shutdown();
        backend->mRendererReady = false;
    }
    if (backend->mPlatformReady) {
        ImGui_ImplGlfw_Shutdown();
        backend->mPlatformReady = false;
    }
    backend->mWindow = nullptr;
    backend->mFrameRendered = false;
}

void release(ImGuiBackend* backend) {
    // The last frames may still use the frame buffers and the backend's objects
    // (a device out of use runs none any more).
    if (!backend->mDevice->failed()) vkDeviceWaitIdle(backend->mDevice->mDevice);
    detach(backend);
    if (backend->mContext) ImGui::DestroyContext(backend->mContext);
    if (backend->mDescriptorPool != VK_NULL_HANDLE)
        vkDestroyDescriptorPool(backend->mDevice->mDevice, backend->mDescriptorPool, host_allocation_callbacks());
    destroy_render_pass(backend);
    destroy_frame_buffers(backend);
    if (gOverlay == backend) gOverlay = nullptr;
    allocator_delete(backend->mAllocator, backend);
}

}  // namespace

ImGuiBackend* live_overlay() { return gOverlay; }

ImGuiBackend* create_imgui(Device* device, Window* window, ETextureFormat format) {
    if (!device || !window) {
        report_assertion("Vulkan API: The overlay needs a device and a window.");
        return nullptr;
    }
    if (gOverlay) {
        // ImGui has one global context: a second overlay would take it over.
        report_assertion("Vulkan API: An overlay already exists; there is one at a time.");
        return nullptr;
    }
    Allocator* allocator = gfx::allocator();
    ImGuiBackend* backend = allocator_new<ImGuiBackend>(allocator, allocator);
    if (!backend) {
        report_assertion("Vulkan API: Failed to create the overlay.");
        return nullptr;
    }
    backend->mDevice = device;
    gOverlay = backend;

    IMGUI_CHECKVERSION();
    ImGui::SetAllocatorFunctions(imgui_allocate, imgui_free, allocator);
    backend->mContext = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // No settings or log files: the engine's configuration comes from its caller.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;

    if (!create_descriptor_pool(backend)) {
        release(backend);
        return nullptr;
    }
    init_platform(backend, window);
    backend->mFormat = to_vk_format(u32(format));
    if (!create_render_pass(backend, backend->mFormat) || !init_renderer(backend, VK_SAMPLE_COUNT_1_BIT)) {
        release(backend);
        return nullptr;
    }
    ImGui::StyleColorsDark();
    return backend;
}

void destroy_imgui(ImGuiBackend* backend) {
    if (!backend) return;
    release(backend);
}

void imgui_swap_chain_release(ImGuiBackend* backend) {
    if (!backend) return;
    if (!backend->mDevice->failed()) vkDeviceWaitIdle(backend->mDevice->mDevice);
    destroy_frame_buffers(backend);
    detach(backend);
}

bool imgui_set_window(ImGuiBackend* backend, Window* window) {
    if (!backend || !window) {
        report_assertion("Vulkan API: imgui_set_window needs an overlay and a window.");
        return false;
    }
    // Still attached (no release before): let go of the old window first.
    if (backend->mPlatformReady || backend->mRendererReady) imgui_swap_chain_release(backend);
    if (!init_platform(backend, window)) report_assertion("Vulkan API: imgui_set_window failed.");
    return init_renderer(backend, VkSampleCountFlagBits(0));
}

void overlay_swap_chain_destroyed(SwapChain* swapChain) {
    ImGuiBackend* backend = gOverlay;
    if (!backend || backend->mFrameBuffers.size() == 0) return;
    for (RenderTexture& texture : swapChain->mRenderTextures) {
        OverlayFrameBuffer* entry = backend->mFrameBuffers.get(&texture);
        if (!entry) continue;
        vkDestroyFramebuffer(backend->mDevice->mDevice, entry->mFrameBuffer, host_allocation_callbacks());
        backend->mFrameBuffers.erase(&texture);
    }
}

void overlay_window_destroyed(Window* window) {
    ImGuiBackend* backend = gOverlay;
    if (!backend || backend->mWindow != window) return;
    KIV_LOG_WARNING(kVulkanApiTag, "Vulkan API: The overlay's window is destroyed while the overlay uses it.");
    imgui_swap_chain_release(backend);
}

}  // namespace vk_backend
