#include "core/uuid.h"

#include <chrono>
#include <random>

uint64_t UuidGenerator::wall_clock_us()
{
    const auto sinceUnixEpoch = std::chrono::system_clock::now().time_since_epoch();
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(sinceUnixEpoch).count();
    return uint64_t(us - int64_t(kUuidEpochUs));
}

UuidGenerator::UuidGenerator() : mClock(&UuidGenerator::wall_clock_us)
{
    std::random_device device;
    std::mt19937 engine(device());
    std::uniform_int_distribution<uint32_t> node(0, 1022);
    mNodeId = node(engine);
}

UuidGenerator::UuidGenerator(ClockFn clock, uint64_t nodeId)
    : mNodeId(nodeId & 0x3FF), mClock(clock ? clock : &UuidGenerator::wall_clock_us)
{
}

UuidGenerator::~UuidGenerator() = default;

uint64_t UuidGenerator::now_us() const { return mClock(); }

uint64_t UuidGenerator::wait_until_after(uint64_t last) const
{
    uint64_t t = now_us();
    while (t <= last)
        t = now_us();
    return t;
}

uint64_t UuidGenerator::next()
{
    std::lock_guard<std::mutex> lock(mMutex);
    uint64_t t = now_us();
    if (t <= mLastTime)
    {
        // Same microsecond, or the wall clock was stepped back: stay on the last
        // time value and count on, so ids never go backwards.
        const bool clockBehind = t < mLastTime;
        t = mLastTime;
        mSequence = (mSequence + 1) & 0xFFF;
        if (mSequence == 0)
        {
            // 4096 ids in one microsecond: move to the next one. A clock that is
            // behind would keep us waiting, so borrow the next microsecond then.
            t = clockBehind ? mLastTime + 1 : wait_until_after(mLastTime);
        }
    }
    else
    {
        mSequence = 0;
    }
    mLastTime = t;
    return ((t & 0x1FFFFFFFFFFull) << 22) | ((mNodeId & 0x3FF) << 12) | (mSequence & 0xFFF);
}
