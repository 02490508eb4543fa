#pragma once
// Radiance HDR files of any size written row by row from runs of one colour,
// run-length encoded as image writers write them: a 16384 x 8192 map of a
// few runs a row takes a few megabytes and no image in memory.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/math.h"
#include "core/types.h"

// The RGBE bytes of a colour (negative channels as 0).
inline void rgbe_of(const float3& c, u8 out[4]) {
    const float r = c.x > 0.0f ? c.x : 0.0f, g = c.y > 0.0f ? c.y : 0.0f, b = c.z > 0.0f ? c.z : 0.0f;
    const float m = std::fmax(r, std::fmax(g, b));
    if (m < 1e-32f) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    int e = 0;
    const float scale = std::frexp(m, &e) * 256.0f / m;
    out[0] = u8(r * scale);
    out[1] = u8(g * scale);
    out[2] = u8(b * scale);
    out[3] = u8(e + 128);
}

// A w x h file (8 <= w < 32768) whose row y is made of the runs `runs(y)`
// gives: (texel count, colour) pairs, in order across the row, covering it.
template <class Runs>
std::string hdr_file_of_runs(u32 w, u32 h, Runs runs) {
    std::string out = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n";
    for (u32 y = 0; y < h; ++y) {
        const std::vector<std::pair<u32, float3>> row = runs(y);
        out += char(2);
        out += char(2);
        out += char(w >> 8);
        out += char(w & 0xFF);
        for (u32 channel = 0; channel < 4; ++channel)
            for (const auto& [count, colour] : row) {
                u8 rgbe[4];
                rgbe_of(colour, rgbe);
                for (u32 left = count; left > 0;) {
                    const u32 n = left < 127 ? left : 127;
                    out += char(128 + n);
                    out += char(rgbe[channel]);
                    left -= n;
                }
            }
    }
    return out;
}

// The colour an RGBE encoding keeps of c (what a decoder gives back).
inline float3 rgbe_value(const float3& c) {
    u8 rgbe[4];
    rgbe_of(c, rgbe);
    if (rgbe[3] == 0) return float3(0.0f, 0.0f, 0.0f);
    const float f = std::ldexp(1.0f, int(rgbe[3]) - (128 + 8));
    return float3(rgbe[0] * f, rgbe[1] * f, rgbe[2] * f);
}

// A lat-long sky over ground with a sun: rows above the middle sky, below
// ground, and the sun a block of columns [5/8, 21/32) and rows [3/16, 7/32)
// of the image (whole texels at every power-of-two width of 32 or more), so
// that maps of this content at different sizes hold the same light.
const float3 kHdrSky(0.3f, 0.5f, 1.0f);
const float3 kHdrGround(0.4f, 0.3f, 0.2f);
const float3 kHdrSun(60.0f, 50.0f, 40.0f);
inline std::string sky_and_sun_hdr(u32 w, u32 h) {
    return hdr_file_of_runs(w, h, [w, h](u32 y) -> std::vector<std::pair<u32, float3>> {
        if (y >= h / 2) return {{w, kHdrGround}};
        if (y < h * 3 / 16 || y >= h * 7 / 32) return {{w, kHdrSky}};
        return {{w * 5 / 8, kHdrSky}, {w * 21 / 32 - w * 5 / 8, kHdrSun}, {w - w * 21 / 32, kHdrSky}};
    });
}
