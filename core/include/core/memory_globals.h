#pragma once
// The memory set-up of one module: its default allocator (system, tracking or
// debug tracking), the per-thread scratch allocators of every registered
// thread, byte and leak queries, and shut-down. Each shared object that links
// the core has its own.
//
// Start-up: init(SystemAllocatorType::Track), register_thread().
// Shut-down, on the same thread: unregister_thread(), has_no_leaks(), shutdown().
#include "core/allocator.h"
#include "core/types.h"

class LinearAllocator;
class StackAllocator;
class BitmapAllocator;

enum class SystemAllocatorType : int {
    System = 0,      // SystemAllocator
    Track = 1,       // TrackAllocator (what both modules run with)
    TrackDebug = 2,  // TrackDebugAllocator
};

namespace memory_globals {

// Per-thread scratch sizes.
constexpr u32 kThreadLinearBytes = 0x4000000;  // 64 MiB
constexpr u32 kThreadStackBytes = 0x1000000;   // 16 MiB
constexpr u32 kThreadBitmapBlockSize = 4096;
constexpr u32 kThreadBitmapBlockCount = 256;

// Creates the default allocator of the given type. A second init is reported
// and the new allocator replaces the old one, which is abandoned (blocks may
// still point at it).
void init(SystemAllocatorType type);
// Reports a leak ("Memory Globals: Leak detected at shutdown.") and destroys
// the default allocator; init may run again afterwards. Scratch allocators that
// any thread still holds from that allocator are destroyed with it (after the
// leak report) instead of being left dangling: such a thread has none after.
void shutdown();
bool initialized();

// The module's default allocator (reported when not initialized).
Allocator* default_allocator();
SystemAllocatorType allocator_type();

// Gives the calling thread its stack (16 MiB), linear (64 MiB) and bitmap
// (256 x 4096 bytes) allocators, all from the default allocator. A thread that
// is registered already is reported and keeps the allocators it has. A thread
// that ends registered gives them back as it ends.
void register_thread();
// Destroys them; reports "Linear Allocator: Linear allocator has memory
// flagged as still in use." when the linear allocator was not rewound to 0.
void unregister_thread();

// The calling thread's serial: a number given to no other thread of the
// process, ever (unlike a thread id, which the system hands out again once a
// thread has ended). Never 0.
u64 thread_serial();
// Releases the scratch allocators of the registered thread with this serial,
// from any thread. Only for a thread that has ended, or at least will never
// use them again: the thread then counts as not registered, and its own end
// finds nothing left to give back. False when no registered thread has the
// serial (it unregistered, or its end gave them back already).
bool release_thread(u64 serial);

// The calling thread's allocators; null for an unregistered thread.
LinearAllocator* thread_linear_allocator();
StackAllocator* thread_stack_allocator();
BitmapAllocator* thread_bitmap_allocator();

// Live bytes of the tracking allocators; 0 for the system allocator.
u64 bytes_in_use();
// Track: no live block; TrackDebug: as many frees as allocations; System: true.
bool has_no_leaks();

}  // namespace memory_globals
