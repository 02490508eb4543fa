#pragma once
// The embedded rank-1 lattice of the blue-noise tables.
//
// Point p (0 <= p < 4096) in dimension d is frac(phi(p) z_d / 4096), where phi
// reverses the twelve bits of p (the base-2 radical inverse scaled to an
// integer) and z is the generating vector. Ordered this way, the first 2^m
// points are exactly the rank-1 lattice of 2^m points with generating vector z
// mod 2^m, for every m from 0 to 12: a renderer that takes the first n = 2^m
// samples of every pixel gets a whole lattice, and any aligned block of 2^m
// consecutive points is the same lattice shifted as a whole. Every z_d is odd,
// so each one-dimensional projection of such a block is perfectly stratified.
//
// z is built component by component (Sloan and Reztsov; for embedded rules
// Cools, Kuo and Nuyens): z_0 = 1, and each further z_d is the odd number that
// minimises, given the components before it, the sum over m = 1..12 of 4^m
// P_m(z), where P_m is the worst-case error of the 2^m-point rule in the
// Korobov space of smoothness 2 with order-two weights:
//
//   P_m(z) = 2^-m sum_j sum_{e < d} g_ed w(frac(j z_e / 2^m)) w(frac(j z_d / 2^m)),
//   w(x) = 2 pi^2 (x^2 - x + 1/6).
//
// The weight g_ed is 1 when (e, d) is a dimension pair (2k, 2k + 1), which the
// renderer draws as one 2D sample with one 2D toroidal shift, and 0.1 for any
// other two dimensions. The factor 4^m puts the rules of every size on one
// footing (their error falls roughly as 4^-m).
#include <cstdint>
#include <vector>

namespace blue_noise {

constexpr uint32_t kLatticeBits = 12;
constexpr uint32_t kLatticePoints = 1u << kLatticeBits;  // 4096
constexpr uint32_t kLatticeDimensions = 10;

// The twelve bits of p in reverse order.
uint32_t reverse_lattice_bits(uint32_t p);

// The generating vector (kLatticeDimensions odd numbers below 4096).
std::vector<uint32_t> build_generating_vector();

// The point-major table: value of point p, dimension d at p * 10 + d; every
// value is a multiple of 2^-12 in [0, 1), exact in 32-bit floats.
std::vector<float> lattice_table(const std::vector<uint32_t>& generatingVector);

}  // namespace blue_noise
