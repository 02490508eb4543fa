// The order in which a dispatch's work groups take the image's work.
//
// A CPU driver splits a dispatch's work groups, in the order of their linear
// index, into one contiguous run per thread and gives each thread its run
// whole (lavapipe does: no thread takes over part of another's run). A run
// of neighbouring rows or tiles is a band of the image, and bands cost very
// differently (sky against a mirror sphere): the thread with the dearest band
// works on alone while the others wait. Work groups therefore take the image's
// items (rows, tiles) in runs of a few neighbours, and the runs
// in the order of a rank-1 lattice, run i the run i x step mod the number of
// runs with the step coprime with it near that number / golden ratio: every
// stretch of consecutive groups, however the driver cuts them, takes items
// spread evenly over the whole image, and a thread still works through
// neighbouring items (that share the caches) most of the time. It is a
// permutation of 0..n-1, so every item is taken exactly once, and what each
// item computes does not change.
#ifndef KIV_WORK_ORDER_GLSL
#define KIV_WORK_ORDER_GLSL

uint work_order_gcd(uint a, uint b)
{
    while (b != 0u) {
        uint r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// The lattice's step for n items: the first number from n x 0.618 on that is
// coprime with n (n >= 2).
uint work_order_step(uint n)
{
    uint step = max(uint(float(n) * 0.618034), 1u);
    while (work_order_gcd(step, n) != 1u)
        ++step;
    return step;
}

// a x b mod n for a, b < n, without overflow for n < 2^31.
uint work_order_mulmod(uint a, uint b, uint n)
{
    if (n <= 65536u)
        return (a * b) % n;
    uint r = 0u;
    while (b != 0u) {
        if ((b & 1u) != 0u) {
            r += a;
            if (r >= n)
                r -= n;
        }
        a += a;
        if (a >= n)
            a -= n;
        b >>= 1u;
    }
    return r;
}

// The item that work group (or row) i of n takes, in runs of `run`
// neighbours; i itself for i >= n, so that a caller's bounds check still
// holds. Items past the last whole run keep their place.
uint work_order_item(uint i, uint n, uint run)
{
    uint runs = n / max(run, 1u);
    if (runs < 2u || i >= runs * run || n >= 0x80000000u)
        return i;
    return work_order_mulmod(i / run, work_order_step(runs), runs) * run + i % run;
}

// Runs: two image rows (the reference tracer's launch rows), a row of eight
// tiles (8 x 8 pixels each). The fast tracer's tile lists need no order of
// their own: the threads that classify the tiles append them in turns, so a
// list already mixes the image's bands, and taking it in a lattice order only
// cost the cache (10% more time per sample).
const uint kWorkOrderRowRun = 2u;

// The tile of a 2D dispatch's work group in that order: the linear index of
// the group among all of them, taken as an item of tilesX x tilesY tiles in
// runs of a row of kWorkOrderTileRun tiles.
const uint kWorkOrderTileRun = 8u;
uvec2 work_order_tile(uvec3 group, uvec3 groups)
{
    uint n = groups.x * groups.y;
    uint item = work_order_item(group.y * groups.x + group.x, n, kWorkOrderTileRun);
    return groups.x > 0u ? uvec2(item % groups.x, item / groups.x) : group.xy;
}

#endif
