/*
 * Computes the direction the box parallax tests expect an environment map lookup to use, by
 * finding where a ray leaves the box and measuring from the capture point.
 */
#include "env_parallax_support.h"

#include <algorithm>

float3 box_corrected(const float3& p, const float3& d, const float3& centre, const float3& extent,
                     const float3& captureOffset) {
    const float3 low = centre - extent, high = centre + extent;
    f32 t = 3.0e38f;
    for (u32 k = 0; k < 3; ++k) {
        if (p.e[k] < low.e[k] || p.e[k] > high.e[k]) return d;
        if (d.e[k] != 0.0f) t = std::min(t, ((d.e[k] > 0.0f ? high.e[k] : low.e[k]) - p.e[k]) / d.e[k]);
    }
    return p + d * t - (centre + captureOffset);
}
