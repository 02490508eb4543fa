#pragma once
// Submission of recorded command buffers on a queue, presentation of the
// swap-chain image a command buffer was marked with, and the wait for the
// queue's last submission.
#include "graphics/graphics_types.h"

namespace vk_backend {

// Submits one closed command buffer; the queue's fence signals when it has run.
// A command buffer marked by cmdb_present waits for the acquired image and is
// presented after it. A submission still pending on the queue is waited for
// first, since the fence serves one submission at a time.
void cmdq_submit(CommandQueue* queue, CommandBuffer* cmd);
// Blocks until the queue's last submission has finished and resets the fence;
// returns at once (with a warning) when nothing was submitted since the last wait.
void cmdq_wait(CommandQueue* queue);

}  // namespace vk_backend
