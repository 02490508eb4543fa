#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/bitmap_allocator.h"
#include "core/debug_tracking_allocator.h"
#include "core/linear_allocator.h"
#include "core/memory_globals.h"
#include "core/scratch_scope.h"
#include "core/stack_allocator.h"
#include "log_capture.h"

namespace {

const char* kNotInit = "Memory Globals: Memory globals not initialized.";

TEST(MemoryGlobals, TrackLifecycleCountsThreadAllocators) {
    CaptureLogger capture;
    memory_globals::init(SystemAllocatorType::Track);
    Allocator* a = memory_globals::default_allocator();
    ASSERT_NE(dynamic_cast<TrackAllocator*>(a), nullptr);
    EXPECT_EQ(memory_globals::allocator_type(), SystemAllocatorType::Track);
    EXPECT_EQ(memory_globals::bytes_in_use(), 0u);
    EXPECT_TRUE(memory_globals::has_no_leaks());

    memory_globals::register_thread();
    LinearAllocator* lin = memory_globals::thread_linear_allocator();
    StackAllocator* st = memory_globals::thread_stack_allocator();
    BitmapAllocator* bm = memory_globals::thread_bitmap_allocator();
    ASSERT_NE(lin, nullptr);
    ASSERT_NE(st, nullptr);
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(lin->storage_size(), 64u << 20);
    EXPECT_EQ(st->storage_size(), 16u << 20);
    EXPECT_EQ(bm->block_size(), 4096u);
    EXPECT_EQ(bm->block_count(), 256u);
    // Three objects and three storage blocks (plus the bitmap's bit set).
    const u64 expected = a->allocation_size(lin) + a->allocation_size(st) + a->allocation_size(bm) +
                         a->allocation_size(const_cast<u8*>(lin->storage())) +
                         a->allocation_size(const_cast<u8*>(st->storage())) +
                         a->allocation_size(const_cast<u8*>(bm->storage()));
    EXPECT_GT(memory_globals::bytes_in_use(), expected);
    EXPECT_LT(memory_globals::bytes_in_use(), expected + 128);
    EXPECT_FALSE(memory_globals::has_no_leaks());

    memory_globals::unregister_thread();
    EXPECT_EQ(memory_globals::thread_linear_allocator(), nullptr);
    EXPECT_EQ(memory_globals::bytes_in_use(), 0u);
    EXPECT_TRUE(memory_globals::has_no_leaks());
    memory_globals::shutdown();
    EXPECT_EQ(capture.count(), 0u);
}

TEST(MemoryGlobals, RegistrationMisuse) {
    CaptureLogger capture;
    memory_globals::init(SystemAllocatorType::Track);
    memory_globals::unregister_thread();
    EXPECT_TRUE(capture.has_assert("Memory Globals: Thread hasn't registered prior to the unregister call."));
    memory_globals::register_thread();
    LinearAllocator* first = memory_globals::thread_linear_allocator();
    const u64 bytes = memory_globals::bytes_in_use();
    memory_globals::register_thread();
    EXPECT_TRUE(capture.has_assert("Memory Globals: Thread already registered."));
    EXPECT_EQ(memory_globals::thread_linear_allocator(), first);
    EXPECT_EQ(memory_globals::bytes_in_use(), bytes);

    // A scratch mark never rewound.
    first->allocate(100, 8);
    memory_globals::unregister_thread();
    EXPECT_TRUE(capture.has_assert("Linear Allocator: Linear allocator has memory flagged as still in use."));
    EXPECT_TRUE(memory_globals::has_no_leaks());
    memory_globals::shutdown();

    // Another thread sees none of this thread's allocators.
    memory_globals::init(SystemAllocatorType::Track);
    memory_globals::register_thread();
    LinearAllocator* mine = memory_globals::thread_linear_allocator();
    LinearAllocator* theirs = mine;
    std::thread([&theirs] { theirs = memory_globals::thread_linear_allocator(); }).join();
    EXPECT_EQ(theirs, nullptr);
    memory_globals::unregister_thread();
    memory_globals::shutdown();
}

TEST(MemoryGlobals, LeakReports) {
    CaptureLogger capture;
    memory_globals::init(SystemAllocatorType::Track);
    void* leaked = memory_globals::default_allocator()->allocate(64, 8);
    EXPECT_NE(leaked, nullptr);
    EXPECT_FALSE(memory_globals::has_no_leaks());
    memory_globals::shutdown();  // the block is lost with the allocator
    EXPECT_EQ(capture.count_assert("Memory Globals: Leak detected at shutdown."), 1u);
    // Return the lost system block by hand (behind its 16-byte tracking header)
    // so that the leak checker of the sanitizer build stays quiet.
    SystemAllocator().deallocate(static_cast<u8*>(leaked) - 16);

    capture.clear();
    memory_globals::init(SystemAllocatorType::System);
    void* p = memory_globals::default_allocator()->allocate(64, 8);
    EXPECT_TRUE(memory_globals::has_no_leaks());
    EXPECT_EQ(memory_globals::bytes_in_use(), 0u);
    Allocator* sys = memory_globals::default_allocator();
    memory_globals::shutdown();
    EXPECT_EQ(capture.count(), 0u);
    SystemAllocator().deallocate(p);  // system blocks outlive the allocator object
    (void)sys;
}

TEST(MemoryGlobals, TrackDebugType) {
    CaptureLogger capture;
    memory_globals::init(SystemAllocatorType::TrackDebug);
    auto* dbg = dynamic_cast<TrackDebugAllocator*>(memory_globals::default_allocator());
    ASSERT_NE(dbg, nullptr);
    void* p = dbg->allocate(10, 8);
    EXPECT_FALSE(memory_globals::has_no_leaks());
    EXPECT_EQ(memory_globals::bytes_in_use(), 42u);
    p = dbg->reallocate(p, 100, 8);
    dbg->deallocate(p);
    EXPECT_TRUE(memory_globals::has_no_leaks());
    memory_globals::shutdown();
    EXPECT_EQ(capture.count(), 0u);
}

TEST(MemoryGlobals, MisuseBeforeInitAndBadTypes) {
    CaptureLogger capture;
    EXPECT_FALSE(memory_globals::initialized());
    EXPECT_EQ(memory_globals::default_allocator(), nullptr);
    EXPECT_EQ(memory_globals::thread_linear_allocator(), nullptr);
    EXPECT_EQ(memory_globals::thread_stack_allocator(), nullptr);
    EXPECT_EQ(memory_globals::thread_bitmap_allocator(), nullptr);
    EXPECT_EQ(memory_globals::bytes_in_use(), 0u);
    EXPECT_TRUE(memory_globals::has_no_leaks());
    memory_globals::register_thread();
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    EXPECT_EQ(capture.count_assert(kNotInit), 9u);

    capture.clear();
    memory_globals::init(static_cast<SystemAllocatorType>(3));
    EXPECT_TRUE(capture.has_assert("Memory Globals: Invalid system allocator type."));
    EXPECT_EQ(memory_globals::default_allocator(), nullptr);
    memory_globals::register_thread();  // nothing to build from: no crash
    EXPECT_EQ(memory_globals::thread_linear_allocator(), nullptr);
    memory_globals::shutdown();

    capture.clear();
    memory_globals::init(SystemAllocatorType::Track);
    Allocator* old = memory_globals::default_allocator();
    memory_globals::init(SystemAllocatorType::Track);
    EXPECT_TRUE(capture.has_assert("Memory Globals: Memory globals already initialized."));
    EXPECT_NE(memory_globals::default_allocator(), old);
    memory_globals::shutdown();
    delete old;  // abandoned by the second init; freed here to keep the test clean
}

// Fault: a shut-down that the thread did not unregister before left the
// thread's scratch allocators pointing into the destroyed allocator; after the
// next init the thread counted as registered and its next unregister (or any
// scratch use) went through freed memory.
TEST(MemoryGlobals, ShutdownWithoutUnregisterLeavesNoDanglingScratch) {
    CaptureLogger capture;
    memory_globals::init(SystemAllocatorType::Track);
    memory_globals::register_thread();
    memory_globals::shutdown();
    EXPECT_TRUE(capture.has_assert("Memory Globals: Leak detected at shutdown."));

    memory_globals::init(SystemAllocatorType::Track);
    memory_globals::register_thread();
    EXPECT_FALSE(capture.has_assert("Memory Globals: Thread already registered."));
    LinearAllocator* lin = memory_globals::thread_linear_allocator();
    ASSERT_NE(lin, nullptr);
    EXPECT_EQ(lin->parent(), memory_globals::default_allocator());
    EXPECT_NE(lin->allocate(64, 8), nullptr);
    lin->reset(0);
    memory_globals::unregister_thread();
    EXPECT_TRUE(memory_globals::has_no_leaks());
    memory_globals::shutdown();
}

// Fault: unregistering freed the allocator objects to the current default
// allocator, not to the one that gave them; after a second init the new
// allocator's counters went negative and the old one kept them as leaks.
TEST(MemoryGlobals, ThreadAllocatorsGoBackToTheAllocatorThatGaveThem) {
    CaptureLogger capture;
    memory_globals::init(SystemAllocatorType::Track);
    auto* first = static_cast<TrackAllocator*>(memory_globals::default_allocator());
    memory_globals::register_thread();
    memory_globals::init(SystemAllocatorType::Track);  // reported; the first allocator is abandoned
    EXPECT_TRUE(capture.has_assert("Memory Globals: Memory globals already initialized."));
    memory_globals::unregister_thread();
    EXPECT_EQ(first->live_blocks(), 0);
    EXPECT_EQ(first->live_bytes(), 0);
    EXPECT_TRUE(memory_globals::has_no_leaks());
    EXPECT_EQ(memory_globals::bytes_in_use(), 0u);
    memory_globals::shutdown();
    delete first;
}

// Thread ids come back once a thread has ended; serials never do, so code that
// must tell a thread from an ended one (the renderer's owner) can rely on them.
TEST(MemoryGlobals, ThreadSerialsAreNeverGivenTwice) {
    const u64 mine = memory_globals::thread_serial();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(memory_globals::thread_serial(), mine);
    std::vector<u64> serials;
    for (int i = 0; i < 8; ++i) std::thread([&serials] { serials.push_back(memory_globals::thread_serial()); }).join();
    serials.push_back(mine);
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(std::adjacent_find(serials.begin(), serials.end()), serials.end());
}

// Fault: a thread that ended registered kept its scratch allocators (about
// 81 MiB) for the life of the process, counted as a leak at shut-down.
TEST(MemoryGlobals, AThreadThatEndsRegisteredGivesItsAllocatorsBack) {
    CaptureLogger capture;
    memory_globals::init(SystemAllocatorType::Track);
    std::thread([] {
        memory_globals::register_thread();
        EXPECT_NE(memory_globals::thread_linear_allocator()->allocate(64, 8), nullptr);
    }).join();
    EXPECT_EQ(memory_globals::bytes_in_use(), 0u);
    EXPECT_TRUE(memory_globals::has_no_leaks());
    memory_globals::shutdown();
    EXPECT_EQ(capture.count(), 0u);
}

// Another thread releases the allocators of a thread that will not use them
// again (it ended, but its end has not run yet); the thread then holds none,
// and its own end, a new registration or a second release touch nothing twice.
TEST(MemoryGlobals, AnotherThreadReleasesTheAllocatorsOfAnEndedThread) {
    CaptureLogger capture;
    memory_globals::init(SystemAllocatorType::Track);
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    u64 serial = 0;
    LinearAllocator* after = reinterpret_cast<LinearAllocator*>(1);
    std::thread t([&] {
        memory_globals::register_thread();
        std::unique_lock<std::mutex> lock(m);
        serial = memory_globals::thread_serial();
        step = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return step == 2; });
        after = memory_globals::thread_linear_allocator();
        // Registered again after the release: fresh allocators, no "already registered".
        memory_globals::register_thread();
        memory_globals::unregister_thread();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return step == 1; });
        EXPECT_FALSE(memory_globals::release_thread(memory_globals::thread_serial()));  // not registered
        EXPECT_TRUE(memory_globals::release_thread(serial));
        EXPECT_FALSE(memory_globals::release_thread(serial));
        EXPECT_EQ(memory_globals::bytes_in_use(), 0u);
        step = 2;
        cv.notify_all();
    }
    t.join();
    EXPECT_EQ(after, nullptr);
    EXPECT_TRUE(memory_globals::has_no_leaks());
    memory_globals::shutdown();
    EXPECT_EQ(capture.count(), 0u);
}

// A registered thread whose end comes after the memory globals were shut down
// (and started again) must not give its allocators back to the destroyed
// allocator: shut-down takes them from every thread, and the end finds nothing.
TEST(MemoryGlobals, AThreadThatEndsAfterShutdownTouchesNoDestroyedAllocator) {
    CaptureLogger capture;
    memory_globals::init(SystemAllocatorType::Track);
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    std::thread t([&] {
        memory_globals::register_thread();
        std::unique_lock<std::mutex> lock(m);
        step = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return step == 2; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return step == 1; });
    }
    memory_globals::shutdown();
    EXPECT_TRUE(capture.has_assert("Memory Globals: Leak detected at shutdown."));
    memory_globals::init(SystemAllocatorType::Track);
    {
        std::lock_guard<std::mutex> lock(m);
        step = 2;
        cv.notify_all();
    }
    t.join();
    EXPECT_EQ(memory_globals::bytes_in_use(), 0u);
    EXPECT_TRUE(memory_globals::has_no_leaks());
    memory_globals::shutdown();
}

TEST(ScratchScope, NestedScopesRewindOnlyAtTheOutermost) {
    CaptureLogger capture;
    memory_globals::init(SystemAllocatorType::Track);
    memory_globals::register_thread();
    LinearAllocator* lin = memory_globals::thread_linear_allocator();
    {
        ScratchScope outer;
        EXPECT_TRUE(outer.locked_here());
        EXPECT_TRUE(lin->locked());
        char* kept = nullptr;
        outer.allocate(32);
        u32 afterInner = 0;
        {
            ScratchScope inner;
            EXPECT_FALSE(inner.locked_here());
            kept = static_cast<char*>(inner.allocate(16));
            std::strcpy(kept, "inner data");
            afterInner = lin->offset();
        }
        // The inner scope's temporaries stay until the outer scope ends.
        EXPECT_EQ(lin->offset(), afterInner);
        EXPECT_STREQ(kept, "inner data");
        EXPECT_TRUE(lin->locked());

        // A plain user inside a locked scope cannot rewind.
        const u32 mark = lin->offset();
        lin->allocate(8, 8);
        if (!lin->locked()) lin->reset(mark);
        EXPECT_NE(lin->offset(), mark);
    }
    EXPECT_EQ(lin->offset(), 0u);
    EXPECT_FALSE(lin->locked());
    {
        // A scope over an allocator that someone else locked leaves it alone.
        lin->set_locked(true);
        {
            ScratchScope s;
            s.allocate(64);
        }
        EXPECT_EQ(lin->offset(), 64u);
        lin->set_locked(false);
        lin->reset(0);
    }
    EXPECT_EQ(capture.count(), 0u);
    memory_globals::unregister_thread();
    memory_globals::shutdown();

    // An unregistered thread's scope hands out nothing.
    ScratchScope none(nullptr);
    EXPECT_EQ(none.allocate(8), nullptr);
}

}  // namespace
