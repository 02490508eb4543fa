#version 460
// Reference path tracer: the nearest triangle a ray met.
#extension GL_EXT_ray_tracing : require

struct RayHit
{
    float t;
    uint entity;
    uint primitive;
    vec2 barycentrics;
};
layout(location = 0) rayPayloadInEXT RayHit payload;
hitAttributeEXT vec2 attributes;

void main()
{
    payload.t = gl_HitTEXT;
    payload.entity = uint(gl_InstanceID);
    payload.primitive = uint(gl_PrimitiveID);
    payload.barycentrics = attributes;
}
