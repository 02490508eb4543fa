// Randomised differential tests: the containers, allocators and the string
// cache against standard containers and simple models, with invariants of
// their internal layout checked along the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/arena_allocator.h"
#include "core/bitmap_allocator.h"
#include "core/debug_tracking_allocator.h"
#include "core/hash_map.h"
#include "core/linear_allocator.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/stack_allocator.h"
#include "core/string_cache.h"
#include "log_capture.h"

namespace {

// Converts a pointer to an integer so its alignment can be tested with %.
uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Hashers from kind to cruel: the default mix, identity, and everything in
// seven buckets.
struct IdentityHasher {
    u32 hash(u32 key) const { return key; }
    bool equal(u32 a, u32 b) const { return a == b; }
};
struct SevenBucketsHasher {
    // key % 7 leaves at most seven distinct home slots, whatever the bucket count, so the chains
    // grow long and most entries land in spill slots.
    u32 hash(u32 key) const { return key % 7u; }
    bool equal(u32 a, u32 b) const { return a == b; }
};

// Every structural rule of the table: chains start at their home slot and hold
// only keys of that bucket, every used slot is on exactly one chain, the free
// list holds distinct unused spill slots, and the fresh spill slots at the end
// of the table are empty.
template <class Map>
void check_layout(const Map& m) {
    // Spill slots are the slots from bucket_count upward, and the unused tail can never be longer
    // than that range.
    const u32 slots = m.slot_count();
    const u32 buckets = m.bucket_count();
    ASSERT_LE(buckets, slots);
    ASSERT_LE(m.spill_unused(), slots - buckets);
    // seen marks each slot: 0 when not reached, 1 when it lies on a chain, 2 when it is on the
    // free list.
    std::vector<u8> seen(slots, 0);
    u32 onChains = 0;
    for (u32 b = 0; b < buckets; ++b) {
        // A bucket whose home slot is unused has no chain to walk.
        if (!m.slot_used(b)) continue;
        u32 s = b;
        for (u32 steps = 0;; ++steps) {
            ASSERT_LT(s, slots);
            ASSERT_TRUE(m.slot_used(s)) << "chain of bucket " << b << " runs into unused slot " << s;
            ASSERT_EQ(seen[s], 0) << "slot " << s << " on two chains";
            // A chain may pass only its own home slot, which comes first, and spill slots, never
            // another bucket's home.
            ASSERT_TRUE(s == b || s >= buckets) << "chain of bucket " << b << " runs through home slot " << s;
            seen[s] = 1;
            ++onChains;
            // Every entry on a chain must hash back to that chain's bucket.
            ASSERT_EQ(m.hasher().hash(m.entry(s).key) % buckets, b);
            // Bounds the walk so that a cyclic chain fails instead of looping forever.
            ASSERT_LE(steps, slots);
            // A link of 0x7FFFFFFF ends a chain.
            if (m.link(s) == 0x7FFFFFFFu) break;
            s = m.link(s);
        }
    }
    u32 used = 0;
    for (u32 s = 0; s < slots; ++s) used += m.slot_used(s) ? 1 : 0;
    // Each chain slot was counted once, so equal totals mean no used slot is unreachable from its
    // bucket.
    ASSERT_EQ(used, onChains) << "used slots that no chain reaches";
    ASSERT_EQ(used, m.size());

    u32 f = m.free_list();
    while (f != 0xFFFFFFFFu) {
        // Free-list entries carry the high bit, and the slot index sits in the low 31 bits. The
        // walk ends at 0xFFFFFFFF, and each listed slot's link gives the next entry.
        ASSERT_NE(f & 0x80000000u, 0u);
        const u32 s = f & 0x7FFFFFFFu;
        ASSERT_LT(s, slots);
        ASSERT_GE(s, buckets) << "a home slot on the free list";
        ASSERT_EQ(seen[s], 0) << "slot " << s << " used or listed twice";
        seen[s] = 2;
        f = m.link(s);
    }
    // The last spill_unused slots have never been used. Their link must still hold 0xFFFFFFFE.
    for (u32 s = slots - m.spill_unused(); s < slots; ++s) {
        ASSERT_EQ(seen[s], 0);
        ASSERT_EQ(m.link(s), 0xFFFFFFFEu) << "fresh spill slot " << s << " not empty";
    }
}

template <class Hasher>
void run_map_against_standard(u32 seed, u32 keyRange, int steps) {
    CaptureLogger capture;  // rehash below the key count is reported; keep the output quiet
    TrackAllocator a;
    {
        // The inner scope destroys the map before the live counters are checked, so any block it
        // failed to free shows up there.
        HashMap<u32, u64, Hasher> m(&a);
        std::unordered_map<u32, u64> ref;
        std::mt19937 rng(seed);
        for (int step = 0; step < steps; ++step) {
            const u32 key = rng() % keyRange;
            // Out of 100: 45 assign, 5 insert_key, 25 erase, 22 lookup, 1 rehash and 1 reserve.
            // The last one clears in one case out of eight.
            const u32 op = rng() % 100;
            if (op < 45) {
                const u64 v = (u64(rng()) << 32) | rng();
                m[key] = v;
                ref[key] = v;
            } else if (op < 50) {
                // insert_key returns the key's slot. A new key gets a value of 0, and an existing
                // key keeps its value, which is what ref[key] models.
                const u32 s = m.insert_key(key);
                ASSERT_LT(s, m.slot_count());
                ASSERT_EQ(m.entry(s).key, key);
                if (!ref.count(key)) ref[key] = 0;
                ASSERT_EQ(m.entry(s).value, ref[key]);
            } else if (op < 75) {
                m.erase(key);
                ref.erase(key);
            } else if (op < 97) {
                const u64* got = m.get(key);
                const auto it = ref.find(key);
                ASSERT_EQ(got != nullptr, it != ref.end()) << "key " << key << " step " << step;
                if (got) { ASSERT_EQ(*got, it->second); }
            } else if (op < 98) {
                // The target may fall below the entry count, which the table reports through the
                // captured log.
                m.rehash(u32(rng() % (ref.size() * 2 + 40)));
            } else if (op < 99) {
                m.reserve(u32(ref.size() + rng() % 64));
            } else if (rng() % 8 == 0) {
                m.clear();
                ref.clear();
            }
            if (step % 997 == 0) {
                check_layout(m);
                // A failed ASSERT inside check_layout returns only from that helper, so the caller
                // must stop here itself.
                if (testing::Test::HasFatalFailure()) return;
            }
        }
        check_layout(m);
        ASSERT_EQ(m.size(), ref.size());
        for (const auto& [k, v] : ref) {
            const u64* got = m.get(k);
            ASSERT_NE(got, nullptr);
            ASSERT_EQ(*got, v);
        }
        u32 iterated = 0;
        // Iteration must visit each entry once: every value matches and the total equals ref's
        // size.
        for (const auto& e : m) {
            ASSERT_EQ(ref.at(e.key), e.value);
            ++iterated;
        }
        ASSERT_EQ(iterated, ref.size());
    }
    EXPECT_EQ(a.live_blocks(), 0);
    EXPECT_EQ(a.live_bytes(), 0);
}

TEST(HashMapStress, DefaultHasher) {
    // A key range of 600 gives heavy reuse of the same keys, while 20000 keeps the table sparse
    // and growing.
    run_map_against_standard<HashMapHasher<u32>>(1, 600, 60000);
    run_map_against_standard<HashMapHasher<u32>>(2, 20000, 60000);
}

TEST(HashMapStress, IdentityHasher) { run_map_against_standard<IdentityHasher>(3, 3000, 60000); }

TEST(HashMapStress, SevenBucketsHasher) { run_map_against_standard<SevenBucketsHasher>(4, 400, 30000); }

TEST(HashMapStress, StringKeysAndValues) {
    TrackAllocator a;
    {
        HashMap<String, String> m(&a);
        std::map<std::string, std::string> ref;
        std::mt19937 rng(5);
        auto random_text = [&rng](u32 maxLen) {
            // Keys are 1 to 6 letters drawn from 'a' to 'd', so many steps hit existing keys.
            // Values run up to 40 letters.
            std::string s(rng() % maxLen + 1, 'a');
            for (char& c : s) c = char('a' + rng() % 4);
            return s;
        };
        for (int step = 0; step < 20000; ++step) {
            const std::string key = random_text(6);
            switch (rng() % 3) {
            case 0: {
                const std::string value = random_text(40);
                // operator[] adds an empty String for a new key, and assign then replaces its
                // text.
                m[key.c_str()].assign(value.c_str());
                ref[key] = value;
                break;
            }
            case 1:
                m.erase(key.c_str());
                ref.erase(key);
                break;
            default: {
                const String* got = m.get(key.c_str());
                const auto it = ref.find(key);
                ASSERT_EQ(got != nullptr, it != ref.end());
                if (got) { ASSERT_STREQ(got->c_str(), it->second.c_str()); }
            }
            }
        }
        check_layout(m);
        ASSERT_EQ(m.size(), ref.size());
        // ref.at throws for a key the model does not hold, which fails the test.
        for (const auto& e : m) ASSERT_EQ(ref.at(e.key.c_str()), e.value.c_str());
    }
    EXPECT_EQ(a.live_blocks(), 0);
}

// ---- allocators ------------------------------------------------------------

struct LiveBlock {
    // The block is filled entirely with fill, so a later check catches both an overwrite by
    // another block and contents lost on reallocation.
    u8* p;
    u64 size;
    u8 fill;
};

void fill_block(const LiveBlock& b) { std::memset(b.p, b.fill, b.size); }
bool block_intact(const LiveBlock& b) {
    for (u64 i = 0; i < b.size; ++i)
        if (b.p[i] != b.fill) return false;
    return true;
}
// True when the two half-open byte ranges intersect.
bool overlaps(const LiveBlock& a, const LiveBlock& b) { return a.p < b.p + b.size && b.p < a.p + a.size; }

TEST(AllocatorStress, HeapAllocatorsKeepContentsAlignmentAndCounts) {
    TrackAllocator track;
    TrackDebugAllocator debug;
    SystemAllocator system;
    Allocator* allocators[] = {&system, &track, &debug};
    for (Allocator* al : allocators) {
        // The same seed for each allocator, with no operation depending on results, gives all
        // three the same sequence.
        std::mt19937 rng(6);
        std::vector<std::pair<LiveBlock, u32>> live;  // block and its alignment
        for (int step = 0; step < 4000; ++step) {
            const u32 op = rng() % 10;
            if (op < 5 || live.empty()) {
                // Alignments run from 1 to 4096 and sizes from 1 to 3000.
                const u32 alignment = 1u << (rng() % 13);
                const u64 size = 1 + rng() % 3000;
                u8* p = static_cast<u8*>(al->allocate(size, alignment));
                ASSERT_NE(p, nullptr);
                ASSERT_EQ(addr(p) % alignment, 0u);
                LiveBlock b{p, size, u8(rng())};
                fill_block(b);
                live.push_back({b, alignment});
            } else if (op < 8) {
                const size_t i = rng() % live.size();
                auto& [b, alignment] = live[i];
                ASSERT_TRUE(block_intact(b));
                const u64 size = 1 + rng() % 6000;
                u8* q = static_cast<u8*>(al->reallocate(b.p, size, alignment));
                ASSERT_NE(q, nullptr);
                ASSERT_EQ(addr(q) % alignment, 0u);
                // Only the first min(old, new) bytes must survive the move.
                for (u64 k = 0; k < std::min(size, b.size); ++k) ASSERT_EQ(q[k], b.fill);
                b.p = q;
                b.size = size;
                // A fresh fill byte stops a stale block from passing the next check.
                b.fill = u8(rng());
                fill_block(b);
            } else {
                const size_t i = rng() % live.size();
                ASSERT_TRUE(block_intact(live[i].first));
                al->deallocate(live[i].first.p);
                live.erase(live.begin() + i);
            }
        }
        // The sum of measured sizes, headers included, is what the Track and Debug counters must
        // equal.
        i64 measured = 0;
        for (auto& [b, alignment] : live) measured += i64(al->allocation_size(b.p));
        if (al == &track) {
            EXPECT_EQ(track.live_bytes(), measured);
            EXPECT_EQ(track.live_blocks(), i64(live.size()));
        }
        if (al == &debug) {
            EXPECT_EQ(debug.live_bytes(), measured);
            // For the debug allocator, live bytes must equal bytes allocated minus bytes freed,
            // and it must hold one record per live block.
            EXPECT_EQ(debug.live_bytes(), debug.total_allocated() - debug.total_freed());
            EXPECT_EQ(debug.allocation_count() - debug.free_count(), i64(live.size()));
            EXPECT_EQ(debug.record_count(), u32(live.size()));
        }
        for (auto& [b, alignment] : live) {
            ASSERT_TRUE(block_intact(b));
            al->deallocate(b.p);
        }
    }
    EXPECT_EQ(track.live_blocks(), 0);
    EXPECT_EQ(track.live_bytes(), 0);
    EXPECT_EQ(debug.live_bytes(), 0);
    EXPECT_EQ(debug.record_count(), 0u);
}

TEST(AllocatorStress, StackAllocatorAgainstAModel) {
    TrackAllocator parent;
    StackAllocator st(&parent, 1 << 16);
    std::mt19937 rng(7);
    std::vector<LiveBlock> live;
    const u8* lo = st.storage();
    const u8* hi = lo + st.storage_size();
    for (int step = 0; step < 20000; ++step) {
        if (rng() % 2 || live.empty()) {
            const u32 alignment = 1u << (rng() % 8);
            const u64 size = 1 + rng() % 2000;
            const u32 before = st.top();
            u8* p = static_cast<u8*>(st.allocate(size, alignment));
            if (!p) {
                // Refused only when the block with its header and gap would not fit.
                ASSERT_GT(u64(before) + size + 16, st.storage_size() - (alignment - 1)) << size;
                ASSERT_EQ(st.top(), before);
                continue;
            }
            ASSERT_EQ(addr(p) % alignment, 0u);
            // The 16-byte header in front of the block must also lie inside the storage.
            ASSERT_GE(p - 16, lo);
            ASSERT_LE(p + size, hi);
            LiveBlock b{p, size, u8(rng())};
            for (const LiveBlock& o : live) ASSERT_FALSE(overlaps(b, o));
            fill_block(b);
            live.push_back(b);
        } else {
            ASSERT_TRUE(block_intact(live.back()));
            // Blocks are freed only from the top of the stack, in reverse order of allocation.
            st.deallocate(live.back().p);
            live.pop_back();
        }
    }
    while (!live.empty()) {
        ASSERT_TRUE(block_intact(live.back()));
        st.deallocate(live.back().p);
        live.pop_back();
    }
    // Freeing every block returns top to 0.
    EXPECT_EQ(st.top(), 0u);
}

TEST(AllocatorStress, ArenaAllocatorAgainstAModel) {
    CaptureLogger capture;  // exhaustion is reported
    TrackAllocator parent;
    ArenaAllocator arena(&parent, 1 << 16);
    std::mt19937 rng(8);
    std::vector<LiveBlock> live;
    for (int step = 0; step < 20000; ++step) {
        const u32 op = rng() % 10;
        if (op < 5 || live.empty()) {
            const u32 alignment = 1u << (rng() % 8);
            const u64 size = 1 + rng() % 1500;
            u8* p = static_cast<u8*>(arena.allocate(size, alignment));
            if (!p) continue;
            ASSERT_EQ(addr(p) % alignment, 0u);
            // The 16-byte header in front of the block must also be inside the arena.
            ASSERT_TRUE(arena.owns(p - 16));
            ASSERT_TRUE(arena.owns(p + size - 1));
            LiveBlock b{p, size, u8(rng())};
            for (const LiveBlock& o : live) ASSERT_FALSE(overlaps(b, o));
            fill_block(b);
            live.push_back(b);
        } else if (op < 7) {
            const size_t i = rng() % live.size();
            LiveBlock& b = live[i];
            const u64 size = 1 + rng() % 1500;
            u8* q = static_cast<u8*>(arena.reallocate(b.p, size, 8));
            if (!q) {
                // A failed reallocation leaves the old block and its contents in place.
                ASSERT_TRUE(block_intact(b));  // the old block stays
                continue;
            }
            for (u64 k = 0; k < std::min(size, b.size); ++k) ASSERT_EQ(q[k], b.fill);
            b = LiveBlock{q, size, u8(rng())};
            for (size_t j = 0; j < live.size(); ++j)
                if (j != i) { ASSERT_FALSE(overlaps(b, live[j])); }
            fill_block(b);
        } else {
            const size_t i = rng() % live.size();
            ASSERT_TRUE(block_intact(live[i]));
            arena.deallocate(live[i].p);
            live.erase(live.begin() + i);
            // Once no blocks are live, the arena's offset returns to 0.
            if (live.empty()) { ASSERT_EQ(arena.offset(), 0u); }
        }
        // The live count must follow the model after every step, failed requests included.
        ASSERT_EQ(arena.live_count(), u32(live.size()));
    }
}

TEST(AllocatorStress, LinearAllocatorMarksAndRewinds) {
    CaptureLogger capture;  // exhaustion is reported
    TrackAllocator parent;
    LinearAllocator lin(&parent, 1 << 15);
    std::mt19937 rng(9);
    // Each mark records the offset and how many blocks were live at that point, so a reset can
    // drop exactly the later blocks.
    std::vector<std::pair<u32, size_t>> marks;  // offset, live blocks at the mark
    std::vector<LiveBlock> live;
    for (int step = 0; step < 20000; ++step) {
        const u32 op = rng() % 10;
        if (op < 6) {
            const u32 alignment = 1u << (rng() % 7);
            const u64 size = 1 + rng() % 3000;
            const u32 before = lin.offset();
            u8* p = static_cast<u8*>(lin.allocate(size, alignment));
            if (!p) {
                // A refused request must not move the offset.
                ASSERT_EQ(lin.offset(), before);
                continue;
            }
            ASSERT_EQ(addr(p) % alignment, 0u);
            ASSERT_LT(p + size, lin.storage() + lin.storage_size());  // the last byte is never handed out
            LiveBlock b{p, size, u8(rng())};
            for (const LiveBlock& o : live) ASSERT_FALSE(overlaps(b, o));
            fill_block(b);
            live.push_back(b);
        } else if (op < 8) {
            marks.push_back({lin.offset(), live.size()});
        } else if (!marks.empty()) {
            lin.reset(marks.back().first);
            // Blocks are only ever appended to live, so those made after the mark are the tail
            // that resize removes.
            live.resize(marks.back().second);
            marks.pop_back();
            // A reset must leave every block made before the mark untouched.
            for (const LiveBlock& b : live) ASSERT_TRUE(block_intact(b));
        }
    }
}

TEST(AllocatorStress, BitmapAllocatorHandsOutTheLowestFreeBlock) {
    CaptureLogger capture;
    TrackAllocator parent;
    // 200 blocks of 64 bytes each. Every request here, up to 64 bytes at up to 64-byte alignment,
    // must fit in one block.
    BitmapAllocator bm(&parent, 64, 200);
    std::set<u32> used;
    std::mt19937 rng(10);
    for (int step = 0; step < 20000; ++step) {
        if (rng() % 2) {
            u8* p = static_cast<u8*>(bm.allocate(1 + rng() % 64, 1u << (rng() % 7)));
            u32 lowest = 0;
            while (used.count(lowest)) ++lowest;
            // With all 200 blocks in use the allocation must fail.
            if (lowest >= 200) {
                ASSERT_EQ(p, nullptr);
                continue;
            }
            ASSERT_EQ(p, bm.storage() + u64(lowest) * 64);
            used.insert(lowest);
        } else if (!used.empty()) {
            auto it = used.begin();
            std::advance(it, rng() % used.size());
            // A block is freed by passing its start address.
            bm.deallocate(const_cast<u8*>(bm.storage()) + u64(*it) * 64);
            used.erase(it);
        }
        if (step % 1000 == 0) {
            // Every 1000 steps, each block's in-use flag is compared with the model.
            for (u32 i = 0; i < 200; ++i) ASSERT_EQ(bm.block_in_use(i), used.count(i) == 1);
        }
    }
    // No line is logged over the whole run, including the requests that failed because the bitmap
    // was full.
    EXPECT_EQ(capture.count(), 0u);
}

// ---- string cache ----------------------------------------------------------

TEST(StringCacheStress, MatchesAMapOfFirstTexts) {
    // The cache is created from the default allocator, so memory_globals is initialised and the
    // thread registered before creation. Teardown runs in reverse order at the end.
    memory_globals::init(SystemAllocatorType::Track);
    memory_globals::register_thread();
    ASSERT_TRUE(Singleton<StringCache>::create(memory_globals::default_allocator()));
    {
        StringCache* cache = Singleton<StringCache>::get();
        std::unordered_map<u64, std::string> ref;
        std::vector<std::pair<const char*, std::string>> handedOut;
        std::mt19937 rng(11);
        for (int step = 0; step < 20000; ++step) {
            std::string text(1 + rng() % 12, 'x');
            // Texts mix upper and lower case, digits, '_', spaces and two bytes above 0x7F.
            for (char& c : text) c = char("aAbBzZ\xE9\x80_ 0"[rng() % 11]);
            // In one step out of four, a length between 1 and the text's size limits what is
            // stored. A length of 0 stores the whole text.
            const u32 slice = rng() % 4 == 0 ? u32(1 + rng() % text.size()) : 0;
            const std::string stored = slice ? text.substr(0, slice) : text;
            const bool alias = rng() % 8 == 0;
            const StringCacheId id = string_cache_add(text.c_str(), slice, 0, alias);
            // The returned id must be the hash of exactly the bytes stored.
            ASSERT_EQ(id, StringCache::hash(stored.c_str(), stored.size()));
            // The alias step runs only for a text that is new to the cache.
            const bool isNew = ref.emplace(id, stored).second;
            if (alias && isNew) {
                // For a new text added with alias set, the cache must also hold the lowercase form
                // under its own id, unless lowering changes nothing. equals with true must then
                // match the two ids.
                std::string lower = stored;
                for (char& c : lower) c = char(std::tolower(u8(c)));
                const StringCacheId lowerId = StringCache::hash(lower.c_str(), lower.size());
                if (lowerId != id) {
                    ref.emplace(lowerId, lower);
                    ASSERT_TRUE(cache->equals(id, lowerId, true));
                }
            }
            // Every 50th returned pointer is kept, to be checked again after many more additions.
            if (step % 50 == 0) handedOut.push_back({string_cache_lookup(id), ref.at(id)});
            // Adding must leave nothing behind on the thread's linear allocator.
            if (step % 500 == 0) { ASSERT_EQ(memory_globals::thread_linear_allocator()->offset(), 0u); }
        }
        // The size counts every distinct id, the lowercase forms included.
        ASSERT_EQ(cache->size(), u32(ref.size()));
        for (const auto& [id, text] : ref) ASSERT_STREQ(string_cache_lookup(id), text.c_str());
        // Texts handed out earlier stay valid while the tables grow.
        for (const auto& [p, text] : handedOut) ASSERT_STREQ(p, text.c_str());
    }
    // The cache is destroyed before has_no_leaks is asked, so that its memory has already been
    // returned.
    Singleton<StringCache>::destroy();
    memory_globals::unregister_thread();
    EXPECT_TRUE(memory_globals::has_no_leaks());
    memory_globals::shutdown();
}

}  // namespace
