// The scene's material records as the CPU writes them
// (rendering/scene_materials.h): 64-byte GpuMaterial records in
// "_MaterialBuffer". The includer declares the buffer, e.g.
//   layout(set = 0, binding = 2, std430) readonly buffer _MaterialBuffer { GpuMaterial materials[]; };
#ifndef KIV_SCENE_MATERIALS_GLSL
#define KIV_SCENE_MATERIALS_GLSL

#define KIV_MATERIAL_TRANSPARENT 0x1u
#define KIV_MATERIAL_CLIPPING 0x2u
#define KIV_MATERIAL_DOUBLE_SIDED 0x4u
#define KIV_MATERIAL_ANISOTROPY 0x20u
#define KIV_NORMAL_MODE_FLIP 0u
#define KIV_NORMAL_MODE_MIRROR 1u
#define KIV_NORMAL_MODE_NONE 2u

struct GpuMaterial
{
    uint flags;          // bit 0 transparent, 1 clipping, 2 double-sided, 3-4 normal mode, 5 anisotropy
    uint albedoColor;    // RGBA8
    float emission[3];
    uint factors;        // bytes: roughness, metalness, cut-off, anisotropy remapped to [0, 1]
    uint reserved0;
    uint albedoTexture;  // 2D bindless indices, 0xFFFFFFFF = none
    uint armTexture;
    uint normalTexture;
    uint emissionTexture;
    uint samplerIndex;   // bindless sampler index
    vec2 uvScale;
    uint reserved1[2];
};

vec4 material_albedo(GpuMaterial m) { return unpackUnorm4x8(m.albedoColor); }
vec3 material_emission(GpuMaterial m) { return vec3(m.emission[0], m.emission[1], m.emission[2]); }
float material_roughness(GpuMaterial m) { return unpackUnorm4x8(m.factors).x; }
float material_metalness(GpuMaterial m) { return unpackUnorm4x8(m.factors).y; }
float material_cutoff(GpuMaterial m) { return unpackUnorm4x8(m.factors).z; }
// In [-1, 1]: the byte 127 that 0 packs to reads as 0 exactly, 0 as -1 and
// 255 as 1.
float material_anisotropy(GpuMaterial m) { return clamp((float(m.factors >> 24u) - 127.0) / 127.0, -1.0, 1.0); }
// The anisotropy the material shades with: 0 without the anisotropy feature.
float material_shading_anisotropy(GpuMaterial m)
{
    return (m.flags & KIV_MATERIAL_ANISOTROPY) != 0u ? material_anisotropy(m) : 0.0;
}
uint material_normal_mode(GpuMaterial m) { return (m.flags >> 3) & 3u; }

#endif
