#version 460
// Merges the light-field target into the colour target. The light field holds
// premultiplied colour and its coverage in alpha (splats are blended front to
// back), so it lies over what the main pass drew:
//   colour = light field + (1 - light-field alpha) x colour.
// With COVERAGE (multisampled frames) the colour target holds the resolved
// geometry only, premultiplied by its coverage, and the sky was drawn
// separately: the sky fills the part of each pixel the geometry does not
// cover, and the light field lies over both as it does without multisampling
// (splats were depth-tested against the resolved depth, the farthest sample,
// so where geometry covers the whole pixel every splat drawn is in front of it),
//   colour = light field + (1 - light-field alpha) x (colour + (1 - coverage) x background).
#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D _LightFieldTexture;
#ifdef COVERAGE
layout(set = 0, binding = 1) uniform texture2D _CoverageTexture;
layout(set = 0, binding = 2) uniform texture2D _BackgroundTexture;
#endif
// The colour target is the frames' R11G11B10 float target; a storage image's
// declared format must be the format of the image it is bound to.
layout(set = 0, binding = 3, r11f_g11f_b10f) uniform image2D _ColorTextureRW;

layout(push_constant) uniform PushConstants
{
    uint width;
    uint height;
} pc;

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= int(pc.width) || p.y >= int(pc.height))
        return;
    vec4 lightField = texelFetch(_LightFieldTexture, p, 0);
    vec4 color = imageLoad(_ColorTextureRW, p);
#ifdef COVERAGE
    // The sky pass draws only where the depth stayed far, which is where some
    // sample missed the geometry: a fully covered pixel's background is
    // whatever the pooled target held before (earlier frames, or memory never
    // written, whose bits may read as infinite or NaN), so it is not read.
    float coverage = clamp(texelFetch(_CoverageTexture, p, 0).r, 0.0, 1.0);
    vec3 scene = color.rgb;
    if (coverage < 1.0)
        scene += (1.0 - coverage) * texelFetch(_BackgroundTexture, p, 0).rgb;
    color.rgb = lightField.rgb + (1.0 - lightField.a) * scene;
    color.a = 1.0;
#else
    color.rgb = lightField.rgb + (1.0 - lightField.a) * color.rgb;
#endif
    imageStore(_ColorTextureRW, p, color);
}
