#pragma once
// The uv layout of a triangle: whether its texture is laid on mirrored.

#include "core/math/vector_types.h"

// Whether a triangle's uv layout is mirrored against its winding, from its
// corners p0 to p2 and their uvs: with (du1, dv1) = uv1 - uv0 and (du2, dv2) =
// uv2 - uv0, du1 dv2 - dv1 du2 above 0 (a layout laid on unmirrored, u right
// and v down the image seen from the front, has it below 0), where the map
// from the uvs onto the triangle is at least kUvLayoutTolerance from
// degenerate: its area scale over the square of its longer axis (dP/du,
// dP/dv) is 1 for a similarity and 0 for a layout without extent. A layout
// below that (none, or a sliver whose sign is rounding) counts as
// unmirrored. The shaders apply the same rule
// (shaders/include/scene_geometry.glsl).
constexpr float kUvLayoutTolerance = 1.0f / 1024.0f;
bool uv_layout_mirrored(const float3& p0, const float3& p1, const float3& p2, const float2& uv0, const float2& uv1,
                        const float2& uv2);
// The same rule with three answers: 1 mirrored, -1 unmirrored where the map
// is at least kUvLayoutTolerance from degenerate, and 0 for a layout below
// that (none, a sliver, a triangle without area), which uv_layout_mirrored
// counts as unmirrored without telling which way it is laid.
int uv_layout_sign(const float3& p0, const float3& p1, const float3& p2, const float2& uv0, const float2& uv1,
                   const float2& uv2);
