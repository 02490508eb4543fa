// Shared pieces of the four radix-sort programs (clear, upsweep, scan,
// downsweep): a least-significant-digit sort of 32-bit keys with a 32-bit
// payload, four passes of 8-bit digits, reduce-then-scan.
//
// Keys are processed in partitions of 3840 (256 invocations x 15 keys). The
// pass histogram holds one count per (digit, partition), digit-major:
// b_passHist[digit * partitions + partition]; after the scan program it holds,
// per digit, the exclusive prefix of the counts over the partitions. The
// global histogram holds 256 counts for each of the four passes.

const uint kRadixBins = 256u;
const uint kKeysPerThread = 15u;
const uint kGroupSize = 256u;
const uint kPartitionSize = kKeysPerThread * kGroupSize;  // 3840

layout(push_constant) uniform RadixSortConstants {
    uint count;       // keys to sort
    uint partitions;  // ceil(count / 3840)
    uint shift;       // digit shift of the pass: 0, 8, 16 or 24
} pc;

#ifdef RADIX_SORT_WORKGROUP_SCAN
shared uint s_scan[kGroupSize];

// Exclusive prefix sum of one value per invocation over the work group
// (invocation order), and the group's total. Every invocation must call it.
uint workgroup_exclusive_scan(uint value, out uint total)
{
    uint t = gl_LocalInvocationIndex;
    s_scan[t] = value;
    barrier();
    for (uint offset = 1u; offset < kGroupSize; offset <<= 1u) {
        uint add = t >= offset ? s_scan[t - offset] : 0u;
        barrier();
        s_scan[t] += add;
        barrier();
    }
    uint inclusive = s_scan[t];
    total = s_scan[kGroupSize - 1u];
    barrier();  // the array may be reused right away
    return inclusive - value;
}
#endif
