#version 460
// Scene picking by ray: the first opaque hit of a world-space ray against the
// scene's top-level structure. The direction is normalised, so the range is a
// distance along the ray; a negative start counts from the origin. A ray
// that cannot be traced (zero or non-finite direction, non-finite origin, an
// empty range) hits nothing.
#extension GL_EXT_ray_query : require
#include "include/pose_math.glsl"

layout(local_size_x = 1) in;

layout(push_constant) uniform Push {
    float originX, originY, originZ;
    float directionX, directionY, directionZ;
    float rangeMin, rangeMax;
} pc;

layout(set = 0, binding = 0) uniform accelerationStructureEXT _SceneRTAS;
layout(std430, set = 0, binding = 1) buffer _RayCastResBufferRW {
    vec3 hitPosition;
    uint hitInstance;  // 0xFFFFFFFF: no hit
};

const float kFloatMax = 3.402823466e38;

void main()
{
    vec3 origin = vec3(pc.originX, pc.originY, pc.originZ);
    vec3 direction = vec3(pc.directionX, pc.directionY, pc.directionZ);
    float tMin = max(pc.rangeMin, 0.0);
    float tMax = min(pc.rangeMax, kFloatMax);
    hitPosition = vec3(kFloatMax);
    hitInstance = 0xFFFFFFFFu;
    float len = length(direction);
    if (!finite3(origin) || !finite3(direction) || !(len > 0.0) || isinf(len) || isnan(tMin) || isnan(tMax) ||
        !(tMax > tMin))
        return;
    direction /= len;

    rayQueryEXT q;
    rayQueryInitializeEXT(q, _SceneRTAS, gl_RayFlagsOpaqueEXT, 0xFF, origin, tMin, direction, tMax);
    while (rayQueryProceedEXT(q)) {}
    if (rayQueryGetIntersectionTypeEXT(q, true) == gl_RayQueryCommittedIntersectionTriangleEXT) {
        hitPosition = origin + direction * rayQueryGetIntersectionTEXT(q, true);
        hitInstance = uint(rayQueryGetIntersectionInstanceIdEXT(q, true));
    }
}
