// Real spherical harmonics of degree 0 to 3: the colour of a view direction
// from RGB coefficient triplets, ordered by band (1 for degree 0, then 3, 5 and
// 7 more). The direction is used as given (not normalised); the result carries
// the +0.5 offset of the splat colour encoding and is not clamped. The same
// evaluation as evaluate_spherical_harmonics on the CPU
// (rendering/spherical_harmonics.h).
#ifndef KIV_SPHERICAL_HARMONICS_GLSL
#define KIV_SPHERICAL_HARMONICS_GLSL

const uint kShMaxDegree = 3u;
const uint kShMaxCoefficients = 16u;

const float kShC0 = 0.2820948;
const float kShC1 = 0.48860252;
const float kShC2[5] = float[5](1.0925485, -1.0925485, 0.31539157, -1.0925485, 0.54627424);
const float kShC3[7] = float[7](-0.5900436, 2.8906114, -0.4570458, 0.37317634, -0.4570458, 1.4453057, -0.5900436);

// Coefficient triplets of a degree: (degree + 1)^2.
uint sh_coefficient_count(uint degree)
{
    uint d = min(degree, kShMaxDegree);
    return (d + 1u) * (d + 1u);
}

// Degrees above 3 are evaluated as 3.
vec3 evaluate_spherical_harmonics(vec3 c[kShMaxCoefficients], uint degree, vec3 dir)
{
    vec3 result = kShC0 * c[0] + 0.5;
    if (degree < 1u) return result;

    float x = dir.x, y = dir.y, z = dir.z;
    result += -kShC1 * y * c[1] + kShC1 * z * c[2] - kShC1 * x * c[3];
    if (degree < 2u) return result;

    float xx = x * x, yy = y * y, zz = z * z;
    float xy = x * y, yz = y * z, xz = x * z;
    result += kShC2[0] * xy * c[4] + kShC2[1] * yz * c[5] + kShC2[2] * (2.0 * zz - xx - yy) * c[6] +
              kShC2[3] * xz * c[7] + kShC2[4] * (xx - yy) * c[8];
    if (degree < 3u) return result;

    result += kShC3[0] * y * (3.0 * xx - yy) * c[9] + kShC3[1] * xy * z * c[10] +
              kShC3[2] * y * (4.0 * zz - xx - yy) * c[11] + kShC3[3] * z * (2.0 * zz - 3.0 * xx - 3.0 * yy) * c[12] +
              kShC3[4] * x * (4.0 * zz - xx - yy) * c[13] + kShC3[5] * z * (xx - yy) * c[14] +
              kShC3[6] * x * (xx - 3.0 * yy) * c[15];
    return result;
}

#endif
