#version 460
// One ray per invocation: rays[i] holds (origin.xyz, tMax) and (direction.xyz, w);
// hits[i] gets (t of the closest hit or -1, instance index or 0xFFFFFFFF as a float bit pattern).
// A ray with w = 1 is a shadow ray: it stops at the first hit found, which need
// not be the closest (the path-tracing benchmark replays its tracers' rays).
#extension GL_EXT_ray_query : require

layout(local_size_x = 64) in;

layout(set = 0, binding = 0) uniform accelerationStructureEXT _SceneAS;

layout(set = 0, binding = 1, std430) readonly buffer _RaysBuffer
{
    vec4 rays[];
};

layout(set = 0, binding = 2, std430) buffer _HitsRW
{
    vec2 hits[];
};

layout(push_constant) uniform PushConstants
{
    uint count;
} pc;

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= pc.count)
        return;
    vec4 o = rays[2 * i];
    vec4 d = rays[2 * i + 1];
    rayQueryEXT q;
    uint flags = gl_RayFlagsOpaqueEXT | (d.w != 0.0 ? gl_RayFlagsTerminateOnFirstHitEXT : 0u);
    rayQueryInitializeEXT(q, _SceneAS, flags, 0xFF, o.xyz, 0.0, d.xyz, o.w);
    while (rayQueryProceedEXT(q)) {}
    if (rayQueryGetIntersectionTypeEXT(q, true) != gl_RayQueryCommittedIntersectionNoneEXT)
        hits[i] = vec2(rayQueryGetIntersectionTEXT(q, true),
                       uintBitsToFloat(uint(rayQueryGetIntersectionInstanceIdEXT(q, true))));
    else
        hits[i] = vec2(-1.0, uintBitsToFloat(0xFFFFFFFFu));
}
