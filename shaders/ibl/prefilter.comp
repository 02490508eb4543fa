#version 460
#extension GL_EXT_samplerless_texture_functions : require
// One level of the prefiltered map: each texel's direction (as normal, view
// and reflection at once) convolved with the GGX lobe of perceptual roughness
// level / 6, by filtered importance sampling of the radiance map (each sample
// reads the radiance level whose texels match its share of the lobe). The
// sample points come from the blue-noise tables (ldbn.glsl) at the texel's
// position.
#define KIV_LDBN_SET 0
#define KIV_LDBN_BINDING 4
#include "include/env_map.glsl"
#include "include/ldbn.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform Constants
{
    uint size;   // side of this level
    uint level;  // 1 to 6
    uint offset; // first texel of this level in the output
} pc;

layout(set = 0, binding = 0) uniform texture2D _InputTexture;
// The importance-sampling table, part of the environment's interface; the
// lobe's own samples need no light samples.
layout(set = 0, binding = 1, std430) readonly buffer _EnvMapCDFBuffer
{
    uint cdfWords[];
};
layout(set = 0, binding = 2) uniform sampler _LinearSampler;
layout(set = 0, binding = 3, std430) writeonly buffer _OutputH4BufferRW
{
    uvec2 outputTexels[];
};

const uint kSampleCount = 64u;

void basis(vec3 n, out vec3 t, out vec3 b)
{
    float s = n.y >= 0.0 ? 1.0 : -1.0;
    float a = -1.0 / (s + n.y);
    float c = n.z * n.x * a;
    t = vec3(1.0 + s * n.x * n.x * a, -s * n.x, s * c);
    b = vec3(c, -n.z, s + n.z * n.z * a);
}

void main()
{
    uvec2 texel = gl_GlobalInvocationID.xy;
    if (texel.x >= pc.size || texel.y >= pc.size)
        return;
    vec3 n = env_map_direction((vec2(texel) + 0.5) / float(pc.size));
    vec3 t;
    vec3 b;
    basis(n, t, b);

    float roughness = float(pc.level) / float(ENV_PREFILTER_LEVELS - 1u);
    float alpha = max(roughness * roughness, 1e-4);
    float alpha2 = alpha * alpha;
    int levels = textureQueryLevels(_InputTexture);
    float side0 = float(textureSize(_InputTexture, 0).x);
    float texelSolidAngle = 4.0 * ENV_PI / (side0 * side0);

    vec3 sum = vec3(0.0);
    float weight = 0.0;
    for (uint i = 0u; i < kSampleCount; ++i)
    {
        vec2 xi = vec2(ldbn_sample(texel, i, 0u), ldbn_sample(texel, i, 1u));
        // The GGX distribution of half vectors around n.
        float cosTheta = sqrt((1.0 - xi.x) / (1.0 + (alpha2 - 1.0) * xi.x));
        float sinTheta = sqrt(max(0.0, 1.0 - cosTheta * cosTheta));
        float phi = 2.0 * ENV_PI * xi.y;
        vec3 h = t * (sinTheta * cos(phi)) + b * (sinTheta * sin(phi)) + n * cosTheta;
        vec3 l = 2.0 * dot(n, h) * h - n;
        float nDotL = dot(n, l);
        if (nDotL <= 0.0)
            continue;
        // pdf of l: D(h) cos(h) / (4 (v . h)) with v = n, that is D(h) / 4.
        float d = cosTheta * cosTheta * (alpha2 - 1.0) + 1.0;
        float pdf = alpha2 / (ENV_PI * d * d) / 4.0;
        float sampleSolidAngle = 1.0 / (float(kSampleCount) * pdf + 1e-6);
        float lod = clamp(0.5 * log2(sampleSolidAngle / texelSolidAngle) + 1.0, 0.0, float(levels - 1));
        vec3 radiance = textureLod(sampler2D(_InputTexture, _LinearSampler), env_map_uv(l), lod).rgb;
        sum += radiance * nDotL;
        weight += nDotL;
    }
    vec3 result = weight > 0.0 ? sum / weight : vec3(0.0);
    result = clamp(result, vec3(0.0), vec3(65504.0));
    outputTexels[pc.offset + texel.y * pc.size + texel.x] =
        uvec2(packHalf2x16(result.rg), packHalf2x16(vec2(result.b, 1.0)));
}
