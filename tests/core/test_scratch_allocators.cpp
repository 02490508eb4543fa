/*
 * Tests the linear, stack, bitmap and arena allocators, each of which takes its storage from a
 * TrackAllocator parent. The allocators report misuse and exhaustion as assert messages, and
 * CaptureLogger collects them so a test can count them instead of aborting. Tests that check
 * parent.live_blocks() build the allocator in an inner scope, so its destructor has handed the
 * storage back before the check runs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/allocator.h"
#include "core/arena_allocator.h"
#include "core/bitmap_allocator.h"
#include "core/linear_allocator.h"
#include "core/stack_allocator.h"
#include "log_capture.h"

namespace {

// Turns a pointer into an integer so tests can take distances and alignment remainders.
uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(LinearAllocator, BumpsAndReportsExhaustion) {
    CaptureLogger capture;
    TrackAllocator parent;
    {
        LinearAllocator lin(&parent, 100);
        EXPECT_EQ(lin.storage_size(), 100u);
        // A zero-size request gives null without logging anything, as the zero count a few lines
        // below shows.
        EXPECT_EQ(lin.allocate(0, 8), nullptr);
        // 99 of the 100 bytes fit, which leaves the offset at 99.
        void* a = lin.allocate(99, 1);
        EXPECT_NE(a, nullptr);
        EXPECT_EQ(lin.offset(), 99u);
        EXPECT_EQ(capture.count(), 0u);
        lin.reset(0);
        // A block ending exactly at the end of the storage counts as out of memory.
        EXPECT_EQ(lin.allocate(100, 1), nullptr);
        EXPECT_TRUE(capture.has_assert("LinearAllocator: linear allocator out of memory."));
        EXPECT_EQ(lin.offset(), 0u);
        // The linear allocator keeps no per-block sizes, so it reports 0 for a block.
        EXPECT_EQ(lin.allocation_size(a), 0u);
        lin.deallocate(a);
        EXPECT_EQ(lin.reallocate(a, 10, 1), nullptr);
        EXPECT_TRUE(capture.has_assert("Linear allocator doesn't allow reallocations."));
    }
    // Zero here means the allocator's destructor returned its single storage block to the parent.
    EXPECT_EQ(parent.live_blocks(), 0);
}

TEST(LinearAllocator, Alignment) {
    TrackAllocator parent;
    LinearAllocator lin(&parent, 1024);
    void* a = lin.allocate(1, 8);
    void* b = lin.allocate(1, 8);
    // The first block ends at offset 1; the second is rounded up to the next multiple of 8, so the
    // two start 8 bytes apart.
    EXPECT_EQ(addr(b) - addr(a), 8u);
    for (int i = 0; i < 5; ++i) {
        void* c = lin.allocate(3, 16);
        EXPECT_EQ(addr(c) % 16, 0u);
    }
    // Alignment 0 behaves as 1 rather than dividing by zero.
    EXPECT_NE(lin.allocate(1, 0), nullptr);
}

// Fault: the size test was computed in 32 bits, so a request of 2^32 + 8 bytes
// wrapped to 8 and passed. Every request that does not fit must give null.
TEST(LinearAllocator, HugeRequestsNeverWrapPastTheCheck) {
    CaptureLogger capture;
    TrackAllocator parent;
    LinearAllocator lin(&parent, 4096);
    lin.allocate(100, 8);
    // The offset is 100 here, so even a 4096-byte request no longer fits. Each of the five
    // refusals below logs one assert and leaves the offset where it was, and a small request still
    // fits afterwards.
    const u32 before = lin.offset();
    for (u64 size : {(1ull << 32) + 8, (1ull << 32) - 1, 0xFFFFFFFFFFFFFFF0ull, 4096ull, (1ull << 33) + 4000})
        EXPECT_EQ(lin.allocate(size, 8), nullptr) << size;
    EXPECT_EQ(lin.offset(), before);
    EXPECT_EQ(capture.count_assert("LinearAllocator: linear allocator out of memory."), 5u);
    EXPECT_NE(lin.allocate(64, 8), nullptr);
}

TEST(LinearAllocator, ResetRefusedWhileLocked) {
    CaptureLogger capture;
    TrackAllocator parent;
    LinearAllocator lin(&parent, 256);
    // The mark is 0, taken before anything was allocated; the locked reset must leave the offset
    // at 32.
    const u32 mark = lin.offset();
    lin.allocate(32, 8);
    lin.set_locked(true);
    lin.reset(mark);
    EXPECT_TRUE(capture.has_assert("Linear Allocator: Cannot reset a locked linear allocator."));
    EXPECT_EQ(lin.offset(), 32u);
    lin.set_locked(false);
    lin.reset(mark);
    EXPECT_EQ(lin.offset(), 0u);
}

TEST(StackAllocator, LastInFirstOut) {
    CaptureLogger capture;
    TrackAllocator parent;
    StackAllocator st(&parent, 1024);
    EXPECT_EQ(st.allocate(0, 8), nullptr);
    void* a = st.allocate(40, 8);
    void* b = st.allocate(100, 64);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(addr(b) % 64, 0u);
    // Each stack block carries a 16-byte record, so 40 bytes occupy 56.
    EXPECT_EQ(st.allocation_size(a), 56u);
    EXPECT_EQ(st.allocation_size(nullptr), 0u);
    st.deallocate(b);
    st.deallocate(a);
    EXPECT_EQ(st.top(), 0u);
    EXPECT_EQ(capture.count(), 0u);

    a = st.allocate(40, 8);
    b = st.allocate(40, 8);
    // Freeing a while b is still on top logs an assert. The stack is still rewound below a, so b
    // goes with it and top() reads 0.
    st.deallocate(a);
    EXPECT_TRUE(capture.has_assert("StackAllocator: deallocate called in the wrong order."));
    EXPECT_EQ(st.top(), 0u);
    EXPECT_EQ(st.reallocate(nullptr, 8, 8), nullptr);
    EXPECT_TRUE(capture.has_assert("Stack allocator doesn't allow reallocations."));
}

TEST(StackAllocator, ExactFitAndHugeRequests) {
    TrackAllocator parent;
    StackAllocator st(&parent, 256);
    // The storage start is 8-aligned; with alignment 1 there is no gap.
    void* p = st.allocate(256 - 16, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(st.top(), 256u);
    EXPECT_EQ(st.allocate(1, 1), nullptr);
    st.deallocate(p);
    EXPECT_EQ(st.allocate(256 - 15, 1), nullptr);
    // 64-bit sizes that would wrap in 32 bits.
    EXPECT_EQ(st.allocate((1ull << 32) + 16, 1), nullptr);
    EXPECT_EQ(st.allocate(~0ull - 8, 1), nullptr);
    // The failed requests leave the top unchanged.
    EXPECT_EQ(st.top(), 0u);
}

// With alignment 1 a block, and the record right below it, may start at any
// byte: the record must be written and read without assuming its alignment
// (the sanitizer build reports a misaligned access otherwise).
TEST(StackAllocator, OddSizesWithAlignmentOne) {
    TrackAllocator parent;
    StackAllocator st(&parent, 256);
    ArenaAllocator arena(&parent, 256);
    u8* a = static_cast<u8*>(st.allocate(3, 1));
    u8* b = static_cast<u8*>(st.allocate(5, 1));
    u8* c = static_cast<u8*>(arena.allocate(3, 1));
    u8* d = static_cast<u8*>(arena.allocate(5, 1));
    ASSERT_TRUE(a && b && c && d);
    // With alignment 1 there is no padding: a's 3 bytes are followed directly by b's 16-byte
    // record. The arena shows the same layout, since its block of 5 also counts 5 + 16 = 21.
    EXPECT_EQ(b - a, 3 + 16);
    EXPECT_EQ(st.allocation_size(b), 21u);
    EXPECT_EQ(arena.allocation_size(d), 21u);
    EXPECT_NE(arena.reallocate(d, 9, 1), nullptr);
    st.deallocate(b);
    st.deallocate(a);
    EXPECT_EQ(st.top(), 0u);
}

TEST(BitmapAllocator, FixedBlocks) {
    CaptureLogger capture;
    TrackAllocator parent;
    {
        // 256 blocks of 4096 bytes each. The storage start is 64-aligned, so a 4096-byte request
        // at alignment 64 fits one block, while alignment 128 is refused.
        BitmapAllocator bm(&parent, 4096, 256);
        const u8* base = bm.storage();
        EXPECT_EQ(addr(base) % 64, 0u);
        std::vector<void*> blocks;
        void* first = bm.allocate(100, 8);
        EXPECT_EQ(first, base);
        EXPECT_EQ(bm.allocate(4096, 64), base + 4096);
        EXPECT_EQ(bm.allocate(4097, 8), nullptr);
        EXPECT_EQ(bm.allocate(8, 128), nullptr);
        EXPECT_EQ(bm.allocate(0, 8), nullptr);
        // Blocks are handed out lowest free index first, so the rest fill in address order up to
        // block 255.
        for (int i = 2; i < 256; ++i) EXPECT_EQ(bm.allocate(1, 1), base + u64(i) * 4096);
        EXPECT_EQ(bm.allocate(1, 1), nullptr);
        bm.deallocate(const_cast<u8*>(base) + 5 * 4096);
        EXPECT_FALSE(bm.block_in_use(5));
        // The freed block 5 is the lowest free one, so it is reused next.
        EXPECT_EQ(bm.allocate(1, 1), base + 5 * 4096);
        // The size reported is the whole block, not the 100 bytes requested.
        EXPECT_EQ(bm.allocation_size(first), 4096u);

        bm.deallocate(nullptr);
        // One past the last block lies outside the storage; this pointer and null each log one
        // assert.
        bm.deallocate(const_cast<u8*>(base) + 256 * 4096);
        EXPECT_EQ(capture.count_assert("BitmapAllocator: Memory was not allocated by this allocator."), 2u);
        EXPECT_EQ(bm.reallocate(first, 8, 8), nullptr);
        EXPECT_TRUE(capture.has_assert("BitmapAllocator doesn't allow for reallocations"));
    }
    EXPECT_EQ(parent.live_blocks(), 0);
}

TEST(BitmapAllocator, OddCountsAndAlignments) {
    TrackAllocator parent;
    // 70 blocks of 48 bytes. The bitmap spans two 64-bit words, and the unused tail bits of the
    // second must never count as free.
    BitmapAllocator bm(&parent, 48, 70);
    for (int i = 0; i < 70; ++i) EXPECT_NE(bm.allocate(48, 16), nullptr);
    EXPECT_EQ(bm.allocate(1, 1), nullptr);  // bits 70..127 of the last word are never handed out
    bm.deallocate(const_cast<u8*>(bm.storage()) + 48 * 69);
    // 48-byte blocks cannot all be 32-aligned: refused rather than misaligned.
    EXPECT_EQ(bm.allocate(8, 32), nullptr);
    EXPECT_NE(bm.allocate(8, 16), nullptr);

    // With zero blocks every request is refused.
    BitmapAllocator none(&parent, 4096, 0);
    EXPECT_EQ(none.allocate(8, 8), nullptr);
}

TEST(ArenaAllocator, CyclesWhenTheLastBlockGoes) {
    CaptureLogger capture;
    TrackAllocator parent;
    {
        ArenaAllocator arena(&parent, 1024);
        EXPECT_EQ(arena.allocate(0, 8), nullptr);
        void* a = arena.allocate(100, 8);
        void* b = arena.allocate(50, 32);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(addr(b) % 32, 0u);
        EXPECT_EQ(arena.live_count(), 2u);
        // 100 bytes plus the 16-byte record.
        EXPECT_EQ(arena.allocation_size(a), 116u);
        arena.deallocate(a);  // any order
        // The offset only falls back to 0 once the live count reaches zero, whatever the order the
        // blocks are freed in.
        EXPECT_NE(arena.offset(), 0u);
        arena.deallocate(b);
        EXPECT_EQ(arena.offset(), 0u);
        EXPECT_EQ(arena.live_count(), 0u);
        arena.deallocate(b);
        EXPECT_TRUE(capture.has_assert("ArenaAllocator: deallocate called with no live allocations."));
        // The extra deallocate is refused, so the count does not go below zero.
        EXPECT_EQ(arena.live_count(), 0u);

        // After the arena cycles, the first block sits right after its 16-byte record at the
        // storage start; owns() covers exactly the 1024 bytes from there.
        const u8* start = static_cast<u8*>(arena.allocate(8, 8)) - 16;
        EXPECT_TRUE(arena.owns(start));
        EXPECT_FALSE(arena.owns(start + 1024));
        EXPECT_FALSE(arena.owns(nullptr));
    }
    EXPECT_EQ(parent.live_blocks(), 0);
}

TEST(ArenaAllocator, ReallocateCopiesTheOldBlock) {
    TrackAllocator parent;
    ArenaAllocator arena(&parent, 4096);
    u8* p = static_cast<u8*>(arena.allocate(100, 8));
    for (int i = 0; i < 100; ++i) p[i] = u8(i + 1);
    u8* guard = static_cast<u8*>(arena.allocate(16, 8));
    std::memset(guard, 0xEE, 16);
    u8* q = static_cast<u8*>(arena.reallocate(p, 200, 8));
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(q[i], u8(i + 1));
    // The old block was released and its replacement counted, so the arena still holds p's
    // successor q and the guard.
    EXPECT_EQ(arena.live_count(), 2u);
    EXPECT_EQ(arena.reallocate(q, 0, 8), nullptr);
    u8* r = static_cast<u8*>(arena.reallocate(nullptr, 10, 8));
    EXPECT_NE(r, nullptr);
    // The count of 3 shows that reallocating to size 0 gave null without freeing q, and that a
    // null pointer makes reallocate act as allocate.
    EXPECT_EQ(arena.live_count(), 3u);
}

// Fault: the arena's size test was computed in 32 bits as well.
TEST(ArenaAllocator, HugeRequestsReturnNull) {
    CaptureLogger capture;
    TrackAllocator parent;
    ArenaAllocator arena(&parent, 1 << 20);
    void* keep = arena.allocate(64, 8);
    // 64 bytes plus a record are in use, so a request for the full 1 MiB cannot fit either.
    const u32 before = arena.offset();
    EXPECT_EQ(arena.allocate((1ull << 32) + 64, 8), nullptr);
    EXPECT_EQ(arena.allocate(~0ull - 15, 8), nullptr);
    EXPECT_EQ(arena.allocate(1 << 20, 8), nullptr);
    EXPECT_EQ(arena.reallocate(keep, (1ull << 32) + 1, 8), nullptr);
    EXPECT_EQ(capture.count_assert("Arena Allocator: Out of memory."), 4u);
    EXPECT_EQ(arena.offset(), before);
    // The failed reallocate leaves keep live.
    EXPECT_EQ(arena.live_count(), 1u);
}

TEST(ArenaAllocator, ThreadsShareIt) {
    TrackAllocator parent;
    ArenaAllocator arena(&parent, 1 << 20);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&arena, t] {
            for (int i = 0; i < 500; ++i) {
                u8* p = static_cast<u8*>(arena.allocate(64, 16));
                ASSERT_NE(p, nullptr);
                std::memset(p, t, 64);
                EXPECT_TRUE(arena.owns(p));
                arena.deallocate(p);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(arena.live_count(), 0u);
    // Every block was freed, so the arena has cycled back to an offset of 0.
    EXPECT_EQ(arena.offset(), 0u);
}

}  // namespace
