// Pose helpers of the programs that turn shared poses into the scene's
// matrices, matching the CPU's math (core/math).
#ifndef POSE_MATH_GLSL
#define POSE_MATH_GLSL

// The rows of the rotation matrix of a quaternion (x, y, z, w), normalised
// first, as the CPU's float3x3_from_quaternion builds them.
void quaternion_rows(vec4 q, out vec3 r0, out vec3 r1, out vec3 r2)
{
    float len = length(q);
    if (len > 0.0) q /= len;
    float x = q.x, y = q.y, z = q.z, w = q.w;
    r0 = vec3(1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y + w * z), 2.0 * (x * z - w * y));
    r1 = vec3(2.0 * (x * y - w * z), 1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z + w * x));
    r2 = vec3(2.0 * (x * z + w * y), 2.0 * (y * z - w * x), 1.0 - 2.0 * (x * x + y * y));
}

// The CPU's inverse: all zero for a singular matrix.
mat4 inverse_or_zero(mat4 m)
{
    return determinant(m) == 0.0 ? mat4(0.0) : inverse(m);
}

bool finite3(vec3 v) { return !any(isnan(v)) && !any(isinf(v)); }
bool finite4(vec4 v) { return !any(isnan(v)) && !any(isinf(v)); }

// A pose the programs apply: finite, with a rotation that has a direction.
// Anything else leaves the previous pose in place.
bool usable_pose(vec3 position, vec4 rotation)
{
    return finite3(position) && finite4(rotation) && dot(rotation, rotation) > 0.0;
}

#endif
