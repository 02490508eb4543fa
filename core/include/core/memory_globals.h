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
// the calling thread still holds from that allocator are destroyed with it
// (after the leak report) instead of being left dangling.
void shutdown();
bool initialized();

// The module's default allocator (reported when not initialized).
Allocator* default_allocator();
SystemAllocatorType allocator_type();

// Gives the calling thread its stack (16 MiB), linear (64 MiB) and bitmap
// (256 x 4096 bytes) allocators, all from the default allocator. A thread that
// is registered already is reported and keeps the allocators it has.
void register_thread();
// Destroys them; reports "Linear Allocator: Linear allocator has memory
// flagged as still in use." when the linear allocator was not rewound to 0.
void unregister_thread();

// The calling thread's allocators; null for an unregistered thread.
LinearAllocator* thread_linear_allocator();
StackAllocator* thread_stack_allocator();
BitmapAllocator* thread_bitmap_allocator();

// Live bytes of the tracking allocators; 0 for the system allocator.
u64 bytes_in_use();
// Track: no live block; TrackDebug: as many frees as allocations; System: true.
bool has_no_leaks();

}  // namespace memory_globals
