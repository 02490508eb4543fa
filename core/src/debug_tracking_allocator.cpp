/*
 * A tracking allocator with the same two-header layout over an embedded SystemAllocator, whose
 * record also carries a serial per block. Each allocate and reallocate stores the caller's stack
 * in mRecords under that serial, behind mMutex. deallocate erases the entry, so the map holds the
 * stacks of recorded blocks still live. Relaxed atomics count bytes allocated, freed and live, and
 * the number of each kind of call; report_live_blocks logs every record still in the map.
 */
#include "core/debug_tracking_allocator.h"

#include <cstring>

#include "block_header.h"
#include "core/bit_utils.h"
#include "core/log.h"
#include "core/platform.h"

// The record map takes its memory from mSystem, so its table is not a block of this allocator and
// never appears in mRecords.
TrackDebugAllocator::TrackDebugAllocator() : mRecords(&mSystem) {}

// The record map returns its table to the embedded system allocator as it is
// destroyed; blocks still live are left alone.
TrackDebugAllocator::~TrackDebugAllocator() = default;

// noinline keeps this helper a frame of its own, the one skipped below.
__attribute__((noinline)) void TrackDebugAllocator::record_stack(u32 serial) {
    void* frames[kStackDepth];
    // Captured outside the lock; the frame of this helper is dropped so the
    // stack starts at the allocate or reallocate call.
    void* raw[kStackDepth + 1];
    const u16 n = capture_stack_trace(raw, kStackDepth + 1);
    // The first captured frame is this helper's: 5 captured give 4 kept, and 0 give 0.
    const u16 count = n > 0 ? u16(n - 1) : 0;
    std::memcpy(frames, raw + (n > 0 ? 1 : 0), sizeof(void*) * count);
    std::lock_guard<std::mutex> lock(mMutex);
    const u32 slot = mRecords.insert_key(serial);
    // A failed insert leaves the block without a record; the allocation itself still succeeds.
    if (slot == HashMap<u32, AllocationRecord>::kNotFound) return;
    AllocationRecord& rec = mRecords.entry(slot).value;
    std::memcpy(rec.frames, frames, sizeof(void*) * count);
    rec.count = count;
}

void* TrackDebugAllocator::allocate(u64 size, u32 alignment) {
    if (size == 0) return nullptr;
    if (!is_power_of_two(alignment)) {
        report_assertion("Track debug allocator: Non power of two alignment not allowed.");
        return nullptr;
    }
    const u32 h = block_header_length(alignment);
    // Room for two headers, so the system allocator adding its own cannot wrap.
    if (size > ~u64(0) - 2 * u64(h)) return nullptr;
    u8* inner = static_cast<u8*>(mSystem.allocate(size + h, alignment));
    if (!inner) return nullptr;
    u8* p = inner + h;
    BlockHeaderRecord* rec = block_record_of(p);
    rec->first = reinterpret_cast<u64>(static_cast<Allocator*>(this));
    rec->length = h;
    rec->serial = mNextSerial.fetch_add(1, std::memory_order_relaxed);
    record_stack(rec->serial);
    // Measured as the whole system block, both headers included.
    const i64 measure = i64(mSystem.allocation_size(inner));
    mTotalAllocated.fetch_add(measure, std::memory_order_relaxed);
    mLiveBytes.fetch_add(measure, std::memory_order_relaxed);
    mAllocationCount.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void* TrackDebugAllocator::reallocate(void* p, u64 size, u32 alignment) {
    if (size == 0 || !is_power_of_two(alignment)) {
        report_assertion("Track debug allocator: Null reallocation not supported.");
        if (!is_power_of_two(alignment)) return nullptr;
    }
    if (!p) return allocate(size, alignment);
    const u32 h = block_header_length(alignment);
    if (size > ~u64(0) - 2 * u64(h)) return nullptr;
    // Serial and old header length are read before the resize, which frees the old block with its
    // record.
    const u32 serial = block_record_of(p)->serial;
    u8* oldInner = static_cast<u8*>(p) - block_record_of(p)->length;
    const i64 oldMeasure = i64(mSystem.allocation_size(oldInner));
    u8* inner = static_cast<u8*>(mSystem.reallocate(oldInner, size + h, alignment));
    if (!inner) return nullptr;
    // A reallocation counts as freeing the old system block and allocating the new one, so total
    // allocated and total freed both grow, while live bytes move by the difference.
    mTotalFreed.fetch_add(oldMeasure, std::memory_order_relaxed);
    mLiveBytes.fetch_sub(oldMeasure, std::memory_order_relaxed);
    u8* q = inner + h;
    BlockHeaderRecord* rec = block_record_of(q);
    rec->first = reinterpret_cast<u64>(static_cast<Allocator*>(this));
    rec->length = h;
    // The serial stays the same across a reallocation, and its record takes the new stack.
    rec->serial = serial;
    record_stack(serial);
    const i64 measure = i64(mSystem.allocation_size(inner));
    mTotalAllocated.fetch_add(measure, std::memory_order_relaxed);
    mLiveBytes.fetch_add(measure, std::memory_order_relaxed);
    mReallocationCount.fetch_add(1, std::memory_order_relaxed);
    return q;
}

void TrackDebugAllocator::deallocate(void* p) {
    if (!p) return;
    const u32 serial = block_record_of(p)->serial;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // A map with no table yet holds no records, so the erase is skipped.
        if (mRecords.bucket_count() > 0) mRecords.erase(serial);
    }
    u8* inner = static_cast<u8*>(p) - block_record_of(p)->length;
    const i64 measure = i64(mSystem.allocation_size(inner));
    mSystem.deallocate(inner);
    mTotalFreed.fetch_add(measure, std::memory_order_relaxed);
    mLiveBytes.fetch_sub(measure, std::memory_order_relaxed);
    mFreeCount.fetch_add(1, std::memory_order_relaxed);
}

u64 TrackDebugAllocator::allocation_size(void* p) {
    if (!p) return 0;
    return mSystem.allocation_size(static_cast<u8*>(p) - block_record_of(p)->length);
}

u32 TrackDebugAllocator::serial_of(void* p) { return p ? block_record_of(p)->serial : 0; }

u32 TrackDebugAllocator::record_count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRecords.size();
}

bool TrackDebugAllocator::find_record(u32 serial, AllocationRecord& out) {
    std::lock_guard<std::mutex> lock(mMutex);
    const AllocationRecord* rec = mRecords.get(serial);
    if (!rec) return false;
    out = *rec;
    return true;
}

u32 TrackDebugAllocator::report_live_blocks(LogLevel level) {
    // Copy the records first: printing allocates and logs, which must not
    // happen under the mutex.
    SystemAllocator scratch;
    // The copies use a local SystemAllocator rather than this one, so they add no blocks or
    // records of their own.
    Vector<u32> serials(&scratch);
    Vector<AllocationRecord> records(&scratch);
    {
        std::lock_guard<std::mutex> lock(mMutex);
        serials.reserve(mRecords.size());
        records.reserve(mRecords.size());
        for (const auto& e : mRecords) {
            serials.push_back(e.key);
            records.push_back(e.value);
        }
    }
    Logger* logger = log_globals::get_logger();
    for (u32 i = 0; i < serials.size(); ++i) {
        logger->log(level, "Memory", "Live block #%u allocated from:", serials[i]);
        print_call_stack(records[i].frames, records[i].count, u8(level));
    }
    // The number of records logged, that is of recorded blocks live when the copy was taken.
    return serials.size();
}
