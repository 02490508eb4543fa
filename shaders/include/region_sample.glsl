// Bilinear reads of a camera's image in a pooled target (shaders/CONVENTIONS.md,
// "Frame targets"): the image fills the top-left `region` pixels of a target
// that may be larger, and the rest holds whatever earlier frames, scenes or
// memory never written left there, which may read as infinite or NaN. A
// sampler's bilinear filter at a region's edge pixel centre still reads the
// texel beyond it, with a weight of 0 that does not cancel an infinite or NaN
// value; these reads fetch the four texels themselves, each clamped into the
// region, so that nothing outside it is ever read.
//
// The includer enables GL_EXT_samplerless_texture_functions.
#ifndef KIV_REGION_SAMPLE_GLSL
#define KIV_REGION_SAMPLE_GLSL

// The source at a position in pixels (pixel centres at .5), filtered between
// the four nearest pixels of the region; positions outside it read its edge.
vec4 region_bilinear(texture2D source, vec2 pixel, vec2 region)
{
    ivec2 last = max(ivec2(region) - 1, ivec2(0));
    vec2 p = clamp(pixel, vec2(0.5), max(region - 0.5, vec2(0.5))) - 0.5;
    ivec2 i = ivec2(floor(p));
    vec2 f = p - vec2(i);
    ivec2 j = min(i + 1, last);
    i = min(i, last);
    vec4 a = texelFetch(source, i, 0);
    vec4 b = texelFetch(source, ivec2(j.x, i.y), 0);
    vec4 c = texelFetch(source, ivec2(i.x, j.y), 0);
    vec4 d = texelFetch(source, j, 0);
    return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}

#endif
