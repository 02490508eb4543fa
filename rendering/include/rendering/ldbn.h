#pragma once
// LDBN: the low-discrepancy blue-noise sample tables the path tracers (and the
// environment-map preparation) draw their random numbers from.
//
// - a rank-1 lattice of 4096 points in 10 dimensions (f32, point-major);
// - per-pixel scrambling keys over a 128 x 128 tile for nine sample counts (1,
//   2, 4 .. 256 samples per pixel): two u32 keys per pixel, the toroidal shifts
//   of the even and the odd dimension of every pair;
// - 64 tile offsets (x, y in 0..127), one per dimension pair, that decorrelate
//   the pairs.
// A sample is frac(key x 2^-32 + lattice value); see sample(). The tables are
// read from the resources directory ("/noise/..."), kept on the CPU and copied
// once into GPU buffers that the shaders bind as "_Rank1Buffer",
// "_ScramblingKeyBuffer" and "_LDBNOffsetBuffer".
//
// Files (little-endian, no header):
//   "/noise/rank1_sequence.bin"            163,840 bytes: point p, dimension d at 10 p + d
//   "/noise/scrambling_key_<n>spp.bin"     131,072 bytes each, n = 1, 2, 4 .. 256:
//                                          key k of pixel (x, y) at (128 x + y) x 2 + k
#include "assetdb/ldbn_files.h"
#include "core/allocator.h"
#include "core/types.h"
#include "core/vector.h"
#include "graphics/graphics_enums.h"
#include "graphics/graphics_types.h"

// k in 0..8 such that 2^k is the power of two from 1 to 256 nearest n, ties to
// the smaller (0 gives 0, 3 gives 1, 192 gives 7, anything above 192 gives 8).
u32 nearest_pow2_log2(u32 n);

class LDBN {
public:
    static constexpr u32 kPointCount = 4096;
    static constexpr u32 kDimensionCount = 10;
    static constexpr u32 kRank1Count = kPointCount * kDimensionCount;  // 40,960
    static constexpr u32 kTileSize = 128;
    static constexpr u32 kKeysPerLevel = kTileSize * kTileSize * 2;  // 32,768
    static constexpr u32 kLevelCount = 9;                            // 1 .. 256 samples per pixel
    static constexpr u32 kKeyCount = kKeysPerLevel * kLevelCount;    // 294,912
    static constexpr u32 kOffsetCount = 128;                         // 64 (x, y) pairs
    static constexpr u32 kRank1Bytes = kRank1Count * 4;              // 163,840
    static constexpr u32 kKeyLevelBytes = kKeysPerLevel * 4;         // 131,072
    static constexpr u32 kOffsetBytes = kOffsetCount * 4;            // 512
    static constexpr u32 kUploadBytes = kRank1Bytes + kOffsetBytes + kLevelCount * kKeyLevelBytes;  // 1,344,000
    // Seed of the MT19937 generator of the offsets.
    static constexpr u32 kOffsetSeed = 0x4C44424Eu;

    static constexpr const char* kRank1File = "/noise/rank1_sequence.bin";
    // The key file of each level, 1 to 256 samples per pixel.
    static const char* const kKeyFiles[kLevelCount];

    explicit LDBN(Allocator* allocator);
    // Frees the CPU tables; the GPU buffers must have gone with release.
    ~LDBN();
    LDBN(const LDBN&) = delete;
    LDBN& operator=(const LDBN&) = delete;

    // Sizes the tables (zero-filled), computes the offsets, reads the ten files
    // below the resources path and creates the eleven GPU buffers. A missing,
    // wrongly sized or invalid file is reported with one line and leaves zeros
    // in its table; initialisation goes on. Returns true when every file was
    // read whole and valid and every buffer was created.
    bool init(Device* device, const char* resourcesPath);
    // Copies the tables into the GPU buffers through one upload buffer; blocks
    // until the queue is idle. Nothing without buffers. What the submission
    // came to (success when there was nothing to upload).
    EQueueResult upload(CommandQueue* queue, CommandBuffer* cmd);
    // Destroys the GPU buffers.
    void release();

    GraphicsBuffer* get_rank1_buffer() const { return mRank1Buffer; }
    GraphicsBuffer* get_offsets_buffer() const { return mOffsetsBuffer; }
    GraphicsBuffer* get_scrambling_key_buffer(u32 samplesPerPixel) const {
        return mScrambleBuffers[nearest_pow2_log2(samplesPerPixel)];
    }

    // One sample in [0, 1): the lookup the shaders perform.
    f32 sample(u32 samplesPerPixel, u32 x, u32 y, u32 sampleIndex, u32 dimension) const;

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    Vector<f32> mRank1;
    Vector<u32> mScramblingKeys;  // level j at 32,768 j
    Vector<u32> mOffsets;         // 2 i: x offset of pair i, 2 i + 1: y offset
    GraphicsBuffer* mRank1Buffer = nullptr;
    GraphicsBuffer* mOffsetsBuffer = nullptr;
    GraphicsBuffer* mScrambleBuffers[kLevelCount] = {};
};

