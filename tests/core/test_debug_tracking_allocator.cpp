#include <gtest/gtest.h>

#include "core/debug_tracking_allocator.h"
#include "log_capture.h"

namespace {

TEST(TrackDebugAllocator, SerialsCountsAndRecords) {
    TrackDebugAllocator dbg;
    EXPECT_EQ(dbg.allocate(0, 8), nullptr);
    EXPECT_EQ(dbg.allocation_count(), 0);
    EXPECT_EQ(dbg.total_allocated(), 0);

    void* a = dbg.allocate(100, 8);
    void* b = dbg.allocate(10, 64);
    void* c = dbg.allocate(1, 8);
    EXPECT_EQ(TrackDebugAllocator::serial_of(a), 0u);
    EXPECT_EQ(TrackDebugAllocator::serial_of(b), 1u);
    EXPECT_EQ(TrackDebugAllocator::serial_of(c), 2u);
    EXPECT_EQ(dbg.allocation_size(a), 132u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
    EXPECT_EQ(dbg.record_count(), 3u);

    AllocationRecord rec{};
    ASSERT_TRUE(dbg.find_record(1, rec));
    EXPECT_GT(rec.count, 0u);
    EXPECT_LE(rec.count, 16u);

    b = dbg.reallocate(b, 1000, 64);
    EXPECT_EQ(TrackDebugAllocator::serial_of(b), 1u);
    dbg.deallocate(a);
    dbg.deallocate(b);
    dbg.deallocate(c);
    EXPECT_EQ(dbg.record_count(), 0u);
    EXPECT_FALSE(dbg.find_record(1, rec));
    EXPECT_EQ(dbg.live_bytes(), 0);
    EXPECT_EQ(dbg.total_allocated(), dbg.total_freed());
}

TEST(TrackDebugAllocator, ReallocateKeepsIdentity) {
    TrackDebugAllocator dbg;
    void* p = dbg.allocate(16, 8);
    p = dbg.reallocate(p, 4000, 8);
    dbg.deallocate(p);
    EXPECT_EQ(dbg.allocation_count(), 1);
    EXPECT_EQ(dbg.reallocation_count(), 1);
    EXPECT_EQ(dbg.free_count(), 1);
    EXPECT_EQ(dbg.live_bytes(), 0);
    EXPECT_EQ(dbg.total_allocated(), dbg.total_freed());
    EXPECT_EQ(dbg.total_allocated(), 48 + 4032);

    CaptureLogger capture;
    EXPECT_EQ(dbg.allocate(8, 6), nullptr);
    EXPECT_TRUE(capture.has_assert("Track debug allocator: Non power of two alignment not allowed."));
    void* q = dbg.reallocate(nullptr, 8, 8);
    EXPECT_EQ(dbg.allocation_count(), 2);
    EXPECT_EQ(dbg.reallocate(q, 8, 5), nullptr);
    EXPECT_TRUE(capture.has_assert("Track debug allocator: Null reallocation not supported."));
    dbg.deallocate(q);
    EXPECT_EQ(dbg.allocation_count(), dbg.free_count());
}

TEST(TrackDebugAllocator, ReportsLiveBlocksWithTheirStacks) {
    CaptureLogger capture;
    TrackDebugAllocator dbg;
    void* p = dbg.allocate(24, 8);
    EXPECT_EQ(dbg.report_live_blocks(LogLevel::Warning), 1u);
    const auto lines = capture.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[WARNING][Memory] Live block #0 allocated from:");
    EXPECT_EQ(lines[1].rfind("[WARNING][Callstack] [0] 0x", 0), 0u) << lines[1];
    dbg.deallocate(p);
}

}  // namespace
