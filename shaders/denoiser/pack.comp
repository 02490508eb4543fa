#version 460
// Denoiser, textures to buffer: fills the noisy colour, albedo and normal
// images of the data buffer (denoiser_data.glsl) from the colour target and
// G-buffer target 0, as the filter reads them: linear HDR colour, albedo in
// [0, 1] and the shading normal in [-1, 1].
//
// Each invocation stands for one pixel p of the frame but writes whole words:
// the words j with floor(2j / 9) = p, i.e. j in [ceil(9p / 2), ceil(9(p + 1) / 2)),
// which together cover the 9wh halves of the three input images exactly once
// (the last word may reach into the output image, which the filter overwrites).
// No two invocations share a word, whatever the frame's size. In a window, an
// invocation writes only its words inside the window.
//
// Pixels without geometry (G-buffer 0 holds 0 there) get the colour itself,
// clamped to [0, 1], as their albedo (the sky, which the fast tracer draws
// before its indirect half, is its own albedo) and a zero normal.
#extension GL_EXT_samplerless_texture_functions : require

#include "denoiser/denoiser_data.glsl"
#include "include/gbuffer0_encoding.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 1) uniform texture2D _InputTexture;
layout(set = 0, binding = 2) uniform utexture2D _GBuffer0Texture;
layout(set = 0, binding = 3, std430) writeonly buffer _OutputBuffer { uint words[]; };

// The largest finite half float: the filter reads halves, and anything above
// would become infinite.
const float kHalfMax = 65504.0;

ivec2 pixel_position(uint pixel) { return ivec2(pixel % _ConvertCB.width, pixel / _ConvertCB.width); }

vec3 noisy_color(ivec2 p)
{
    vec3 c = texelFetch(_InputTexture, p, 0).rgb;
    bvec3 bad = bvec3(isnan(c.x) || isinf(c.x), isnan(c.y) || isinf(c.y), isnan(c.z) || isinf(c.z));
    return clamp(mix(c, vec3(0.0), bad), vec3(0.0), vec3(kHalfMax));
}

// Image 0, 1 or 2 at one pixel.
vec3 input_value(uint image, uint pixel)
{
    ivec2 p = pixel_position(pixel);
    if (image == 0u)
        return noisy_color(p);
    uvec2 record = texelFetch(_GBuffer0Texture, p, 0).rg;
    bool geometry = pt_gbuffer0_has_geometry(record);
    if (image == 1u)
        return geometry ? pt_gbuffer0_albedo(record) : clamp(noisy_color(p), vec3(0.0), vec3(1.0));
    return geometry ? pt_decode_normal(record.x) : vec3(0.0);
}

// The value of half h of the input images; 0 past them.
float input_half(uint h)
{
    uint pixels = denoiser_pixel_count();
    if (h >= 9u * pixels)
        return 0.0;
    uint image = h / (3u * pixels);
    uint rest = h - image * 3u * pixels;
    vec3 v = input_value(image, rest / 3u);
    uint channel = rest % 3u;
    return channel == 0u ? v.x : (channel == 1u ? v.y : v.z);
}

void main()
{
    uvec2 id = gl_GlobalInvocationID.xy;
    uint row = id.y + _Window.firstRow;
    if (id.x >= _ConvertCB.width || row >= _ConvertCB.height)
        return;
    uint pixel = row * _ConvertCB.width + id.x;
    // The pixel's words that lie in this dispatch's window.
    uint first = max((9u * pixel + 1u) / 2u, _Window.firstWord);
    uint end = min((9u * (pixel + 1u) + 1u) / 2u, _Window.firstWord + _Window.words);
    // A frame larger than the buffer's descriptor covers writes nothing past it.
    uint available = uint(words.length());
    for (uint j = first; j < end && j - _Window.firstWord < available; ++j)
        words[j - _Window.firstWord] = packHalf2x16(vec2(input_half(2u * j), input_half(2u * j + 1u)));
}
