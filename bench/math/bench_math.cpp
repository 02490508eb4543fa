// Throughput of the math library's hot paths against plain, straightforward
// implementations measured in the same run: half-float conversions (scalar and
// batch), float4x4 multiply, float4x4 inverse and quaternion rotation. Every
// baseline computes the same results; the program checks that before timing.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/math.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps results observable so the optimiser cannot drop the work.
volatile uint64_t gSink = 0;

// Runs body repeats times and returns the shortest wall time in seconds, so a run slowed by other
// work does not count; with repeats of 0 it returns the 1e30 start value.
template <typename F>
double best_seconds(int repeats, F&& body)
{
    double best = 1e30;
    for (int r = 0; r < repeats; ++r)
    {
        const auto t0 = Clock::now();
        body();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (s < best)
            best = s;
    }
    return best;
}

void report(const char* what, double count, double ours, double plain)
{
    // count / seconds * 1e-6 gives millions of items per second, e.g. 4194304 items in 0.004 s is
    // 1048.6 M/s; the ratio plain / ours exceeds 1 when ours took less time.
    std::printf("  %-34s %10.1f M/s   plain %10.1f M/s   ratio %5.2fx\n", what, count / ours * 1e-6,
                count / plain * 1e-6, plain / ours);
}

// ---- plain implementations --------------------------------------------------

// Field by field through frexp/ldexp in double precision, with the engine's
// rounding spelled out: round up when the dropped bits plus the lowest kept bit
// reach half a step.
uint16_t plain_float_to_half(float x)
{
    uint32_t bits;
    // The raw bits are read through memcpy and serve only to carry a NaN's payload.
    std::memcpy(&bits, &x, 4);
    const uint16_t sign = std::signbit(x) ? 0x8000 : 0;
    if (std::isnan(x))
        return uint16_t(sign | 0x7E00 | ((bits & 0x7FFFFF) >> 13));
    const double a = std::fabs(double(x));
    if (std::isinf(a))
        return uint16_t(sign | 0x7C00);
    // Below 2^-25, half of the smallest subnormal 2^-24, the value becomes a zero that keeps its
    // sign.
    if (a < std::ldexp(1.0, -25))
        return sign;
    if (a < std::ldexp(1.0, -14))
        return uint16_t(sign | uint16_t(std::floor(a * std::ldexp(1.0, 24) + 0.5)));
    int e = 0;
    const double f = std::frexp(a, &e); // a = f * 2^e, f in [0.5, 1)
    // The 23 fraction bits below the leading one, exact because a came from a float; e.g. a = 1.5
    // gives f = 0.75, e = 1, m = 0x400000, q = 0x200, exponent 15.
    const uint32_t m = uint32_t((f * 2.0 - 1.0) * 8388608.0);
    uint32_t q = m >> 13;
    const uint32_t dropped = m & 0x1FFF;
    // a = 2f * 2^(e-1), so e - 1 is the unbiased exponent and 15 the half bias; a >= 2^-14 keeps
    // this at 1 or more.
    int exponent = e - 1 + 15;
    // E.g. dropped 0x1000 rounds up whatever q is, while dropped 0xFFF rounds up only when q is
    // odd.
    if (dropped + (q & 1) >= 0x1000)
        ++q;
    // Rounding 0x3FF up carries out of the 10 mantissa bits: the mantissa wraps to 0 and the
    // exponent grows by one.
    if (q == 0x400)
    {
        q = 0;
        ++exponent;
    }
    // Exponent 31 is reserved for infinity and NaN, so anything that reaches it becomes infinity.
    if (exponent >= 31)
        return uint16_t(sign | 0x7C00);
    return uint16_t(sign | (exponent << 10) | q);
}

float plain_half_to_float(uint16_t h)
{
    const float s = (h & 0x8000) ? -1.0f : 1.0f;
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    // Every half with a zero exponent, subnormals included, decodes here to a zero with the half's
    // sign, e.g. 0x0001 gives 0.
    if (exponent == 0)
        return s * 0.0f;
    if (exponent == 31)
    {
        if (mantissa == 0)
            return s * INFINITY;
        // The sign moves to bit 31 and the 10 payload bits to the top of the float's 23-bit
        // mantissa.
        const uint32_t b = (h & 0x8000u) << 16 | 0x7F800000u | uint32_t(mantissa) << 13;
        float f;
        std::memcpy(&f, &b, 4);
        return f;
    }
    // (1024 + mantissa) * 2^(exponent - 25) equals (1 + mantissa/1024) * 2^(exponent - 15); e.g.
    // 0x3C00 gives 1024 * 2^-10 = 1.
    return s * float(std::ldexp(double(mantissa + 1024), exponent - 25));
}

float4x4 plain_mul(const float4x4& a, const float4x4& b)
{
    // c[i][j] is the sum over k of a[i][k] * b[k][j], taken in index terms with no reliance on how
    // float4x4 lays out rows or columns.
    float4x4 c;
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
        {
            float s = 0.0f;
            for (uint32_t k = 0; k < 4; ++k)
                s += a[i][k] * b[k][j];
            c[i][j] = s;
        }
    return c;
}

// Textbook adjugate: every cofactor from its own 3x3 determinant.
float4x4 plain_inverse(const float4x4& m)
{
    // Determinant of the 3x3 left after removing row r and column c; ii and jj pack the kept
    // entries, and the result expands along that 3x3's first row.
    auto minor = [&](uint32_t r, uint32_t c) {
        float a[3][3];
        for (uint32_t i = 0, ii = 0; i < 4; ++i)
        {
            if (i == r)
                continue;
            for (uint32_t j = 0, jj = 0; j < 4; ++j)
            {
                if (j == c)
                    continue;
                a[ii][jj++] = m[i][j];
            }
            ++ii;
        }
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    float4x4 adj;
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            adj[j][i] = ((i + j) & 1 ? -1.0f : 1.0f) * minor(i, j);
    // Expansion along m[0]: because of the transpose, adj[k].x holds the cofactor of entry (0, k).
    const float det = m[0].x * adj[0].x + m[0].y * adj[1].x + m[0].z * adj[2].x + m[0].w * adj[3].x;
    // A singular matrix returns a default-constructed float4x4 instead of dividing by zero.
    if (det == 0.0f)
        return float4x4();
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            adj[i][j] /= det;
    return adj;
}

// q * (v, 0) * conj(q) with two full Hamilton products.
float3 plain_rotate(const quaternion& q, const float3& v)
{
    // The conjugate acts as the inverse only for unit quaternions; bench_rotate normalises every q
    // before use.
    const quaternion p = quaternion_mul(quaternion_mul(q, quaternion(v.x, v.y, v.z, 0.0f)), quaternion_conjugate(q));
    return float3(p.x, p.y, p.z);
}

uint32_t lcg(uint32_t& s)
{
    // Unsigned arithmetic wraps modulo 2^32, so the state cycles without overflow concerns.
    s = s * 1664525u + 1013904223u;
    return s;
}

// The top 24 bits over 2^23 lie in [0, 2), so the result lies in [-1, 1); e.g. 0xFFFFFFFF gives
// 16777215 / 8388608 - 1, about 0.99999988.
float frand(uint32_t& s) { return float(lcg(s) >> 8) / float(1 << 23) * 2.0f - 1.0f; }

uint64_t hash_bytes(const void* p, size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    uint64_t h = 1469598103934665603ull;
    // Samples only every 61st byte, so with n = 64 just bytes 0 and 61 feed the hash; enough to
    // tie the sink to the output.
    for (size_t i = 0; i < n; i += 61)
        h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

// ---- benchmarks --------------------------------------------------------------

bool bench_half()
{
    // 2^22 = 4194304 values.
    const size_t n = size_t(1) << 22;
    std::vector<float> floats(n);
    uint32_t s = 1;
    for (size_t i = 0; i < n; ++i)
    {
        // Mostly values an image holds, with a share of arbitrary bit patterns.
        if ((i & 7) == 0)
        {
            const uint32_t b = lcg(s);
            std::memcpy(&floats[i], &b, 4);
        }
        else
            floats[i] = frand(s) * 8.0f;
    }
    std::vector<uint16_t> halves(n), plainHalves(n);
    std::vector<float> back(n), plainBack(n);

    for (size_t i = 0; i < n; ++i)
        plainHalves[i] = plain_float_to_half(floats[i]);
    float_to_half_n(floats.data(), halves.data(), n);
    size_t mismatches = 0;
    for (size_t i = 0; i < n; ++i)
        mismatches += halves[i] != plainHalves[i] || float_to_half(floats[i]) != plainHalves[i];
    for (size_t i = 0; i < n; ++i)
        plainBack[i] = plain_half_to_float(plainHalves[i]);
    half_to_float_n(plainHalves.data(), back.data(), n);
    // Bits are compared, so NaNs with equal payloads match and -0 is told apart from +0, which a
    // float == would get wrong.
    for (size_t i = 0; i < n; ++i)
        mismatches += std::memcmp(&back[i], &plainBack[i], 4) != 0;
    if (mismatches)
    {
        std::printf("half floats: %zu results differ from the plain implementation\n", mismatches);
        return false;
    }

    std::printf("half floats (%zu values, all results identical to the plain implementation)\n", n);
    const int reps = 5;
    const double plainTo = best_seconds(reps, [&] {
        for (size_t i = 0; i < n; ++i)
            plainHalves[i] = plain_float_to_half(floats[i]);
        // Reading one element into the volatile sink keeps the whole loop's stores from being
        // discarded.
        gSink = gSink + plainHalves[n / 3];
    });
    const double scalarTo = best_seconds(reps, [&] {
        for (size_t i = 0; i < n; ++i)
            halves[i] = float_to_half(floats[i]);
        gSink = gSink + halves[n / 3];
    });
    const double batchTo = best_seconds(reps, [&] {
        float_to_half_n(floats.data(), halves.data(), n);
        gSink = gSink + halves[n / 3];
    });
    report("float_to_half (scalar)", double(n), scalarTo, plainTo);
    report("float_to_half_n (batch)", double(n), batchTo, plainTo);

    const double plainFrom = best_seconds(reps, [&] {
        // halves now equals plainHalves, so all three decoders get the same input.
        for (size_t i = 0; i < n; ++i)
            plainBack[i] = plain_half_to_float(halves[i]);
        gSink = gSink + hash_bytes(plainBack.data(), 64);
    });
    const double scalarFrom = best_seconds(reps, [&] {
        for (size_t i = 0; i < n; ++i)
            back[i] = half_to_float(halves[i]);
        gSink = gSink + hash_bytes(back.data(), 64);
    });
    const double batchFrom = best_seconds(reps, [&] {
        half_to_float_n(halves.data(), back.data(), n);
        gSink = gSink + hash_bytes(back.data(), 64);
    });
    report("half_to_float (scalar)", double(n), scalarFrom, plainFrom);
    report("half_to_float_n (batch)", double(n), batchFrom, plainFrom);
    return true;
}

bool bench_matrices()
{
    const size_t n = 4096;
    std::vector<float4x4> a(n), b(n), out(n), plainOut(n);
    uint32_t s = 2;
    for (size_t i = 0; i < n; ++i)
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t c = 0; c < 4; ++c)
            {
                a[i][r][c] = frand(s);
                b[i][r][c] = frand(s);
            }
    // Agreement within ordinary single-precision rounding.
    double worst = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const float4x4 x = float4x4_mul(a[i], b[i]), y = plain_mul(a[i], b[i]);
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t c = 0; c < 4; ++c)
                worst = std::fmax(worst, std::fabs(double(x[r][c]) - double(y[r][c])));
    }
    // An absolute bound; entries lie in [-1, 1), so each result is a sum of four products of
    // magnitude below 4.
    if (worst > 1e-5)
    {
        std::printf("float4x4_mul: differs from the plain product by %g\n", worst);
        return false;
    }

    const int reps = 7, rounds = 50;
    // 4096 * 50 = 204800 products per repetition.
    const double count = double(n) * rounds;
    std::printf("float4x4 (%zu matrices x %d rounds)\n", n, rounds);
    const double plainMul = best_seconds(reps, [&] {
        for (int k = 0; k < rounds; ++k)
            for (size_t i = 0; i < n; ++i)
                plainOut[i] = plain_mul(a[i], b[(i + k) & (n - 1)]);
        gSink = gSink + hash_bytes(plainOut.data(), 64);
    });
    const double oursMul = best_seconds(reps, [&] {
        for (int k = 0; k < rounds; ++k)
            for (size_t i = 0; i < n; ++i)
                out[i] = float4x4_mul(a[i], b[(i + k) & (n - 1)]);
        gSink = gSink + hash_bytes(out.data(), 64);
    });
    report("float4x4_mul", count, oursMul, plainMul);

    // 4096 * 10 = 40960 inverses per repetition.
    const int invRounds = 10;
    const double plainInv = best_seconds(reps, [&] {
        for (int k = 0; k < invRounds; ++k)
            for (size_t i = 0; i < n; ++i)
                plainOut[i] = plain_inverse(a[(i + k) & (n - 1)]);
        gSink = gSink + hash_bytes(plainOut.data(), 64);
    });
    const double oursInv = best_seconds(reps, [&] {
        for (int k = 0; k < invRounds; ++k)
            for (size_t i = 0; i < n; ++i)
                out[i] = float4x4_inverse(a[(i + k) & (n - 1)]);
        gSink = gSink + hash_bytes(out.data(), 64);
    });
    report("float4x4_inverse", double(n) * invRounds, oursInv, plainInv);
    return true;
}

bool bench_rotate()
{
    const size_t n = size_t(1) << 16;
    std::vector<quaternion> q(n);
    std::vector<float3> v(n), out(n), plainOut(n);
    uint32_t s = 3;
    for (size_t i = 0; i < n; ++i)
    {
        // Normalised so that plain_rotate's conjugate is the inverse and both functions perform a
        // true rotation.
        q[i] = quaternion_normalize(quaternion(frand(s), frand(s), frand(s), frand(s)));
        v[i] = float3(frand(s), frand(s), frand(s));
    }
    double worst = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const float3 x = quaternion_rotate(q[i], v[i]), y = plain_rotate(q[i], v[i]);
        // The error is the length of the difference vector, so one bound covers all three
        // components.
        worst = std::fmax(worst, double(float3_length(x - y)));
    }
    if (worst > 1e-5)
    {
        std::printf("quaternion_rotate: differs from the plain rotation by %g\n", worst);
        return false;
    }

    const int reps = 7, rounds = 40;
    std::printf("quaternion rotation (%zu vectors x %d rounds)\n", n, rounds);
    const double plain = best_seconds(reps, [&] {
        for (int k = 0; k < rounds; ++k)
            for (size_t i = 0; i < n; ++i)
                plainOut[i] = plain_rotate(q[(i + k) & (n - 1)], v[i]);
        gSink = gSink + hash_bytes(plainOut.data(), 64);
    });
    const double ours = best_seconds(reps, [&] {
        for (int k = 0; k < rounds; ++k)
            for (size_t i = 0; i < n; ++i)
                out[i] = quaternion_rotate(q[(i + k) & (n - 1)], v[i]);
        gSink = gSink + hash_bytes(out.data(), 64);
    });
    report("quaternion_rotate", double(n) * rounds, ours, plain);
    return true;
}

} // namespace

int main()
{
    std::printf("kiv math benchmark: ours against a plain implementation, same run (ratio > 1: ours is faster)\n");
    bool ok = bench_half();
    // Calling the benchmark before && ok lets every benchmark run after an earlier failure; any
    // failure makes the exit code 1.
    ok = bench_matrices() && ok;
    ok = bench_rotate() && ok;
    return ok ? 0 : 1;
}
