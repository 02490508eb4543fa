#pragma once
// The per-pixel scrambling keys of the blue-noise tables.
//
// A pixel's samples are the lattice points toroidally shifted by the pixel's
// key pair (key0, key1) / 2^32: key0 shifts the even dimension of each pair,
// key1 the odd one. The keys of one sample count n = 2^k (k = 0..8) tile the
// screen in 128 x 128 pixels. They are arranged so that the Monte Carlo error
// of neighbouring pixels differs as much as possible, which pushes the error
// into high spatial frequencies (blue noise): blue-noise dithered sampling
// (Georgiev and Fajardo, 2016).
//
// Construction, for each n:
// 1. Values: a jittered 128 x 128 grid of shifts over the unit square (one in
//    each cell), so that every key's top seven bits take each value 128 times:
//    the shifts cover the torus evenly and each pixel's estimate stays unbiased
//    over random tile offsets.
// 2. Arrangement, against the energy
//      E = sum_{p != q} exp(-|p - q|^2 / 2.1^2) exp(-D(s_p, s_q)^2 / 0.2^2),
//    |p - q| the toroidal pixel distance (pairs closer than 4.5 pixels), D the
//    distance between the two pixels' sample sets. Two shifts give the same
//    sample set exactly when they differ by a point of the 2D lattice of the
//    first n points of a dimension pair, so per pair the distance is that
//    between the shifts modulo the lattice (to the nearest lattice point of
//    their difference), scaled by sqrt(n) so that the lattice cell has unit
//    area; D^2 is the mean of its square over the five dimension pairs. For
//    n = 1 this is the plain toroidal distance of the shifts.
//    a. Best candidate (Mitchell): the pixels in random order each take, of 16
//       values drawn from those still free, the one of least energy against
//       the pixels already set.
//    b. Refinement (the swaps of blue-noise dithered sampling): twelve times
//       per pixel, a pixel and a random partner at most 8 pixels away in x and
//       y exchange their keys when that lowers E.
// The random choices come from fixed seeds, so every build writes the same
// tables.
#include <cstdint>
#include <vector>

namespace blue_noise {

constexpr uint32_t kTileSize = 128;
constexpr uint32_t kKeyLevels = 9;  // 1, 2, 4 .. 256 samples per pixel

// Nearest-point search in the 2D lattice Z^2 + Z (a, b) / n (a, b integers),
// through a Lagrange-Gauss reduced basis.
class PairLattice {
public:
    PairLattice(uint32_t a, uint32_t b, uint32_t n);
    // Distance from (dx, dy) to the nearest lattice point, times sqrt(n).
    double normalized_distance(double dx, double dy) const;

private:
    double mU[2];
    double mV[2];
    double mInverse[4];  // inverse of the basis matrix [u v]
    double mScale;
};

// The keys of one level (k: 2^k samples per pixel) in file order: key kk of
// pixel (x, y) at (128 x + y) * 2 + kk. sweeps is the number of swap attempts
// per pixel.
std::vector<uint32_t> build_scrambling_keys(const std::vector<uint32_t>& generatingVector, uint32_t level,
                                            uint32_t sweeps);

}  // namespace blue_noise
