// The blue-noise sample lookup of the path tracers, the same as LDBN::sample
// on the CPU (rendering/ldbn.h).
//
// The includer binds the three tables of LDBN by name: "_Rank1Buffer" (the
// rank-1 lattice, 4096 points x 10 floats), "_ScramblingKeyBuffer" (the keys of
// the sample count in use, 128 x 128 pixels x 2) and "_LDBNOffsetBuffer" (64
// tile offsets x, y). They are declared here at set KIV_LDBN_SET, bindings
// KIV_LDBN_BINDING to KIV_LDBN_BINDING + 2 (both 0 unless defined before the
// include).
#ifndef KIV_LDBN_GLSL
#define KIV_LDBN_GLSL

#ifndef KIV_LDBN_SET
#define KIV_LDBN_SET 0
#endif
#ifndef KIV_LDBN_BINDING
#define KIV_LDBN_BINDING 0
#endif

layout(set = KIV_LDBN_SET, binding = KIV_LDBN_BINDING, std430) readonly buffer _Rank1Buffer
{
    float ldbnRank1[];
};
layout(set = KIV_LDBN_SET, binding = KIV_LDBN_BINDING + 1, std430) readonly buffer _ScramblingKeyBuffer
{
    uint ldbnKeys[];
};
layout(set = KIV_LDBN_SET, binding = KIV_LDBN_BINDING + 2, std430) readonly buffer _LDBNOffsetBuffer
{
    uint ldbnOffsets[];
};

// Sample `sampleIndex` of dimension `dimension` at a pixel, in [0, 1): the
// lattice value toroidally shifted by the pixel's key. Each pair of dimensions
// reads the key tile at its own offset; every further group of ten dimensions
// reads the lattice at a hashed sample index.
float ldbn_sample(uvec2 pixel, uint sampleIndex, uint dimension)
{
    uint pair = dimension & 126u;
    uvec2 texel = (pixel + uvec2(ldbnOffsets[pair], ldbnOffsets[pair + 1u])) & 127u;
    uint key = ldbnKeys[(128u * texel.x + texel.y) * 2u + (dimension & 1u)];
    uint group = dimension / 10u;
    uint index = sampleIndex;
    if (group != 0u)
    {
        uint h = group * 0x9E3779B1u;
        index = sampleIndex ^ h ^ (h >> 16u);
    }
    index &= 4095u;
    float value = ldbnRank1[10u * index + dimension % 10u];
    return fract(float(key) * 2.3283064365386963e-10 + value);
}

#endif
