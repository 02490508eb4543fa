/*
 * Exercises Vector's growth rule, element initialisation, capacity changes, copies and moves,
 * checked access, and insertions whose source is one of the vector's own elements. TrackAllocator
 * counts live blocks so a test can show that nothing remains allocated. RecordingAllocator
 * remembers the last request and can refuse large ones, which lets the tests watch the saturating
 * size request and growth that fails without losing contents. Checked access logs an assertion
 * line that CaptureLogger or the captured stdout inspects.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/allocator.h"
#include "core/string.h"
#include "core/vector.h"
#include "log_capture.h"

namespace {

// Records the size of every request; refuses the ones above a limit.
class RecordingAllocator : public Allocator {
public:
    explicit RecordingAllocator(u64 limit = ~0ull) : mLimit(limit) {}
    void* allocate(u64 size, u32 alignment) override {
        // The size and alignment are recorded even for a request that is then refused.
        lastRequest = size;
        lastAlignment = alignment;
        if (size > mLimit) return nullptr;
        // Only allocate counts blocks; reallocate passes through without changing live.
        ++live;
        return mInner.allocate(size, alignment);
    }
    void* reallocate(void* p, u64 size, u32 alignment) override { return mInner.reallocate(p, size, alignment); }
    void deallocate(void* p) override {
        // A null pointer is passed on but not counted as a freed block.
        if (p) --live;
        mInner.deallocate(p);
    }
    u64 allocation_size(void* p) override { return mInner.allocation_size(p); }
    u64 lastRequest = 0;
    u32 lastAlignment = 0;
    int live = 0;

private:
    // Requests above this many bytes get nullptr instead of a block.
    u64 mLimit;
    SystemAllocator mInner;
};

TEST(Vector, GrowthRule) {
    TrackAllocator a;
    {
        Vector<char> v(&a, 3);
        EXPECT_EQ(v.mSize, 3u);
        // The first growth from empty reserves 10 elements even though 3 are asked for.
        EXPECT_EQ(v.mCapacity, 10u);
        EXPECT_EQ(v.mAllocator, &a);
        v.resize(11);
        // Growing from capacity 10 gives 2 * 10 + 10 = 30, which covers the 11 needed.
        EXPECT_EQ(v.mCapacity, 30u);

        Vector<char> w(&a);
        w.reserve(10);
        EXPECT_EQ(w.mCapacity, 10u);
        w.resize(50);
        // 2 * 10 + 10 = 30 is below 50, so the larger request is taken as it is.
        EXPECT_EQ(w.mCapacity, 50u);

        // reserve at or below the capacity changes nothing; grow always grows.
        w.reserve(50);
        w.reserve(3);
        EXPECT_EQ(w.mCapacity, 50u);
        w.grow(50);
        // grow applies the rule even when the capacity already suffices: 2 * 50 + 10 = 110.
        EXPECT_EQ(w.mCapacity, 110u);

        Vector<u32> p(&a);
        for (u32 i = 0; i < 11; ++i) p.push_back(i);
        EXPECT_EQ(p.mCapacity, 30u);
        // 2 * 0x7FFFFFFA + 10 = 0xFFFFFFFE still fits in 32 bits.
        EXPECT_EQ(vector_grown_capacity(0x7FFFFFFAu, 1), 0xFFFFFFFEu);
        // 2 * 0x7FFFFFFB + 10 would overflow 32 bits, so the result saturates at 0xFFFFFFFF.
        EXPECT_EQ(vector_grown_capacity(0x7FFFFFFBu, 1), 0xFFFFFFFFu);
        EXPECT_EQ(vector_grown_capacity(0, 0), 10u);
    }
    EXPECT_EQ(a.live_blocks(), 0);
}

TEST(Vector, GrowthFromTheSaturationPointAsksForAllElements) {
    RecordingAllocator rec(1 << 20);
    Vector<u8> v(&rec);
    u8 scratch[16];
    // Pretend the block is that large; the growth request must saturate.
    v.mData = scratch;
    v.mCapacity = 0x7FFFFFFBu;
    EXPECT_FALSE(v.reserve(0x7FFFFFFCu));
    // For one-byte elements the saturated capacity is asked for as 0xFFFFFFFF bytes, which the 1
    // MiB limit refuses.
    EXPECT_EQ(rec.lastRequest, 0xFFFFFFFFull);
    EXPECT_EQ(v.mData, scratch);  // refused growth leaves the vector as it was
    EXPECT_EQ(v.mCapacity, 0x7FFFFFFBu);
    // mData and mCapacity are reset so that the vector owns no block it did not allocate when it
    // goes out of scope.
    v.mData = nullptr;
    v.mCapacity = 0;
}

TEST(Vector, ValueInitialisesNewElements) {
    TrackAllocator a;
    Vector<u32> v(&a);
    v.resize(5);
    for (u32 x : v) EXPECT_EQ(x, 0u);
    v[2] = 7;
    v.resize(2);
    v.resize(5);
    // Shrinking and growing again value-initialises the element rather than bringing back the 7.
    EXPECT_EQ(v[2], 0u);
    v.resize(8, 9u);
    EXPECT_EQ(v[7], 9u);
    // append_default returns a pointer to the first of the new elements.
    EXPECT_EQ(*v.append_default(2), 0u);
    EXPECT_EQ(v.mSize, 10u);
}

TEST(Vector, SetCapacityAndRelease) {
    TrackAllocator a;
    {
        Vector<String> v(&a);
        v.resize(4);
        v[0].assign("zero");
        v[3].assign("three");
        EXPECT_EQ(v[3].allocator(), &a);  // elements are bound to the vector's allocator
        const i64 blocksWithTail = a.live_blocks();
        v.set_capacity(2);  // destroys the tail, keeps the head
        EXPECT_EQ(v.mSize, 2u);
        EXPECT_EQ(v.mCapacity, 2u);
        EXPECT_STREQ(v[0].c_str(), "zero");
        // Only v[3] held a text block among the tail, and the net change across the shrink is one
        // block fewer.
        EXPECT_EQ(a.live_blocks(), blocksWithTail - 1);
        v.set_capacity(0);
        EXPECT_EQ(v.mData, nullptr);
        EXPECT_EQ(v.mSize, 0u);
        // With capacity 0, the array and v[0]'s text block are both gone.
        EXPECT_EQ(a.live_blocks(), 0);
        v.push_back(String(&a, "x"));
        v.release();
        EXPECT_EQ(v.mCapacity, 0u);
    }
    EXPECT_EQ(a.live_blocks(), 0);
}

TEST(Vector, CopyHasExactCapacityAndSameAllocator) {
    TrackAllocator a;
    Vector<u64> v(&a);
    for (u64 i = 0; i < 13; ++i) v.push_back(i * i);
    Vector<u64> c(v);
    EXPECT_EQ(c.mAllocator, &a);
    EXPECT_EQ(c.mSize, 13u);
    // A copy reserves exactly the source's size, while push_back growth had left the source at
    // capacity 30.
    EXPECT_EQ(c.mCapacity, 13u);
    EXPECT_EQ(c[12], 144u);
    EXPECT_NE(c.mData, v.mData);

    TrackAllocator b;
    Vector<u64> d(&b);
    d = v;  // assignment keeps the target's allocator
    EXPECT_EQ(d.mAllocator, &b);
    EXPECT_EQ(d[5], 25u);
    Vector<u64> m(std::move(d));
    EXPECT_EQ(m.mAllocator, &b);
    EXPECT_EQ(m.mSize, 13u);
    // The moved-from vector is left empty.
    EXPECT_EQ(d.mSize, 0u);
}

TEST(Vector, OutOfRangeAccessIsReportedAndStaysInside) {
    CaptureLogger capture;
    TrackAllocator a;
    Vector<u32> v(&a, 2);
    // Out-of-range access logs the assertion and returns a reference that lies outside the block.
    u32& bad = v[2];
    EXPECT_TRUE(capture.has_assert("Assertion failed: i < mSize"));
    bad = 0xDEAD;  // writes to a harmless sink, not past the block
    EXPECT_EQ(v[0], 0u);
    EXPECT_EQ(v[1], 0u);
    Vector<u32> e(&a);
    e.last();
    EXPECT_TRUE(capture.has_assert("Assertion failed: mSize > 0"));
    // An empty vector reports index 0 as out of range too, which brings the count to 2.
    e[0];
    EXPECT_EQ(capture.count_assert("Assertion failed: i < mSize"), 2u);
}

TEST(Vector, ConsoleLineForABadIndex) {
    TrackAllocator a;
    Vector<int> v(&a, 1);
    testing::internal::CaptureStdout();
    v[1];
    // The assertion line goes to stdout with this exact prefix.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR][KIV][ASSERT_FAILURE] Assertion failed: i < mSize\n");
}

// Fault: push_back of one of the vector's own elements read the element after
// the old block had been freed when the push made the vector grow.
TEST(Vector, PushBackOfOwnElementWhileGrowing) {
    TrackAllocator a;
    Vector<u64> v(&a);
    for (u64 i = 0; i < 10; ++i) v.push_back(1000 + i);
    ASSERT_EQ(v.mSize, v.mCapacity);
    // The vector is full, so this push grows it while its argument refers into the block being
    // replaced.
    v.push_back(v[3]);
    EXPECT_EQ(v.mSize, 11u);
    EXPECT_EQ(v[10], 1003u);

    Vector<String> s(&a);
    for (int i = 0; i < 10; ++i) s.push_back(String(&a, "element text long enough"));
    s[9].assign("the last one");
    ASSERT_EQ(s.mSize, s.mCapacity);
    // The same holds for an element that owns its own text block.
    s.push_back(s[9]);
    EXPECT_STREQ(s[10].c_str(), "the last one");

    Vector<u32> r(&a);
    for (u32 i = 0; i < 10; ++i) r.push_back(i);
    // The fill value is one of the vector's own elements, taken while resize grows it from 30 to
    // 40.
    r.resize(40, r[7]);
    EXPECT_EQ(r[39], 7u);
    // Appending all of its own 40 elements doubles the size to 80.
    r.append(r.data(), r.size());
    EXPECT_EQ(r.mSize, 80u);
    EXPECT_EQ(r[40 + 7], 7u);
    EXPECT_EQ(r[79], 7u);
}

TEST(Vector, EraseAndPop) {
    TrackAllocator a;
    Vector<int> v(&a);
    for (int i = 0; i < 6; ++i) v.push_back(i);
    v.erase(1);
    EXPECT_EQ(v.mSize, 5u);
    EXPECT_EQ(v[1], 2);
    v.erase_swap(0);
    // erase_swap moves the last element into the gap: [0,2,3,4,5] becomes [5,2,3,4].
    EXPECT_EQ(v[0], 5);
    v.pop_back();
    EXPECT_EQ(v.last(), 3);
    int* e = v.emplace_back(42);
    EXPECT_EQ(*e, 42);
    v.clear();
    EXPECT_TRUE(v.empty());
    // clear empties the vector but keeps its block.
    EXPECT_GT(v.mCapacity, 0u);
}

TEST(Vector, NoAllocatorMeansNoGrowth) {
    CaptureLogger capture;
    Vector<int> v;
    // Without an allocator, push_back fails with false and adds nothing.
    EXPECT_FALSE(v.push_back(1));
    EXPECT_EQ(v.mSize, 0u);
    EXPECT_TRUE(capture.has_assert("Assertion failed: mAllocator != nullptr"));
}

TEST(Vector, FailedGrowthKeepsContents) {
    RecordingAllocator rec(64);
    Vector<u64> v(&rec);
    EXPECT_FALSE(v.push_back(1));  // the first block, 10 x 8 = 80 bytes, is refused
    EXPECT_EQ(v.mSize, 0u);
    EXPECT_EQ(v.mData, nullptr);
    Vector<u32> w(&rec);
    for (u32 i = 0; i < 10; ++i) EXPECT_TRUE(w.push_back(i));
    // The eleventh element needs capacity 30, which is 120 bytes of u32 and above the 64-byte
    // limit, so the push fails and the ten stay.
    EXPECT_FALSE(w.push_back(10));
    EXPECT_EQ(w.mSize, 10u);
    EXPECT_EQ(w[9], 9u);
    // Even u32 elements are requested with 8-byte alignment.
    EXPECT_EQ(rec.lastAlignment, 8u);
}

}  // namespace
