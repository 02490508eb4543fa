// The scene's light and environment-map records as the CPU writes them
// (rendering/scene_lights.h): 64-byte GpuLight records in "_LightBuffer" and
// 100-byte GpuEnvMap records in "_EnvMapDataBuffer".
//
// The includer declares the buffers with these element types, e.g.
//   layout(set = 0, binding = 0, std430) readonly buffer _LightBuffer { GpuLight lights[]; };
//   layout(set = 0, binding = 1, std430) readonly buffer _EnvMapDataBuffer { GpuEnvMap envMaps[]; };
// Both structs hold only 4-byte scalars, so std430 keeps the CPU strides.
#ifndef KIV_SCENE_LIGHTS_GLSL
#define KIV_SCENE_LIGHTS_GLSL

#define KIV_LIGHT_DIRECTIONAL 0u
#define KIV_LIGHT_POINT 1u
#define KIV_LIGHT_SPOT 2u
#define KIV_LIGHT_AREA 3u
#define KIV_NO_INDEX 0xFFFFFFFFu

struct GpuLight
{
    uint flags;          // bits 0-2 type, bit 3 shadow
    float radiance[3];   // colour x intensity
    float direction[3];  // directional: towards the light; spot: cone axis
    float position[3];
    float range;
    float innerAngle;    // spot cone half-angles, radians
    float outerAngle;
    uint reserved[3];
};

uint light_type(GpuLight light) { return light.flags & 7u; }
bool light_casts_shadow(GpuLight light) { return (light.flags & 8u) != 0u; }
vec3 light_radiance(GpuLight light) { return vec3(light.radiance[0], light.radiance[1], light.radiance[2]); }
vec3 light_direction(GpuLight light) { return vec3(light.direction[0], light.direction[1], light.direction[2]); }
vec3 light_position(GpuLight light) { return vec3(light.position[0], light.position[1], light.position[2]); }

// 25 words: see GpuEnvMap in rendering/scene_lights.h for the byte layout.
struct GpuEnvMap
{
    uint words[25];
};

float env_map_multiplier(GpuEnvMap e) { return unpackHalf2x16(e.words[0]).x; }
float env_map_rotation(GpuEnvMap e) { return unpackHalf2x16(e.words[0]).y; }  // radians about the up axis
vec3 env_map_tint(GpuEnvMap e) { return unpackUnorm4x8(e.words[1]).rgb; }
uint env_map_parallax(GpuEnvMap e) { return e.words[1] >> 24; }             // 0 none, 1 box
uint env_map_radiance_texture(GpuEnvMap e) { return e.words[2]; }           // 2D bindless index
uint env_map_prefiltered_texture(GpuEnvMap e) { return e.words[3]; }        // 2D bindless index
uint env_map_cdf_slot(GpuEnvMap e) { return e.words[4]; }                   // table slot in "_EnvMapCDFBuffer"
uint env_map_sampler(GpuEnvMap e) { return e.words[5]; }                    // bindless sampler index

// The i-th half of the record counting from byte 0.
float env_map_half(GpuEnvMap e, uint i)
{
    vec2 pair = unpackHalf2x16(e.words[i >> 1]);
    return (i & 1u) == 0u ? pair.x : pair.y;
}
vec3 env_map_half3(GpuEnvMap e, uint firstHalf)
{
    return vec3(env_map_half(e, firstHalf), env_map_half(e, firstHalf + 1u), env_map_half(e, firstHalf + 2u));
}
// Box parallax only.
vec3 env_map_box_extent(GpuEnvMap e) { return env_map_half3(e, 12u); }
vec3 env_map_box_capture_position(GpuEnvMap e) { return env_map_half3(e, 15u); }
vec3 env_map_box_world_position(GpuEnvMap e) { return env_map_half3(e, 18u); }
// Diffuse spherical-harmonic coefficient k (0 to 8, band-major), RGB.
vec3 env_map_sh(GpuEnvMap e, uint k) { return env_map_half3(e, 22u + 3u * k); }

#endif
