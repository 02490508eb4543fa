#version 460
// Resolves a multisampled depth target to each pixel's farthest sample: the
// smallest of the reversed depth, 0 (nothing drawn) wherever a sample stayed
// uncovered, so that the sky and the light fields reach every pixel that a
// sample of theirs shows. Drawn with the full-screen triangle over the
// camera's region, every fragment written (depth test always); for devices
// that offer no such resolve of their own.
#extension GL_EXT_samplerless_texture_functions : require

layout(set = 0, binding = 0) uniform texture2DMS _DepthTextureMS;

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    int samples = textureSamples(_DepthTextureMS);
    float farthest = texelFetch(_DepthTextureMS, p, 0).r;
    for (int i = 1; i < samples; ++i)
        farthest = min(farthest, texelFetch(_DepthTextureMS, p, i).r);
    gl_FragDepth = farthest;
}
