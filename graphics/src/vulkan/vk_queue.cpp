// Submission, presentation and the wait for a queue.
#include "vk_queue.h"

#include "graphics/device_failure.h"

#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_swap_chain.h"

namespace vk_backend {

namespace {

EQueueResult queue_result(VkResult result) {
    switch (result) {
    case VK_SUCCESS: return EQueueResult::Success;
    case VK_ERROR_OUT_OF_HOST_MEMORY: return EQueueResult::OutOfHostMemory;
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return EQueueResult::OutOfDeviceMemory;
    case VK_ERROR_DEVICE_LOST: return EQueueResult::DeviceLost;
    default: return EQueueResult::Failed;
    }
}

// Waits for the fence of the queue's pending submission and resets it. When
// the fence cannot be waited for (out of memory), the queue's whole work is
// waited for instead, so that nothing of the submission runs on when the
// caller goes on to reuse or free what it used; work that cannot be waited for
// at all cannot be known to have finished, and the device is of no further use.
EQueueResult wait_and_reset(CommandQueue* queue) {
    Device* device = queue->mDevice;
    queue->mSubmitted = false;
    const VkResult waited = vkWaitForFences(device->mDevice, 1, &queue->mFence, VK_TRUE, UINT64_MAX);
    if (waited != VK_SUCCESS) {
        const VkResult idle = waited == VK_ERROR_DEVICE_LOST ? waited : vkQueueWaitIdle(queue->mQueue);
        if (idle != VK_SUCCESS) {
            note_device_failure(device, idle == VK_ERROR_DEVICE_LOST ? EQueueResult::DeviceLost : queue_result(waited));
            return device->mFailure;
        }
    }
    const VkResult reset = vkResetFences(device->mDevice, 1, &queue->mFence);
    if (reset != VK_SUCCESS) {
        // A signalled fence cannot be handed to the next submission: it is
        // reset again before that one.
        queue->mFenceSignalled = true;
        if (reset == VK_ERROR_DEVICE_LOST) note_device_failure(device, EQueueResult::DeviceLost);
        return queue_result(reset);
    }
    queue->mFenceSignalled = false;
    return queue_result(waited);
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
    // The wait for the submission reports it.
    if (result == VK_ERROR_DEVICE_LOST) note_device_failure(queue->mDevice, EQueueResult::DeviceLost);
    owner->mFrameIndex = (owner->mFrameIndex + 1) % kFramesInFlight;
}

void forget_present(CommandBuffer* cmd) {
    cmd->mPresent = 0;
    cmd->mSwapChain = nullptr;
}

}  // namespace

void note_device_failure(Device* device, EQueueResult failure) {
    if (device && !device->failed()) device->mFailure = failure;
}

EQueueResult cmdq_submit(CommandQueue* queue, CommandBuffer* cmd) {
    if (queue->mDevice->failed()) {
        forget_present(cmd);
        return queue->mDevice->mFailure;
    }
    // The fence serves one submission at a time: a submission nobody waited for
    // is waited for now rather than handing the fence out twice.
    if (queue->mSubmitted) {
        const EQueueResult waited = wait_and_reset(queue);
        if (waited != EQueueResult::Success) {
            forget_present(cmd);
            return waited;
        }
    }
    if (queue->mFenceSignalled) {
        const VkResult reset = vkResetFences(queue->mDevice->mDevice, 1, &queue->mFence);
        if (reset != VK_SUCCESS) {
            if (reset == VK_ERROR_DEVICE_LOST) note_device_failure(queue->mDevice, EQueueResult::DeviceLost);
            forget_present(cmd);
            return queue_result(reset);
        }
        queue->mFenceSignalled = false;
    }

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
    // A refused submission ran nothing (the caller reports it), while its
    // recording left the engine's view of the GPU's state (image layouts,
    // uploads, built structures) as if it had: the device is of no further use.
    const VkResult result = vkQueueSubmit(queue->mQueue, 1, &submit, queue->mFence);
    if (result == VK_SUCCESS)
        queue->mSubmitted = true;
    else
        note_device_failure(queue->mDevice, queue_result(result));

    // A presentation after a failed submission would wait on a render semaphore
    // that nothing signals.
    if (presenting && queue->mSubmitted) present(queue, cmd, renderSemaphore);
    forget_present(cmd);
    return queue_result(result);
}

EQueueResult cmdq_wait(CommandQueue* queue) {
    if (queue->mDevice->failed()) {
        // Its fence may never signal.
        queue->mSubmitted = false;
        return queue->mDevice->mFailure;
    }
    if (!queue->mSubmitted) {
        // The fence starts unsignalled and every wait resets it: waiting now
        // would never return.
        KIV_LOG_WARNING(kVulkanApiTag, "Vulkan API: cmdq_wait without a submission to wait for.");
        return EQueueResult::Success;
    }
    return wait_and_reset(queue);
}

}  // namespace vk_backend

namespace gfx {

EQueueResult device_failure(Device* device) { return device ? device->mFailure : EQueueResult::Success; }

}  // namespace gfx
