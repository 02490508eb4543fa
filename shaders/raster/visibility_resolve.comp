#version 460
// Resolves the multisampled first G-buffer target: each pixel takes the
// record of its first sample that geometry covered (depth above 0; records
// are encoded and cannot be averaged), zero where none did. The coverage
// target is written as by the forward resolve: red the covered fraction of the
// samples, green 1 where every sample is covered.
#extension GL_EXT_samplerless_texture_functions : require
#include "include/scene_camera_record.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform ResolveConstants
{
    uint width;
    uint height;
    uint sampleCount;
} pc;

layout(set = 0, binding = 0) uniform utexture2DMS _GBuffer0TextureMS;
layout(set = 0, binding = 1) uniform texture2DMS _DepthTextureMS;
layout(set = 0, binding = 2, rg32ui) uniform writeonly uimage2D _GBuffer0TextureRW;
layout(set = 0, binding = 3, rg8) uniform writeonly image2D _CoverageTextureRW;

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (uint(p.x) >= pc.width || uint(p.y) >= pc.height)
        return;
    int samples = int(min(pc.sampleCount, uint(textureSamples(_GBuffer0TextureMS))));
    samples = min(samples, textureSamples(_DepthTextureMS));
    uvec2 record = uvec2(0u);
    int covered = 0;
    for (int i = 0; i < samples; ++i) {
        if (depth_is_surface(texelFetch(_DepthTextureMS, p, i).r)) {
            if (covered == 0)
                record = texelFetch(_GBuffer0TextureMS, p, i).rg;
            ++covered;
        }
    }
    float fraction = samples > 0 ? float(covered) / float(samples) : 0.0;
    imageStore(_GBuffer0TextureRW, p, uvec4(record, 0u, 0u));
    imageStore(_CoverageTextureRW, p, vec4(fraction, covered == samples && samples > 0 ? 1.0 : 0.0, 0.0, 0.0));
}
