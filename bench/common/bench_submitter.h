#pragma once
// The submissions of a benchmark run. A submission or wait that fails leaves
// the device out of use, and a time taken around it is the time of work the
// GPU never ran: the first failure gets one line, every later submission is
// skipped, and the benchmark prints no figure of a measurement that failed
// and ends with status 1.
#include <cstdio>

#include "graphics/graphics_api.h"

class BenchSubmitter {
public:
    explicit BenchSubmitter(const char* bench) : mBench(bench) {}

    // Submits the closed command buffer and waits for it (no wait after a
    // refused submission); false when the GPU did not run it, or when an
    // earlier submission failed (this one is not made then).
    bool submit_and_wait(CommandQueue* queue, CommandBuffer* cmd) {
        if (mFailed) return false;
        const EQueueResult submitted = gfx::cmdq_submit(queue, cmd);
        return ran(submitted == EQueueResult::Success ? gfx::cmdq_wait(queue) : submitted);
    }
    // What a submission made elsewhere (an upload of the engine's) came to:
    // false when it failed, or when an earlier one did.
    bool ran(EQueueResult result) {
        if (mFailed) return false;
        if (result == EQueueResult::Success) return true;
        mFailed = true;
        std::printf("%s: the GPU did not run a submission (%s): nothing more is measured\n", mBench,
                    queue_result_text(result));
        return false;
    }
    bool failed() const { return mFailed; }

private:
    const char* mBench;
    bool mFailed = false;
};
