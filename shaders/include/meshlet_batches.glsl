// The four draw batches of meshlet instances, shared by the batch programs.
//
// Batch of an instance from its flags: 0 opaque single-sided, 1 opaque
// double-sided, 2 alpha-clipped or transparent single-sided, 3 alpha-clipped
// or transparent double-sided. Batches 0 and 2 are drawn with back faces
// culled, 1 and 3 without culling.
//
// "_ClassificationBufferRW" (u32 words): words 0-3 the number of instances of
// each batch; then per group of 32 instances four words, first its count per
// batch (count program), then the batch position of its first instance of
// each batch (arguments program).
// "_IndirectionBufferRW" / "_BatchIndirectionBuffer" (u32 words): words 0-3
// the position of each batch's first entry; from word 4 on, the GpuInstance
// index of every drawn instance, batch after batch, each batch in instance
// order. Draw record b is {192, batch count, 0, first entry of b}, so a
// vertex shader finds its GpuInstance at word 4 + gl_InstanceIndex.
#ifndef KIV_MESHLET_BATCHES_GLSL
#define KIV_MESHLET_BATCHES_GLSL

const uint kBatchCount = 4u;
const uint kBatchGroupSize = 32u;
const uint kBatchHeaderWords = 4u;

uint batch_of_flags(uint flags)
{
    uint batch = (flags & 1u) != 0u ? 1u : 0u;  // double-sided
    if ((flags & 6u) != 0u)                     // alpha clipping or transparent
        batch += 2u;
    return batch;
}

#endif
