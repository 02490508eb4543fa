// The process-wide input event queue.
#include "graphics/input_events.h"

#include "core/allocator.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/vector.h"

namespace {

// Made on the first push_input_event and kept until destroy_input_event_queue, which frees it with
// the allocator stored here.
struct InputEventQueue {
    explicit InputEventQueue(Allocator* allocator) : mAllocator(allocator), mEvents(allocator) {}

    Allocator* mAllocator;
    Vector<InputEvent> mEvents;
};

InputEventQueue* gQueue = nullptr;
// Index of the next event pop_input_event returns. Events before it are already read but stay in
// the vector until every event has been read.
u32 gReadPosition = 0;
bool gPolled = false;

}  // namespace

void push_input_event(const InputEvent& event) {
    if (!gQueue) {
        Allocator* allocator = memory_globals::default_allocator();
        gQueue = allocator ? allocator_new<InputEventQueue>(allocator, allocator) : nullptr;
        if (!gQueue) {
            KIV_LOG_ERROR("InputEventQueue", "InputEventQueue: No memory for the queue; the event is dropped.");
            return;
        }
    }
    if (!gQueue->mEvents.push_back(event))
        KIV_LOG_ERROR("InputEventQueue", "InputEventQueue: The queue cannot grow; the event is dropped.");
}

bool pop_input_event(InputEvent* out) {
    if (!out || !gQueue || gReadPosition >= gQueue->mEvents.size()) return false;
    *out = gQueue->mEvents[gReadPosition++];
    // When the last pending event is read, the vector is emptied and the position reset, so its
    // storage is reused. For example, after three pushes the third pop sees position 3 equal to
    // size 3 and clears.
    if (gReadPosition == gQueue->mEvents.size()) {
        gQueue->mEvents.clear();
        gReadPosition = 0;
    }
    return true;
}

void mark_input_events_polled() { gPolled = true; }

bool input_events_polled() { return gPolled; }

void destroy_input_event_queue() {
    gPolled = false;
    if (gQueue) allocator_delete(gQueue->mAllocator, gQueue);
    gQueue = nullptr;
    gReadPosition = 0;
}
