// Component-by-component construction of the embedded rank-1 lattice.
#include "rank1_lattice.h"

#include <cmath>
#include <limits>

namespace blue_noise {

namespace {

// Both weights only scale terms of the criterion, so only their ratio affects which candidate
// wins.
constexpr double kPairWeight = 1.0;
constexpr double kCrossWeight = 0.1;

// Callers always pass e < d, so only an even e followed by d = e + 1 counts as a pair: (2, 3) gets
// 1, while (1, 2) and (0, 2) get 0.1.
double pair_weight(uint32_t e, uint32_t d) { return (e % 2 == 0 && d == e + 1) ? kPairWeight : kCrossWeight; }

// w(k / n) for k = 0 .. n-1.
std::vector<double> omega_table(uint32_t n) {
    const double pi = 3.14159265358979323846;
    std::vector<double> table(n);
    for (uint32_t k = 0; k < n; ++k) {
        const double x = double(k) / double(n);
        // Example: w(0) = pi^2 / 3 ≈ 3.29 and w(1/2) = -pi^2 / 6 ≈ -1.64, so the table sums to
        // zero over k.
        table[k] = 2.0 * pi * pi * (x * x - x + 1.0 / 6.0);
    }
    return table;
}

}  // namespace

uint32_t reverse_lattice_bits(uint32_t p) {
    uint32_t r = 0;
    // Example: p = 1 gives 2048 and p = 3 gives 3072.
    for (uint32_t b = 0; b < kLatticeBits; ++b) r |= ((p >> b) & 1u) << (kLatticeBits - 1 - b);
    return r;
}

std::vector<uint32_t> build_generating_vector() {
    // z_0 stays 1 because the loop below starts at d = 1 and overwrites every later entry.
    std::vector<uint32_t> z(kLatticeDimensions, 1u);
    // omega[m] holds w(k / 2^m); partial[m][j] the weighted sum of w over the
    // earlier components at point j of the 2^m-point rule, for the component
    // being chosen.
    std::vector<std::vector<double>> omega(kLatticeBits + 1);
    // omega[0] stays empty; every loop over m starts at 1.
    for (uint32_t m = 1; m <= kLatticeBits; ++m) omega[m] = omega_table(1u << m);

    for (uint32_t d = 1; d < kLatticeDimensions; ++d) {
        // partial depends only on the components already chosen, so it is built once per d and
        // then scored against every candidate.
        std::vector<std::vector<double>> partial(kLatticeBits + 1);
        for (uint32_t m = 1; m <= kLatticeBits; ++m) {
            const uint32_t n = 1u << m;
            partial[m].assign(n, 0.0);
            for (uint32_t e = 0; e < d; ++e) {
                const double g = pair_weight(e, d);
                for (uint32_t j = 0; j < n; ++j) partial[m][j] += g * omega[m][(uint64_t(j) * z[e]) & (n - 1)];
            }
        }
        double best = std::numeric_limits<double>::infinity();
        uint32_t bestZ = 1;
        // Only odd candidates are tried; the strict < keeps the smallest of any tied values.
        for (uint32_t candidate = 1; candidate < kLatticePoints; candidate += 2) {
            double criterion = 0.0;
            for (uint32_t m = 1; m <= kLatticeBits; ++m) {
                const uint32_t n = 1u << m;
                double sum = 0.0;
                for (uint32_t j = 0; j < n; ++j) sum += partial[m][j] * omega[m][(uint64_t(j) * candidate) & (n - 1)];
                // 2^-m sum, times 4^m.
                criterion += sum * double(n);
            }
            if (criterion < best) {
                best = criterion;
                bestZ = candidate;
            }
        }
        z[d] = bestZ;
    }
    return z;
}

std::vector<float> lattice_table(const std::vector<uint32_t>& generatingVector) {
    std::vector<float> table(size_t(kLatticePoints) * kLatticeDimensions);
    for (uint32_t p = 0; p < kLatticePoints; ++p) {
        const uint64_t phi = reverse_lattice_bits(p);
        for (uint32_t d = 0; d < kLatticeDimensions; ++d) {
            // Worked example: p = 1 gives phi = 2048 and k = 2048 z_d mod 4096 = 2048, since z_d
            // is odd, so the value is 0.5.
            const uint32_t k = uint32_t((phi * generatingVector[d]) & (kLatticePoints - 1));
            table[size_t(p) * kLatticeDimensions + d] = float(k) / float(kLatticePoints);
        }
    }
    return table;
}

}  // namespace blue_noise
