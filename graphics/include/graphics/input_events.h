#pragma once
// The input event queue: the process-wide list of small fixed-size records that
// the native window's callbacks append while the window system is polled, and
// that the rendering engine's window component reads back once per update.
//
// Everything here runs on the thread that owns the window (the window system
// calls its callbacks from inside the poll on that thread), so there is no lock.
#include "core/types.h"

enum class EInputEventType : u32 {
    WindowClose = 0,  // the window should close (1 is read the same way by the engine)
    CursorMove = 2,
    Scroll = 3,
    MouseButton = 4,
    KeyPress = 5,
    KeyRelease = 6,
};

enum class EMouseButton : i32 {
    Left = 0,
    Middle = 1,
    Right = 2,
};

// 12 bytes: the type, then 8 payload bytes whose meaning depends on it. Bytes
// that the type's payload does not cover carry nothing and are not read.
struct InputEvent {
    struct Cursor {
        f32 x;  // screen coordinates: window position plus the position inside it
        f32 y;
    };
    struct Scroll {
        f32 offset;  // vertical
    };
    struct Button {
        i32 button;  // EMouseButton
        u8 pressed;  // 1 on press, 0 on release
    };
    struct Key {
        i32 key;  // the window system's key code as delivered
    };

    u32 type = 0;  // EInputEventType
    union {
        Cursor cursor;
        Scroll scroll;
        Button button;
        Key key;
        u8 bytes[8];
    };

    InputEvent() : bytes{} {}
};
static_assert(sizeof(InputEvent) == 12, "an input event is 12 bytes");

// Appends a copy of the event; the queue is created from the default allocator
// of the memory globals on first use. An event that cannot be stored (no
// memory globals, no memory) is dropped with one log line.
void push_input_event(const InputEvent& event);
// Takes the oldest unread event into out and returns true; false when there is
// none. Taking the last one empties the queue (its storage is kept).
bool pop_input_event(InputEvent* out);
// Records that the window system was polled (called after every poll).
void mark_input_events_polled();
// Whether the window system was polled since the queue was last destroyed.
bool input_events_polled();
// Frees the queue and clears the polled flag and the read position (called when
// the window is destroyed).
void destroy_input_event_queue();
