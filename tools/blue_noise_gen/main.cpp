// kiv_blue_noise_gen <output dir>
//
// Writes the renderer's blue-noise sample tables into <output dir>:
//   rank1_sequence.bin             4096 points x 10 dimensions of f32, point-major
//   scrambling_key_<n>spp.bin      n = 1, 2, 4 .. 256: 128 x 128 pixels x 2 u32 keys,
//                                  key k of pixel (x, y) at (128 x + y) x 2 + k
// (little-endian, no header).
//
// Why these constructions: the renderer's sample is frac(key x 2^-32 + lattice
// value), a lattice rotated by a per-pixel toroidal shift (Cranley-Patterson),
// taken at sample indices 0 .. n-1 (and, for dimensions 10 and up, at those
// indices XOR a constant). An embedded rank-1 lattice (rank1_lattice.h) makes
// the first n points, and every aligned block of n points, a complete lattice
// for each power of two n, so every pixel gets a stratified point set at every
// sample count and in every group of dimensions. The keys (scrambling_keys.h)
// are arranged per sample count so that neighbouring pixels see point sets as
// different as possible, which spreads the error as blue noise in the image.
// Both are deterministic: every build writes the same bytes. Each file is
// written to a temporary and renamed into place.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/file_utils.h"
#include "rank1_lattice.h"
#include "scrambling_keys.h"

namespace {

// Swap attempts per pixel in the refinement of the keys.
constexpr uint32_t kSweeps = 12;

bool write_table(const std::string& path, const void* data, size_t bytes) {
    Blob blob;
    blob.size = uint32_t(bytes);
    blob.data = static_cast<uint8_t*>(const_cast<void*>(data));
    if (write_file(path.c_str(), blob) != FileResult::Ok) {
        std::fprintf(stderr, "kiv_blue_noise_gen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// The tables are stored little-endian; this tool only runs on such machines.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kiv_blue_noise_gen <output dir>\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::error_code created;
    std::filesystem::create_directories(dir, created);

    const std::vector<uint32_t> z = blue_noise::build_generating_vector();
    const std::vector<float> lattice = blue_noise::lattice_table(z);

    std::vector<std::vector<uint32_t>> keys(blue_noise::kKeyLevels);
    std::vector<std::thread> workers;
    for (uint32_t level = 0; level < blue_noise::kKeyLevels; ++level)
        workers.emplace_back([&, level] { keys[level] = blue_noise::build_scrambling_keys(z, level, kSweeps); });
    for (std::thread& w : workers) w.join();

    bool ok = write_table(dir + "/rank1_sequence.bin", lattice.data(), lattice.size() * sizeof(float));
    for (uint32_t level = 0; level < blue_noise::kKeyLevels; ++level) {
        const std::string name = dir + "/scrambling_key_" + std::to_string(1u << level) + "spp.bin";
        ok &= write_table(name, keys[level].data(), keys[level].size() * sizeof(uint32_t));
    }
    return ok ? 0 : 1;
}
