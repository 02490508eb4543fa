#version 460
// The last step of a frame: the lens's radial distortion, lateral chromatic
// aberration and vignetting, exposure, the camera's tone mapper (Reinhard, the
// neutral curve, a fitted ACES curve or the camera's 3D look-up table) and the
// write into the output target, dithered when that target has 8 bits a channel.
//
// The source is a pooled target at least as large as the camera's image, which
// fills its top-left corner: every read stays inside that corner.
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
// The blue-noise tables ("_Rank1Buffer", "_ScramblingKeyBuffer", "_LDBNOffsetBuffer").
#define KIV_LDBN_SET 0
#define KIV_LDBN_BINDING 4
#include "../include/ldbn.glsl"
#include "../include/dither.glsl"
#include "../include/region_sample.glsl"
#include "../include/lens_distortion.glsl"

layout(push_constant) uniform PushConstants
{
    vec2 inverseSourceSize;  // 1 / the source texture's whole size (not read: the reads fetch texels)
    uint texture3DCount;     // bound elements of _BindlessTextures3D
    uint samplerCount;       // bound elements of _BindlessSamplers
    uint texture2DCount;     // bound elements of _BindlessTextures2D
    uint dither;             // kDitherNone, kDitherUnorm8 or kDitherSrgb8: the output's encoding
} pc;

const uint kDitherNone = 0u;
const uint kDitherUnorm8 = 1u;
const uint kDitherSrgb8 = 2u;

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

// The camera's image, the source's top-left region of `region` pixels, at
// image uv ((0, 0) top-left, (1, 1) bottom-right), filtered inside the region
// only (include/region_sample.glsl).
vec2 gRegion;

vec4 source_at(vec2 uv) { return region_bilinear(_ColorTexture, uv * gRegion, gRegion); }

void main()
{
    GpuCamera camera = cameras[_GlobalCB.cameraSlot];
    gRegion = max(vec2(camera_resolution(camera)), vec2(1.0));
    float aspect = gRegion.x / gRegion.y;

    // Radial distortion: the distorted frame reads the wider render at its
    // position scaled by the table's factor for its radius.
    vec2 uv = lens_distorted_uv(camera, inUv, aspect, pc.texture2DCount);
    vec4 source = source_at(uv);
    vec3 color = source.rgb;

    // Lateral chromatic aberration: red and blue are read from the image
    // scaled about its centre by (1 + their scale); 0 leaves them in place.
    vec2 lateral = unpackHalf2x16(camera.chromaticAberration);
    if (lateral.x != 0.0)
        color.r = source_at(0.5 + (uv - 0.5) * (1.0 + lateral.x)).r;
    if (lateral.y != 0.0)
        color.b = source_at(0.5 + (uv - 0.5) * (1.0 + lateral.y)).b;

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
    // 8-bit outputs are dithered by one step of their encoding.
    uvec2 pixel = uvec2(gl_FragCoord.xy);
    if (pc.dither == kDitherUnorm8) color = dither_unorm8(color, dither_noise(pixel, 0u));
    else if (pc.dither == kDitherSrgb8) color = dither_srgb8(color, dither_noise(pixel, 0u));
    outColor = vec4(color, source.a);
}
