#version 460
// Reads the rendering scene's records through scene_geometry.glsl: per entity
// {object-to-world of (1, 2, 3), world-to-object of that result, scale,
// meshlet count, first instance, vertex block count, first vertex block,
// dynamic flag, active triangle count} (16 words); per instance its five
// words; per vertex its normal.
#include "../../../shaders/include/scene_geometry.glsl"

layout(local_size_x = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer _EntityBuffer { GpuEntity entities[]; };
layout(std430, set = 0, binding = 1) readonly buffer _InstanceBuffer { GpuInstance instances[]; };
layout(std430, set = 0, binding = 2) buffer _OutputBufferRW { uint words[]; };

void main()
{
    uint e = gl_WorkGroupID.x;
    if (e < entities.length()) {
        GpuEntity entity = entities[e];
        vec4 world = entity.objectToWorld * vec4(1.0, 2.0, 3.0, 1.0);
        vec4 back = entity.worldToObject * world;
        uint o = e * 16u;
        words[o + 0u] = floatBitsToUint(world.x);
        words[o + 1u] = floatBitsToUint(world.y);
        words[o + 2u] = floatBitsToUint(world.z);
        words[o + 3u] = floatBitsToUint(back.x);
        words[o + 4u] = floatBitsToUint(back.y);
        words[o + 5u] = floatBitsToUint(back.z);
        words[o + 6u] = floatBitsToUint(entity.scale.x);
        words[o + 7u] = floatBitsToUint(entity.scale.z);
        words[o + 8u] = entity.meshletCount;
        words[o + 9u] = entity.firstInstance;
        words[o + 10u] = entity.vertexBlockCount;
        words[o + 11u] = entity.firstVertexBlock;
        words[o + 12u] = entity.dynamicMesh;
        words[o + 13u] = entity.activeTriangleCount;
        words[o + 14u] = entity.vertexCount;
        words[o + 15u] = entity.triangleCount;
    }
    uint base = entities.length() * 16u;
    if (e < instances.length()) {
        GpuInstance instance = instances[e];
        uint o = base + e * 5u;
        words[o + 0u] = instance.entity;
        words[o + 1u] = instance.meshlet;
        words[o + 2u] = instance.material;
        words[o + 3u] = instance.flags;
        words[o + 4u] = instance.reserved;
    }
}
