#include "core/math/uv_layout.h"

#include <algorithm>
#include <cmath>

#include "core/math/vector.h"

int uv_layout_sign(const float3& p0, const float3& p1, const float3& p2, const float2& uv0, const float2& uv1,
                   const float2& uv2) {
    const float3 e1 = p1 - p0, e2 = p2 - p0;
    const float2 d1 = uv1 - uv0, d2 = uv2 - uv0;
    const float det = d1.x * d2.y - d1.y * d2.x;
    const float3 alongU = e1 * d2.y - e2 * d1.y;  // dP/du x det
    const float3 alongV = e2 * d1.x - e1 * d2.x;  // dP/dv x det
    const float u2 = float3_dot(alongU, alongU), v2 = float3_dot(alongV, alongV);
    // Corners that are not finite have no layout.
    if (!std::isfinite(u2 + v2)) return 0;
    const float measure = det * float3_length(float3_cross(e1, e2));
    const float tolerance = kUvLayoutTolerance * std::max(u2, v2);
    return measure > tolerance ? 1 : (measure < -tolerance ? -1 : 0);
}

bool uv_layout_mirrored(const float3& p0, const float3& p1, const float3& p2, const float2& uv0, const float2& uv1,
                        const float2& uv2) {
    return uv_layout_sign(p0, p1, p2, uv0, uv1, uv2) > 0;
}
