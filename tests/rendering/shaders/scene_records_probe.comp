#version 460
// Reads the scene's light, environment-map and material records through the
// shaders' own accessors and writes what they decode, one record per
// invocation: 16 words per light, 32 per environment map, 24 per material
// (floats as their bits).
layout(local_size_x = 64) in;

#include "../../../shaders/include/scene_lights.glsl"
#include "../../../shaders/include/scene_materials.glsl"

layout(set = 0, binding = 0, std430) readonly buffer _LightBuffer { GpuLight lights[]; };
layout(set = 0, binding = 1, std430) readonly buffer _EnvMapDataBuffer { GpuEnvMap envMaps[]; };
layout(set = 0, binding = 2, std430) readonly buffer _MaterialBuffer { GpuMaterial materials[]; };
layout(set = 0, binding = 3, std430) writeonly buffer _ResultBufferRW { uint results[]; };

layout(push_constant) uniform PushConstants
{
    uint lightCount;
    uint envMapCount;
    uint materialCount;
} pc;

void put(inout uint at, float v) { results[at++] = floatBitsToUint(v); }
void put3(inout uint at, vec3 v) { put(at, v.x); put(at, v.y); put(at, v.z); }
void put_uint(inout uint at, uint v) { results[at++] = v; }

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i < pc.lightCount) {
        GpuLight l = lights[i];
        uint at = 16u * i;
        put_uint(at, light_type(l));
        put_uint(at, light_casts_shadow(l) ? 1u : 0u);
        put3(at, light_radiance(l));
        put3(at, light_direction(l));
        put3(at, light_position(l));
        put(at, l.range);
        put(at, l.innerAngle);
        put(at, l.outerAngle);
    }
    uint envBase = 16u * pc.lightCount;
    if (i < pc.envMapCount) {
        GpuEnvMap e = envMaps[i];
        uint at = envBase + 32u * i;
        put(at, env_map_multiplier(e));
        put(at, env_map_rotation(e));
        put3(at, env_map_tint(e));
        put_uint(at, env_map_parallax(e));
        put_uint(at, env_map_radiance_texture(e));
        put_uint(at, env_map_prefiltered_texture(e));
        put_uint(at, env_map_cdf_slot(e));
        put_uint(at, env_map_sampler(e));
        put3(at, env_map_box_extent(e));
        put3(at, env_map_box_capture_position(e));
        put3(at, env_map_box_world_position(e));
        put3(at, env_map_sh(e, 0u));
        put3(at, env_map_sh(e, 8u));
    }
    uint materialBase = envBase + 32u * pc.envMapCount;
    if (i < pc.materialCount) {
        GpuMaterial m = materials[i];
        uint at = materialBase + 24u * i;
        put_uint(at, m.flags & 0x27u);
        put_uint(at, material_normal_mode(m));
        vec4 albedo = material_albedo(m);
        put3(at, albedo.rgb);
        put(at, albedo.a);
        put3(at, material_emission(m));
        put(at, material_roughness(m));
        put(at, material_metalness(m));
        put(at, material_cutoff(m));
        put(at, material_anisotropy(m));
        put_uint(at, m.albedoTexture);
        put_uint(at, m.armTexture);
        put_uint(at, m.normalTexture);
        put_uint(at, m.emissionTexture);
        put_uint(at, m.samplerIndex);
        put(at, m.uvScale.x);
        put(at, m.uvScale.y);
    }
}
