#version 460
// Decodes the light-field records through scene_light_fields.glsl: invocation
// i writes 160 words at 160 i (every float as its bits) for splat i, chunk i,
// node i and voxel i where they exist, and invocation 0 the constant record.
layout(local_size_x = 64) in;

#include "../../../shaders/include/scene_light_fields.glsl"

layout(set = 0, binding = 0, std430) readonly buffer _SplatDataBuffer { GpuSplat splats[]; };
layout(set = 0, binding = 1, std430) readonly buffer _ChunkDataBuffer { GpuSplatChunk chunks[]; };
layout(set = 0, binding = 2, std430) readonly buffer _LightFieldOctree { uvec2 nodes[]; };
layout(set = 0, binding = 3, std430) readonly buffer _VoxelLightFieldData { GpuVoxel voxels[]; };
layout(set = 0, binding = 4, std140, row_major) uniform block_VoxelLightFieldPropertiesCB
{
    VoxelLightFieldProperties _VoxelLightFieldProperties;
};
layout(set = 0, binding = 5, std430) writeonly buffer _ResultBufferRW { uint results[]; };
layout(push_constant) uniform PushConstants
{
    uint splatCount;
    uint chunkCount;
    uint nodeCount;
    uint voxelCount;
} pc;

void put(uint base, uint i, float v) { results[base + i] = floatBitsToUint(v); }
void put3(uint base, uint i, vec3 v) { put(base, i, v.x); put(base, i + 1u, v.y); put(base, i + 2u, v.z); }

void main()
{
    uint i = gl_GlobalInvocationID.x;
    uint o = 160u * i;
    if (i < pc.splatCount) {
        GpuSplat s = splats[i];
        put3(o, 0u, splat_position(s));
        vec4 r = splat_rotation(s);
        put3(o, 3u, r.xyz);
        put(o, 6u, r.w);
        put3(o, 7u, splat_scale(s));
        for (uint k = 0u; k < 16u; ++k) put3(o, 10u + 3u * k, splat_sh(s, k));
        put(o, 58u, splat_opacity(s));
        results[o + 59u] = splat_field_index(s);
    }
    if (i < pc.chunkCount) {
        GpuSplatChunk c = chunks[i];
        vec3 p = vec3(0.3, -0.7, 1.1);
        put3(o, 60u, p * splat_chunk_scale_rotation(c));
        put3(o, 63u, p * splat_chunk_rotation(c));
        put3(o, 66u, splat_chunk_scale(c));
    }
    if (i < pc.nodeCount) {
        uvec2 n = nodes[i];
        results[o + 69u] = octree_node_is_leaf(n) ? 1u : 0u;
        results[o + 70u] = octree_node_is_leaf(n) ? octree_node_voxel(n) : octree_node_first_child(n);
        results[o + 71u] = octree_node_is_leaf(n) ? 0xFFFFFFFFu : octree_node_child(n, 7u);
    }
    if (i < pc.voxelCount) {
        GpuVoxel v = voxels[i];
        for (uint j = 0u; j < 8u; ++j) put(o, 72u + j, voxel_corner_value(_VoxelLightFieldProperties, v, j));
        for (uint k = 0u; k < 16u; ++k) put3(o, 80u + 3u * k, voxel_sh(v, k));
    }
    if (i == 0u) {
        VoxelLightFieldProperties p = _VoxelLightFieldProperties;
        vec4 g = vec4(0.5, -1.0, 2.0, 1.0);
        vec4 w = g * p.gridToWorld;
        put3(o, 128u, w.xyz);
        put3(o, 131u, (w * p.worldToGrid).xyz);
        results[o + 134u] = p.maxDepth;
        put(o, 135u, p.valueScale);
        put(o, 136u, p.valueOffset);
        put(o, 137u, p.cellSize);
        results[o + 138u] = p.headerWord;
        put3(o, 139u, p.tint);
    }
}
