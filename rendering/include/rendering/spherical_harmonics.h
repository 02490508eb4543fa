#pragma once
// Real spherical harmonics of degree 0 to 3, evaluated on the CPU for a view
// direction (the GPU form is shaders/include/spherical_harmonics.glsl).
#include "core/math.h"
#include "core/types.h"

constexpr u32 kShMaxDegree = 3;
constexpr u32 kShMaxCoefficients = 16;

// (degree + 1)^2 for degrees up to 3; 16 above.
constexpr u32 sh_coefficient_count(u32 degree) {
    const u32 d = degree > kShMaxDegree ? kShMaxDegree : degree;
    return (d + 1) * (d + 1);
}

// The RGB colour of a direction (used as given, not normalised) from
// sh_coefficient_count(degree) coefficient triplets ordered by band:
// 0.2820948 c0 + 0.5 plus the terms of bands 1 to degree. Not clamped. A
// degree above 3 is reported as an assertion and evaluated as 3.
float3 evaluate_spherical_harmonics(const float3 coefficients[], u32 degree, float3 direction);
