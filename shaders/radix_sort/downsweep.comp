#version 460
// Downsweep of one pass: scatters one partition of keys and payloads to their
// sorted places for this digit, stably.
//
// A key's place is the start of its digit over all keys (exclusive prefix of
// the pass's global histogram), plus the keys of that digit in earlier
// partitions (the scanned pass histogram), plus those before it inside the
// partition. Inside the partition each subgroup owns a contiguous run of
// 15 x subgroup-size keys, read 15 times one key per invocation; the
// invocations holding the same digit find each other with eight ballots, and
// the subgroup keeps a running count per digit in shared memory. After the
// run, a prefix over the subgroups orders the runs.
//
// The subgroup path needs full subgroups of at least 8 invocations (at most 32
// subgroups per group of 256, the rows of the count table). Narrower subgroups
// (4-wide software rasterisers, some mobile parts) take a slower work-group
// path with the same stable order instead of running past the table.
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_shuffle : require
#define RADIX_SORT_WORKGROUP_SCAN
#include "radix_sort/common.glsl"

layout(local_size_x = 256) in;

layout(set = 0, binding = 0, std430) readonly buffer b_passHist { uint passHist[]; };
layout(set = 0, binding = 1, std430) readonly buffer b_globalHist { uint globalHist[]; };
layout(set = 0, binding = 2, std430) readonly buffer b_sort { uint sortKeys[]; };
layout(set = 0, binding = 3, std430) readonly buffer b_sortPayload { uint sortPayload[]; };
layout(set = 0, binding = 4, std430) writeonly buffer b_alt { uint altKeys[]; };
layout(set = 0, binding = 5, std430) writeonly buffer b_altPayload { uint altPayload[]; };

const uint kMaxSubgroups = 32u;

// Per subgroup, 256 counts of 16 bits, two digits per word (the even digit in
// the low half). A count never exceeds 3840, so packed words add without
// carrying from one half into the other.
shared uint s_subgroupCounts[kMaxSubgroups * (kRadixBins / 2u)];
// Where each digit's keys of this partition start in the output.
shared uint s_digitStart[kRadixBins];

uint packed_count(uint word, uint digit)
{
    return (word >> ((digit & 1u) * 16u)) & 0xFFFFu;
}

// Without enough room for per-subgroup rows: 15 rounds of 256 consecutive keys,
// each key ranked among the same digit at lower invocations of its round, with
// one running start per digit. s_digitStart holds the partition's starts.
void scatter_by_rounds(uint t, uint part)
{
    for (uint round = 0u; round < kKeysPerThread; ++round) {
        uint index = part * kPartitionSize + round * kGroupSize + t;
        bool valid = index < pc.count;
        uint key = valid ? sortKeys[index] : 0u;
        uint digit = valid ? (key >> pc.shift) & 0xFFu : kRadixBins;  // no digit matches an empty slot
        s_subgroupCounts[t] = digit;
        barrier();
        uint rank = 0u;
        for (uint j = 0u; j < t; ++j) rank += s_subgroupCounts[j] == digit ? 1u : 0u;
        if (valid) {
            uint destination = s_digitStart[digit] + rank;
            altKeys[destination] = key;
            altPayload[destination] = sortPayload[index];
        }
        uint inRound = 0u;  // keys of digit t in this round
        for (uint j = 0u; j < kGroupSize; ++j) inRound += s_subgroupCounts[j] == t ? 1u : 0u;
        barrier();
        s_digitStart[t] += inRound;
        barrier();
    }
}

void main()
{
    uint t = gl_LocalInvocationIndex;
    uint part = gl_WorkGroupID.x;
    uint subgroup = gl_SubgroupID;
    uint lane = gl_SubgroupInvocationID;
    uint width = gl_SubgroupSize;
    uint rowBase = subgroup * (kRadixBins / 2u);

    for (uint i = t; i < kMaxSubgroups * (kRadixBins / 2u); i += kGroupSize) s_subgroupCounts[i] = 0u;

    uint total;
    uint globalStart = workgroup_exclusive_scan(globalHist[(pc.shift >> 3u) * kRadixBins + t], total);
    s_digitStart[t] = globalStart + passHist[t * pc.partitions + part];
    barrier();
    if (gl_NumSubgroups > kMaxSubgroups) {  // uniform over the work group
        scatter_by_rounds(t, part);
        return;
    }

    uint runStart = part * kPartitionSize + subgroup * kKeysPerThread * width;
    uint keys[kKeysPerThread];
    uint ranks[kKeysPerThread];
    for (uint k = 0u; k < kKeysPerThread; ++k) {
        uint index = runStart + k * width + lane;
        bool valid = index < pc.count;
        uint key = valid ? sortKeys[index] : 0u;
        uint digit = (key >> pc.shift) & 0xFFu;

        // The invocations of this subgroup that hold a key of the same digit.
        uvec4 peers = subgroupBallot(valid);
        for (uint b = 0u; b < 8u; ++b) {
            bool set = ((digit >> b) & 1u) != 0u;
            uvec4 vote = subgroupBallot(set);
            peers &= set ? vote : ~vote;
        }
        uint before = subgroupBallotExclusiveBitCount(peers);
        uint same = subgroupBallotBitCount(peers);
        uint leader = valid ? subgroupBallotFindMSB(peers) : lane;

        uint old = 0u;
        if (valid && leader == lane)
            old = atomicAdd(s_subgroupCounts[rowBase + (digit >> 1u)], same << ((digit & 1u) * 16u));
        old = subgroupShuffle(old, leader);

        keys[k] = key;
        ranks[k] = packed_count(old, digit) + before;
    }
    barrier();

    // Exclusive prefix of the runs' counts over the subgroups, two digits a word.
    if (t < kRadixBins / 2u) {
        uint running = 0u;
        for (uint s = 0u; s < gl_NumSubgroups; ++s) {
            uint word = s_subgroupCounts[s * (kRadixBins / 2u) + t];
            s_subgroupCounts[s * (kRadixBins / 2u) + t] = running;
            running += word;
        }
    }
    barrier();

    for (uint k = 0u; k < kKeysPerThread; ++k) {
        uint index = runStart + k * width + lane;
        if (index >= pc.count) break;
        uint digit = (keys[k] >> pc.shift) & 0xFFu;
        uint destination = s_digitStart[digit] + packed_count(s_subgroupCounts[rowBase + (digit >> 1u)], digit) + ranks[k];
        altKeys[destination] = keys[k];
        altPayload[destination] = sortPayload[index];
    }
}
