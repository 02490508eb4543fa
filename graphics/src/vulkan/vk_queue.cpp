// Submission, presentation and the wait for a queue.
#include "vk_queue.h"

#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_swap_chain.h"

namespace vk_backend {

namespace {

// Waits for the fence of the queue's pending submission and resets it.
void wait_and_reset(CommandQueue* queue) {
    VkDevice device = queue->mDevice->mDevice;
    vk_check(vkWaitForFences(device, 1, &queue->mFence, VK_TRUE, UINT64_MAX), "Vulkan API: Failed to wait on fence.");
    vk_check(vkResetFences(device, 1, &queue->mFence), "Vulkan API: Failed to reset fence.");
    queue->mSubmitted = false;
}

void present(CommandQueue* queue, CommandBuffer* cmd, VkSemaphore* renderSemaphore) {
    SwapChain* swapChain = cmd->mSwapChain;
    CommandQueue* owner = swapChain->mQueue;
    VkPresentInfoKHR info = vk_init<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = renderSemaphore;
    info.swapchainCount = 1;
    info.pSwapchains = &swapChain->mSwapChain;
    info.pImageIndices = &owner->mImageIndex;
    const VkResult result = vkQueuePresentKHR(queue->mQueue, &info);
    if (result == VK_SUBOPTIMAL_KHR || result == VK_ERROR_OUT_OF_DATE_KHR)
        KIV_LOG_WARNING(kVulkanApiTag, "Swap chain is out of date or suboptimal, it needs to be recreated.");
    else if (result != VK_SUCCESS)
        report_assertion("Vulkan API: Failed to present the swap chain image.");
    owner->mFrameIndex = (owner->mFrameIndex + 1) % kFramesInFlight;
}

}  // namespace

void cmdq_submit(CommandQueue* queue, CommandBuffer* cmd) {
    // The fence serves one submission at a time: a submission nobody waited for
    // is waited for now rather than handing the fence out twice.
    if (queue->mSubmitted) wait_and_reset(queue);

    bool presenting = cmd->mPresent && cmd->mSwapChain;
    // Each image has its render semaphore: the queue's ring of three holds the
    // first three, the swap chain those of further images.
    VkSemaphore* renderSemaphore =
        presenting ? swap_chain_render_semaphore(cmd->mSwapChain, cmd->mSwapChain->mQueue->mImageIndex) : nullptr;
    if (presenting && (queue->mFrameIndex >= kFramesInFlight || !renderSemaphore)) {
        report_assertion("Vulkan API: The swap chain image has no semaphore of its own; it is not presented.");
        presenting = false;
    }
    VkSubmitInfo submit = vk_init<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd->mCommandBuffer;
    const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    if (presenting) {
        submit.waitSemaphoreCount = 1;
        submit.pWaitSemaphores = &queue->mImageSemaphores[queue->mFrameIndex];
        submit.pWaitDstStageMask = &waitStage;
        submit.signalSemaphoreCount = 1;
        submit.pSignalSemaphores = renderSemaphore;
    }
    if (vk_check(vkQueueSubmit(queue->mQueue, 1, &submit, queue->mFence),
                 "Vulkan API: Failed to submit command buffer."))
        queue->mSubmitted = true;

    // A presentation after a failed submission would wait on a render semaphore
    // that nothing signals.
    if (presenting && queue->mSubmitted) present(queue, cmd, renderSemaphore);
    cmd->mPresent = 0;
    cmd->mSwapChain = nullptr;
}

void cmdq_wait(CommandQueue* queue) {
    if (!queue->mSubmitted) {
        // The fence starts unsignalled and every wait resets it: waiting now
        // would never return.
        KIV_LOG_WARNING(kVulkanApiTag, "Vulkan API: cmdq_wait without a submission to wait for.");
        return;
    }
    wait_and_reset(queue);
}

}  // namespace vk_backend
