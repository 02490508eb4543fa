#version 460
// Resolves the multisampled forward targets: the colour is the geometry's
// share of the pixel, the sum of the samples that geometry covered (depth
// above 0, the reversed depth's cleared value) over the sample count (the others count as black); the coverage
// target's red channel is the covered fraction of the samples (the composite
// adds the separately drawn background times one minus it), green is 1 where
// every sample is covered.
#extension GL_EXT_samplerless_texture_functions : require
#include "include/scene_camera_record.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform ResolveConstants
{
    uint width;
    uint height;
    uint sampleCount;
} pc;

layout(set = 0, binding = 0) uniform texture2DMS _ColorTextureMS;
layout(set = 0, binding = 1) uniform texture2DMS _DepthTextureMS;
layout(set = 0, binding = 2, rg8) uniform writeonly image2D _CoverageTextureRW;
layout(set = 0, binding = 3, r11f_g11f_b10f) uniform writeonly image2D _ColorTextureRW;

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (uint(p.x) >= pc.width || uint(p.y) >= pc.height)
        return;
    int samples = int(min(pc.sampleCount, uint(textureSamples(_ColorTextureMS))));
    samples = min(samples, textureSamples(_DepthTextureMS));
    vec3 sum = vec3(0.0);
    int covered = 0;
    for (int i = 0; i < samples; ++i) {
        if (depth_is_surface(texelFetch(_DepthTextureMS, p, i).r)) {
            sum += texelFetch(_ColorTextureMS, p, i).rgb;
            ++covered;
        }
    }
    float fraction = samples > 0 ? float(covered) / float(samples) : 0.0;
    imageStore(_ColorTextureRW, p, vec4(samples > 0 ? sum / float(samples) : vec3(0.0), 1.0));
    imageStore(_CoverageTextureRW, p, vec4(fraction, covered == samples && samples > 0 ? 1.0 : 0.0, 0.0, 0.0));
}
