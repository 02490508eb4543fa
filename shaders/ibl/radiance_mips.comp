#version 460
// Levels 1 to 6 of the radiance map from its level 0, all in one dispatch:
// each group of 32 x 32 threads makes a 32 x 32 tile of level 1 and reduces it
// in shared memory to its 16 x 16 tile of level 2 and so on down to the one
// texel of level 6. A texel is the mean of the 2 x 2 texels above it (the
// single texel of a 1-texel level counts four times).
layout(local_size_x = 32, local_size_y = 32) in;

layout(push_constant) uniform Constants
{
    uint size;     // side of level 0
    float invSize; // unused here
} pc;

layout(set = 0, binding = 0, std430) buffer _OutputBufferRW
{
    uvec2 texels[];
};

shared vec4 tile[32][32];

vec4 load_texel(uint offset, uint side, uvec2 p)
{
    p = min(p, uvec2(side - 1u));
    uvec2 packed = texels[offset + p.y * side + p.x];
    return vec4(unpackHalf2x16(packed.x), unpackHalf2x16(packed.y));
}

void store_texel(uint offset, uint side, uvec2 p, vec4 value)
{
    texels[offset + p.y * side + p.x] = uvec2(packHalf2x16(value.rg), packHalf2x16(value.ba));
}

uint level_side(uint level)
{
    return max(1u, pc.size >> level);
}

void main()
{
    uvec2 local = gl_LocalInvocationID.xy;
    uvec2 group = gl_WorkGroupID.xy;

    // Level 1 from level 0 in the buffer.
    uint side0 = level_side(0u);
    uint side = level_side(1u);
    uint offset = side0 * side0;
    uvec2 p = group * 32u + local;
    vec4 value = vec4(0.0);
    if (p.x < side && p.y < side)
    {
        value = 0.25 * (load_texel(0u, side0, 2u * p) + load_texel(0u, side0, 2u * p + uvec2(1u, 0u)) +
                        load_texel(0u, side0, 2u * p + uvec2(0u, 1u)) + load_texel(0u, side0, 2u * p + uvec2(1u)));
        store_texel(offset, side, p, value);
    }
    tile[local.y][local.x] = value;
    barrier();

    // Levels 2 to 6 from the tile of the level above.
    uint tileSide = 32u;
    for (uint level = 2u; level <= 6u; ++level)
    {
        uint above = side;
        offset += above * above;
        side = level_side(level);
        tileSide >>= 1u;
        bool inTile = local.x < tileSide && local.y < tileSide;
        p = group * tileSide + local;
        if (inTile && p.x < side && p.y < side)
        {
            // A level of one texel above a level of one texel reads it four times.
            uvec2 c0 = 2u * local;
            uvec2 c1 = above > 1u ? c0 + 1u : c0;
            value = 0.25 * (tile[c0.y][c0.x] + tile[c0.y][c1.x] + tile[c1.y][c0.x] + tile[c1.y][c1.x]);
            store_texel(offset, side, p, value);
        }
        barrier();
        if (inTile)
            tile[local.y][local.x] = value;
        barrier();
    }
}
