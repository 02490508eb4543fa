// The callback system: registration, order, invocation and removal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "rendering/callback_system.h"
#include "test_support.h"

namespace {

// Every call appends its tag to the log; `result` decides what it returns.
struct Probe {
    // Points at the fixture's mLog, which every probe shares, so one vector records the order of
    // calls across all probes.
    std::vector<std::string>* log;
    std::string tag;
    bool result = true;
    // The arguments of the latest call, so tests can check that invoke passes the renderer and
    // event through unchanged.
    void* lastEvent = nullptr;
    Renderer* lastRenderer = nullptr;
};

// Has the callback signature that add takes; userData must point to a Probe.
bool probe_callback(Renderer* renderer, void* event, void* userData) {
    Probe* p = static_cast<Probe*>(userData);
    p->log->push_back(p->tag);
    p->lastEvent = event;
    p->lastRenderer = renderer;
    return p->result;
}

// Does the same as probe_callback but has a different address, so removal by function can be told
// apart from removal by user data.
bool other_callback(Renderer* renderer, void* event, void* userData) { return probe_callback(renderer, event, userData); }

class CallbackSystemTest : public ::testing::Test {
protected:
    // A result of true lets invoke go on to the next callback at the point.
    Probe probe(const char* tag, bool result = true) { return Probe{&mLog, tag, result}; }

    // Declared before mCallbacks, so it is constructed first and destroyed last.
    ScopedLogCapture mCapture;
    CallbackSystem mCallbacks{memory_globals::default_allocator()};
    std::vector<std::string> mLog;
};

TEST_F(CallbackSystemTest, EveryPointRunsOnlyItsOwnCallbacksAndEmptyPointsSucceed) {
    std::vector<Probe> probes;
    // The reservation stops push_back from reallocating, because each callback holds &probes[p]
    // and a reallocation would leave that pointer dangling.
    probes.reserve(kInjectionPointCount);
    for (u32 p = 0; p < kInjectionPointCount; ++p) probes.push_back(probe(std::to_string(p).c_str()));
    for (u32 p = 0; p < kInjectionPointCount; ++p) EXPECT_EQ(mCallbacks.add(u8(p), probe_callback, 255, &probes[p]), 0u);

    // The renderer is never dereferenced, so any distinct pointer works for checking that it is
    // passed through.
    Renderer* renderer = reinterpret_cast<Renderer*>(&mLog);
    for (u32 p = 0; p < kInjectionPointCount; ++p) {
        mLog.clear();
        int event = 0;
        EXPECT_TRUE(mCallbacks.invoke(u8(p), renderer, &event));
        // ASSERT ends the loop at the first point that runs a callback from another point.
        ASSERT_EQ(mLog, std::vector<std::string>{std::to_string(p)});
        EXPECT_EQ(probes[p].lastEvent, &event);
        EXPECT_EQ(probes[p].lastRenderer, renderer);
    }

    // A fresh system with nothing registered: invoke on a valid, empty point returns true and logs
    // nothing.
    CallbackSystem empty(memory_globals::default_allocator());
    for (u32 p = 0; p < kInjectionPointCount; ++p) EXPECT_TRUE(empty.invoke(u8(p), nullptr, nullptr));
    EXPECT_TRUE(mCapture.logger().lines().empty());
}

TEST_F(CallbackSystemTest, SortRunsHighestPriorityFirstAndKeepsRegistrationOrderAmongEquals) {
    Probe low = probe("0"), high = probe("255a"), mid = probe("127"), high2 = probe("255b");
    const u8 point = u8(EInjectionPoint::PostRender);
    mCallbacks.add(point, probe_callback, 0, &low);
    mCallbacks.add(point, probe_callback, 255, &high);
    mCallbacks.add(point, probe_callback, 127, &mid);
    mCallbacks.add(point, probe_callback, 255, &high2);

    EXPECT_TRUE(mCallbacks.invoke(point, nullptr, nullptr));
    EXPECT_EQ(mLog, (std::vector<std::string>{"0", "255a", "127", "255b"})) << "before the sort: registration order";

    // The test expects kInjectionPointCount here, even though only one point has entries.
    EXPECT_EQ(mCallbacks.sort(), kInjectionPointCount);
    mLog.clear();
    EXPECT_TRUE(mCallbacks.invoke(point, nullptr, nullptr));
    EXPECT_EQ(mLog, (std::vector<std::string>{"255a", "255b", "127", "0"}));

    // Added after the sort: last, whatever its priority.
    Probe late = probe("late");
    // With priority 255 it would come first after a sort, but it runs last: add appends, and order
    // changes only at the next sort.
    mCallbacks.add(point, probe_callback, 255, &late);
    mLog.clear();
    EXPECT_TRUE(mCallbacks.invoke(point, nullptr, nullptr));
    EXPECT_EQ(mLog, (std::vector<std::string>{"255a", "255b", "127", "0", "late"}));
}

TEST_F(CallbackSystemTest, AFalseResultStopsThePoint) {
    Probe first = probe("first"), second = probe("second", false), third = probe("third");
    const u8 point = u8(EInjectionPoint::PreRender);
    // All three have equal priority, so they run in registration order.
    for (Probe* p : {&first, &second, &third}) mCallbacks.add(point, probe_callback, 255, p);
    EXPECT_FALSE(mCallbacks.invoke(point, nullptr, nullptr));
    // The third never runs, and invoke reports the false result.
    EXPECT_EQ(mLog, (std::vector<std::string>{"first", "second"}));
}

TEST_F(CallbackSystemTest, TheSameCallbackTwiceRunsTwice) {
    Probe p = probe("p");
    mCallbacks.add(u8(EInjectionPoint::Update), probe_callback, 255, &p);
    // Nothing checks for duplicates: the same function and user data are kept twice.
    mCallbacks.add(u8(EInjectionPoint::Update), probe_callback, 255, &p);
    EXPECT_EQ(mCallbacks.count(u8(EInjectionPoint::Update)), 2u);
    EXPECT_TRUE(mCallbacks.invoke(u8(EInjectionPoint::Update), nullptr, nullptr));
    EXPECT_EQ(mLog.size(), 2u);
}

TEST_F(CallbackSystemTest, RefusedRegistrationsAreReportedAndAddNothing) {
    Probe p = probe("p");
    // add returns 1 for a refusal and logs one assert line per refused call; 8 and 255 are both
    // points this test treats as unavailable.
    EXPECT_EQ(mCallbacks.add(8, probe_callback, 255, &p), 1u);
    EXPECT_EQ(mCallbacks.add(255, probe_callback, 255, &p), 1u);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Callback system: injection point not available."), 2u);
    // A null function is refused as well and adds one more log line, making three.
    EXPECT_EQ(mCallbacks.add(u8(EInjectionPoint::Init), nullptr, 255, &p), 1u);
    EXPECT_EQ(mCapture.logger().lines().size(), 3u);
    // No refused call left an entry at any point.
    for (u32 point = 0; point < kInjectionPointCount; ++point) EXPECT_EQ(mCallbacks.count(u8(point)), 0u);

    mCapture.logger().clear();
    // Unlike an empty valid point, an unavailable point makes invoke return false and log an
    // assert.
    EXPECT_FALSE(mCallbacks.invoke(8, nullptr, nullptr));
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Callback system: injection point not available."), 1u);
    EXPECT_EQ(mCallbacks.count(8), 0u);
    EXPECT_EQ(mCallbacks.entry(8, 0), nullptr);
}

TEST_F(CallbackSystemTest, RemovalTakesOutExactlyTheMatchingEntries) {
    Probe a = probe("a"), b = probe("b"), c = probe("c");
    const u8 post = u8(EInjectionPoint::PostRender);
    const u8 init = u8(EInjectionPoint::Init);
    // Post gets probe/a, other/a, probe/b, probe/a; init gets probe/a, probe/c.
    mCallbacks.add(post, probe_callback, 127, &a);
    mCallbacks.add(post, other_callback, 127, &a);
    mCallbacks.add(post, probe_callback, 127, &b);
    mCallbacks.add(post, probe_callback, 127, &a);
    mCallbacks.add(init, probe_callback, 127, &a);
    mCallbacks.add(init, probe_callback, 127, &c);

    // Same function, other user data: kept; same user data, other function: kept.
    EXPECT_EQ(mCallbacks.remove(post, probe_callback, &a), 2u);
    // What remains is other/a and then probe/b, in their original order; other_callback logs the
    // tag "a".
    EXPECT_TRUE(mCallbacks.invoke(post, nullptr, nullptr));
    EXPECT_EQ(mLog, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(mCallbacks.entry(post, 0)->function, &other_callback);
    // No entry matches this pair, so the count is 0 and nothing changes.
    EXPECT_EQ(mCallbacks.remove(post, probe_callback, &c), 0u);

    // A component going away takes all of its entries along, at every point.
    EXPECT_EQ(mCallbacks.remove_user_data(&a), 2u);
    // The two entries removed above are other/a at post and probe/a at init.
    mLog.clear();
    EXPECT_TRUE(mCallbacks.invoke(post, nullptr, nullptr));
    EXPECT_TRUE(mCallbacks.invoke(init, nullptr, nullptr));
    EXPECT_EQ(mLog, (std::vector<std::string>{"b", "c"}));
    // None of the removals logged anything.
    EXPECT_TRUE(mCapture.logger().lines().empty());
}

// Registers one more callback at its point while the point runs.
struct Registrar {
    // The system that registering_callback adds to while that system is running invoke.
    CallbackSystem* callbacks;
    Probe* added;
    // Counts calls, so the test can check that the registering entry runs once and adds only on
    // its first call.
    u32 calls = 0;
};

// The entries it adds have priority 0 and go to the end of Update.
bool registering_callback(Renderer*, void*, void* userData) {
    Registrar* r = static_cast<Registrar*>(userData);
    ++r->calls;
    // Enough entries to move the list's storage.
    if (r->calls == 1)
        for (int i = 0; i < 40; ++i) r->callbacks->add(u8(EInjectionPoint::Update), probe_callback, 0, r->added);
    return true;
}

TEST_F(CallbackSystemTest, ACallbackMayRegisterDuringItsPoint) {
    Probe added = probe("added");
    Registrar registrar{&mCallbacks, &added};
    mCallbacks.add(u8(EInjectionPoint::Update), registering_callback, 255, &registrar);
    // The same invoke runs all 40 entries added mid-run, so invoke must reach entries appended
    // during iteration, even after the storage moves.
    EXPECT_TRUE(mCallbacks.invoke(u8(EInjectionPoint::Update), nullptr, nullptr));
    EXPECT_EQ(registrar.calls, 1u);
    EXPECT_EQ(mLog.size(), 40u);
    // The 41 entries are the registrar plus the 40 it added.
    EXPECT_EQ(mCallbacks.count(u8(EInjectionPoint::Update)), 41u);
}

}  // namespace
