#version 460
// Traces one ray per thread against a scene's top-level structure and writes
// what it hit: {1 = hit, instance index, primitive index, distance bits}, or
// {0, ~0, ~0, 0} for a miss.
#extension GL_EXT_ray_query : require

layout(local_size_x = 32) in;

layout(push_constant) uniform Push { uint rayCount; } pc;

struct Ray {
    vec4 origin;     // w unused
    vec4 direction;  // w: the farthest distance
};

layout(set = 0, binding = 0) uniform accelerationStructureEXT _SceneRTAS;
layout(std430, set = 0, binding = 1) readonly buffer _RayBuffer { Ray rays[]; };
layout(std430, set = 0, binding = 2) buffer _HitBufferRW { uvec4 hits[]; };

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= pc.rayCount) return;
    Ray r = rays[i];
    rayQueryEXT q;
    rayQueryInitializeEXT(q, _SceneRTAS, gl_RayFlagsOpaqueEXT, 0xFF, r.origin.xyz, 0.0, r.direction.xyz,
                          r.direction.w);
    while (rayQueryProceedEXT(q)) {}
    if (rayQueryGetIntersectionTypeEXT(q, true) == gl_RayQueryCommittedIntersectionTriangleEXT) {
        hits[i] = uvec4(1u, uint(rayQueryGetIntersectionInstanceIdEXT(q, true)),
                        uint(rayQueryGetIntersectionPrimitiveIndexEXT(q, true)),
                        floatBitsToUint(rayQueryGetIntersectionTEXT(q, true)));
    } else {
        hits[i] = uvec4(0u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0u);
    }
}
