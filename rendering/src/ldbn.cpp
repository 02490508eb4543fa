// The blue-noise sample tables: files, CPU copies, GPU buffers and the CPU
// evaluation of a sample.
#include "rendering/ldbn.h"

#include <cmath>
#include <cstring>

#include "assetdb/ldbn_files.h"
#include "core/log.h"
#include "graphics/graphics_api.h"

// One scrambling-key file per level, indexed by the level nearest_pow2_log2 returns (0 to 8), so
// entry k is read into the keys of level k.
const char* const LDBN::kKeyFiles[LDBN::kLevelCount] = {
    "/noise/scrambling_key_1spp.bin",   "/noise/scrambling_key_2spp.bin",  "/noise/scrambling_key_4spp.bin",
    "/noise/scrambling_key_8spp.bin",   "/noise/scrambling_key_16spp.bin", "/noise/scrambling_key_32spp.bin",
    "/noise/scrambling_key_64spp.bin",  "/noise/scrambling_key_128spp.bin", "/noise/scrambling_key_256spp.bin",
};

// Rounds n to the nearest power of two and returns its exponent, clamped to 0..8; a tie goes to
// the lower power. With n = 6, low is 2 and below and above are both 2, so the result is 2; with n
// = 7, below is 3 and above is 1, so it is 3. Values 0 and 1 return before __builtin_clz, whose
// argument must be nonzero.
u32 nearest_pow2_log2(u32 n) {
    if (n <= 1) return 0;
    if (n >= 256) return 8;
    const u32 low = 31u - u32(__builtin_clz(n));  // 2^low <= n < 2^(low + 1)
    const u32 below = n - (1u << low);
    const u32 above = (1u << (low + 1)) - n;
    return above < below ? low + 1 : low;
}

LDBN::LDBN(Allocator* allocator)
    : mAllocator(allocator), mRank1(allocator), mScramblingKeys(allocator), mOffsets(allocator) {}

LDBN::~LDBN() {
    // Only the rank-1 and offsets buffers are checked. Only the CPU tables are freed here; the GPU
    // buffers need release.
    if (mRank1Buffer || mOffsetsBuffer) report_assertion("LDBN: Destroyed before release; its GPU buffers are lost.");
    mOffsets.release();
    mScramblingKeys.release();
    mRank1.release();
}

bool LDBN::init(Device* device, const char* resourcesPath) {
    // Destroys the GPU buffers of any earlier init, so init can be called again.
    release();
    mDevice = device;
    // On failure all three CPU tables are freed, so the size checks in sample and upload turn both
    // into no-ops.
    if (!mRank1.resize(kRank1Count) || !mScramblingKeys.resize(kKeyCount) || !mOffsets.resize(kOffsetCount)) {
        report_assertion("LDBN: Out of memory for the sample tables.");
        mRank1.release();
        mScramblingKeys.release();
        mOffsets.release();
        return false;
    }
    // The tables are zeroed before any file is read, so their contents are defined whatever the
    // loads do.
    for (f32& v : mRank1) v = 0.0f;
    for (u32& v : mScramblingKeys) v = 0;

    make_ldbn_offsets(mOffsets.mData, kOffsetCount, kTileSize, kOffsetSeed);

    // Each load and check is ANDed into ok without stopping. Every file is tried, and the tables
    // stay allocated even when init returns false.
    bool ok = load_ldbn_file(resourcesPath, kRank1File, mRank1.mData, kRank1Bytes);
    ok &= check_ldbn_rank1_values(mRank1.mData, kRank1Count, kRank1File);
    for (u32 level = 0; level < kLevelCount; ++level)
        ok &= load_ldbn_file(resourcesPath, kKeyFiles[level], mScramblingKeys.mData + level * kKeysPerLevel,
                             kKeyLevelBytes);

    // Without a device no GPU buffers are made, and the checks below make init return false.
    if (device) {
        mRank1Buffer = gfx::create_graphics_buffer(device, kRank1Bytes, 4, EGraphicsBufferType::Default, 0,
                                                   "LDBN Rank1GPU");
        mOffsetsBuffer = gfx::create_graphics_buffer(device, kOffsetBytes, 4, EGraphicsBufferType::Default, 0,
                                                     "LDBN OffsetsGPU");
        for (GraphicsBuffer*& buffer : mScrambleBuffers)
            buffer = gfx::create_graphics_buffer(device, kKeyLevelBytes, 4, EGraphicsBufferType::Default, 0,
                                                 "LDBN ScrambleGPU");
    }
    if (!mRank1Buffer || !mOffsetsBuffer) ok = false;
    for (GraphicsBuffer* buffer : mScrambleBuffers)
        if (!buffer) ok = false;
    return ok;
}

// Packs every table one after another into a single upload buffer and records one copy per GPU
// buffer. It then submits and waits, so the staging buffer can be destroyed on return. It returns
// Success without doing anything when the device, queue or command buffer is missing or the CPU
// tables were not allocated.
EQueueResult LDBN::upload(CommandQueue* queue, CommandBuffer* cmd) {
    if (!mDevice || !queue || !cmd || mRank1.size() != kRank1Count) return EQueueResult::Success;
    GraphicsBuffer* staging = gfx::create_graphics_buffer(mDevice, kUploadBytes, 4, EGraphicsBufferType::Upload, 0,
                                                          "LDBN Upload Buffer");
    if (!staging) return EQueueResult::Success;  // reported by the graphics layer
    gfx::cmdb_reset(cmd);
    u64 offset = 0;
    // offset advances by each block's size even when its destination is null, so later blocks keep
    // their place in the staging buffer.
    auto block = [&](const void* data, u32 bytes, GraphicsBuffer* destination) {
        gfx::graphics_buffer_upload(staging, data, bytes, offset);
        if (destination) gfx::cmdb_copy_graphics_buffer(cmd, staging, offset, destination, 0, bytes);
        offset += bytes;
    };
    block(mRank1.mData, kRank1Bytes, mRank1Buffer);
    block(mOffsets.mData, kOffsetBytes, mOffsetsBuffer);
    for (u32 level = 0; level < kLevelCount; ++level)
        block(mScramblingKeys.mData + level * kKeysPerLevel, kKeyLevelBytes, mScrambleBuffers[level]);
    const EQueueResult result = gfx::submit_and_wait(queue, cmd);
    gfx::destroy_graphics_buffer(staging);
    return result;
}

void LDBN::release() {
    if (mRank1Buffer) gfx::destroy_graphics_buffer(mRank1Buffer);
    if (mOffsetsBuffer) gfx::destroy_graphics_buffer(mOffsetsBuffer);
    for (GraphicsBuffer*& buffer : mScrambleBuffers) {
        if (buffer) gfx::destroy_graphics_buffer(buffer);
        buffer = nullptr;
    }
    mRank1Buffer = nullptr;
    mOffsetsBuffer = nullptr;
}

// Returns a value in [0, 1): the rank-1 lattice entry for the point and dimension, shifted by the
// pixel's scrambling key and wrapped. It returns 0 when the tables are not allocated.
f32 LDBN::sample(u32 samplesPerPixel, u32 x, u32 y, u32 sampleIndex, u32 dimension) const {
    if (mRank1.size() != kRank1Count || mScramblingKeys.size() != kKeyCount || mOffsets.size() != kOffsetCount)
        return 0.0f;  // not initialised
    const u32 level = nearest_pow2_log2(samplesPerPixel);
    // Dimensions share offsets in even/odd pairs, and bit 0 picks one of the texel's two keys.
    // Dimension 5 uses pair 4, that is offsets[4] and offsets[5], and key 1. Bits above 6 are
    // dropped, so dimensions 128 and up reuse the pairs.
    const u32 pair = dimension & 126u;
    const u32 px = (x + mOffsets.mData[pair]) & (kTileSize - 1);
    const u32 py = (y + mOffsets.mData[pair + 1]) & (kTileSize - 1);
    const u32 key = mScramblingKeys.mData[level * kKeysPerLevel + (kTileSize * px + py) * 2 + (dimension & 1u)];

    // Every further group of ten dimensions reads the lattice at a hashed index.
    const u32 group = dimension / kDimensionCount;
    u32 index = sampleIndex;
    if (group != 0) {
        const u32 h = group * 0x9E3779B1u;
        index = sampleIndex ^ h ^ (h >> 16);
    }
    // Masking wraps sample indices past kPointCount - 1 back to the low bits.
    index &= kPointCount - 1;
    const f32 value = mRank1.mData[kDimensionCount * index + dimension % kDimensionCount];
    // The key scaled by 2^-32 lies in [0, 1), so the floor below wraps the sum back into [0, 1).
    const f32 shifted = f32(key) * 0x1p-32f + value;
    return shifted - std::floor(shifted);
}
