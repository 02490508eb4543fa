// The GPU radix sort against a stable sort on the CPU: random, equal,
// already-sorted and extreme keys, counts around the partition size, the
// temporaries it takes from the pool, and refusals; the one-work-group sort
// of short lists against the radix passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

#include "core/memory_globals.h"
#include "core/singleton.h"
#include "rendering/gpu_radix_sort.h"
#include "rendering/transient_pool.h"
#include "rendering_test_support.h"

namespace {

// Fixture for the GPU sort tests: SetUp loads the shader library and readies the pool that each
// sort takes its temporaries from; each test then calls mSort.init itself, so a test can also run
// the sort before it has programs.
class GpuRadixSortTest : public RenderingGpuTest {
protected:
    void SetUp() override {
        RenderingGpuTest::SetUp();
        // A fatal failure in the base SetUp leaves no device, so nothing more is set up.
        if (HasFatalFailure()) return;
        load_shader_library();
        mPool.init(mDevice, 64, 64);
    }
    void TearDown() override {
        // The sort is released before the pool, then the pool's resources go back, then the pool
        // itself is destroyed; the base TearDown runs last.
        mSort.release();
        mPool.release_all();
        mPoolStorage.reset();  // its table goes back before the memory check
        RenderingGpuTest::TearDown();
    }

    GraphicsBuffer* make_buffer(const std::vector<u32>& values, const char* name) {
        // At least 4 bytes, so an empty key list still gets a real buffer to pass to the sort.
        const u64 bytes = std::max<u64>(values.size() * 4, 4);
        GraphicsBuffer* buffer = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Default, 0, name);
        GraphicsBuffer* upload = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Upload, 0, "upload");
        if (!values.empty()) gfx::graphics_buffer_upload(upload, values.data(), values.size() * 4, 0);
        begin();
        gfx::cmdb_copy_graphics_buffer(mCmd, upload, 0, buffer, 0, bytes);
        gfx::cmdb_barrier_graphics_buffer(mCmd, buffer);
        // The wait lets the upload buffer be destroyed right after the copy.
        submit_and_wait();
        gfx::destroy_graphics_buffer(upload);
        return buffer;
    }

    std::vector<u32> read_values(GraphicsBuffer* buffer, u32 count) {
        const std::vector<u8> bytes = read_device_buffer(buffer, u64(count) * 4);
        std::vector<u32> out(count);
        // If the read-back is short or count is 0, the result stays all zeros, so a failed read
        // shows up as wrong keys rather than a crash.
        if (bytes.size() == out.size() * 4 && count) std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

    // Sorts keys with payload 0, 1, 2, ... on the GPU and checks both against
    // std::stable_sort of the pairs.
    void check_sort(const std::vector<u32>& keys) {
        // The payload is each key's original index, so after the sort it tells where every key
        // came from; the stable CPU sort of those indices by key is the expected order, with equal
        // keys in index order.
        const u32 count = u32(keys.size());
        std::vector<u32> payload(count);
        std::iota(payload.begin(), payload.end(), 0u);
        GraphicsBuffer* keyBuffer = make_buffer(keys, "keys");
        GraphicsBuffer* payloadBuffer = make_buffer(payload, "payload");

        begin();
        // The sort works in place: the results are read back from keyBuffer and payloadBuffer.
        EXPECT_TRUE(mSort.sort({&mPool, count, mCmd, keyBuffer, payloadBuffer}));
        submit_and_wait();
        EXPECT_EQ(mPool.used_slots(), 0u) << "every temporary goes back to the pool";

        std::vector<u32> expected = payload;
        std::stable_sort(expected.begin(), expected.end(), [&](u32 a, u32 b) { return keys[a] < keys[b]; });
        const std::vector<u32> gotKeys = read_values(keyBuffer, count);
        const std::vector<u32> gotPayload = read_values(payloadBuffer, count);
        u32 wrong = 0;
        // Reporting stops after five mismatches, so a broken sort of a million keys does not flood
        // the log.
        for (u32 i = 0; i < count && wrong < 5; ++i) {
            if (gotKeys[i] != keys[expected[i]] || gotPayload[i] != expected[i]) {
                ADD_FAILURE() << "count " << count << " at " << i << ": key " << gotKeys[i] << " payload " << gotPayload[i]
                              << ", expected key " << keys[expected[i]] << " payload " << expected[i];
                ++wrong;
            }
        }
        gfx::destroy_graphics_buffer(keyBuffer);
        gfx::destroy_graphics_buffer(payloadBuffer);
    }

    // The three entry points the tests compare: sort, sort_in_one_group and sort_any_length.
    enum class Path { Radix, OneGroup, AnyLength };
    struct Sorted {
        std::vector<u32> keys, payload;
        u32 temporaries = 0;  // buffers the sort took from the pool
    };
    // The keys with payload 0, 1, 2, ... as the GPU sorts them by one path.
    Sorted run_sort(const std::vector<u32>& keys, Path path) {
        const u32 count = u32(keys.size());
        std::vector<u32> payload(count);
        std::iota(payload.begin(), payload.end(), 0u);
        GraphicsBuffer* keyBuffer = make_buffer(keys, "keys");
        GraphicsBuffer* payloadBuffer = make_buffer(payload, "payload");
        // Emptying the pool first makes live_resources after the sort count only the buffers this
        // sort took.
        mPool.release_all();
        begin();
        const GpuRadixSortInputs inputs{&mPool, count, mCmd, keyBuffer, payloadBuffer};
        const bool sorted = path == Path::Radix      ? mSort.sort(inputs)
                            : path == Path::OneGroup ? mSort.sort_in_one_group(inputs)
                                                     : mSort.sort_any_length(inputs);
        EXPECT_TRUE(sorted);
        submit_and_wait();
        EXPECT_EQ(mPool.used_slots(), 0u) << "every temporary goes back to the pool";
        Sorted out{read_values(keyBuffer, count), read_values(payloadBuffer, count), mPool.live_resources()};
        gfx::destroy_graphics_buffer(keyBuffer);
        gfx::destroy_graphics_buffer(payloadBuffer);
        return out;
    }

    // Held in an optional so TearDown can destroy the pool early; mPool is declared after it and
    // so is bound to an already built pool.
    std::optional<TransientPool> mPoolStorage{std::in_place, memory_globals::default_allocator()};
    TransientPool& mPool = *mPoolStorage;
    GpuRadixSort mSort{memory_globals::default_allocator()};
};

// A partition holds 3840 keys, so the count is the keys divided by 3840, rounded up: 3840 gives 1,
// 3841 gives 2, 7680 gives 2; one partition's pass histogram takes 1024 bytes.
TEST(GpuRadixSortPartitions, CountsOfPartitionsAndHistogramBytes) {
    EXPECT_EQ(GpuRadixSort::partition_count(1), 1u);
    EXPECT_EQ(GpuRadixSort::partition_count(3840), 1u);
    EXPECT_EQ(GpuRadixSort::partition_count(3841), 2u);
    EXPECT_EQ(GpuRadixSort::partition_count(7680), 2u);
    EXPECT_EQ(GpuRadixSort::partition_count(GpuRadixSort::kMaxCount), 8739u);
    EXPECT_EQ(GpuRadixSort::partition_count(3840) * GpuRadixSort::kPassHistogramBytesPerPartition, 1024u);
}

TEST_F(GpuRadixSortTest, SortsKeysAndPayloadLikeAStableSort) {
    ASSERT_TRUE(mSort.init(mDevice));
    std::mt19937 rng(7);
    struct Case {
        const char* name;
        u32 count;
        // Each kind targets one case: equal keys test stability, kind 5 mixes the two largest
        // values with 0, kind 6 keys differ only in the top byte.
        u32 kind;  // 0 random, 1 all equal, 2 ascending, 3 descending, 4 few values, 5 extremes, 6 one digit differs
    };
    const Case cases[] = {
        {"one key", 1, 0},           {"odd small", 37, 0},           {"one partition less one", 3839, 0},
        {"one partition", 3840, 0},  {"one partition plus one", 3841, 0}, {"random odd", 100003, 0},
        {"all equal", 7681, 1},      {"already sorted", 9001, 2},    {"descending", 5003, 3},
        {"few values", 20011, 4},    {"extremes", 7777, 5},          {"high digit only", 4099, 6},
        // More than 256 partitions: the scan carries from one block of partitions to the next.
        {"many partitions", 1000003, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u32> keys(c.count);
        for (u32 i = 0; i < c.count; ++i) {
            switch (c.kind) {
                case 0: keys[i] = u32(rng()); break;
                case 1: keys[i] = 0xA5A5A5A5u; break;
                case 2: keys[i] = i * 3u; break;
                // At most 5002 × 977 = 4,886,954 is subtracted, so the keys fall strictly without
                // wrapping.
                case 3: keys[i] = 0xFFFFFFFFu - i * 977u; break;
                // Multiplying by 0x01010101 repeats the value in every byte, so all four digit
                // passes see the same five values.
                case 4: keys[i] = u32(rng() % 5) * 0x01010101u; break;
                case 5: keys[i] = (rng() & 1) ? 0xFFFFFFFFu : ((rng() & 1) ? 0u : 0xFFFFFFFEu); break;
                default: keys[i] = u32(rng() % 256) << 24; break;
            }
        }
        check_sort(keys);
    }
    // Checked once after all cases, so any validation message from any count fails the test.
    EXPECT_TRUE(validation_errors().empty());
}

// A short list sorted in one work group comes out as the radix passes leave
// it, key for key and payload for payload (equal keys in their order), up to
// the longest list one group takes; one past it the radix passes sort.
TEST_F(GpuRadixSortTest, OneWorkGroupSortsShortListsAsTheRadixPassesDo) {
    ASSERT_TRUE(mSort.init(mDevice));
    ASSERT_TRUE(mSort.one_group_ready());
    constexpr u32 kLongest = GpuRadixSort::kOneGroupMaxCount;
    std::mt19937 rng(11);
    struct Case {
        const char* name;
        u32 count;
        u32 kind;  // 0 random, 1 all equal, 2 few values, 3 descending, 4 extremes
    };
    const Case cases[] = {
        {"no keys", 0, 0},           {"one key", 1, 0},           {"two equal keys", 2, 1},
        {"three keys", 3, 3},        {"odd small", 37, 0},        {"all equal", 1000, 1},
        {"few values", 999, 2},      {"descending", 1025, 3},     {"extremes", 2047, 4},
        {"the longest, random", kLongest, 0},                     {"the longest, few values", kLongest, 2},
        {"one past the longest", kLongest + 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u32> keys(c.count);
        for (u32 i = 0; i < c.count; ++i) {
            switch (c.kind) {
                case 0: keys[i] = u32(rng()); break;
                case 1: keys[i] = 0x5A5A5A5Au; break;
                case 2: keys[i] = u32(rng() % 7) * 0x01020304u; break;
                case 3: keys[i] = 0xFFFFFFFFu - i * 4099u; break;
                // 0x80000000 differs from 0 only in the top bit, so only the last digit pass
                // separates them.
                default: keys[i] = (rng() & 1) ? 0xFFFFFFFFu : ((rng() & 1) ? 0u : 0x80000000u); break;
            }
        }
        std::vector<u32> expected(c.count);
        std::iota(expected.begin(), expected.end(), 0u);
        std::stable_sort(expected.begin(), expected.end(), [&](u32 a, u32 b) { return keys[a] < keys[b]; });
        const Sorted radix = run_sort(keys, Path::Radix);
        const Sorted any = run_sort(keys, Path::AnyLength);
        EXPECT_EQ(radix.payload, expected) << "the radix passes against a stable sort";
        EXPECT_EQ(any.keys, radix.keys);
        EXPECT_EQ(any.payload, radix.payload);
        // Above kLongest the one-group path would refuse, so only the radix passes and
        // sort_any_length are compared there.
        if (c.count <= kLongest) {
            const Sorted group = run_sort(keys, Path::OneGroup);
            EXPECT_EQ(group.keys, radix.keys);
            EXPECT_EQ(group.payload, radix.payload);
            // Two alternates for a list of two keys or more, the radix passes' four never.
            EXPECT_EQ(any.temporaries, c.count < 2 ? 0u : 2u) << "sorted in one work group";
        } else {
            EXPECT_EQ(any.temporaries, 4u) << "sorted by the radix passes";
        }
    }
    EXPECT_TRUE(validation_errors().empty());
}

// Two sorts of the same length leave the same four buffers alive, so the second sort takes them
// from the pool instead of making new ones.
TEST_F(GpuRadixSortTest, ReusesThePoolsTemporariesAcrossSorts) {
    ASSERT_TRUE(mSort.init(mDevice));
    std::mt19937 rng(3);
    std::vector<u32> keys(5000);
    for (u32& k : keys) k = u32(rng());
    check_sort(keys);
    const u32 live = mPool.live_resources();
    EXPECT_EQ(live, 4u) << "two alternates, the pass histogram and the global histogram";
    for (u32& k : keys) k = u32(rng());
    check_sort(keys);
    EXPECT_EQ(mPool.live_resources(), live) << "the same request takes the same buffers";
}

// Each bad call returns false, records nothing and leaves the buffers as they were; 0 keys and, in
// one group, 1 key succeed without work.
TEST_F(GpuRadixSortTest, RefusesWithoutProgramsOrInputsAndLeavesTheBuffers) {
    std::vector<u32> keys = {5, 3, 1};
    GraphicsBuffer* keyBuffer = make_buffer(keys, "keys");
    GraphicsBuffer* payloadBuffer = make_buffer({0, 1, 2}, "payload");

    begin();
    // Not initialised: no programs.
    EXPECT_FALSE(mSort.sort({&mPool, 3, mCmd, keyBuffer, payloadBuffer}));
    ASSERT_TRUE(mSort.init(mDevice));
    EXPECT_FALSE(mSort.sort({nullptr, 3, mCmd, keyBuffer, payloadBuffer}));
    EXPECT_FALSE(mSort.sort({&mPool, 3, mCmd, keyBuffer, nullptr}));
    EXPECT_FALSE(mSort.sort({&mPool, GpuRadixSort::kMaxCount + 1, mCmd, keyBuffer, payloadBuffer}));
    EXPECT_TRUE(mSort.sort({&mPool, 0, mCmd, keyBuffer, payloadBuffer})) << "nothing to sort";
    EXPECT_FALSE(mSort.sort_in_one_group({&mPool, 3, mCmd, nullptr, payloadBuffer}));
    EXPECT_FALSE(
        mSort.sort_in_one_group({&mPool, GpuRadixSort::kOneGroupMaxCount + 1, mCmd, keyBuffer, payloadBuffer}));
    EXPECT_TRUE(mSort.sort_in_one_group({&mPool, 1, mCmd, keyBuffer, payloadBuffer})) << "one key stays";
    submit_and_wait();
    // No call took a temporary, so the pool holds nothing.
    EXPECT_EQ(mPool.live_resources(), 0u);
    // Nothing was sorted, so the keys keep their unsorted order.
    EXPECT_EQ(read_values(keyBuffer, 3), keys);
    EXPECT_EQ(reported().size(), 6u);
    gfx::destroy_graphics_buffer(keyBuffer);
    gfx::destroy_graphics_buffer(payloadBuffer);
}

// With an empty shader library init fails and reports it; once the library is loaded again, reload
// alone builds the programs, and a short list with a repeated key sorts as before.
TEST_F(GpuRadixSortTest, InitReportsMissingProgramsAndReloadRecreatesThem) {
    Singleton<ShaderLibrary>::destroy();
    create_empty_shader_library();
    EXPECT_FALSE(mSort.init(mDevice));
    EXPECT_FALSE(mSort.ready());
    EXPECT_FALSE(reported().empty());
    Singleton<ShaderLibrary>::destroy();
    load_shader_library();
    EXPECT_TRUE(mSort.reload());
    EXPECT_TRUE(mSort.ready());
    check_sort({9, 8, 7, 7, 1});
}

}  // namespace
