#version 460
// The sort of a short list in one work group (one dispatch of one group):
// the keys in ascending unsigned order, each payload moved with its key,
// equal keys in their order before. That is what the four radix passes give,
// key for key and payload for payload, at a cost that follows the count
// instead of the fixed 13 dispatches.
//
// A bottom-up merge sort: pass p merges neighbouring runs of 2^p sorted keys.
// Every key finds its place in the merged run at once: its place in its own
// run plus the keys of the neighbouring run that go before it, counted by a
// binary search: those below it when it comes from the left run, those not
// above it when it comes from the right one, which keeps equal keys in order.
// The passes go back and forth between the caller's pair of buffers and the
// other pair; after an odd number of passes the result is copied back.
#include "radix_sort/common.glsl"

layout(local_size_x = 256) in;

layout(set = 0, binding = 0, std430) coherent buffer b_sort { uint sortKeys[]; };
layout(set = 0, binding = 1, std430) coherent buffer b_sortPayload { uint sortPayload[]; };
layout(set = 0, binding = 2, std430) coherent buffer b_alt { uint altKeys[]; };
layout(set = 0, binding = 3, std430) coherent buffer b_altPayload { uint altPayload[]; };

uint key_at(bool fromAlt, uint i) { return fromAlt ? altKeys[i] : sortKeys[i]; }

// Keys of [first, end) below `key` (`inclusive`: not above it), in a sorted run.
uint keys_before(bool fromAlt, uint first, uint end, uint key, bool inclusive)
{
    uint lo = first, hi = end;
    while (lo < hi) {
        uint mid = (lo + hi) >> 1u;
        uint k = key_at(fromAlt, mid);
        if (k < key || (inclusive && k == key))
            lo = mid + 1u;
        else
            hi = mid;
    }
    return lo - first;
}

void main()
{
    uint t = gl_LocalInvocationIndex;
    uint n = min(pc.count, min(uint(sortKeys.length()), uint(altKeys.length())));
    n = min(n, min(uint(sortPayload.length()), uint(altPayload.length())));
    bool fromAlt = false;
    for (uint width = 1u; width < n; width <<= 1u) {
        for (uint i = t; i < n; i += kGroupSize) {
            uint run = i / width;
            uint start = run * width;
            uint neighbour = (run ^ 1u) * width;
            uint key = key_at(fromAlt, i);
            uint payload = fromAlt ? altPayload[i] : sortPayload[i];
            uint destination = i;  // a last run without a neighbour stays
            if (neighbour < n) {
                uint merged = min(start, neighbour);
                bool left = (run & 1u) == 0u;
                uint before = keys_before(fromAlt, neighbour, min(neighbour + width, n), key, !left);
                destination = merged + (i - start) + before;
            }
            if (fromAlt) {
                sortKeys[destination] = key;
                sortPayload[destination] = payload;
            } else {
                altKeys[destination] = key;
                altPayload[destination] = payload;
            }
        }
        memoryBarrierBuffer();
        barrier();
        fromAlt = !fromAlt;
    }
    if (!fromAlt)
        return;
    for (uint i = t; i < n; i += kGroupSize) {
        sortKeys[i] = altKeys[i];
        sortPayload[i] = altPayload[i];
    }
}
