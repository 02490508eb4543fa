#version 460
#extension GL_EXT_samplerless_texture_functions : require
// The nine spherical-harmonic coefficients (real basis, bands 0 to 2, see
// assetdb/ibl_asset.h) of the radiance map's radiance: the map is read at 64 x
// 64 points of equal solid angle (the mapping is equal-area), each through
// the level whose texels are about that size. One group; the result is 27
// halves (RGB per coefficient).
#include "include/env_map.glsl"

layout(local_size_x = 256) in;

layout(set = 0, binding = 0) uniform texture2D _InputTexture;
// The importance-sampling table, part of the environment's interface; the
// projection integrates over the whole sphere without it.
layout(set = 0, binding = 1, std430) readonly buffer _EnvMapCDFBuffer
{
    uint cdfWords[];
};
layout(set = 0, binding = 2) uniform sampler _LinearSampler;
layout(set = 0, binding = 3, std430) writeonly buffer _OutputH3BufferRW
{
    uint outputWords[];
};

const uint kGrid = 64u;

shared vec3 partial[256];
shared vec3 coefficients[9];

void main()
{
    uint index = gl_LocalInvocationID.x;
    int levels = textureQueryLevels(_InputTexture);
    float side = float(textureSize(_InputTexture, 0).x);
    float lod = clamp(log2(side / float(kGrid)), 0.0, float(levels - 1));

    vec3 sh[9];
    for (uint k = 0u; k < 9u; ++k)
        sh[k] = vec3(0.0);
    for (uint p = index; p < kGrid * kGrid; p += 256u)
    {
        vec2 uv = (vec2(p % kGrid, p / kGrid) + 0.5) / float(kGrid);
        vec3 d = env_map_direction(uv);
        vec3 c = textureLod(sampler2D(_InputTexture, _LinearSampler), uv, lod).rgb;
        sh[0] += c * 0.2820948;
        sh[1] += c * (0.48860252 * d.y);
        sh[2] += c * (0.48860252 * d.z);
        sh[3] += c * (0.48860252 * d.x);
        sh[4] += c * (1.0925485 * d.x * d.y);
        sh[5] += c * (1.0925485 * d.y * d.z);
        sh[6] += c * (0.31539157 * (3.0 * d.z * d.z - 1.0));
        sh[7] += c * (1.0925485 * d.x * d.z);
        sh[8] += c * (0.54627424 * (d.x * d.x - d.y * d.y));
    }

    float sampleSolidAngle = 4.0 * ENV_PI / float(kGrid * kGrid);
    for (uint k = 0u; k < 9u; ++k)
    {
        partial[index] = sh[k] * sampleSolidAngle;
        barrier();
        for (uint stride = 128u; stride > 0u; stride >>= 1u)
        {
            if (index < stride)
                partial[index] += partial[index + stride];
            barrier();
        }
        if (index == 0u)
            coefficients[k] = partial[0];
        barrier();
    }

    if (index == 0u)
    {
        // 27 halves in 14 words; the last half of the last word is 0.
        uint halves[28];
        for (uint k = 0u; k < 9u; ++k)
        {
            vec3 c = clamp(coefficients[k], vec3(-65504.0), vec3(65504.0));
            halves[3u * k] = packHalf2x16(vec2(c.r, 0.0));
            halves[3u * k + 1u] = packHalf2x16(vec2(c.g, 0.0));
            halves[3u * k + 2u] = packHalf2x16(vec2(c.b, 0.0));
        }
        halves[27] = 0u;
        for (uint w = 0u; w < 14u; ++w)
            outputWords[w] = (halves[2u * w] & 0xFFFFu) | (halves[2u * w + 1u] << 16u);
    }
}
