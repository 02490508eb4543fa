// The input event queue on its own: order, emptying, storage and the polled flag.
#include <gtest/gtest.h>

#include "core/memory_globals.h"
#include "graphics/input_events.h"

namespace {

// Sets only type and key.key, the two fields that these tests compare.
InputEvent key_event(EInputEventType type, i32 key) {
    InputEvent e;
    e.type = u32(type);
    e.key.key = key;
    return e;
}

TEST(InputEventQueue, EventsPopInOrderUntilTheQueueIsEmpty) {
    const u64 before = memory_globals::bytes_in_use();
    InputEvent e;
    // A pop before any push returns false without making a queue.
    EXPECT_FALSE(pop_input_event(&e)) << "no queue yet";

    for (i32 k = 1; k <= 3; ++k) push_input_event(key_event(EInputEventType::KeyPress, k));
    EXPECT_GT(memory_globals::bytes_in_use(), before) << "the queue comes from the default allocator";
    for (i32 k = 1; k <= 3; ++k) {
        ASSERT_TRUE(pop_input_event(&e));
        EXPECT_EQ(e.type, u32(EInputEventType::KeyPress));
        EXPECT_EQ(e.key.key, k);
    }
    EXPECT_FALSE(pop_input_event(&e));
    // The byte count once the queue is empty. The pushes below must not raise it, which shows that
    // the emptied storage is used again.
    const u64 emptied = memory_globals::bytes_in_use();

    // Taking the last event empties the queue; its storage serves the next ones.
    for (i32 k = 0; k < 5; ++k) push_input_event(key_event(EInputEventType::KeyRelease, k));
    EXPECT_EQ(memory_globals::bytes_in_use(), emptied);
    ASSERT_TRUE(pop_input_event(&e));
    EXPECT_EQ(e.key.key, 0);
    // Pushed after one of the five has been read, so it must come out after the remaining four,
    // with key 99 last.
    push_input_event(key_event(EInputEventType::KeyPress, 99));  // behind the unread ones
    for (i32 k = 1; k < 5; ++k) {
        ASSERT_TRUE(pop_input_event(&e));
        EXPECT_EQ(e.key.key, k);
    }
    ASSERT_TRUE(pop_input_event(&e));
    EXPECT_EQ(e.type, u32(EInputEventType::KeyPress));
    EXPECT_EQ(e.key.key, 99);
    EXPECT_FALSE(pop_input_event(&e));

    destroy_input_event_queue();
    // Destruction returns every byte the queue took, and a pop afterwards again finds no queue.
    EXPECT_EQ(memory_globals::bytes_in_use(), before);
    EXPECT_FALSE(pop_input_event(&e));
    destroy_input_event_queue();  // twice is harmless
}

TEST(InputEventQueue, PolledFlagLastsUntilTheQueueIsDestroyed) {
    // Destroyed first so that the flag starts clear whatever an earlier test left.
    destroy_input_event_queue();
    EXPECT_FALSE(input_events_polled());
    mark_input_events_polled();
    EXPECT_TRUE(input_events_polled());
    push_input_event(key_event(EInputEventType::KeyPress, 1));
    destroy_input_event_queue();
    EXPECT_FALSE(input_events_polled());
    InputEvent e;
    // After destruction a new queue starts empty, so the event pushed next is the first one
    // popped.
    EXPECT_FALSE(pop_input_event(&e)) << "the read position starts over with a new queue";
    push_input_event(key_event(EInputEventType::KeyPress, 2));
    ASSERT_TRUE(pop_input_event(&e));
    EXPECT_EQ(e.key.key, 2);
    destroy_input_event_queue();
}

}  // namespace
