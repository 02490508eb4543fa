/*
 * Unit tests for SystemAllocator and TrackAllocator. Each test allocates, reallocates and frees
 * blocks, then checks four things: alignment, the bytes kept across reallocation, the size that
 * allocation_size reports, and, for TrackAllocator, the live byte and block counters. record_at
 * reads the record stored just before a block, so its contents can be checked directly. Bad
 * requests must return null, and bad alignment must be reported through the assertion log that
 * CaptureLogger collects.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/allocator.h"
#include "log_capture.h"

namespace {

// The two record fields as record_at copies them: 8 bytes starting 16 before the block, and a
// 4-byte length starting 8 before it. For a TrackAllocator block, first holds the allocator's
// address.
struct HeaderRecordView {
    u64 first;
    u32 length;
};

// memcpy reads the record bytes without assuming anything about their alignment. p must have at
// least 16 bytes of record in front of it, which every block tested here has.
HeaderRecordView record_at(void* p) {
    HeaderRecordView r;
    std::memcpy(&r.first, static_cast<u8*>(p) - 16, 8);
    std::memcpy(&r.length, static_cast<u8*>(p) - 8, 4);
    return r;
}

TEST(SystemAllocator, HeaderPlacementAndMeasure) {
    SystemAllocator sys;
    // A zero-byte request yields null, and freeing null must be accepted.
    EXPECT_EQ(sys.allocate(0, 8), nullptr);
    sys.deallocate(nullptr);

    void* a = sys.allocate(100, 8);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    // With alignment 8 the record takes 16 bytes, so the measured size is 100 + 16 = 116.
    EXPECT_EQ(sys.allocation_size(a), 116u);
    EXPECT_EQ(record_at(a).length, 16u);

    void* b = sys.allocate(100, 64);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
    // With alignment 64 the gap in front grows to the alignment, so the length is 64 and the
    // measured size is 100 + 64 = 164.
    EXPECT_EQ(record_at(b).length, 64u);
    EXPECT_EQ(sys.allocation_size(b), 164u);

    void* c = sys.allocate(10, 4096);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 4096, 0u);
    sys.deallocate(a);
    sys.deallocate(b);
    sys.deallocate(c);
}

TEST(SystemAllocator, ReallocateKeepsLeadingBytes) {
    SystemAllocator sys;
    u8* p = static_cast<u8*>(sys.reallocate(nullptr, 32, 16));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 32; ++i) p[i] = u8(i);
    u8* q = static_cast<u8*>(sys.reallocate(p, 4096, 16));
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(q[i], u8(i));
    // After growing, the measured size is the new size plus the 16-byte gap for alignment 16.
    EXPECT_EQ(sys.allocation_size(q), 4096u + 16u);
    // Shrinking to 8 bytes keeps only the first 8 of the bytes written.
    u8* r = static_cast<u8*>(sys.reallocate(q, 8, 16));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r[i], u8(i));
    // Size 0 leaves a block that holds only its header.
    void* z = sys.reallocate(r, 0, 16);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(sys.allocation_size(z), 16u);
    sys.deallocate(z);
}

TEST(SystemAllocator, BadAlignmentAndHugeRequests) {
    CaptureLogger capture;
    SystemAllocator sys;
    // 24 is not a power of two, so the request is refused with an assertion line rather than
    // stopping the program.
    EXPECT_EQ(sys.allocate(16, 24), nullptr);
    EXPECT_TRUE(capture.has_assert("System allocator: Non power of two alignment not allowed."));
    // Adding a 16-byte record to ~0ull - 4 would wrap around u64, and 2^62 bytes cannot be
    // supplied. Both must come back as null.
    EXPECT_EQ(sys.allocate(~0ull - 4, 8), nullptr);
    EXPECT_EQ(sys.allocate(1ull << 62, 8), nullptr);
}

TEST(TrackAllocator, CountsLiveBytesAndBlocks) {
    TrackAllocator track;
    EXPECT_EQ(track.allocate(0, 8), nullptr);
    EXPECT_EQ(track.live_bytes(), 0);
    EXPECT_EQ(track.live_blocks(), 0);
    track.deallocate(nullptr);

    void* p = track.allocate(100, 8);
    ASSERT_NE(p, nullptr);
    // Track counts the measured size, not the requested one: 100 plus twice the 16-byte span gives
    // 132.
    EXPECT_EQ(track.live_bytes(), 132);
    EXPECT_EQ(track.live_blocks(), 1);
    EXPECT_EQ(track.allocation_size(p), 132u);
    const HeaderRecordView rec = record_at(p);
    // The record's first field is compared with the address of track taken as its Allocator base.
    EXPECT_EQ(rec.first, reinterpret_cast<u64>(static_cast<Allocator*>(&track)));
    EXPECT_EQ(rec.length, 16u);

    void* big = track.allocate(10, 128);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 128, 0u);
    // At alignment 128 the extra is twice the alignment: 10 + 2 × 128 = 266.
    EXPECT_EQ(track.allocation_size(big), 10u + 256u);
    track.deallocate(big);

    track.deallocate(p);
    EXPECT_EQ(track.live_bytes(), 0);
    EXPECT_EQ(track.live_blocks(), 0);
}

TEST(TrackAllocator, ReallocateKeepsIdentity) {
    TrackAllocator track;
    u8* p = static_cast<u8*>(track.reallocate(nullptr, 40, 8));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(track.live_blocks(), 1);
    // A reallocation from null counts as a fresh block: 40 + 32 = 72.
    EXPECT_EQ(track.live_bytes(), 72);
    // 19 bytes include the terminating zero, so EXPECT_STREQ can read the text back after the
    // move.
    std::memcpy(p, "leading bytes stay", 19);
    u8* q = static_cast<u8*>(track.reallocate(p, 1000, 8));
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(q), "leading bytes stay");
    EXPECT_EQ(track.live_blocks(), 1);
    // Still one block, now measured at 1000 + 32.
    EXPECT_EQ(track.live_bytes(), 1032);
    track.deallocate(q);
    EXPECT_EQ(track.live_bytes(), 0);
    EXPECT_EQ(track.live_blocks(), 0);

    CaptureLogger capture;
    EXPECT_EQ(track.allocate(8, 3), nullptr);
    EXPECT_TRUE(capture.has_assert("Track allocator: Non power of two alignment not allowed."));
    void* r = track.allocate(8, 8);
    // A reallocation with bad alignment returns null and logs. r is then still freed, which brings
    // the block count back to 0.
    EXPECT_EQ(track.reallocate(r, 8, 12), nullptr);
    EXPECT_TRUE(capture.has_assert("Track allocator: Null reallocation not supported."));
    track.deallocate(r);
    EXPECT_EQ(track.live_blocks(), 0);
}

// Four threads each make 2000 blocks and reallocate every third one to 500 bytes. The counters
// must reach exactly 0 once every block is freed, which they would not if concurrent updates were
// lost.
TEST(TrackAllocator, CountersStayExactUnderConcurrency) {
    TrackAllocator track;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&track] {
            std::vector<void*> blocks;
            for (int i = 0; i < 2000; ++i) {
                blocks.push_back(track.allocate(16 + i % 200, 8));
                if (i % 3 == 0) blocks.back() = track.reallocate(blocks.back(), 500, 8);
            }
            for (void* b : blocks) track.deallocate(b);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(track.live_bytes(), 0);
    EXPECT_EQ(track.live_blocks(), 0);
}

TEST(AllocatorHelpers, NewAndDeleteThroughAnAllocator) {
    struct Obj {
        explicit Obj(int v) : value(v) {}
        int value;
    };
    TrackAllocator track;
    // allocator_new forwards 42 to Obj's constructor and places the object in a block taken from
    // track. allocator_delete gives the block back.
    Obj* o = allocator_new<Obj>(&track, 42);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->value, 42);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(o) % 8, 0u);
    EXPECT_EQ(track.live_blocks(), 1);
    allocator_delete(&track, o);
    EXPECT_EQ(track.live_blocks(), 0);
}

}  // namespace
