#pragma once
// GpuRadixSort: sorts 32-bit keys with a 32-bit payload on the GPU.
//
// A least-significant-digit radix sort of the reduce-then-scan kind: four
// passes of 8-bit digits over partitions of 3840 keys, each pass an upsweep
// (per-partition digit counts and the pass's global counts), a scan of the
// per-partition counts and a stable downsweep scatter into the other buffer
// pair. The sort ping-pongs between the caller's buffers and two temporaries
// from the transient pool; after the fourth pass the result is back in the
// caller's buffers. 13 dispatches whatever the count, no read-back.
//
// A short list (at most kOneGroupMaxCount keys) sorts faster in one work
// group: sort_in_one_group records a single dispatch of one group (a stable
// merge sort, the same order key for key), and sort_any_length takes it for
// such lists and the radix passes for longer ones. On a software rasteriser
// the 13 dispatches cost a frame far more than its other work whatever the
// count; one work group of a few thousand keys costs little anywhere.
//
// Programs: shader slots 59 (clear), 60 (upsweep), 61 (scan), 62 (downsweep),
// 95 (one work group). The downsweep needs subgroups of at least 8
// invocations.
#include "core/allocator.h"
#include "core/types.h"
#include "graphics/graphics_types.h"

class TransientPool;

struct GpuRadixSortInputs {
    TransientPool* pool = nullptr;
    u32 count = 0;                     // keys (and payload values) to sort
    CommandBuffer* cmd = nullptr;
    GraphicsBuffer* keys = nullptr;     // count u32, device-local storage
    GraphicsBuffer* payload = nullptr;  // count u32, device-local storage
};

class GpuRadixSort {
public:
    static constexpr u32 kRadixBits = 8;
    static constexpr u32 kRadixBins = 256;
    static constexpr u32 kPassCount = 4;
    static constexpr u32 kPartitionSize = 3840;
    static constexpr u32 kPassHistogramBytesPerPartition = kRadixBins * 4;
    static constexpr u32 kGlobalHistogramBytes = kPassCount * kRadixBins * 4;
    // Keys of one sort: a storage-buffer descriptor is only guaranteed to
    // reach 128 MiB (2^27 bytes, the Vulkan minimum of maxStorageBufferRange,
    // and lavapipe's limit), so a larger key buffer would be read and written
    // past what the programs can address.
    static constexpr u32 kMaxCount = 1u << 25;

    explicit GpuRadixSort(Allocator* allocator) : mAllocator(allocator) {}
    GpuRadixSort(const GpuRadixSort&) = delete;
    GpuRadixSort& operator=(const GpuRadixSort&) = delete;

    // The longest list sort_in_one_group takes.
    static constexpr u32 kOneGroupMaxCount = 4096;

    static u32 partition_count(u32 count) { return (count + kPartitionSize - 1) / kPartitionSize; }

    // Creates the five programs; false (each missing one reported by the
    // shader-program helpers) when one of the radix passes' is missing.
    bool init(Device* device);
    // Recreates the programs from the current shader library.
    bool reload();
    void release();

    // Records the sort: afterwards the first `count` keys are in ascending
    // unsigned order and the payload values moved with them (equal keys keep
    // their order). A count of 0 records nothing. Refused with one line when
    // the programs are missing, an input is null or the count is above
    // kMaxCount; the buffers then stay as they were.
    bool sort(const GpuRadixSortInputs& inputs);
    // Records the same sort of at most kOneGroupMaxCount keys as one dispatch
    // of one work group (nothing for fewer than 2 keys), with two temporaries
    // of count u32 from the pool. Refused with one line, the buffers left as
    // they were, without its program or an input, or past that count.
    bool sort_in_one_group(const GpuRadixSortInputs& inputs);
    // sort_in_one_group up to kOneGroupMaxCount keys (when its program is
    // there), sort beyond.
    bool sort_any_length(const GpuRadixSortInputs& inputs);

    bool ready() const { return mClear && mUpsweep && mScan && mDownsweep; }
    bool one_group_ready() const { return mOneGroup != nullptr; }

private:
    bool create_programs();

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    ComputeShader* mClear = nullptr;
    ComputeShader* mUpsweep = nullptr;
    ComputeShader* mScan = nullptr;
    ComputeShader* mDownsweep = nullptr;
    ComputeShader* mOneGroup = nullptr;
};
