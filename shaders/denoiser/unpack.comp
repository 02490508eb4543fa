#version 460
// Denoiser, buffer to texture: writes the filter's output image of the data
// buffer (denoiser_data.glsl) back into the colour target, one pixel per
// invocation.
#include "denoiser/denoiser_data.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 1, std430) readonly buffer _InputBuffer { uint words[]; };
// The path tracers' R11G11B10 float colour target; a storage image's declared
// format must be the format of the image it is bound to.
layout(set = 0, binding = 2, r11f_g11f_b10f) uniform image2D _OutputTexture;

// Half h of the buffer, in a word of the binding.
float output_half(uint h)
{
    vec2 pair = unpackHalf2x16(words[(h >> 1u) - _Window.firstWord]);
    return (h & 1u) == 0u ? pair.x : pair.y;
}

void main()
{
    uvec2 id = gl_GlobalInvocationID.xy;
    uint row = id.y + _Window.firstRow;
    if (id.x >= _ConvertCB.width || row >= _ConvertCB.height)
        return;
    uint available = uint(words.length());
    uint h = denoiser_half_index(3u, row * _ConvertCB.width + id.x);
    // A pixel belongs to the window of its first word; its last may be the
    // word after the window, which the binding reaches.
    uint first = h >> 1u;
    if (first < _Window.firstWord || first - _Window.firstWord >= _Window.words)
        return;
    // A frame larger than the buffer's descriptor covers keeps its colour.
    if (((h + 2u) >> 1u) - _Window.firstWord >= available)
        return;
    vec3 c = vec3(output_half(h), output_half(h + 1u), output_half(h + 2u));
    // The filter's output of finite, non-negative inputs is finite and not
    // negative; a broken value must still not reach the frame.
    bvec3 bad = bvec3(isnan(c.x) || isinf(c.x), isnan(c.y) || isinf(c.y), isnan(c.z) || isinf(c.z));
    c = max(mix(c, vec3(0.0), bad), vec3(0.0));
    imageStore(_OutputTexture, ivec2(id.x, row), vec4(c, 1.0));
}
