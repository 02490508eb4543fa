#include "core/memory_globals.h"

#include <mutex>

#include "core/bitmap_allocator.h"
#include "core/debug_tracking_allocator.h"
#include "core/linear_allocator.h"
#include "core/log.h"
#include "core/stack_allocator.h"

namespace {

constinit std::mutex gMemoryMutex;
// Read without the lock on every temporary allocation; written only by init
// and shutdown, when no other thread uses the module.
constinit std::atomic<bool> gInitialized{false};
constinit std::atomic<Allocator*> gDefault{nullptr};
constinit SystemAllocatorType gType = SystemAllocatorType::System;

thread_local LinearAllocator* tLinear = nullptr;
thread_local StackAllocator* tStack = nullptr;
thread_local BitmapAllocator* tBitmap = nullptr;

constexpr const char* kNotInitialized = "Memory Globals: Memory globals not initialized.";

bool check_initialized() {
    if (KIV_LIKELY(gInitialized.load(std::memory_order_acquire))) return true;
    report_assertion(kNotInitialized);
    return false;
}

bool leaks_locked() {
    Allocator* a = gDefault.load(std::memory_order_relaxed);
    if (!a) return false;
    switch (gType) {
    case SystemAllocatorType::Track: return static_cast<TrackAllocator*>(a)->live_blocks() != 0;
    case SystemAllocatorType::TrackDebug: {
        auto* d = static_cast<TrackDebugAllocator*>(a);
        return d->allocation_count() != d->free_count();
    }
    default: return false;
    }
}

// The object and its storage go back to the allocator that gave them (its
// parent), which need not be the current default allocator after a second init.
template <class T>
void destroy_thread_allocator(T*& slot) {
    if (!slot) return;
    Allocator* owner = slot->parent();
    slot->~T();
    if (owner) owner->deallocate(slot);
    slot = nullptr;
}

// The calling thread's allocators drawn from `owner`, which is about to be
// destroyed: they go with it rather than dangle into freed memory.
void drop_thread_allocators_of(Allocator* owner) {
    if (!owner) return;
    if (tStack && tStack->parent() == owner) destroy_thread_allocator(tStack);
    if (tLinear && tLinear->parent() == owner) destroy_thread_allocator(tLinear);
    if (tBitmap && tBitmap->parent() == owner) destroy_thread_allocator(tBitmap);
}

}  // namespace

namespace memory_globals {

void init(SystemAllocatorType type) {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    if (gInitialized.load(std::memory_order_relaxed)) report_assertion("Memory Globals: Memory globals already initialized.");
    gType = type;
    Allocator* created = nullptr;
    switch (type) {
    case SystemAllocatorType::System: created = new SystemAllocator(); break;
    case SystemAllocatorType::Track: created = new TrackAllocator(); break;
    case SystemAllocatorType::TrackDebug: created = new TrackDebugAllocator(); break;
    default: report_assertion("Memory Globals: Invalid system allocator type."); break;
    }
    gDefault.store(created, std::memory_order_release);
    gInitialized.store(true, std::memory_order_release);
}

void shutdown() {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    if (!gInitialized.load(std::memory_order_relaxed)) report_assertion(kNotInitialized);
    if (leaks_locked()) report_assertion("Memory Globals: Leak detected at shutdown.");
    gInitialized.store(false, std::memory_order_release);
    Allocator* a = gDefault.exchange(nullptr, std::memory_order_acq_rel);
    // A thread that did not unregister first (the leak above names it) must not
    // keep scratch allocators inside the destroyed allocator: init and
    // register_thread could never replace them, and every later use would go
    // through freed memory.
    drop_thread_allocators_of(a);
    delete a;
}

bool initialized() { return gInitialized.load(std::memory_order_acquire); }

Allocator* default_allocator() {
    check_initialized();
    return gDefault.load(std::memory_order_acquire);
}

SystemAllocatorType allocator_type() { return gType; }

void register_thread() {
    if (!check_initialized()) return;
    Allocator* a = gDefault.load(std::memory_order_acquire);
    if (!a) return;
    if (tLinear || tStack || tBitmap) {
        // The thread keeps the allocators it has: replacing them would strand
        // about 81 MiB and any scratch data an enclosing scope still uses.
        report_assertion("Memory Globals: Thread already registered.");
        return;
    }
    tStack = allocator_new<StackAllocator>(a, a, kThreadStackBytes);
    tLinear = allocator_new<LinearAllocator>(a, a, kThreadLinearBytes);
    tBitmap = allocator_new<BitmapAllocator>(a, a, kThreadBitmapBlockSize, kThreadBitmapBlockCount);
}

void unregister_thread() {
    if (!check_initialized()) return;
    if (!tLinear || !tStack || !tBitmap) {
        report_assertion("Memory Globals: Thread hasn't registered prior to the unregister call.");
        return;
    }
    destroy_thread_allocator(tStack);
    if (tLinear->offset() != 0) report_assertion("Linear Allocator: Linear allocator has memory flagged as still in use.");
    destroy_thread_allocator(tLinear);
    destroy_thread_allocator(tBitmap);
}

LinearAllocator* thread_linear_allocator() {
    check_initialized();
    return tLinear;
}

StackAllocator* thread_stack_allocator() {
    check_initialized();
    return tStack;
}

BitmapAllocator* thread_bitmap_allocator() {
    check_initialized();
    return tBitmap;
}

u64 bytes_in_use() {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    if (!check_initialized()) return 0;
    Allocator* a = gDefault.load(std::memory_order_relaxed);
    if (!a) return 0;
    switch (gType) {
    case SystemAllocatorType::Track: return u64(static_cast<TrackAllocator*>(a)->live_bytes());
    case SystemAllocatorType::TrackDebug: return u64(static_cast<TrackDebugAllocator*>(a)->live_bytes());
    default: return 0;
    }
}

bool has_no_leaks() {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    if (!check_initialized()) return true;
    return !leaks_locked();
}

}  // namespace memory_globals
