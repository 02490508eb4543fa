#version 460
// The light-field target laid over a multisampled colour target, every
// sample of a pixel alike: the light field holds premultiplied colour and
// its coverage in alpha, which the pipeline's blending takes as
//   sample = light field + (1 - light-field alpha) x sample,
// the composite's rule (composite.comp) applied before the resolve. Drawn
// over the camera's region (the pooled target's top-left corner) with the
// full-screen triangle.
#extension GL_EXT_samplerless_texture_functions : require

layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;

layout(set = 0, binding = 0) uniform texture2D _LightFieldTexture;

void main()
{
    outColor = texelFetch(_LightFieldTexture, ivec2(gl_FragCoord.xy), 0);
}
