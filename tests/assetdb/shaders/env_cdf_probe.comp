#version 460
// Draws directions with env_cdf_sample from an environment's sampling table,
// one per invocation, and evaluates env_cdf_pdf at each: the direction, the
// density the draw reported and the density env_cdf_pdf gives there.
layout(local_size_x = 64) in;

layout(set = 0, binding = 0, std430) readonly buffer _EnvMapCDFBuffer
{
    uint cdfWords[];
};
layout(set = 0, binding = 1, std430) readonly buffer _RandomBuffer
{
    vec4 randoms[];
};
layout(set = 0, binding = 2, std430) writeonly buffer _ResultBufferRW
{
    vec4 results[];
};
layout(push_constant) uniform PushConstants
{
    uint count;
} pc;

#define ENV_CDF_ENTRY(i) ((cdfWords[(i) >> 1u] >> (((i) & 1u) * 16u)) & 0xFFFFu)
#include "../../../shaders/include/env_map.glsl"

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= pc.count)
        return;
    float pdf;
    vec3 direction = env_cdf_sample(0u, randoms[i], pdf);
    results[2u * i] = vec4(direction, pdf);
    results[2u * i + 1u] = vec4(env_cdf_pdf(0u, direction), env_cdf_float(ENV_CDF_MEAN), 0.0, 0.0);
}
