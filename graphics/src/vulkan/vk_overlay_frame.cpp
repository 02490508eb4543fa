// The overlay's frames: starting and finishing an ImGui frame, and recording
// its draw data into a swap-chain image inside the overlay's render pass.
#include "vk_command_buffer.h"
#include "vk_command_helpers.h"
#include "vk_commands.h"
#include "vk_device.h"
#include "vk_host_allocation.h"
#include "vk_overlay.h"
#include "vk_overlay_imgui.h"
#include "vk_resources.h"

namespace vk_backend {

namespace {

u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

// The frame buffer of the overlay's render pass over the target's image, made
// on first use and kept until the image goes away.
VkFramebuffer frame_buffer(ImGuiBackend* backend, RenderTexture* target) {
    OverlayFrameBuffer* cached = backend->mFrameBuffers.get(target);
    if (cached && cached->mView == target->mView) return cached->mFrameBuffer;

    VkDevice device = backend->mDevice->mDevice;
    if (cached) {
        // Another image at the address of one that is gone.
        vkDestroyFramebuffer(device, cached->mFrameBuffer, host_allocation_callbacks());
        backend->mFrameBuffers.erase(target);
    }
    VkFramebufferCreateInfo info = vk_init<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    info.renderPass = backend->mRenderPass->mRenderPass;
    info.attachmentCount = 1;
    info.pAttachments = &target->mView;
    info.width = target->mWidth;
    info.height = target->mHeight;
    info.layers = 1;
    VkFramebuffer frameBuffer = VK_NULL_HANDLE;
    if (!vk_check(vkCreateFramebuffer(device, &info, host_allocation_callbacks(), &frameBuffer),
                  "Vulkan API: Failed to create frame buffer"))
        return VK_NULL_HANDLE;
    const u32 slot = backend->mFrameBuffers.insert_key(target);
    if (slot == backend->mFrameBuffers.kNotFound) {
        // Not kept: it could never be destroyed.
        vkDestroyFramebuffer(device, frameBuffer, host_allocation_callbacks());
        report_assertion("Vulkan API: The overlay cannot keep another frame buffer.");
        return VK_NULL_HANDLE;
    }
    backend->mFrameBuffers.entry(slot).value = {frameBuffer, target->mView};
    return frameBuffer;
}

}  // namespace

void imgui_start_frame() {
    ImGuiBackend* backend = live_overlay();
    if (!backend || !backend->mPlatformReady || !backend->mRendererReady) {
        report_assertion("Vulkan API: imgui_start_frame needs an overlay attached to a window.");
        return;
    }
    if (backend->mFrameOpen) {
        // The frame before was never rendered; it is dropped.
        KIV_LOG_WARNING(kVulkanApiTag, "Vulkan API: The overlay frame before this one was not rendered.");
        ImGui::EndFrame();
    }
    ImGui_ImplVulkan_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    // Two frames within one tick of the window system's clock would be refused
    // by ImGui: time always moves on.
    ImGuiIO& io = ImGui::GetIO();
    if (!(io.DeltaTime > 0.0f)) io.DeltaTime = 1.0e-6f;
    ImGui::NewFrame();
    backend->mFrameOpen = true;
    backend->mFrameRendered = false;
}

void imgui_render() {
    ImGuiBackend* backend = live_overlay();
    if (!backend || !backend->mFrameOpen) {
        report_assertion("Vulkan API: imgui_render needs a started overlay frame.");
        return;
    }
    ImGui::Render();
    backend->mFrameOpen = false;
    backend->mFrameRendered = true;
}

void imgui_draw(CommandBuffer* cmd, ImGuiBackend* backend, RenderTexture* target) {
    if (!cmd || !backend || !target) {
        report_assertion("Vulkan API: imgui_draw needs a command buffer, an overlay and a target.");
        return;
    }
    ImDrawData* drawData = backend->mFrameRendered && backend->mRendererReady ? ImGui::GetDrawData() : nullptr;
    if (!drawData) {
        report_assertion("Vulkan API: imgui_draw needs a rendered overlay frame.");
        return;
    }

    if (target->mFormat != backend->mFormat || target->mSampleCount != u8(ESampleCount::One)) {
        report_assertion("Vulkan API: imgui_draw needs a single-sampled target of the overlay's format.");
        return;
    }
    // The viewport's rectangle, inside the image.
    const CommandViewport& v = cmd->mViewport;
    const u32 x = v.x > 0 ? min_u32(u32(v.x), target->mWidth) : 0u;
    const u32 y = v.y > 0 ? min_u32(u32(v.y), target->mHeight) : 0u;
    const VkExtent2D extent{min_u32(v.width, target->mWidth - x), min_u32(v.height, target->mHeight - y)};
    if (extent.width == 0 || extent.height == 0) {
        report_assertion("Vulkan API: imgui_draw needs a viewport that covers part of the target.");
        return;
    }

    cmdb_set_render_targets_1(cmd, target);
    const VkFramebuffer frameBuffer = frame_buffer(backend, target);
    if (frameBuffer == VK_NULL_HANDLE) return;
    // The render pass loads and stores the image in COLOR_ATTACHMENT_OPTIMAL
    // and states no dependency of its own: like every other pass on an
    // attachment, it comes after the last pass that wrote the image.
    VkImageMemoryBarrier2 pending[1];
    u32 pendingCount = 0;
    prepare_attachment(cmd->mCommandBuffer, target, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, pending, pendingCount);
    if (pendingCount > 0) record_barriers(cmd->mCommandBuffer, nullptr, 0, nullptr, 0, pending, pendingCount);

    VkRenderPassBeginInfo begin = vk_init<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    begin.renderPass = backend->mRenderPass->mRenderPass;
    begin.framebuffer = frameBuffer;
    begin.renderArea.offset = {i32(x), i32(y)};
    begin.renderArea.extent = extent;
    vkCmdBeginRenderPass(cmd->mCommandBuffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
    ImGui_ImplVulkan_RenderDrawData(drawData, cmd->mCommandBuffer);
    vkCmdEndRenderPass(cmd->mCommandBuffer);
}

}  // namespace vk_backend
