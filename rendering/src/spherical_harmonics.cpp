#include "rendering/spherical_harmonics.h"

#include "core/log.h"

float3 evaluate_spherical_harmonics(const float3 coefficients[], u32 degree, float3 direction) {
    if (degree > kShMaxDegree) {
        report_assertion("Spherical Harmonics: Unsupported SH degree for evaluation.");
        degree = kShMaxDegree;
    }
    const float3* c = coefficients;
    float3 result = 0.2820948f * c[0] + float3(0.5f, 0.5f, 0.5f);
    if (degree < 1) return result;

    const f32 x = direction.x, y = direction.y, z = direction.z;
    result = result + (-0.48860252f * y) * c[1] + (0.48860252f * z) * c[2] - (0.48860252f * x) * c[3];
    if (degree < 2) return result;

    const f32 xx = x * x, yy = y * y, zz = z * z;
    result = result + (1.0925485f * x * y) * c[4] - (1.0925485f * y * z) * c[5] +
             (0.31539157f * (2.0f * zz - xx - yy)) * c[6] - (1.0925485f * x * z) * c[7] +
             (0.54627424f * (xx - yy)) * c[8];
    if (degree < 3) return result;

    result = result + (-0.5900436f * y * (3.0f * xx - yy)) * c[9] + (2.8906114f * x * y * z) * c[10] -
             (0.4570458f * y * (4.0f * zz - xx - yy)) * c[11] +
             (0.37317634f * z * (2.0f * zz - 3.0f * xx - 3.0f * yy)) * c[12] -
             (0.4570458f * x * (4.0f * zz - xx - yy)) * c[13] + (1.4453057f * z * (xx - yy)) * c[14] -
             (0.5900436f * x * (xx - 3.0f * yy)) * c[15];
    return result;
}
