#pragma once
// TrackDebugAllocator: the diagnostic sibling of TrackAllocator. Blocks are
// placed as TrackAllocator places them (the tracking record also carries the
// block's serial at p-4); besides cumulative counters it keeps, for every live
// block, the call stack that allocated it, in a map drawn from its own system
// allocator (so the records never show in the counters).
#include <atomic>
#include <mutex>

#include "core/allocator.h"
#include "core/hash_map.h"
#include "core/types.h"

struct AllocationRecord {
    void* frames[16];  // innermost first
    u16 count;
};

class TrackDebugAllocator : public Allocator {
public:
    static constexpr u16 kStackDepth = 16;

    TrackDebugAllocator();
    ~TrackDebugAllocator() override;
    TrackDebugAllocator(const TrackDebugAllocator&) = delete;
    TrackDebugAllocator& operator=(const TrackDebugAllocator&) = delete;

    void* allocate(u64 size, u32 alignment) override;
    // Keeps the block's serial; books the old measure as freed and the new one
    // as allocated.
    void* reallocate(void* p, u64 size, u32 alignment) override;
    void deallocate(void* p) override;
    // size + 2h, as TrackAllocator.
    u64 allocation_size(void* p) override;

    i64 total_allocated() const { return mTotalAllocated.load(std::memory_order_relaxed); }
    i64 total_freed() const { return mTotalFreed.load(std::memory_order_relaxed); }
    i64 live_bytes() const { return mLiveBytes.load(std::memory_order_relaxed); }
    i64 allocation_count() const { return mAllocationCount.load(std::memory_order_relaxed); }
    i64 reallocation_count() const { return mReallocationCount.load(std::memory_order_relaxed); }
    i64 free_count() const { return mFreeCount.load(std::memory_order_relaxed); }

    // The serial stored in a live block's header.
    static u32 serial_of(void* p);
    // Number of live-block records.
    u32 record_count();
    // Copies the record of a serial; false when there is none.
    bool find_record(u32 serial, AllocationRecord& out);
    // Logs every live block (serial, size and allocating call stack) at the
    // given level; returns how many there were.
    u32 report_live_blocks(LogLevel level);

private:
    void record_stack(u32 serial);

    SystemAllocator mSystem;
    std::atomic<i64> mTotalAllocated{0};
    std::atomic<i64> mTotalFreed{0};
    std::atomic<i64> mLiveBytes{0};
    std::atomic<i64> mAllocationCount{0};
    std::atomic<i64> mReallocationCount{0};
    std::atomic<i64> mFreeCount{0};
    std::mutex mMutex;
    HashMap<u32, AllocationRecord> mRecords;
    std::atomic<u32> mNextSerial{0};
};

using DebugTrackingAllocator = TrackDebugAllocator;
