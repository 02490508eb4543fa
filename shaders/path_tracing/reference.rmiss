#version 460
// Reference path tracer: a ray that meets nothing.
#extension GL_EXT_ray_tracing : require

struct RayHit
{
    float t;
    uint entity;
    uint primitive;
    vec2 barycentrics;
};
layout(location = 0) rayPayloadInEXT RayHit payload;

void main() { payload.t = -1.0; }
