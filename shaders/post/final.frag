#version 460
// The last step of a frame: the lens's lateral chromatic aberration and
// vignetting, exposure, the camera's tone mapper (Reinhard, the neutral curve,
// a fitted ACES curve or the camera's 3D look-up table) and the write into
// the output target.
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require

#include "../include/frame_camera.glsl"

layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;

layout(set = 0, binding = 0) uniform block_GlobalCB { GlobalConstants _GlobalCB; };
layout(set = 0, binding = 1, std430, row_major) readonly buffer _CameraBuffer { GpuCamera cameras[]; };
layout(set = 0, binding = 2) uniform texture2D _ColorTexture;
layout(set = 0, binding = 3) uniform sampler _LinearSampler;
layout(set = 1, binding = 0) uniform texture2D _BindlessTextures2D[];
layout(set = 2, binding = 0) uniform texture3D _BindlessTextures3D[];
layout(set = 3, binding = 0) uniform sampler _BindlessSamplers[];

layout(push_constant) uniform PushConstants
{
    vec2 inverseSourceSize;
    uint texture3DCount;  // bound elements of _BindlessTextures3D
    uint samplerCount;    // bound elements of _BindlessSamplers
} pc;

vec3 tone_map_reinhard(vec3 c) { return c / (1.0 + c); }

// The neutral curve: linear below the start of compression, then a smooth
// shoulder towards 1, with a slight desaturation of the brightest colours.
vec3 tone_map_neutral(vec3 color)
{
    const float startCompression = 0.8 - 0.04;
    const float desaturation = 0.15;
    float x = min(color.r, min(color.g, color.b));
    float offset = x < 0.08 ? x - 6.25 * x * x : 0.04;
    color -= offset;
    float peak = max(color.r, max(color.g, color.b));
    if (peak < startCompression) return color;
    float d = 1.0 - startCompression;
    float newPeak = 1.0 - d * d / (peak + d - startCompression);
    color *= newPeak / peak;
    float g = 1.0 - 1.0 / (desaturation * (peak - newPeak) + 1.0);
    return mix(color, vec3(newPeak), g);
}

// The fitted ACES curve (input and output transforms folded into one rational
// fit of the filmic response).
vec3 tone_map_aces(vec3 x)
{
    const float a = 2.51, b = 0.03, c = 2.43, d = 0.59, e = 0.14;
    return clamp((x * (a * x + b)) / (x * (c * x + d) + e), 0.0, 1.0);
}

vec3 apply_lut(GpuCamera camera, vec3 color)
{
    // Only elements the caller bound may be read: a table index outside them
    // leaves the colour as it is.
    if (camera.lutTexture < 0 || uint(camera.lutTexture) >= pc.texture3DCount) return color;
    uint t = uint(camera.lutTexture);
    vec3 size = vec3(textureSize(_BindlessTextures3D[nonuniformEXT(t)], 0));
    vec3 uvw = clamp(color, 0.0, 1.0) * ((size - 1.0) / size) + 0.5 / size;
    if (camera.samplerIndex >= 0 && uint(camera.samplerIndex) < pc.samplerCount)
        return textureLod(sampler3D(_BindlessTextures3D[nonuniformEXT(t)],
                                    _BindlessSamplers[nonuniformEXT(uint(camera.samplerIndex))]), uvw, 0.0).rgb;
    return textureLod(sampler3D(_BindlessTextures3D[nonuniformEXT(t)], _LinearSampler), uvw, 0.0).rgb;
}

void main()
{
    GpuCamera camera = cameras[_GlobalCB.cameraSlot];
    vec4 source = textureLod(sampler2D(_ColorTexture, _LinearSampler), inUv, 0.0);
    vec3 color = source.rgb;

    // Lateral chromatic aberration: red and blue are read from the image
    // scaled about its centre by (1 + their scale); 0 leaves them in place.
    vec2 lateral = unpackHalf2x16(camera.chromaticAberration);
    if (lateral.x != 0.0)
        color.r = textureLod(sampler2D(_ColorTexture, _LinearSampler), 0.5 + (inUv - 0.5) * (1.0 + lateral.x), 0.0).r;
    if (lateral.y != 0.0)
        color.b = textureLod(sampler2D(_ColorTexture, _LinearSampler), 0.5 + (inUv - 0.5) * (1.0 + lateral.y), 0.0).b;

    // Vignetting: the radius r on the sensor in millimetres (the image is
    // sensor-height tall) gives the occlusion 1 / (1 + k1 r^2 + k2 r^4),
    // applied with the profile's strength; the tint colours the falloff
    // and vanishes where nothing is occluded.
    vec2 sensorStrength = unpackHalf2x16(camera.sensorVignette);
    if (sensorStrength.y != 0.0)
    {
        vec2 tintRG = unpackHalf2x16(camera.vignetteTintRG);
        vec2 tintBK1 = unpackHalf2x16(camera.vignetteTintBK1);
        float k2 = unpackHalf2x16(camera.vignetteK2).x;
        vec2 size = vec2(camera_resolution(camera));
        float aspect = size.y > 0.0 ? size.x / size.y : 1.0;
        float r2 = dot((inUv - 0.5) * vec2(aspect, 1.0) * sensorStrength.x, (inUv - 0.5) * vec2(aspect, 1.0) * sensorStrength.x);
        float occlusion = clamp(1.0 / max(1.0 + tintBK1.y * r2 + k2 * r2 * r2, 1e-6), 0.0, 1.0);
        float v = clamp(mix(1.0, occlusion, sensorStrength.y), 0.0, 1.0);
        color *= v * mix(vec3(tintRG, tintBK1.x), vec3(1.0), v);
    }

    color = max(color * _GlobalCB.exposure, vec3(0.0));
    switch (camera_tone_mapper(camera))
    {
    case kToneMapperReinhard: color = tone_map_reinhard(color); break;
    case kToneMapperNeutral: color = tone_map_neutral(color); break;
    case kToneMapperAces: color = tone_map_aces(color); break;
    case kToneMapperLut: color = apply_lut(camera, color); break;
    default: break;
    }
    outColor = vec4(color, source.a);
}
