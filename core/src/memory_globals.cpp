#include "core/memory_globals.h"

#include <atomic>
#include <mutex>
#include <new>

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

// The scratch allocators of one registered thread. The record lives on the
// process heap, apart from the allocators it names, so that another thread can
// release them (release_thread, shutdown) while the thread's own storage still
// points at the record: the thread then finds it empty. Guarded by
// gMemoryMutex, except that the owning thread reads its own pointers without
// it (they change under it only when the thread has ended or the globals go).
struct ThreadScratch {
    std::atomic<StackAllocator*> stack{nullptr};
    std::atomic<LinearAllocator*> linear{nullptr};
    std::atomic<BitmapAllocator*> bitmap{nullptr};
    u64 serial = 0;
    // In gThreads (holding allocators); cleared when they are released.
    bool listed = false;
    ThreadScratch* next = nullptr;
};

// Every record that holds allocators, newest first.
ThreadScratch* gThreads = nullptr;
constinit std::atomic<u64> gNextSerial{1};

thread_local ThreadScratch* tScratch = nullptr;
thread_local u64 tSerial = 0;

// Releases what the thread still holds when it ends; the record itself goes
// with it. Armed by register_thread.
struct ThreadExit {
    bool armed = false;
    ~ThreadExit();
};
thread_local ThreadExit tThreadExit;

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
void destroy_thread_allocator(std::atomic<T*>& slot) {
    T* object = slot.exchange(nullptr, std::memory_order_acq_rel);
    if (!object) return;
    Allocator* owner = object->parent();
    object->~T();
    if (owner) owner->deallocate(object);
}

void unlist(ThreadScratch* record) {
    for (ThreadScratch** link = &gThreads; *link; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            break;
        }
    }
    record->next = nullptr;
    record->listed = false;
}

// Destroys a record's allocators and takes it off the list; the record stays
// with its thread. Under gMemoryMutex.
void release_record(ThreadScratch* record) {
    destroy_thread_allocator(record->stack);
    destroy_thread_allocator(record->linear);
    destroy_thread_allocator(record->bitmap);
    if (record->listed) unlist(record);
}

// The allocators of every thread drawn from `owner`, which is about to be
// destroyed: they go with it rather than dangle into freed memory.
void drop_thread_allocators_of(Allocator* owner) {
    if (!owner) return;
    ThreadScratch* record = gThreads;
    while (record) {
        ThreadScratch* next = record->next;
        StackAllocator* stack = record->stack.load(std::memory_order_relaxed);
        LinearAllocator* linear = record->linear.load(std::memory_order_relaxed);
        BitmapAllocator* bitmap = record->bitmap.load(std::memory_order_relaxed);
        if ((stack && stack->parent() == owner) || (linear && linear->parent() == owner) ||
            (bitmap && bitmap->parent() == owner))
            release_record(record);
        record = next;
    }
}

ThreadExit::~ThreadExit() {
    if (!armed) return;
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    if (ThreadScratch* record = tScratch) {
        release_record(record);
        delete record;
        tScratch = nullptr;
    }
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

u64 thread_serial() {
    if (tSerial == 0) tSerial = gNextSerial.fetch_add(1, std::memory_order_relaxed);
    return tSerial;
}

void register_thread() {
    if (!check_initialized()) return;
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    Allocator* a = gDefault.load(std::memory_order_acquire);
    if (!a) return;
    ThreadScratch* record = tScratch;
    if (record && record->listed) {
        // The thread keeps the allocators it has: replacing them would strand
        // about 81 MiB and any scratch data an enclosing scope still uses.
        report_assertion("Memory Globals: Thread already registered.");
        return;
    }
    if (!record) {
        record = new (std::nothrow) ThreadScratch();
        if (!record) return;
        tScratch = record;
        tThreadExit.armed = true;
    }
    record->serial = thread_serial();
    record->stack.store(allocator_new<StackAllocator>(a, a, kThreadStackBytes), std::memory_order_release);
    record->linear.store(allocator_new<LinearAllocator>(a, a, kThreadLinearBytes), std::memory_order_release);
    record->bitmap.store(allocator_new<BitmapAllocator>(a, a, kThreadBitmapBlockSize, kThreadBitmapBlockCount),
                         std::memory_order_release);
    record->next = gThreads;
    record->listed = true;
    gThreads = record;
}

void unregister_thread() {
    if (!check_initialized()) return;
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    ThreadScratch* record = tScratch;
    if (!record || !record->listed || !record->stack.load() || !record->linear.load() || !record->bitmap.load()) {
        report_assertion("Memory Globals: Thread hasn't registered prior to the unregister call.");
        return;
    }
    destroy_thread_allocator(record->stack);
    if (record->linear.load()->offset() != 0)
        report_assertion("Linear Allocator: Linear allocator has memory flagged as still in use.");
    release_record(record);
}

bool release_thread(u64 serial) {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    for (ThreadScratch* record = gThreads; record; record = record->next) {
        if (record->serial != serial) continue;
        release_record(record);
        return true;
    }
    return false;
}

LinearAllocator* thread_linear_allocator() {
    check_initialized();
    return tScratch ? tScratch->linear.load(std::memory_order_acquire) : nullptr;
}

StackAllocator* thread_stack_allocator() {
    check_initialized();
    return tScratch ? tScratch->stack.load(std::memory_order_acquire) : nullptr;
}

BitmapAllocator* thread_bitmap_allocator() {
    check_initialized();
    return tScratch ? tScratch->bitmap.load(std::memory_order_acquire) : nullptr;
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
