#version 460
// Hit distance, instance index + 1 and the instance's tint from the instance buffer.
#extension GL_EXT_ray_tracing : require

layout(set = 0, binding = 2, std430) readonly buffer _TintBuffer
{
    float tints[];
};

layout(location = 0) rayPayloadInEXT vec4 payload;

void main()
{
    payload = vec4(gl_HitTEXT, float(gl_InstanceID + 1), tints[gl_InstanceID], 1.0);
}
