#version 460
// Evaluates evaluate_spherical_harmonics for a list of cases, one per
// invocation: 16 coefficient triplets, the direction and the degree.
layout(local_size_x = 64) in;

#include "../../../shaders/include/spherical_harmonics.glsl"

struct ShCase {
    float coefficients[48];
    float direction[3];
    uint degree;
};

layout(set = 0, binding = 0, std430) readonly buffer _CaseBuffer { ShCase cases[]; };
layout(set = 0, binding = 1, std430) writeonly buffer _ResultBufferRW { float results[]; };
layout(push_constant) uniform PushConstants { uint count; } pc;

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= pc.count) return;
    vec3 c[kShMaxCoefficients];
    for (uint k = 0u; k < kShMaxCoefficients; ++k)
        c[k] = vec3(cases[i].coefficients[3u * k], cases[i].coefficients[3u * k + 1u], cases[i].coefficients[3u * k + 2u]);
    vec3 dir = vec3(cases[i].direction[0], cases[i].direction[1], cases[i].direction[2]);
    vec3 color = evaluate_spherical_harmonics(c, cases[i].degree, dir);
    results[3u * i] = color.x;
    results[3u * i + 1u] = color.y;
    results[3u * i + 2u] = color.z;
}
