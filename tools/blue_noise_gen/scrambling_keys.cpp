// Blue-noise arrangement of the per-pixel scrambling keys.
#include "scrambling_keys.h"

#include <cmath>
#include <random>
#include <utility>

#include "rank1_lattice.h"


namespace blue_noise {

namespace {

constexpr uint32_t kPairs = kLatticeDimensions / 2;
constexpr uint32_t kPixels = kTileSize * kTileSize;
constexpr double kSpatialSigma = 2.1;
constexpr double kSampleSigma = 0.2;
constexpr int kNeighbourRadiusSquared = 20;  // pixels closer than 4.5
constexpr uint32_t kCandidates = 16;
constexpr int kSwapRadius = 8;  // a swap partner lies at most this far in x and y
constexpr uint64_t kSeed = 0x626C75656E6F6973ull;

uint32_t inverse_mod_pow2(uint32_t a, uint32_t n) {
    // a is odd: Newton's iteration doubles the correct low bits each step.
    uint32_t x = a;
    for (int i = 0; i < 5; ++i) x *= 2u - a * x;
    return x & (n - 1);
}

struct Neighbour {
    int dx;
    int dy;
    double weight;
};

std::vector<Neighbour> neighbourhood() {
    std::vector<Neighbour> out;
    for (int dx = -4; dx <= 4; ++dx)
        for (int dy = -4; dy <= 4; ++dy) {
            const int r2 = dx * dx + dy * dy;
            if (r2 == 0 || r2 > kNeighbourRadiusSquared) continue;
            out.push_back({dx, dy, std::exp(-double(r2) / (kSpatialSigma * kSpatialSigma))});
        }
    return out;
}

// The energy state of one level: shifts per pixel and the cached energy of
// each pixel with its neighbours.
class Arrangement {
public:
    Arrangement(const std::vector<uint32_t>& z, uint32_t level) : mAround(neighbourhood()) {
        const uint32_t n = 1u << level;
        for (uint32_t p = 0; p < kPairs; ++p) mLattices.emplace_back(z[2 * p] & (n - 1), z[2 * p + 1] & (n - 1), n);
        // With one sample every pair has the same lattice (the integers).
        mDistinctPairs = n == 1 ? 1u : kPairs;
        for (uint32_t i = 0; i < kPixels; ++i) {
            const int x = int(i / kTileSize);
            const int y = int(i % kTileSize);
            for (const Neighbour& nb : mAround)
                mNeighbours.push_back(uint32_t((x + nb.dx) & int(kTileSize - 1)) * kTileSize +
                                      uint32_t((y + nb.dy) & int(kTileSize - 1)));
        }
        mX.assign(kPixels, 0.0);
        mY.assign(kPixels, 0.0);
        mSet.assign(kPixels, 0);
    }

    // Kernel between two shifts: exp(-D^2 / sigma^2) with D^2 the mean over
    // the pairs of the squared distance modulo the pair's lattice.
    double kernel(double ax, double ay, double bx, double by) const {
        double d2 = 0.0;
        for (uint32_t p = 0; p < mDistinctPairs; ++p) {
            const double d = mLattices[p].normalized_distance(ax - bx, ay - by);
            d2 += d * d;
        }
        return std::exp(-d2 / (double(mDistinctPairs) * kSampleSigma * kSampleSigma));
    }

    // Energy of pixel i holding (ax, ay) against its assigned neighbours, the
    // pixel `skip` left out.
    double energy(uint32_t i, double ax, double ay, uint32_t skip) const {
        const uint32_t* nbs = &mNeighbours[size_t(i) * mAround.size()];
        double e = 0.0;
        for (size_t k = 0; k < mAround.size(); ++k) {
            const uint32_t q = nbs[k];
            if (q == skip || !mSet[q]) continue;
            e += mAround[k].weight * kernel(ax, ay, mX[q], mY[q]);
        }
        return e;
    }

    // Best-candidate assignment: pixels in random order, each taking, of a few
    // values drawn from those still free, the one least like its assigned
    // neighbours. values: 2 u32 per value; returns the keys per pixel.
    std::vector<uint32_t> assign(std::vector<uint32_t> values, std::mt19937_64& rng) {
        std::vector<uint32_t> order(kPixels);
        for (uint32_t i = 0; i < kPixels; ++i) order[i] = i;
        for (uint32_t i = kPixels - 1; i > 0; --i) std::swap(order[i], order[uint32_t(rng() % (i + 1))]);
        std::vector<uint32_t> keys(size_t(kPixels) * 2);
        uint32_t free = kPixels;  // values [0, free) are still free
        for (const uint32_t pixel : order) {
            uint32_t best = 0;
            double bestEnergy = 1e300;
            const uint32_t tries = free < kCandidates ? free : kCandidates;
            for (uint32_t t = 0; t < tries; ++t) {
                const uint32_t v = uint32_t(rng() % free);
                const double e = energy(pixel, to_shift(values[2 * v]), to_shift(values[2 * v + 1]), kPixels);
                if (e < bestEnergy) {
                    bestEnergy = e;
                    best = v;
                }
            }
            keys[2 * pixel] = values[2 * best];
            keys[2 * pixel + 1] = values[2 * best + 1];
            mX[pixel] = to_shift(keys[2 * pixel]);
            mY[pixel] = to_shift(keys[2 * pixel + 1]);
            mSet[pixel] = 1;
            --free;
            std::swap(values[2 * best], values[2 * free]);
            std::swap(values[2 * best + 1], values[2 * free + 1]);
        }
        return keys;
    }

    // Swaps of two pixels' keys whenever that lowers the total energy.
    void refine(std::vector<uint32_t>& keys, uint64_t attempts, std::mt19937_64& rng) {
        std::vector<double>& cached = mCached;
        cached.assign(kPixels, 0.0);
        for (uint32_t i = 0; i < kPixels; ++i) cached[i] = energy(i, mX[i], mY[i], kPixels);
        for (uint64_t t = 0; t < attempts; ++t) {
            const uint32_t a = uint32_t(rng() % kPixels);
            const int bx = int(a / kTileSize) + int(rng() % (2 * kSwapRadius + 1)) - kSwapRadius;
            const int by = int(a % kTileSize) + int(rng() % (2 * kSwapRadius + 1)) - kSwapRadius;
            const uint32_t b = uint32_t(bx & int(kTileSize - 1)) * kTileSize + uint32_t(by & int(kTileSize - 1));
            if (a == b) continue;
            // The term between a and b (when neighbours) does not change.
            const double mutual = neighbour_weight(a, b) * kernel(mX[a], mY[a], mX[b], mY[b]);
            const double before = cached[a] + cached[b] - 2.0 * mutual;
            const double ea = energy(a, mX[b], mY[b], b);
            const double eb = energy(b, mX[a], mY[a], a);
            if (ea + eb >= before) continue;
            // Accepted: the neighbours' cached energies change with them.
            update_neighbours(a, mX[a], mY[a], mX[b], mY[b], b);
            update_neighbours(b, mX[b], mY[b], mX[a], mY[a], a);
            std::swap(mX[a], mX[b]);
            std::swap(mY[a], mY[b]);
            std::swap(keys[2 * a], keys[2 * b]);
            std::swap(keys[2 * a + 1], keys[2 * b + 1]);
            cached[a] = ea + mutual;
            cached[b] = eb + mutual;
        }
    }

private:
    static double to_shift(uint32_t key) { return double(key) * 0x1p-32; }

    double neighbour_weight(uint32_t a, uint32_t b) const {
        const uint32_t* nbs = &mNeighbours[size_t(a) * mAround.size()];
        for (size_t k = 0; k < mAround.size(); ++k)
            if (nbs[k] == b) return mAround[k].weight;
        return 0.0;
    }

    // Pixel i changes from (ox, oy) to (nx, ny): its neighbours other than skip
    // see their term with i change.
    void update_neighbours(uint32_t i, double ox, double oy, double nx, double ny, uint32_t skip) {
        const uint32_t* nbs = &mNeighbours[size_t(i) * mAround.size()];
        for (size_t k = 0; k < mAround.size(); ++k) {
            const uint32_t q = nbs[k];
            if (q == skip) continue;
            mCached[q] += mAround[k].weight * (kernel(nx, ny, mX[q], mY[q]) - kernel(ox, oy, mX[q], mY[q]));
        }
    }

    std::vector<Neighbour> mAround;
    std::vector<PairLattice> mLattices;
    uint32_t mDistinctPairs = 1;
    std::vector<uint32_t> mNeighbours;  // mAround.size() per pixel
    std::vector<double> mX, mY;
    std::vector<uint8_t> mSet;
    std::vector<double> mCached;  // energy of each pixel with its neighbours, while refining
};

}  // namespace

PairLattice::PairLattice(uint32_t a, uint32_t b, uint32_t n) {
    // Z^2 + Z (a, b) / n with a odd (or n = 1): the basis (1, c) / n, (0, 1)
    // with c = b / a mod n, then Lagrange-Gauss reduction.
    const uint32_t c = n > 1 ? uint32_t((uint64_t(b) * inverse_mod_pow2(a, n)) & (n - 1)) : 0u;
    double u[2] = {1.0 / double(n), double(c) / double(n)};
    double v[2] = {0.0, 1.0};
    for (;;) {
        const double uu = u[0] * u[0] + u[1] * u[1];
        const double vv = v[0] * v[0] + v[1] * v[1];
        if (uu > vv) {
            std::swap(u, v);
            continue;
        }
        const double mu = std::round((u[0] * v[0] + u[1] * v[1]) / uu);
        if (mu == 0.0) break;
        v[0] -= mu * u[0];
        v[1] -= mu * u[1];
        if (v[0] * v[0] + v[1] * v[1] >= uu) break;
    }
    mU[0] = u[0];
    mU[1] = u[1];
    mV[0] = v[0];
    mV[1] = v[1];
    const double det = u[0] * v[1] - u[1] * v[0];
    mInverse[0] = v[1] / det;
    mInverse[1] = -v[0] / det;
    mInverse[2] = -u[1] / det;
    mInverse[3] = u[0] / det;
    mScale = std::sqrt(double(n));
}

double PairLattice::normalized_distance(double dx, double dy) const {
    // With a reduced basis the nearest lattice point is a corner of the basis
    // cell that holds the point.
    const double t0 = std::floor(mInverse[0] * dx + mInverse[1] * dy);
    const double t1 = std::floor(mInverse[2] * dx + mInverse[3] * dy);
    double best = 1e300;
    for (int i = 0; i <= 1; ++i)
        for (int j = 0; j <= 1; ++j) {
            const double a = t0 + i;
            const double b = t1 + j;
            const double ex = dx - a * mU[0] - b * mV[0];
            const double ey = dy - a * mU[1] - b * mV[1];
            const double d2 = ex * ex + ey * ey;
            if (d2 < best) best = d2;
        }
    return std::sqrt(best) * mScale;
}

std::vector<uint32_t> build_scrambling_keys(const std::vector<uint32_t>& z, uint32_t level, uint32_t sweeps) {
    std::mt19937_64 rng(kSeed + level);
    // 1. A jittered grid of shifts: cell (cx, cy) fixes the top seven bits.
    std::vector<uint32_t> values(size_t(kPixels) * 2);
    for (uint32_t cx = 0; cx < kTileSize; ++cx)
        for (uint32_t cy = 0; cy < kTileSize; ++cy) {
            const uint32_t i = cx * kTileSize + cy;
            values[2 * i] = (cx << 25) | uint32_t(rng() >> 39);
            values[2 * i + 1] = (cy << 25) | uint32_t(rng() >> 39);
        }
    // 2. Dealt to the pixels by best candidate, then refined by swaps.
    Arrangement arrangement(z, level);
    std::vector<uint32_t> keys = arrangement.assign(std::move(values), rng);
    arrangement.refine(keys, uint64_t(sweeps) * kPixels, rng);
    return keys;
}

}  // namespace blue_noise
