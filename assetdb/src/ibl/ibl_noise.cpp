// The blue-noise tables of the environment prefiltering: the renderer's
// rank-1 lattice, its 256-sample scrambling keys and its tile offsets (the
// same files, generator and layout), kept by the asset system itself.

#include "assetdb/ldbn_files.h"
#include "assetdb/texture_processor.h"
#include "core/log.h"
#include "graphics/graphics_api.h"

namespace {

// Entries are 4-byte words, as every size below multiplies a count by 4: 40960 entries fill 163840
// bytes.
constexpr u32 kRank1Count = 4096 * 10;
// 32768 entries, 131072 bytes both in the file and on the GPU.
constexpr u32 kKeyCount = 128 * 128 * 2;
constexpr u32 kOffsetCount = 128;
constexpr u32 kTileSize = 128;
constexpr u32 kOffsetSeed = 0x4C44424Eu;
constexpr const char* kRank1File = "/noise/rank1_sequence.bin";
constexpr const char* kKeyFile = "/noise/scrambling_key_256spp.bin";

}  // namespace

IblNoise::IblNoise(Allocator* allocator)
    : mAllocator(allocator), mRank1(allocator), mKeys(allocator), mOffsets(allocator) {}

IblNoise::~IblNoise() {
    mOffsets.release();
    mKeys.release();
    mRank1.release();
}

bool IblNoise::init(Device* device, const char* resourcesPath) {
    release();
    mDevice = device;
    // A failed resize frees all three tables, so none is left half-sized; the caller gets false
    // and no file is read.
    if (!mRank1.resize(kRank1Count) || !mKeys.resize(kKeyCount) || !mOffsets.resize(kOffsetCount)) {
        report_assertion("TextureProcessor: Out of memory for the noise tables.");
        mRank1.release();
        mKeys.release();
        mOffsets.release();
        return false;
    }
    make_ldbn_offsets(mOffsets.mData, kOffsetCount, kTileSize, kOffsetSeed);
    // The bitwise &= does not short-circuit, so the rank-1 check and the key load still run after
    // an earlier failure.
    bool ok = load_ldbn_file(resourcesPath, kRank1File, mRank1.mData, kRank1Count * 4);
    ok &= check_ldbn_rank1_values(mRank1.mData, kRank1Count, kRank1File);
    ok &= load_ldbn_file(resourcesPath, kKeyFile, mKeys.mData, kKeyCount * 4);
    // With no device the three GPU buffers stay null, and the final test returns false even when
    // every table loaded.
    if (device) {
        mRank1Buffer = gfx::create_graphics_buffer(device, kRank1Count * 4, 4, EGraphicsBufferType::Default, 0,
                                                   "LDBN Rank1GPU");
        mKeyBuffer = gfx::create_graphics_buffer(device, kKeyCount * 4, 4, EGraphicsBufferType::Default, 0,
                                                 "LDBN ScrambleGPU");
        mOffsetsBuffer = gfx::create_graphics_buffer(device, kOffsetCount * 4, 4, EGraphicsBufferType::Default, 0,
                                                     "LDBN OffsetsGPU");
    }
    return ok && mRank1Buffer && mKeyBuffer && mOffsetsBuffer;
}

EQueueResult IblNoise::upload(CommandQueue* queue, CommandBuffer* cmd) {
    if (!mDevice || !queue || !cmd || !mRank1Buffer || !mKeyBuffer || !mOffsetsBuffer) return EQueueResult::Success;
    // One staging buffer holds all three tables back to back: (40960 + 32768 + 128) x 4 = 295424
    // bytes.
    const u64 bytes = u64(kRank1Count + kKeyCount + kOffsetCount) * 4u;
    GraphicsBuffer* staging =
        gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Upload, 0, "LDBN Upload Buffer");
    if (!staging) return EQueueResult::Success;  // reported by the graphics layer
    gfx::cmdb_reset(cmd);
    u64 offset = 0;
    // Each block writes its table into staging at the running offset and records a copy to offset
    // 0 of its destination. The captured offset then advances, so the keys land at 163840 and the
    // offsets at 294912.
    auto block = [&](const void* data, u64 size, GraphicsBuffer* destination) {
        gfx::graphics_buffer_upload(staging, data, size, offset);
        gfx::cmdb_copy_graphics_buffer(cmd, staging, offset, destination, 0, size);
        offset += size;
    };
    block(mRank1.mData, u64(kRank1Count) * 4u, mRank1Buffer);
    block(mKeys.mData, u64(kKeyCount) * 4u, mKeyBuffer);
    block(mOffsets.mData, u64(kOffsetCount) * 4u, mOffsetsBuffer);
    const EQueueResult result = gfx::submit_and_wait(queue, cmd);
    // Staging is destroyed only after the wait, once the recorded copies have read it.
    gfx::destroy_graphics_buffer(staging);
    return result;
}

void IblNoise::release() {
    if (mRank1Buffer) gfx::destroy_graphics_buffer(mRank1Buffer);
    if (mKeyBuffer) gfx::destroy_graphics_buffer(mKeyBuffer);
    if (mOffsetsBuffer) gfx::destroy_graphics_buffer(mOffsetsBuffer);
    // Nulling the pointers lets init call release again without destroying a buffer twice.
    mRank1Buffer = mKeyBuffer = mOffsetsBuffer = nullptr;
}
