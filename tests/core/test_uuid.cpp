#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "core/uuid.h"

namespace {

// A scripted clock: returns the queued values in turn, then keeps the last one
// plus one per read (so waiting loops end).
struct ScriptedClock
{
    static inline std::vector<uint64_t> values;
    static inline size_t reads = 0;
    static uint64_t read()
    {
        const size_t i = reads++;
        if (i < values.size())
            return values[i];
        return values.back() + (i - values.size() + 1);
    }
    static void set(std::vector<uint64_t> v)
    {
        values = std::move(v);
        reads = 0;
    }
};

uint64_t frozen_clock() { return 5000; }

TEST(Uuid, LayoutAndWallClockTime)
{
    UuidGenerator gen;
    EXPECT_LE(gen.node_id(), 1022u);

    // The time field is wall-clock microseconds since 2020-02-02 00:00 UTC, so ids
    // of different runs (and processes) are ordered by when they were made.
    using namespace std::chrono;
    const auto wall_us = [] {
        return uint64_t(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
    };
    const uint64_t before = wall_us() - kUuidEpochUs;
    const uint64_t id = gen.next();
    const uint64_t after = wall_us() - kUuidEpochUs;
    const uint64_t mask = (uint64_t(1) << 41) - 1;
    const uint64_t field = uuid_time_field(id);
    // Within [before, after] modulo 2^41.
    EXPECT_LE((field - (before & mask)) & mask, (after - before) & mask);
    EXPECT_GT(before, uint64_t(180) * 24 * 3600 * 1000000); // the epoch lies well in the past

    for (int i = 0; i < 1000; ++i)
    {
        const uint64_t next = gen.next();
        EXPECT_EQ(next >> 63, 0u);
        EXPECT_NE(next, ~uint64_t(0));
        EXPECT_EQ(uuid_node_field(next), gen.node_id());
    }
}

TEST(Uuid, SequenceCountsWithinOneMicrosecond)
{
    UuidGenerator gen(&frozen_clock, 77);
    uint64_t previous = 0;
    for (uint64_t i = 0; i < 5; ++i)
    {
        const uint64_t id = gen.next();
        EXPECT_EQ(uuid_sequence_field(id), i);
        EXPECT_EQ(uuid_time_field(id), 5000u);
        EXPECT_EQ(uuid_node_field(id), 77u);
        EXPECT_GT(id, previous);
        previous = id;
    }
}

TEST(Uuid, SequenceWrapWaitsForTheNextMicrosecond)
{
    // 4097 reads at t = 100, then the clock moves on.
    ScriptedClock::set(std::vector<uint64_t>(4097, 100));
    UuidGenerator gen(&ScriptedClock::read, 3);
    uint64_t last = 0;
    for (uint64_t i = 0; i < 4096; ++i)
    {
        last = gen.next();
        ASSERT_EQ(uuid_sequence_field(last), i);
        ASSERT_EQ(uuid_time_field(last), 100u);
    }
    const uint64_t wrapped = gen.next();
    EXPECT_EQ(uuid_sequence_field(wrapped), 0u);
    EXPECT_GT(uuid_time_field(wrapped), 100u);
    EXPECT_GT(wrapped, last);
}

// The wall clock can be stepped back (NTP, a manual change); ids of one
// generator must still never go backwards.
TEST(Uuid, IdsNeverGoBackwardsWhenTheClockStepsBack)
{
    std::vector<uint64_t> times = {1000, 1001, 400, 400, 300, 1001, 1002, 999};
    // Enough reads behind the last time value to exhaust the sequence: the
    // generator must move on without waiting for the clock to catch up.
    times.insert(times.end(), 5000, 10);
    times.push_back(2000);
    ScriptedClock::set(times);
    UuidGenerator gen(&ScriptedClock::read, 1);
    uint64_t previous = 0;
    for (size_t i = 0; i < times.size(); ++i)
    {
        const uint64_t id = gen.next();
        ASSERT_GT(id, previous) << "call " << i;
        previous = id;
    }
    EXPECT_EQ(uuid_time_field(previous), 2000u);
    EXPECT_EQ(ScriptedClock::reads, times.size()); // one read per id: no waiting on a clock that is behind
}

TEST(Uuid, UniqueAcrossThreads)
{
    UuidGenerator gen;
    constexpr int kThreads = 4, kPerThread = 20000;
    std::vector<std::vector<uint64_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ids[t].reserve(kPerThread);
            for (int i = 0; i < kPerThread; ++i)
                ids[t].push_back(gen.next());
        });
    for (std::thread& t : threads)
        t.join();
    std::set<uint64_t> all;
    for (const std::vector<uint64_t>& v : ids)
    {
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
        all.insert(v.begin(), v.end());
    }
    EXPECT_EQ(all.size(), size_t(kThreads) * kPerThread);
}

} // namespace
