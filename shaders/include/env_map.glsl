// Environment maps as the asset system prepares them (assetdb/ibl_asset.h):
// the mapping of the square radiance and prefiltered maps, and the layout and
// use of the importance-sampling table ("cdf", 34,960 bytes).
//
// Mapping: equal-area octahedral. The centre of the unit square is +Y, its four
// corners -Y; the upper hemisphere is the inner diamond; u grows with +X and v
// with +Z. Every texel of a level covers the same solid angle, 4 pi / side^2.
// The same functions exist on the CPU (env_map_direction, env_map_uv in
// assetdb/texture_processor.h).
//
// Prefiltered map: level i holds the radiance convolved with the GGX lobe of
// perceptual roughness i / 6 (level 0 is the radiance itself);
// env_prefiltered_lod gives the level of a roughness.
//
// Table: 17,480 unsigned 16-bit entries over a 128 x 128 grid of the square
// (grid texel (x, y) covers uv [x, x + 1) / 128 x [y, y + 1) / 128), grouped in
// 64 cells of 16 x 16 grid texels (cell c = 8 (y / 16) + x / 16):
//   [0, 16384)      per cell, 256 entries: the inclusive cumulative distribution
//                   of the grid texels of the cell (row-major), scaled to
//                   65535; every texel holds at least 1 / 65535
//   [16384, 16448)  the inclusive cumulative distribution of the 64 cells,
//                   scaled to 65535; every cell holds at least 1 / 65535
//   [16448, 16576)  the 64 cells' luminance sums as floats (two entries each,
//                   low half first)
//   [16576, 16578)  the mean luminance of the map as a float
//   [16578, 17480)  zero
// Luminance is 0.2126 R + 0.7152 G + 0.0722 B of the radiance, averaged over
// each grid texel's footprint in the level of 128 texels per side.
#ifndef KIV_ENV_MAP_GLSL
#define KIV_ENV_MAP_GLSL

#define ENV_PI 3.14159265358979
#define ENV_CDF_GRID 128u
#define ENV_CDF_CELL 16u
#define ENV_CDF_CELLS 64u
#define ENV_CDF_CELL_CDF 16384u
#define ENV_CDF_CELL_SUMS 16448u
#define ENV_CDF_MEAN 16576u
#define ENV_CDF_ENTRIES 17480u
#define ENV_CDF_WORDS 8740u
#define ENV_PREFILTER_LEVELS 7u

vec3 env_map_direction(vec2 uv)
{
    float u = 2.0 * uv.x - 1.0;
    float v = 2.0 * uv.y - 1.0;
    float up = abs(u);
    float vp = abs(v);
    float signedDistance = 1.0 - (up + vp);
    float r = 1.0 - abs(signedDistance);
    float phi = (r == 0.0 ? 1.0 : (vp - up) / r + 1.0) * (ENV_PI / 4.0);
    float y = (signedDistance < 0.0 ? -1.0 : 1.0) * (1.0 - r * r);
    float cosPhi = (u < 0.0 ? -1.0 : 1.0) * abs(cos(phi));
    float sinPhi = (v < 0.0 ? -1.0 : 1.0) * abs(sin(phi));
    float s = r * sqrt(max(0.0, 2.0 - r * r));
    return vec3(cosPhi * s, y, sinPhi * s);
}

vec2 env_map_uv(vec3 direction)
{
    float len = length(direction);
    if (!(len > 0.0))
        return vec2(0.5);
    vec3 d = direction / len;
    float x = abs(d.x);
    float z = abs(d.z);
    float r = sqrt(max(0.0, 1.0 - abs(d.y)));
    float a = max(x, z);
    float b = a == 0.0 ? 0.0 : min(x, z) / a;
    float phi = atan(b) * (2.0 / ENV_PI);
    if (x < z)
        phi = 1.0 - phi;
    float v = phi * r;
    float u = r - v;
    if (d.y < 0.0)
    {
        float t = u;
        u = 1.0 - v;
        v = 1.0 - t;
    }
    u = d.x < 0.0 ? -u : u;
    v = d.z < 0.0 ? -v : v;
    return vec2(u, v) * 0.5 + 0.5;
}

// The level of the prefiltered map for a perceptual roughness in [0, 1].
float env_prefiltered_lod(float perceptualRoughness)
{
    return clamp(perceptualRoughness, 0.0, 1.0) * float(ENV_PREFILTER_LEVELS - 1u);
}

// Sampling with the table: the includer defines ENV_CDF_ENTRY(i) (the i-th
// 16-bit entry of the buffer that holds the tables, as a uint) before
// including this file. `table` is the first entry of one map's table in that
// buffer (ENV_CDF_ENTRIES x its slot); the caller checks that the whole table
// lies inside the buffer.
#ifdef ENV_CDF_ENTRY

float env_cdf_float(uint entry)
{
    return uintBitsToFloat(ENV_CDF_ENTRY(entry) | (ENV_CDF_ENTRY(entry + 1u) << 16u));
}

// The first index in [first, first + count) whose entry exceeds value (the
// last when none does).
uint env_cdf_search(uint first, uint count, uint value)
{
    uint lo = 0u;
    uint hi = count - 1u;
    while (lo < hi)
    {
        uint mid = (lo + hi) >> 1u;
        if (ENV_CDF_ENTRY(first + mid) > value)
            hi = mid;
        else
            lo = mid + 1u;
    }
    return lo;
}

float env_cdf_probability(uint first, uint index)
{
    uint below = index == 0u ? 0u : ENV_CDF_ENTRY(first + index - 1u);
    uint at = ENV_CDF_ENTRY(first + index);
    return at > below ? float(at - below) / 65535.0 : 0.0;
}

// A direction (in the map's own frame) drawn in proportion to the map's
// luminance from four uniform numbers in [0, 1): u.x picks the cell, u.y the
// grid texel in it and u.zw the point in that texel. pdf: its density per
// steradian.
vec3 env_cdf_sample(uint table, vec4 u, out float pdf)
{
    uint cell = env_cdf_search(table + ENV_CDF_CELL_CDF, ENV_CDF_CELLS, min(uint(u.x * 65535.0), 65534u));
    uint texel = env_cdf_search(table + cell * 256u, 256u, min(uint(u.y * 65535.0), 65534u));
    pdf = env_cdf_probability(table + ENV_CDF_CELL_CDF, cell) * env_cdf_probability(table + cell * 256u, texel) *
          float(ENV_CDF_GRID * ENV_CDF_GRID) / (4.0 * ENV_PI);
    uvec2 grid = uvec2((cell % 8u) * ENV_CDF_CELL + texel % ENV_CDF_CELL,
                       (cell / 8u) * ENV_CDF_CELL + texel / ENV_CDF_CELL);
    return env_map_direction((vec2(grid) + clamp(u.zw, 0.0, 0.99999)) / float(ENV_CDF_GRID));
}

// The density per steradian with which env_cdf_sample draws a direction (in
// the map's own frame).
float env_cdf_pdf(uint table, vec3 direction)
{
    uvec2 grid = min(uvec2(env_map_uv(direction) * float(ENV_CDF_GRID)), uvec2(ENV_CDF_GRID - 1u));
    uint cell = (grid.y / ENV_CDF_CELL) * 8u + grid.x / ENV_CDF_CELL;
    uint texel = (grid.y % ENV_CDF_CELL) * ENV_CDF_CELL + grid.x % ENV_CDF_CELL;
    return env_cdf_probability(table + ENV_CDF_CELL_CDF, cell) * env_cdf_probability(table + cell * 256u, texel) *
           float(ENV_CDF_GRID * ENV_CDF_GRID) / (4.0 * ENV_PI);
}

#endif

#endif
