// Throughput of the core containers and scratch allocators next to the standard
// library and the C heap, measured in the same run. Prints one line per case:
// our figure, the baseline's, and the ratio (>1 means ours is faster).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unordered_map>
#include <vector>

#include "core/allocator.h"
#include "core/hash_map.h"
#include "core/linear_allocator.h"
#include "core/stack_allocator.h"
#include "core/vector.h"

namespace {

using Clock = std::chrono::steady_clock;
// Every consumed value is added here and printed as the checksum, so the work is observable.
u64 gSink = 0;

// Keeps a result alive without letting the compiler drop the work behind it.
void consume(u64 v) {
    gSink += v;
    // An empty asm that takes gSink as an input and clobbers memory makes the compiler produce the
    // value and not cache memory across it.
    asm volatile("" : : "r"(gSink) : "memory");
}

// Best of a few runs, in seconds.
template <class F>
double best_seconds(int runs, F&& body) {
    // Starts above any real time, so the first run always replaces it.
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        body();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        best = std::min(best, s);
    }
    return best;
}

void report(const char* name, u64 ops, double ours, double baseline, const char* baselineName) {
    // Rates are in millions of operations a second: 1,000,000 ops in 0.02 s is 50 Mop/s.
    const double oursRate = ops / ours / 1e6, baseRate = ops / baseline / 1e6;
    std::printf("%-34s %10.1f Mop/s  %-22s %10.1f Mop/s  ratio %5.2f\n", name, oursRate, baselineName, baseRate,
                baseline / ours);
}

std::vector<u64> random_keys(size_t n, u64 seed) {
    // Fixed seeds give identical keys on every run and for both maps.
    std::mt19937_64 rng(seed);
    std::vector<u64> keys(n);
    for (auto& k : keys) k = rng();
    return keys;
}

void bench_hash_map(TrackAllocator& alloc) {
    const size_t n = 1000000;
    const std::vector<u64> keys = random_keys(n, 1);
    std::vector<u64> probes = keys;
    // Probes are the inserted keys shuffled, so the hits come in an order unrelated to insertion.
    std::shuffle(probes.begin(), probes.end(), std::mt19937_64(2));
    const std::vector<u64> misses = random_keys(n, 3);

    // Each run builds a fresh map, so growth from empty is part of the time.
    const double insOurs = best_seconds(3, [&] {
        HashMap<u64, u64> m(&alloc);
        for (size_t i = 0; i < n; ++i) m[keys[i]] = i;
        consume(m.size());
    });
    const double insStd = best_seconds(3, [&] {
        std::unordered_map<u64, u64> m;
        for (size_t i = 0; i < n; ++i) m[keys[i]] = i;
        consume(m.size());
    });
    report("HashMap insert 1M u64", n, insOurs, insStd, "std::unordered_map");

    const double resOurs = best_seconds(3, [&] {
        HashMap<u64, u64> m(&alloc);
        m.reserve(u32(n));
        for (size_t i = 0; i < n; ++i) m[keys[i]] = i;
        consume(m.size());
    });
    const double resStd = best_seconds(3, [&] {
        std::unordered_map<u64, u64> m;
        m.reserve(n);
        for (size_t i = 0; i < n; ++i) m[keys[i]] = i;
        consume(m.size());
    });
    report("HashMap insert 1M u64, reserved", n, resOurs, resStd, "std::unordered_map");

    // The lookup maps are built once, outside the timed bodies, with the same contents.
    HashMap<u64, u64> ours(&alloc);
    std::unordered_map<u64, u64> std_map;
    for (size_t i = 0; i < n; ++i) {
        ours[keys[i]] = i;
        std_map[keys[i]] = i;
    }
    const double hitOurs = best_seconds(5, [&] {
        u64 sum = 0;
        // Every probe was inserted above, so each lookup hits and the result is dereferenced
        // without a check.
        for (u64 k : probes) sum += *ours.get(k);
        consume(sum);
    });
    const double hitStd = best_seconds(5, [&] {
        u64 sum = 0;
        for (u64 k : probes) sum += std_map.find(k)->second;
        consume(sum);
    });
    report("HashMap lookup 1M u64 (hits)", n, hitOurs, hitStd, "std::unordered_map");

    const double missOurs = best_seconds(5, [&] {
        u64 count = 0;
        // A miss is counted, not assumed, and the count is consumed.
        for (u64 k : misses) count += ours.find(k) != HashMap<u64, u64>::kNotFound;
        consume(count);
    });
    const double missStd = best_seconds(5, [&] {
        u64 count = 0;
        for (u64 k : misses) count += std_map.find(k) != std_map.end();
        consume(count);
    });
    report("HashMap lookup 1M u64 (misses)", n, missOurs, missStd, "std::unordered_map");
}

void bench_vector(TrackAllocator& alloc) {
    const u32 n = 10000000;
    // Each run starts from an empty vector, so reallocation on growth is timed.
    const double ours = best_seconds(5, [&] {
        Vector<u64> v(&alloc);
        for (u32 i = 0; i < n; ++i) v.push_back(i);
        consume(v[n / 2]);
    });
    const double base = best_seconds(5, [&] {
        std::vector<u64> v;
        for (u32 i = 0; i < n; ++i) v.push_back(i);
        consume(v[n / 2]);
    });
    report("Vector push_back 10M u64", n, ours, base, "std::vector");
}

void bench_allocators(TrackAllocator& alloc) {
    // Mixed small sizes, as scratch temporaries are.
    const u32 rounds = 1000, perRound = 1000;
    std::vector<u32> sizes(perRound);
    std::mt19937 rng(7);
    // Sizes of 16 to 255 bytes are drawn once and reused by every allocator case.
    for (auto& s : sizes) s = 16 + rng() % 240;
    std::vector<void*> blocks(perRound);

    // A round asks for at most 1000 × 255 = 255,000 bytes before alignment, far below 64 MiB.
    LinearAllocator linear(&alloc, 64u << 20);
    const double lin = best_seconds(3, [&] {
        for (u32 r = 0; r < rounds; ++r) {
            // Rewinding to the mark after each round reuses the same memory every round.
            const u32 mark = linear.offset();
            for (u32 i = 0; i < perRound; ++i) {
                blocks[i] = linear.allocate(sizes[i], 8);
                // Writing the first byte touches every block.
                static_cast<u8*>(blocks[i])[0] = u8(i);
            }
            consume(static_cast<u8*>(blocks[perRound / 2])[0]);
            linear.reset(mark);
        }
    });
    const double mallocTime = best_seconds(3, [&] {
        for (u32 r = 0; r < rounds; ++r) {
            for (u32 i = 0; i < perRound; ++i) {
                blocks[i] = std::malloc(sizes[i]);
                static_cast<u8*>(blocks[i])[0] = u8(i);
            }
            consume(static_cast<u8*>(blocks[perRound / 2])[0]);
            // This counts down from perRound - 1 to 0, freeing in reverse order as the stack case
            // does, so both baselines match.
            for (u32 i = perRound; i-- > 0;) std::free(blocks[i]);
        }
    });
    report("LinearAllocator alloc + rewind", u64(rounds) * perRound, lin, mallocTime, "malloc/free");

    StackAllocator stack(&alloc, 16u << 20);
    const double st = best_seconds(3, [&] {
        for (u32 r = 0; r < rounds; ++r) {
            for (u32 i = 0; i < perRound; ++i) {
                blocks[i] = stack.allocate(sizes[i], 8);
                static_cast<u8*>(blocks[i])[0] = u8(i);
            }
            consume(static_cast<u8*>(blocks[perRound / 2])[0]);
            // Blocks are released in reverse allocation order, the LIFO order the case's name
            // gives.
            for (u32 i = perRound; i-- > 0;) stack.deallocate(blocks[i]);
        }
    });
    report("StackAllocator alloc + free (LIFO)", u64(rounds) * perRound, st, mallocTime, "malloc/free");
}

}  // namespace

int main() {
    // One tracking allocator backs every container and allocator case.
    TrackAllocator alloc;
    std::printf("core containers and allocators (best of several runs; ratio = baseline time / our time)\n");
    bench_hash_map(alloc);
    bench_vector(alloc);
    bench_allocators(alloc);
    // live_blocks is what the tracking allocator still counts once every case's containers are out
    // of scope.
    std::printf("(checksum %llu, live blocks %lld)\n", static_cast<unsigned long long>(gSink),
                static_cast<long long>(alloc.live_blocks()));
    return 0;
}
