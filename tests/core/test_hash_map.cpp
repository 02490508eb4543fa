#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "core/allocator.h"
#include "core/hash_map.h"
#include "core/string.h"
#include "log_capture.h"

namespace {

// Every key in bucket 0.
struct SameBucketHasher {
    u32 hash(u32) const { return 0; }
    bool equal(u32 a, u32 b) const { return a == b; }
};

// Keys spread over 19 buckets but all land in bucket 0 of 39: hash = 39 x key.
struct ClusterOnRehashHasher {
    u32 hash(u32 key) const { return key * 39u; }
    bool equal(u32 a, u32 b) const { return a == b; }
};

template <class Map>
void expect_consistent(const Map& m) {
    // Every used slot's key is found at that slot; the counts agree.
    u32 used = 0;
    for (u32 s = 0; s < m.slot_count(); ++s) {
        if (!m.slot_used(s)) continue;
        ++used;
        EXPECT_EQ(m.find(m.entry(s).key), s);
        const u32 link = m.link(s);
        EXPECT_TRUE(link == 0x7FFFFFFFu || link < m.slot_count()) << link;
    }
    EXPECT_EQ(used, m.size());
}

TEST(MurmurHash64A, PublishedValues) {
    EXPECT_EQ(murmur_hash64a("", 0, 0), 0ull);
    EXPECT_EQ(murmur_hash64a("a", 1, 0), 0x071717D2D36B6B11ull);
    EXPECT_EQ(murmur_hash64a("abc", 3, 0), 0x9CC9C33498A95EFBull);
    EXPECT_EQ(murmur_hash64a("hello world", 11, 0), 0xD3BA2368A832AFCEull);
    EXPECT_EQ(murmur_hash64a("0123456789abcdef!", 17, 0), 0x7866985DA0FE6924ull);
    EXPECT_EQ(murmur_hash64a("abc", 3, 0x1234), 0x6F68B6E7D1FCD0CAull);
    for (u64 k : {0ull, 1ull, 0x123456789ABCDEF0ull, ~0ull}) EXPECT_EQ(murmur_hash64a_u64(k), murmur_hash64a(&k, 8, 0));
    EXPECT_EQ(murmur_hash64a_u64(0x123456789ABCDEF0ull), 0xD4835D34DCF50B1Dull);
}

TEST(HashMap, KeyHashes) {
    EXPECT_EQ(HashMapHasher<u32>().hash(0), 0u);
    u32 h = 12345u * 0x5BD1E995u;
    h ^= h >> 24;
    h *= 0x5BD1E995u;
    EXPECT_EQ(HashMapHasher<u32>().hash(12345), h);
    EXPECT_EQ(HashMapHasher<u64>().hash(1), 0x8FBB8D81u);
    TrackAllocator a;
    HashMap<u32, u32> m(&a);
    m[0] = 5;
    EXPECT_TRUE(m.slot_used(0));  // key 0 lives in bucket 0
}

TEST(HashMap, EmptyMapAndFirstInsertion) {
    TrackAllocator a;
    HashMap<u64, u64> m(&a);
    EXPECT_EQ(m.find(42), 0x7FFFFFFFu);
    EXPECT_EQ(m.slot_count(), 0u);
    EXPECT_EQ(a.live_blocks(), 0);
    m[42] = 7;
    EXPECT_EQ(m.bucket_count(), 19u);
    EXPECT_EQ(m.slot_count(), 27u);
    EXPECT_EQ(m.spill_unused(), 8u);
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m[42], 7u);
    EXPECT_EQ(*m.get(42), 7u);
    EXPECT_EQ(m.get(43), nullptr);
}

TEST(HashMap, CollisionsFillTheSpillAreaThenRehash) {
    TrackAllocator a;
    HashMap<u32, u32, SameBucketHasher> m(&a);
    m[100] = 1;
    EXPECT_TRUE(m.slot_used(0));
    for (u32 i = 1; i <= 8; ++i) {
        m[100 + i] = i + 1;
        EXPECT_EQ(m.find(100 + i), 18u + i);  // slots 19..26 in order
    }
    EXPECT_TRUE(m.is_full());
    EXPECT_EQ(m.bucket_count(), 19u);

    // A present key on a full table comes back without a rehash.
    EXPECT_EQ(m[104], 5u);
    EXPECT_EQ(m.bucket_count(), 19u);

    m[200] = 10;  // the tenth key
    EXPECT_EQ(m.bucket_count(), 39u);
    EXPECT_EQ(m.slot_count(), 39u + 15u);
    EXPECT_EQ(m.size(), 10u);
    for (u32 i = 0; i <= 8; ++i) EXPECT_EQ(m[100 + i], i + 1);
    expect_consistent(m);
}

TEST(HashMap, EraseRecyclesSpillSlots) {
    TrackAllocator a;
    HashMap<u32, u32, SameBucketHasher> m(&a);
    m[1] = 10;
    m[2] = 20;
    EXPECT_EQ(m.find(2), 19u);
    m.erase(1);  // the second entry moves into the home slot
    EXPECT_EQ(m.find(2), 0u);
    EXPECT_EQ(m.find(1), 0x7FFFFFFFu);
    EXPECT_EQ(m.free_list(), 19u | 0x80000000u);
    EXPECT_EQ(m.spill_unused(), 7u);
    m[3] = 30;  // reuses slot 19 before any fresh spill slot
    EXPECT_EQ(m.find(3), 19u);
    EXPECT_EQ(m.free_list(), 0xFFFFFFFFu);
    EXPECT_EQ(m.spill_unused(), 7u);
    m[4] = 40;
    m.erase(3);  // middle of the chain
    EXPECT_EQ(m[4], 40u);
    EXPECT_EQ(m[2], 20u);
    m.erase(99);
    m.erase(4);
    m.erase(2);
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.link(0), 0xFFFFFFFEu);

    HashMap<u32, u32> none(&a);
    none.erase(5);  // no buckets: ignored
}

TEST(HashMap, ClearKeepsTheTable) {
    TrackAllocator a;
    HashMap<u32, String> m(&a);
    for (u32 i = 0; i < 30; ++i) m[i].assign("some value text");
    EXPECT_EQ(m[3].allocator(), &a);
    m.erase(7);
    const u32 slots = m.slot_count();
    m.clear();
    EXPECT_EQ(m.size(), 0u);
    EXPECT_EQ(m.slot_count(), slots);
    EXPECT_EQ(m.spill_unused(), slots - m.bucket_count());
    EXPECT_EQ(m.free_list(), 0xFFFFFFFFu);
    for (u32 s = 0; s < slots; ++s) EXPECT_EQ(m.link(s), 0xFFFFFFFEu);
    EXPECT_EQ(a.live_blocks(), 1);  // the table only; every value's text is freed
}

TEST(HashMap, ReserveSizes) {
    TrackAllocator a;
    HashMap<u64, u32> m(&a);
    m.reserve(100);
    EXPECT_EQ(m.bucket_count(), 137u);
    EXPECT_EQ(m.spill_unused(), 51u);
    HashMap<u64, u32> n(&a);
    n.reserve(10);
    EXPECT_EQ(n.bucket_count(), 26u);
    EXPECT_EQ(n.spill_unused(), 10u);
    for (u64 k = 0; k < 10; ++k) n[k] = u32(k);
    n.rehash(39);
    EXPECT_EQ(n.spill_unused() + n.size() >= 15u, true);
    for (u64 k = 0; k < 10; ++k) EXPECT_EQ(n[k], u32(k));
}

TEST(HashMap, IterationInSlotOrder) {
    TrackAllocator a;
    HashMap<u32, u32, SameBucketHasher> m(&a);
    m[5] = 0;
    m[6] = 1;
    m[7] = 2;
    std::vector<u32> seen;
    for (auto& e : m) seen.push_back(e.key);
    EXPECT_EQ(seen, (std::vector<u32>{5, 6, 7}));

    HashMap<u32, u32> n(&a);
    for (u32 k = 0; k < 12; ++k) n[k] = k;
    u32 prev = 0, count = 0;
    for (auto it = n.begin(); it != n.end(); ++it) {
        EXPECT_GE(it.slot(), prev);
        prev = it.slot();
        ++count;
    }
    EXPECT_EQ(count, 12u);

    CaptureLogger capture;
    auto end = n.end();
    ++end;
    EXPECT_TRUE(capture.has_assert("iterating past end of container"));
    const HashMap<u32, u32>& cn = n;
    EXPECT_EQ(cn.begin()->value, cn.begin()->key);
}

// Fault: when the spill area ran out, allocate_slot handed out slot
// mSlotCount (and beyond), writing past the table. Keys that spread over 19
// buckets but share one bucket of 39 exhausted the new spill area during the
// rehash.
TEST(HashMap, ClusteringRehashNeverWritesPastTheTable) {
    TrackAllocator a;
    HashMap<u32, u32, ClusterOnRehashHasher> m(&a);
    for (u32 k = 0; k < 27; ++k) m[k] = k + 1;  // 19 home slots + 8 spill slots
    EXPECT_EQ(m.bucket_count(), 19u);
    EXPECT_TRUE(m.is_full());
    m[27] = 28;  // rehash to 39 buckets: all 27 keys collide in bucket 0
    EXPECT_EQ(m.bucket_count(), 39u);
    EXPECT_LE(m.size(), m.slot_count());
    for (u32 k = 0; k < 28; ++k) EXPECT_EQ(m[k], k + 1);
    expect_consistent(m);
    for (u32 k = 28; k < 300; ++k) m[k] = k + 1;
    for (u32 k = 0; k < 300; ++k) EXPECT_EQ(m[k], k + 1);
    expect_consistent(m);
}

TEST(HashMap, SlotRequestsOnAFullTableGrowInstead) {
    CaptureLogger capture;
    TrackAllocator a;
    HashMap<u32, u32, SameBucketHasher> m(&a, 3, 1);
    m.insert_key(1);
    m.insert_key(2);  // takes the only spill slot
    EXPECT_TRUE(m.is_full());
    const u32 s = m.insert_key(3);  // grows rather than overrunning
    EXPECT_LT(s, m.slot_count());
    EXPECT_GE(m.bucket_count(), 19u);

    HashMap<u32, u32, SameBucketHasher> n(&a, 2, 1);
    n.insert_key(1);
    n.insert_key(2);
    const u32 t = n.allocate_slot();  // the raw slot request on an exhausted table
    EXPECT_TRUE(capture.has_assert("Assertion failed: mSpillUnused > 0"));
    EXPECT_LT(t, n.slot_count());
    n.release_slot(t);
    EXPECT_EQ(n[1], 0u);
    EXPECT_EQ(n[2], 0u);
}

TEST(HashMap, CallerErrorsAreReported) {
    CaptureLogger capture;
    TrackAllocator a, b;
    HashMap<u32, u32> m(&a, 5, 2);
    EXPECT_FALSE(m.allocate_storage(10));
    EXPECT_TRUE(capture.has_assert("Data must be deallocated/cleared before allocating new data"));
    for (u32 k = 0; k < 7; ++k) m[k] = k;
    m.rehash(3);
    EXPECT_TRUE(capture.has_assert("Assertion failed: newBuckets >= mUsed"));
    for (u32 k = 0; k < 7; ++k) EXPECT_EQ(m[k], k);
    expect_consistent(m);

    HashMap<u32, u32> other(&b);
    other[9] = 9;
    m.swap(other);
    EXPECT_TRUE(capture.has_assert("Assertion failed: &allocator() == &o.allocator()"));
    EXPECT_EQ(m[9], 9u);
    EXPECT_EQ(m.allocator(), &b);  // each table stays with its own allocator
    EXPECT_EQ(other[3], 3u);
}

TEST(HashMap, StringKeysAndCStringProbes) {
    TrackAllocator a;
    {
        HashMap<String, u32> m(&a);
        m["alpha"] = 1;
        m["beta"] = 2;
        String gamma(&a, "gamma");
        m[gamma] = 3;
        EXPECT_EQ(m["alpha"], 1u);
        EXPECT_NE(m.find("beta"), 0x7FFFFFFFu);
        EXPECT_EQ(m.find("delta"), 0x7FFFFFFFu);
        EXPECT_EQ(m.entry(m.find(gamma)).key.allocator(), &a);
        for (int i = 0; i < 100; ++i) {
            char key[16];
            std::snprintf(key, sizeof(key), "key%d", i);
            m[key] = u32(i);
        }
        EXPECT_EQ(m["key57"], 57u);
        m.erase("alpha");
        EXPECT_FALSE(m.contains("alpha"));
        expect_consistent(m);
    }
    EXPECT_EQ(a.live_blocks(), 0);
}

TEST(HashMap, VectorValuesOnTheMapAllocator) {
    TrackAllocator a;
    {
        HashMap<u64, Vector<u32>> m(&a);
        m[7].push_back(1);
        m[7].push_back(2);
        EXPECT_EQ(m[7].allocator(), &a);
        EXPECT_EQ(m[7].size(), 2u);
        for (u64 k = 0; k < 100; ++k) m[k].push_back(u32(k));  // rehashes move values bytewise
        EXPECT_EQ(m[7].size(), 3u);
        EXPECT_EQ(m[99][0], 99u);
    }
    EXPECT_EQ(a.live_blocks(), 0);
}

// Fills every freed block with a pattern, so that a read of freed memory sees
// garbage instead of the old bytes.
class ScribblingAllocator : public Allocator {
public:
    void* allocate(u64 size, u32 alignment) override { return mInner.allocate(size, alignment); }
    void* reallocate(void* p, u64 size, u32 alignment) override { return mInner.reallocate(p, size, alignment); }
    void deallocate(void* p) override {
        if (p) std::memset(p, 0xAB, mInner.allocation_size(p) - 16);
        mInner.deallocate(p);
    }
    u64 allocation_size(void* p) override { return mInner.allocation_size(p); }

private:
    SystemAllocator mInner;
};

// Fault: a key that lives in the map's own table (a value used as a key, as in
// m[m[k]]) was read after the growth step had freed that table.
TEST(HashMap, KeyFromTheMapsOwnTableSurvivesGrowth) {
    ScribblingAllocator a;
    HashMap<u32, u32> m(&a);
    u32 k = 0;
    do {
        m[k] = k + 100000;  // values are keys that are not in the map
        ++k;
    } while (!m.is_full());
    const u32 buckets = m.bucket_count();
    m[m[3]] = 7;  // m[3] is found without growth; inserting its value grows
    EXPECT_GT(m.bucket_count(), buckets);
    ASSERT_TRUE(m.contains(100003u));
    EXPECT_EQ(*m.get(100003u), 7u);
    EXPECT_FALSE(m.contains(0xABABABABu));

    HashMap<String, String> s(&a);
    u32 i = 0;
    do {
        char key[16], value[16];
        std::snprintf(key, sizeof(key), "k%u", i);
        std::snprintf(value, sizeof(value), "v%u", i++);
        s[key].assign(value);
    } while (!s.is_full());
    const u32 stringBuckets = s.bucket_count();
    s[s["k3"]].assign("grown");
    EXPECT_GT(s.bucket_count(), stringBuckets);
    ASSERT_TRUE(s.contains("v3"));
    EXPECT_STREQ(s.get("v3")->c_str(), "grown");
}

TEST(HashMap, MatchesAStandardMapUnderRandomOperations) {
    TrackAllocator a;
    HashMap<u64, u64> m(&a);
    std::unordered_map<u64, u64> ref;
    std::mt19937_64 rng(1234);
    for (int step = 0; step < 20000; ++step) {
        const u64 key = rng() % 3000;
        switch (rng() % 4) {
        case 0:
        case 1: {
            const u64 v = rng();
            m[key] = v;
            ref[key] = v;
            break;
        }
        case 2:
            m.erase(key);
            ref.erase(key);
            break;
        default: {
            const u64* got = m.get(key);
            auto it = ref.find(key);
            ASSERT_EQ(got != nullptr, it != ref.end());
            if (got) {
                ASSERT_EQ(*got, it->second);
            }
        }
        }
        if (step % 5000 == 0) expect_consistent(m);
    }
    EXPECT_EQ(m.size(), ref.size());
    for (auto& [k, v] : ref) EXPECT_EQ(m[k], v);
    expect_consistent(m);
}

}  // namespace
