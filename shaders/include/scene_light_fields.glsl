// The scene's light fields as the CPU writes them (rendering/scene_light_fields.h):
// 144-byte splat records in "_SplatDataBuffer", 84-byte GpuSplatChunk records
// in "_ChunkDataBuffer", and for the voxel light field the octree's 8-byte
// nodes in "_LightFieldOctree", its 104-byte voxels in "_VoxelLightFieldData"
// and the 176-byte constant block "_VoxelLightFieldPropertiesCB".
//
// The includer declares the buffers with these element types, e.g.
//   layout(set = 0, binding = 0, std430) readonly buffer _SplatDataBuffer { GpuSplat splats[]; };
//   layout(set = 0, binding = 1, std430) readonly buffer _ChunkDataBuffer { GpuSplatChunk chunks[]; };
//   layout(set = 0, binding = 2, std430) readonly buffer _LightFieldOctree { uvec2 nodes[]; };
//   layout(set = 0, binding = 3, std430) readonly buffer _VoxelLightFieldData { GpuVoxel voxels[]; };
//   layout(set = 0, binding = 4, std140, row_major) uniform block_VoxelLightFieldPropertiesCB
//       { VoxelLightFieldProperties _VoxelLightFieldProperties; };
// The records hold only 4-byte scalars, so std430 keeps the CPU strides.
//
// Matrices are row-major and act on row vectors as on the CPU: a point p of a
// field maps to p * M (GLSL's vector-times-matrix).
#ifndef KIV_SCENE_LIGHT_FIELDS_GLSL
#define KIV_SCENE_LIGHT_FIELDS_GLSL

// ---- gaussian splats --------------------------------------------------------

// 36 words: position (0-2), rotation x, y, z, w (3-6), scale (7-9), 16 RGB
// triplets of halves (10-33), opacity (34), light-field index (35).
struct GpuSplat
{
    uint words[36];
};

vec3 splat_position(GpuSplat s) { return uintBitsToFloat(uvec3(s.words[0], s.words[1], s.words[2])); }
vec4 splat_rotation(GpuSplat s) { return uintBitsToFloat(uvec4(s.words[3], s.words[4], s.words[5], s.words[6])); }
vec3 splat_scale(GpuSplat s) { return uintBitsToFloat(uvec3(s.words[7], s.words[8], s.words[9])); }
float splat_opacity(GpuSplat s) { return uintBitsToFloat(s.words[34]); }
uint splat_field_index(GpuSplat s) { return s.words[35]; }

// Half h (0 to 47) of the coefficient area.
float splat_sh_half(GpuSplat s, uint h)
{
    vec2 pair = unpackHalf2x16(s.words[10u + (h >> 1u)]);
    return (h & 1u) == 0u ? pair.x : pair.y;
}
// Coefficient triplet k (0 the DC term, 1 to 15 the higher bands).
vec3 splat_sh(GpuSplat s, uint k)
{
    return vec3(splat_sh_half(s, 3u * k), splat_sh_half(s, 3u * k + 1u), splat_sh_half(s, 3u * k + 2u));
}

// 21 floats: scale x rotation (0-8), rotation (9-17), scale (18-20), each
// matrix three rows of three.
struct GpuSplatChunk
{
    float values[21];
};

mat3 splat_chunk_matrix(GpuSplatChunk c, uint first)
{
    // mat3() takes columns; the rows go in as columns and are turned back.
    return transpose(mat3(c.values[first + 0u], c.values[first + 1u], c.values[first + 2u],
                          c.values[first + 3u], c.values[first + 4u], c.values[first + 5u],
                          c.values[first + 6u], c.values[first + 7u], c.values[first + 8u]));
}
mat3 splat_chunk_scale_rotation(GpuSplatChunk c) { return splat_chunk_matrix(c, 0u); }
mat3 splat_chunk_rotation(GpuSplatChunk c) { return splat_chunk_matrix(c, 9u); }
vec3 splat_chunk_scale(GpuSplatChunk c) { return vec3(c.values[18], c.values[19], c.values[20]); }

// ---- voxel light field ------------------------------------------------------

// Node word 0: bit 0 set for a leaf, bits 1-31 the first child; word 1: an
// interior node's child mask (bit k for octant x | y << 1 | z << 2), a leaf's
// voxel index. Present children only, in octant order.
bool octree_node_is_leaf(uvec2 node) { return (node.x & 1u) != 0u; }
uint octree_node_first_child(uvec2 node) { return node.x >> 1u; }
bool octree_node_has_child(uvec2 node, uint octant) { return (node.y & (1u << octant)) != 0u; }
uint octree_node_child(uvec2 node, uint octant)
{
    return octree_node_first_child(node) + bitCount(node.y & ((1u << octant) - 1u));
}
uint octree_node_voxel(uvec2 node) { return node.y; }

// 26 words: 8 corner bytes (0-1), then 16 RGB triplets of halves (2-25).
struct GpuVoxel
{
    uint words[26];
};

// Corner j's byte (corner j at (j >> 2, (j >> 1) & 1, j & 1) of the cell).
uint voxel_corner_byte(GpuVoxel v, uint j) { return (v.words[j >> 2u] >> (8u * (j & 3u))) & 0xFFu; }
vec3 voxel_sh(GpuVoxel v, uint k)
{
    uint h = 3u * k;
    vec2 a = unpackHalf2x16(v.words[2u + (h >> 1u)]);
    vec2 b = unpackHalf2x16(v.words[2u + ((h + 1u) >> 1u)]);
    vec2 c = unpackHalf2x16(v.words[2u + ((h + 2u) >> 1u)]);
    return vec3((h & 1u) == 0u ? a.x : a.y, ((h + 1u) & 1u) == 0u ? b.x : b.y, ((h + 2u) & 1u) == 0u ? c.x : c.y);
}

struct VoxelLightFieldProperties
{
    mat4 worldToGrid;
    mat4 gridToWorld;
    uint reserved0;
    uint maxDepth;      // 16
    float valueScale;   // corner byte q -> valueOffset + q * valueScale
    float valueOffset;
    float cellSize;
    uint headerWord;
    uint reserved1;
    uint reserved2;
    vec3 tint;
    uint reserved3;
};

float voxel_corner_value(VoxelLightFieldProperties p, GpuVoxel v, uint j)
{
    return p.valueOffset + float(voxel_corner_byte(v, j)) * p.valueScale;
}

#endif
