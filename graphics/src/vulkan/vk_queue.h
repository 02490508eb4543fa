#pragma once
// Submission of recorded command buffers on a queue, presentation of the
// swap-chain image a command buffer was marked with, and the wait for the
// queue's last submission.
#include "graphics/graphics_types.h"
#include "graphics/graphics_enums.h"

namespace vk_backend {

// Submits one closed command buffer; the queue's fence signals when it has run.
// A command buffer marked by cmdb_present waits for the acquired image and is
// presented after it. A submission still pending on the queue is waited for
// first, since the fence serves one submission at a time. Nothing is logged: a
// refused submission ran nothing, its result says why, and the device is of
// no further use (graphics/device_failure.h); on such a device nothing is
// submitted.
EQueueResult cmdq_submit(CommandQueue* queue, CommandBuffer* cmd);
// Blocks until the queue's last submission has finished and resets the fence;
// returns at once (with a warning, and success) when nothing was submitted
// since the last wait, and at once with the device's failure on a device out
// of use. Whatever it returns, nothing of the queue's submissions runs on
// unless the device is out of use.
EQueueResult cmdq_wait(CommandQueue* queue);

// Notes what ended the device's use (graphics/device_failure.h); the first
// failure noted stays.
void note_device_failure(Device* device, EQueueResult failure);

}  // namespace vk_backend
