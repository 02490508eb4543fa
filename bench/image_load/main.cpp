// Image loading: BMP files of a few dozen bytes whose header declares 16384 x
// 16384 texels at a depth or in a layout that stb_image refuses, loaded as the
// texture stage loads them, next to a valid BMP of about their size (2 x 2
// texels) loaded in the same run. Cases:
//   valid_v5_8_bits    154 bytes: 124-byte header, 8 bits, 2 entries, 2 x 2;
//   os2_0_bits          26 bytes: 12-byte header, 0 bits;
//   v5_2_bits          146 bytes: 124-byte header, 2 bits, 2 entries;
//   windows_64_bits     54 bytes: 40-byte header, 64 bits;
//   windows_64_bits_gap 60 bytes: the same with 6 bytes before the pixels.
// Prints for each the result, the median microseconds of a load, the most
// bytes the caller's allocator held at once during it and the largest block
// asked of it, and the time against the valid file's. The process's peak
// resident memory is printed at the end (run one case with --case to see its
// own).
//
// Usage: kiv_bench_image_load [--repeats N] [--case NAME]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assetdb/texture_asset.h"
#include "core/allocator.h"
#include "importers/image_loader.h"

namespace {

using Bytes = std::vector<u8>;

// The caller's allocator: the most live bytes and the largest request.
class PeakAllocator final : public Allocator {
public:
    void* allocate(u64 size, u32 alignment) override { return held(size, mInner.allocate(size, alignment)); }
    void* reallocate(void* p, u64 size, u32 alignment) override {
        return held(size, mInner.reallocate(p, size, alignment));
    }
    void deallocate(void* p) override { mInner.deallocate(p); }
    u64 allocation_size(void* p) override { return mInner.allocation_size(p); }
    i64 peakBytes = 0;
    u64 largest = 0;

private:
    void* held(u64 size, void* p) {
        largest = std::max(largest, size);
        peakBytes = std::max(peakBytes, mInner.live_bytes());
        return p;
    }
    TrackingAllocator mInner;
};

void put(Bytes& out, u32 value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(u8(value >> (8 * i)));
}

// A BMP header of `side` x `side` texels (OS/2's 12 bytes or a Windows one),
// `entries` palette entries and `gap` bytes; the rows follow when given.
Bytes bmp(u32 headerSize, u32 bits, u32 side, u32 entries, u32 gap, const Bytes& rows = {}) {
    const u32 entryBytes = headerSize == 12 ? 3 : 4;
    Bytes out = {'B', 'M'};
    put(out, 0, 8);
    put(out, 14 + headerSize + entries * entryBytes + gap, 4);
    put(out, headerSize, 4);
    if (headerSize == 12) {
        put(out, side, 2);
        put(out, side, 2);
        put(out, 1, 2);
        put(out, bits, 2);
    } else {
        put(out, side, 4);
        put(out, side, 4);
        put(out, 1, 2);
        put(out, bits, 2);
        out.resize(14 + headerSize, 0);
    }
    for (u32 i = 0; i < entries; ++i) put(out, 0x203040u * (i + 1), int(entryBytes));
    out.resize(out.size() + gap, 0);
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

struct Case {
    const char* name;
    Bytes file;
};

struct Figures {
    int result = 0;
    double micros = 0;
    i64 peakBytes = 0;
    u64 largest = 0;
};

Figures measure(const Bytes& file, int repeats) {
    Figures f;
    std::vector<double> times;
    for (int k = 0; k < repeats; ++k) {
        TrackingAllocator heap;
        PeakAllocator caller;
        TextureAsset* texture = TextureAsset::create(&heap);
        const auto start = std::chrono::steady_clock::now();
        f.result = load_image_from_memory(EFileFormat::BMP, file.data(), file.size(), false, texture, &caller);
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        texture->destroy();
        f.peakBytes = std::max(f.peakBytes, caller.peakBytes);
        f.largest = std::max(f.largest, caller.largest);
    }
    std::sort(times.begin(), times.end());
    f.micros = times[times.size() / 2];
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = 5;
    const char* only = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--repeats") == 0) repeats = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--case") == 0) only = argv[i + 1];
    }
    const Case cases[] = {
        {"valid_v5_8_bits", bmp(124, 8, 2, 2, 0, {0, 1, 0, 0, 1, 0, 0, 0})},
        {"os2_0_bits", bmp(12, 0, 16384, 0, 0)},
        {"v5_2_bits", bmp(124, 2, 16384, 2, 0)},
        {"windows_64_bits", bmp(40, 64, 16384, 0, 0)},
        {"windows_64_bits_gap", bmp(40, 64, 16384, 0, 6)},
    };
    const Figures valid = measure(cases[0].file, repeats);
    std::printf("%-22s %6s %7s %12s %14s %14s %9s\n", "case", "bytes", "result", "median us", "peak bytes",
                "largest block", "x valid");
    for (const Case& c : cases) {
        if (only && std::strcmp(only, c.name) != 0 && c.name != cases[0].name) continue;
        const Figures f = c.name == cases[0].name ? valid : measure(c.file, repeats);
        std::printf("%-22s %6zu %7d %12.1f %14lld %14llu %9.1f\n", c.name, c.file.size(), f.result, f.micros,
                    static_cast<long long>(f.peakBytes), static_cast<unsigned long long>(f.largest),
                    f.micros / std::max(valid.micros, 1e-3));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory of the process: %ld kB\n", usage.ru_maxrss);
    return 0;
}
