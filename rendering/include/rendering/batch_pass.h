#pragma once
// BatchPass: sorts the scene's meshlet instances into the four draw batches on
// the GPU and fills their indirect draw records (shaders/include/meshlet_batches.glsl
// gives the batches and the buffer layouts).
//
// Four compute programs in a fixed chain: clear the batch totals (slot 22),
// count per group of 32 instances (23), turn the counts into positions and
// write the draw records (24), write every instance at its place (25). The
// caller provides the draw-record buffer (64 bytes: four records of {vertex
// count, instance count, first vertex, first instance}, created with the
// indirect-argument flag) and the batch indirection buffer (4 x N + 16 bytes
// for N instances); the pass takes its classification buffer from the
// transient pool for the length of the call.
#include "core/allocator.h"
#include "core/types.h"
#include "graphics/graphics_types.h"

class RenderingScene;
class RenderResources;
class TransientPool;

class BatchPass {
public:
    static constexpr u32 kGroupSize = 32;     // instances per group of the count and scatter programs
    static constexpr u32 kBatchCount = 4;
    static constexpr u32 kDrawRecordBytes = 16;
    static constexpr u32 kDrawArgumentBytes = kBatchCount * kDrawRecordBytes;
    static constexpr u32 kHeaderBytes = 16;   // of the classification and indirection buffers

    // Bytes of the classification buffer and of the indirection buffer for
    // n instances.
    static u32 classification_bytes(u32 instanceCount) {
        return (instanceCount + kGroupSize - 1) / kGroupSize * 16 + kHeaderBytes;
    }
    static u32 indirection_bytes(u32 instanceCount) { return instanceCount * 4 + kHeaderBytes; }

    explicit BatchPass(Allocator* allocator) : mAllocator(allocator) {}
    // Destroys nothing: release does.
    ~BatchPass() {}
    BatchPass(const BatchPass&) = delete;
    BatchPass& operator=(const BatchPass&) = delete;

    bool init(Device* device);
    void reload();
    void release();

    // Records the chain; nothing for a scene without instances.
    void record(RenderingScene& scene, RenderResources& resources, TransientPool& pool, CommandBuffer* cmd,
                GraphicsBuffer* drawArguments, GraphicsBuffer* batchIndirection);

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    ComputeShader* mClear = nullptr;      // slot 22
    ComputeShader* mCount = nullptr;      // slot 23
    ComputeShader* mArguments = nullptr;  // slot 24
    ComputeShader* mScatter = nullptr;    // slot 25

private:
    void create_programs();
};
