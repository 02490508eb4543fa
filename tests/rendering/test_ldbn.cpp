// The blue-noise sample tables: the files the build generates, loading with its
// failures, the GPU copies and the CPU evaluation of a sample.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/memory_globals.h"
#include "graphics/shader_library.h"
#include "rendering/ldbn.h"
#include "rendering_test_support.h"

namespace {

// The log text for a table file that cannot be read; the tests count one such line per failing
// file, up to 10 when the rank-1 file and all nine key files are absent.
constexpr const char* kMissing = "Failed to load ldbn data.";

// The table expects rounding to the nearest power of two, with a tie going to the smaller one, and
// a cap at 8. For example, 3 lies midway between 2 and 4 and gives 1, 12 gives 3, 25 is nearer 32
// and gives 5, 193 gives 8, and 1000 and 0xFFFFFFFF also give 8.
TEST(NearestPow2Log2, NearestPowerOfTwoTiesToTheSmaller) {
    const u32 cases[][2] = {{0, 0},   {1, 0},   {2, 1},   {3, 1},   {4, 2},   {5, 2},   {6, 2},   {7, 3},
                            {12, 3},  {16, 4},  {24, 4},  {25, 5},  {64, 6},  {96, 6},  {128, 7}, {191, 7},
                            {192, 7}, {193, 8}, {256, 8}, {1000, 8}, {0xFFFFFFFFu, 8}};
    // The input is streamed so that a failure names the sample count that went wrong.
    for (const auto& c : cases) EXPECT_EQ(nearest_pow2_log2(c[0]), c[1]) << c[0];
}

// The tables as the build wrote them, read on the CPU only.
class GeneratedTables : public ::testing::Test {
protected:
    // The suite loads the tables once, with no device. Every test then reads the same instance and
    // must not change it, and sOk records the result of init, which is false without buffers.
    static void SetUpTestSuite() {
        sTables = new LDBN(memory_globals::default_allocator());
        sOk = sTables->init(nullptr, assets_dir().c_str());
    }
    // This frees the shared instance after the last test of the suite, so none of its memory
    // outlives it.
    static void TearDownTestSuite() {
        delete sTables;
        sTables = nullptr;
    }
    static LDBN* sTables;
    static bool sOk;
};
LDBN* GeneratedTables::sTables = nullptr;
bool GeneratedTables::sOk = false;

TEST_F(GeneratedTables, LoadWholeWithTheirSizes) {
    // Without a device there are no buffers, so init reports false; the files
    // themselves must all have been read whole.
    ScopedLogCapture capture;
    // A fresh instance is used here so that the log capture sees this load's messages, not the
    // ones from SetUpTestSuite.
    LDBN tables(memory_globals::default_allocator());
    tables.init(nullptr, assets_dir().c_str());
    // An empty log means every file opened and had the right size and valid values, even though
    // init returned false.
    EXPECT_TRUE(capture.logger().lines().empty());
    // 40960 values are 4096 lattice points times 10 dimensions. 294912 keys are 9 levels times
    // 128×128 pixels times 2 keys. 128 offsets are 64 dimension pairs of x and y shifts.
    EXPECT_EQ(tables.mRank1.size(), 40960u);
    EXPECT_EQ(tables.mScramblingKeys.size(), 294912u);
    EXPECT_EQ(tables.mOffsets.size(), 128u);
    for (u32 v : tables.mOffsets) EXPECT_LT(v, 128u);
    // The offsets are the same at every start.
    EXPECT_EQ(std::memcmp(tables.mOffsets.data(), sTables->mOffsets.data(), 512), 0);
    EXPECT_FALSE(sOk) << "no buffers without a device";
}

// For each dimension and each n = 2^m up to 4096, the first n points must sit exactly on multiples
// of 1/n, with each cell holding exactly one point.
TEST_F(GeneratedTables, EveryPowerOfTwoPrefixOfTheLatticeIsStratifiedInEachDimension) {
    const LDBN& t = *sTables;
    for (u32 d = 0; d < LDBN::kDimensionCount; ++d) {
        for (u32 m = 0; m <= 12; ++m) {
            const u32 n = 1u << m;
            std::vector<u8> seen(n, 0);
            for (u32 p = 0; p < n; ++p) {
                // Points are stored interleaved, 10 dimensions per point, so point p in dimension
                // d is at index p * 10 + d.
                const f32 v = t.mRank1[p * 10 + d];
                ASSERT_GE(v, 0.0f);
                ASSERT_LT(v, 1.0f);
                const u32 cell = u32(v * f32(n));
                // v * n must be a whole number, so v lies exactly on the grid k/n and not merely
                // inside its cell.
                ASSERT_EQ(f32(cell), v * f32(n)) << "on the lattice of " << n << " points";
                ASSERT_EQ(seen[cell], 0) << "dimension " << d << ", " << n << " points";
                seen[cell] = 1;
            }
        }
    }
    // A lattice, not one sequence copied ten times: the dimensions differ.
    EXPECT_NE(t.mRank1[2048 * 10 + 0], t.mRank1[2048 * 10 + 1]);
}

// The top 7 bits (>> 25) put each key in one of 128 bins. With 16384 pixels, an even spread means
// exactly 128 keys per bin, for each level and for each of the two keys.
TEST_F(GeneratedTables, KeysCoverTheTorusEvenlyAtEverySampleCount) {
    const LDBN& t = *sTables;
    for (u32 level = 0; level < LDBN::kLevelCount; ++level) {
        for (u32 k = 0; k < 2; ++k) {
            std::vector<u32> bins(128, 0);
            for (u32 pixel = 0; pixel < 128 * 128; ++pixel)
                ++bins[t.mScramblingKeys[level * LDBN::kKeysPerLevel + pixel * 2 + k] >> 25];
            for (u32 b = 0; b < 128; ++b) ASSERT_EQ(bins[b], 128u) << "level " << level << ", key " << k;
        }
    }
    // The levels are arranged apart.
    EXPECT_NE(std::memcmp(&t.mScramblingKeys[0], &t.mScramblingKeys[LDBN::kKeysPerLevel], LDBN::kKeyLevelBytes), 0);
}

// Keys are read as fixed-point fractions through the factor 2^-32. The distance on each axis wraps
// around, so it never exceeds 0.5. For example, 0 and 0xC0000000 differ by 0.75, which gives a
// distance of 0.25.
double torus_distance(u32 a0, u32 a1, u32 b0, u32 b1) {
    auto axis = [](u32 a, u32 b) {
        double d = std::fabs(double(a) - double(b)) * 0x1p-32;
        return d > 0.5 ? 1.0 - d : d;
    };
    const double dx = axis(a0, b0), dy = axis(a1, b1);
    return std::sqrt(dx * dx + dy * dy);
}

TEST_F(GeneratedTables, NeighbouringPixelsOfOneSampleAlmostNeverGetCloseShifts) {
    const u32* keys = sTables->mScramblingKeys.data();  // level 0
    // Pixel coordinates wrap with & 127, so the right and lower neighbours of edge pixels come
    // from the opposite edge. The keys are laid out x-major, two per pixel.
    auto key = [&](u32 x, u32 y, u32 k) { return keys[((x & 127) * 128 + (y & 127)) * 2 + k]; };
    u32 closeNeighbours = 0, closeRandom = 0;
    double neighbours = 0.0, random = 0.0;
    // A fixed seed keeps the random comparison pixels, and so the two averages, the same on every
    // run.
    std::mt19937 rng(7);
    for (u32 x = 0; x < 128; ++x)
        for (u32 y = 0; y < 128; ++y) {
            const u32 rx = rng() & 127, ry = rng() & 127;
            const double d[3] = {torus_distance(key(x, y, 0), key(x, y, 1), key(x + 1, y, 0), key(x + 1, y, 1)),
                                 torus_distance(key(x, y, 0), key(x, y, 1), key(x, y + 1, 0), key(x, y + 1, 1)),
                                 torus_distance(key(x, y, 0), key(x, y, 1), key(rx, ry, 0), key(rx, ry, 1))};
            // Each comparison adds 0 or 1. There are two neighbour distances per pixel but only
            // one random distance.
            closeNeighbours += (d[0] < 0.1) + (d[1] < 0.1);
            closeRandom += d[2] < 0.1;
            neighbours += d[0] + d[1];
            random += d[2];
        }
    // Uniform shifts on the torus lie 0.383 apart on average, and 3.1 % of
    // them closer than 0.1; blue-noise neighbours are farther and almost never close.
    EXPECT_NEAR(random / (128 * 128), 0.383, 0.01);
    EXPECT_NEAR(closeRandom / (128.0 * 128.0), 0.031, 0.006);
    // The neighbour average is taken over 2×16384 pairs and must be above the random mean of
    // 0.383.
    EXPECT_GT(neighbours / 2 / (128 * 128), 0.4);
    EXPECT_LT(closeNeighbours / (2 * 128.0 * 128.0), 0.003);
}

TEST_F(GeneratedTables, SamplesLieInTheUnitInterval) {
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; ++i) {
        // The sample count goes past 256, and x and y span the full u32 range, so the code must
        // cope with both the level cap and coordinate wrapping. Dimensions go up to 63.
        const f32 v = sTables->sample(rng() % 300, rng(), rng(), rng() % 512, rng() % 64);
        ASSERT_GE(v, 0.0f);
        ASSERT_LT(v, 1.0f);
    }
}

// Tables written by the test, to check the lookup and the failures.
class LdbnFiles : public ::testing::Test {
protected:
    // The rank-1 values are i/65536. The largest index, 40959, gives about 0.625, so every value
    // passes the unit-interval check.
    void write_all() {
        mRank1.resize(LDBN::kRank1Count);
        for (u32 i = 0; i < mRank1.size(); ++i) mRank1[i] = f32(i) / 65536.0f;
        mDir.write(LDBN::kRank1File, mRank1.data(), LDBN::kRank1Bytes);
        mKeys.resize(LDBN::kKeyCount);
        // The product wraps modulo 2^32, so the keys vary across the whole range. Each level's
        // slice is then written to that level's own file.
        for (u32 i = 0; i < mKeys.size(); ++i) mKeys[i] = i * 2654435761u;
        for (u32 level = 0; level < LDBN::kLevelCount; ++level)
            mDir.write(LDBN::kKeyFiles[level], &mKeys[level * LDBN::kKeysPerLevel], LDBN::kKeyLevelBytes);
    }
    // With a null device, init returns false even on success, so a test tells failure from success
    // through the log.
    bool init() { return mTables.init(nullptr, mDir.path().c_str()); }

    // Members are built in the order they are declared. The capture therefore exists before
    // mTables, and it catches everything mTables logs.
    ScopedLogCapture mCapture;
    TempDir mDir;
    std::vector<f32> mRank1;
    std::vector<u32> mKeys;
    LDBN mTables{memory_globals::default_allocator()};
};

TEST_F(LdbnFiles, SampleIsTheShiftedLatticeValueOfTheRightPixelKeyAndIndex) {
    write_all();
    init();
    ASSERT_TRUE(mCapture.logger().lines().empty());
    const u32* offsets = mTables.mOffsets.data();

    // This lambda re-derives the lookup independently so that sample can be compared against it
    // bit for bit.
    auto expected = [&](u32 spp, u32 x, u32 y, u32 n, u32 d) {
        const u32 level = nearest_pow2_log2(spp);
        // Dimensions 2j and 2j+1 share one offset pair. For example, d = 12 and d = 13 both read
        // offsets[12] and offsets[13].
        const u32 p = d & 126;
        // The shifted pixel wraps to the 128×128 tile, so x = 130 with offset 0 reads column 2.
        const u32 px = (x + offsets[p]) & 127, py = (y + offsets[p + 1]) & 127;
        // Each level holds 32768 keys. The key is chosen by the parity of d, so even dimensions
        // read the first key of the pixel and odd dimensions the second.
        const u32 key = mKeys[32768 * level + (128 * px + py) * 2 + (d & 1)];
        u32 i = n;
        // Dimensions come in groups of ten. Group 0 uses the sample index as it is, and later
        // groups scramble it with a hash of the group number, so each group reads different
        // lattice points.
        if (d / 10) {
            const u32 h = (d / 10) * 0x9E3779B1u;
            i = n ^ h ^ (h >> 16);
        }
        // The key fraction shifts the lattice value, and subtracting the floor wraps the sum back
        // into [0, 1). Index bits above 4095 are dropped.
        const f32 s = f32(key) * 0x1p-32f + mRank1[10 * (i & 4095) + d % 10];
        return s - std::floor(s);
    };
    struct Case {
        u32 spp, x, y, n, d;
    };
    // The cases include sample counts that are not powers of two (3, 1000), coordinates beyond
    // 127, an index past 4095, and dimensions in groups 0 to 6.
    const Case cases[] = {
        {1, 0, 0, 0, 0},    {1, 5, 9, 0, 1},      {4, 130, 7, 3, 2},  {3, 1, 2, 1, 3},       {256, 127, 127, 255, 9},
        {16, 40, 80, 7, 12}, {1000, 3, 3, 4095, 19}, {8, 0, 0, 5000, 25}, {64, 200, 300, 12, 63},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mTables.sample(c.spp, c.x, c.y, c.n, c.d), expected(c.spp, c.x, c.y, c.n, c.d))
            << c.spp << " " << c.x << " " << c.y << " " << c.n << " " << c.d;

    // Dimension 12 reads pair 6's offsets and group 1's hashed index.
    const u32 px = (3 + offsets[12]) & 127, py = (4 + offsets[13]) & 127;
    // A sample count of 4 selects level 2. Dimension 12 is even, so it takes the pixel's first
    // key.
    const u32 key = mKeys[32768 * 2 + (128 * px + py) * 2];
    const u32 h = 0x9E3779B1u;
    // 12 % 10 = 2 picks the lattice column. The hash multiplier for group 1 is the constant
    // itself.
    const f32 s = f32(key) * 0x1p-32f + mRank1[10 * ((5u ^ h ^ (h >> 16)) & 4095) + 2];
    EXPECT_EQ(mTables.sample(4, 3, 4, 5, 12), s - std::floor(s));
}

TEST_F(LdbnFiles, EachMissingFileIsOneLineAndLeavesZeros) {
    write_all();
    // Only the rank-1 file is removed. The nine key files are left in place to show that the
    // failure stays confined to that one file.
    ASSERT_EQ(std::remove((mDir.path() + LDBN::kRank1File).c_str()), 0);
    EXPECT_FALSE(init());
    EXPECT_EQ(mCapture.logger().lines().size(), 1u);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, kMissing), 1u);
    // A table that fails to load is left entirely zero rather than partly filled.
    for (f32 v : mTables.mRank1) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(mTables.mScramblingKeys[5], mKeys[5]) << "the key files still load";

    // Nothing at all: one line per file.
    mCapture.logger().clear();
    LDBN empty(memory_globals::default_allocator());
    // In a directory that does not exist, every file fails, and each one produces its own line.
    EXPECT_FALSE(empty.init(nullptr, "/nonexistent-kiv-resources"));
    EXPECT_EQ(mCapture.logger().count(kAssertTag, kMissing), 10u);
    EXPECT_EQ(mCapture.logger().lines().size(), 10u);
    // With all-zero keys and lattice, the shifted value is 0 + 0, which gives exactly 0.
    EXPECT_EQ(empty.sample(1, 0, 0, 0, 0), 0.0f);
}

TEST_F(LdbnFiles, WrongSizesAreOneLineAndKeepTheFirstBytes) {
    write_all();
    // Short: the first bytes, zeros after.
    mDir.write(LDBN::kRank1File, mRank1.data(), 100 * 4);
    // Long: the expected bytes only.
    std::vector<u32> longer(LDBN::kKeysPerLevel + 1000, 7u);
    // kKeyFiles[8] is the 256 spp file, as the expected log text shows. It is 1000 keys too long.
    mDir.write(LDBN::kKeyFiles[8], longer.data(), longer.size() * 4);
    EXPECT_FALSE(init());
    EXPECT_EQ(mCapture.logger().lines().size(), 2u);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "LDBN: buffer had the wrong size /noise/rank1_sequence.bin."), 1u);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "LDBN: buffer had the wrong size /noise/scrambling_key_256spp.bin."),
              1u);
    EXPECT_EQ(mTables.mRank1[99], mRank1[99]);
    EXPECT_EQ(mTables.mRank1[100], 0.0f);
    // The last expected key of level 8 comes from the long file. The extra keys were ignored
    // rather than spilling past the level.
    EXPECT_EQ(mTables.mScramblingKeys[8 * LDBN::kKeysPerLevel + LDBN::kKeysPerLevel - 1], 7u);
    // Level 7 is read from its own file and is unaffected by level 8's bad size.
    EXPECT_EQ(mTables.mScramblingKeys[7 * LDBN::kKeysPerLevel], mKeys[7 * LDBN::kKeysPerLevel]);
}

TEST_F(LdbnFiles, LatticeValuesOutsideTheUnitIntervalAreRefused) {
    write_all();
    // NaN, 1.0, a negative value and infinity must each be rejected. 1.0 is outside the interval
    // because it is open at the top.
    for (f32 bad : {std::nanf(""), 1.0f, -0.25f, INFINITY}) {
        SCOPED_TRACE(bad);
        mCapture.logger().clear();
        std::vector<f32> corrupt = mRank1;
        corrupt[4321] = bad;
        mDir.write(LDBN::kRank1File, corrupt.data(), LDBN::kRank1Bytes);
        EXPECT_FALSE(init());
        EXPECT_EQ(mCapture.logger().lines().size(), 1u);
        EXPECT_EQ(mCapture.logger().count(kAssertTag, "LDBN: buffer had invalid values /noise/rank1_sequence.bin."), 1u);
        // One bad value clears the whole rank-1 table, not only entry 4321.
        for (f32 v : mTables.mRank1) ASSERT_EQ(v, 0.0f);
        // With a zeroed lattice, the result comes from the key alone, and it must still lie in [0,
        // 1).
        const f32 s = mTables.sample(1, 0, 0, 432, 1);
        EXPECT_GE(s, 0.0f);
        EXPECT_LT(s, 1.0f);
    }
}

TEST_F(LdbnFiles, ADirectoryOrAPipeAtAFilesPlaceIsMissingAndNeverWaitedOn) {
    write_all();
    ASSERT_EQ(std::remove((mDir.path() + LDBN::kKeyFiles[0]).c_str()), 0);
    // A directory takes the place of the level-0 key file. It must count as missing.
    ASSERT_EQ(mkdir((mDir.path() + LDBN::kKeyFiles[0]).c_str(), 0755), 0);
    ASSERT_EQ(std::remove((mDir.path() + LDBN::kKeyFiles[1]).c_str()), 0);
    // Opening a FIFO for reading would block until a writer appears, so a loader that opened it
    // would hang this test. It must instead be reported as missing.
    ASSERT_EQ(mkfifo((mDir.path() + LDBN::kKeyFiles[1]).c_str(), 0644), 0);
    EXPECT_FALSE(init());
    EXPECT_EQ(mCapture.logger().count(kAssertTag, kMissing), 2u);
    EXPECT_EQ(mCapture.logger().lines().size(), 2u);
    // This removes the directory made above. The FIFO is left for the temporary directory to
    // handle.
    rmdir((mDir.path() + LDBN::kKeyFiles[0]).c_str());
}

// The GPU copies.
class LdbnGpuTest : public RenderingGpuTest {};

TEST_F(LdbnGpuTest, UploadPutsEveryTableInItsBufferAndReleaseDestroysThem) {
    LDBN tables(memory_globals::default_allocator());
    ASSERT_TRUE(tables.init(mDevice, assets_dir().c_str()));
    ASSERT_EQ(tables.upload(mQueue, mCmd), EQueueResult::Success);

    struct Check {
        GraphicsBuffer* buffer;
        const void* expected;
        u32 bytes;
    };
    // Sample count 1 maps to level 0, 3 rounds to 2 and so level 1, and 1000 is capped at level 8.
    const Check checks[] = {
        {tables.get_rank1_buffer(), tables.mRank1.data(), LDBN::kRank1Bytes},
        {tables.get_offsets_buffer(), tables.mOffsets.data(), LDBN::kOffsetBytes},
        {tables.get_scrambling_key_buffer(1), tables.mScramblingKeys.data(), LDBN::kKeyLevelBytes},
        {tables.get_scrambling_key_buffer(3), tables.mScramblingKeys.data() + 1 * LDBN::kKeysPerLevel,
         LDBN::kKeyLevelBytes},
        {tables.get_scrambling_key_buffer(1000), tables.mScramblingKeys.data() + 8 * LDBN::kKeysPerLevel,
         LDBN::kKeyLevelBytes},
    };
    for (const Check& c : checks) {
        ASSERT_NE(c.buffer, nullptr);
        // The bytes read back from each buffer must equal the CPU copy exactly.
        const std::vector<u8> gpu = read_device_buffer(c.buffer, c.bytes);
        ASSERT_EQ(gpu.size(), c.bytes);
        EXPECT_EQ(std::memcmp(gpu.data(), c.expected, c.bytes), 0);
    }
    // Each power of two 2^level must return the very buffer stored for that level.
    for (u32 level = 0; level < LDBN::kLevelCount; ++level)
        EXPECT_EQ(tables.get_scrambling_key_buffer(1u << level), tables.mScrambleBuffers[level]);
    // After upload, device memory must still hold at least the rank-1 table and the nine key
    // levels.
    EXPECT_EQ(gfx::device_get_memory_buffers(mDevice) >= LDBN::kRank1Bytes + 9ull * LDBN::kKeyLevelBytes, true)
        << "the upload buffer is gone, the tables stay";

    tables.release();
    EXPECT_EQ(tables.get_rank1_buffer(), nullptr);
    EXPECT_EQ(tables.get_offsets_buffer(), nullptr);
    EXPECT_EQ(tables.get_scrambling_key_buffer(16), nullptr);
    // Release must leave no buffer memory on the device.
    EXPECT_EQ(gfx::device_get_memory_buffers(mDevice), 0u);
    tables.release();  // twice is harmless
    EXPECT_TRUE(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).empty());
}

TEST_F(LdbnGpuTest, TheShadersLookupMatchesTheCpuSampleExactly) {
    LDBN tables(memory_globals::default_allocator());
    ASSERT_TRUE(tables.init(mDevice, assets_dir().c_str()));
    ASSERT_EQ(tables.upload(mQueue, mCmd), EQueueResult::Success);
    ShaderLibrary library(memory_globals::default_allocator());
    library.set_root_path(KIV_RENDERING_TEST_SHADERS_DIR);
    library.load();
    // This is the probe shader, the first one in the test shader library.
    ComputeShader* probe = gfx::create_compute_shader(mDevice, library.get_shader(0));
    ASSERT_NE(probe, nullptr);

    constexpr u32 kCount = 4096;
    // Each query is four u32 values: x, y, sample index and dimension, one 16-byte record per
    // query.
    std::vector<u32> queries(kCount * 4);
    std::mt19937 rng(11);
    for (u32 i = 0; i < kCount; ++i) {
        queries[4 * i + 0] = rng() % 4000;
        queries[4 * i + 1] = rng() % 3000;
        queries[4 * i + 2] = rng() % 300;
        // The first 64 queries cover dimensions 0 to 63 once each, and the rest stay below 40.
        queries[4 * i + 3] = i < 64 ? i : rng() % 40;
    }
    GraphicsBuffer* queryBuffer =
        gfx::create_graphics_buffer(mDevice, kCount * 16, 16, EGraphicsBufferType::Upload, 0, "queries");
    GraphicsBuffer* results = gfx::create_graphics_buffer(mDevice, kCount * 4, 4, EGraphicsBufferType::Default, 0, "results");
    gfx::graphics_buffer_upload(queryBuffer, queries.data(), kCount * 16, 0);

    // The set covers the lowest level, a count that rounds (3), a middle level and the top level.
    for (u32 spp : {1u, 3u, 16u, 256u}) {
        SCOPED_TRACE(spp);
        // Only the first push constant, the query count, is set. The rest are zero.
        u32 push[16] = {kCount};
        begin();
        gfx::cmdb_set_compute_shader_push_constants(mCmd, probe, push);
        gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_Rank1Buffer", tables.get_rank1_buffer());
        gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_ScramblingKeyBuffer", tables.get_scrambling_key_buffer(spp));
        gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_LDBNOffsetBuffer", tables.get_offsets_buffer());
        gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_QueryBuffer", queryBuffer);
        gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_ResultBufferRW", results);
        // 4096 / 64 gives 64 groups.
        gfx::cmdb_dispatch(mCmd, probe, kCount / 64, 1, 1, true);
        // The barrier orders the shader's writes before the results are read back.
        gfx::cmdb_barrier_graphics_buffer(mCmd, results);
        submit_and_wait();
        const std::vector<u8> bytes = read_device_buffer(results, kCount * 4);
        ASSERT_EQ(bytes.size(), kCount * 4u);
        u32 mismatches = 0;
        for (u32 i = 0; i < kCount; ++i) {
            f32 gpu;
            std::memcpy(&gpu, &bytes[4 * i], 4);
            const f32 cpu = tables.sample(spp, queries[4 * i], queries[4 * i + 1], queries[4 * i + 2], queries[4 * i + 3]);
            // Equality is exact, bit for bit. Only the first five mismatches are reported, but all
            // of them are counted.
            if (gpu != cpu && mismatches++ < 5)
                ADD_FAILURE() << "query " << i << ": gpu " << gpu << ", cpu " << cpu;
        }
        EXPECT_EQ(mismatches, 0u);
    }
    gfx::destroy_graphics_buffer(queryBuffer);
    gfx::destroy_graphics_buffer(results);
    gfx::destroy_compute_shader(probe);
    tables.release();
}

}  // namespace
