#pragma once
// 64-bit unique ids for assets and scene entities.
//
// Layout: bit 63 always 0 (an id never equals the all-ones "unset" value);
// bits 22..62 the time value modulo 2^41; bits 12..21 a node id drawn once per
// generator in [0, 1022]; bits 0..11 a sequence within one microsecond.
//
// The time value is wall-clock microseconds since the Unix epoch minus
// kUuidEpochUs (2020-02-02 00:00 UTC), so ids written into scene files by
// different runs keep apart; a guard keeps it from going backwards within a
// generator when the wall clock is stepped back, so ids of one generator
// strictly increase (until the 41-bit field wraps, every 2^41 us, about 25.4 days).

#include <cstdint>
#include <mutex>

inline constexpr uint64_t kUuidEpochUs = 1580601600000000ull;

class UuidGenerator
{
public:
    using ClockFn = uint64_t (*)();

    // Node id drawn from std::random_device through a Mersenne Twister.
    UuidGenerator();
    // For tests: a given clock (returning the time value) and node id.
    UuidGenerator(ClockFn clock, uint64_t nodeId);
    virtual ~UuidGenerator();

    UuidGenerator(const UuidGenerator&) = delete;
    UuidGenerator& operator=(const UuidGenerator&) = delete;

    // A new id; thread-safe.
    uint64_t next();

    // The current time value (microseconds since the id epoch, as a 64-bit pattern).
    uint64_t now_us() const;

    // Reads the clock until it is past last (unsigned) and returns that value.
    uint64_t wait_until_after(uint64_t last) const;

    uint64_t node_id() const { return mNodeId; }

    // The wall-clock time value that the default constructor uses.
    static uint64_t wall_clock_us();

private:
    uint64_t mLastTime = 0;
    uint64_t mSequence = 0;
    uint64_t mNodeId = 0;
    ClockFn mClock = nullptr;
    std::mutex mMutex;
};

// Id fields, for tests and diagnostics.
inline uint64_t uuid_time_field(uint64_t id) { return (id >> 22) & 0x1FFFFFFFFFFull; }
inline uint64_t uuid_node_field(uint64_t id) { return (id >> 12) & 0x3FFull; }
inline uint64_t uuid_sequence_field(uint64_t id) { return id & 0xFFFull; }
