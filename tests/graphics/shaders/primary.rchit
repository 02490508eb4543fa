#version 460
#extension GL_EXT_ray_tracing : require

struct InstanceData
{
    vec4 color;
};

layout(set = 0, binding = 3, std430) readonly buffer _RTInstanceDataRW
{
    InstanceData instances[];
};

layout(set = 0, binding = 2) uniform block_CameraCB
{
    vec4 origin;
    vec4 direction;
} _CameraCB;

layout(location = 0) rayPayloadInEXT vec4 payload;
hitAttributeEXT vec2 barycentrics;

void main()
{
    payload = instances[gl_InstanceCustomIndexEXT].color * _CameraCB.origin.w;
}
