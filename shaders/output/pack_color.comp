#version 460
#extension GL_EXT_samplerless_texture_functions : require
// Packs a region of a colour target into tightly packed 8-bit RGB: each
// invocation reads four consecutive pixels (row-major over width x height,
// starting at the offset) and writes their twelve bytes as three words. Pixels
// past the region write zeros; words at or past the output's size are not
// written. With srgb set the colour target is an sRGB format, whose reads are
// linear: they are encoded back so that the bytes are the stored ones.
//
// An output larger than one storage binding is packed in windows: each
// dispatch covers groupCount groups from pixel firstPixel of the region (a
// multiple of four) and writes them from word 0 of its binding, which starts
// at that pixel's first byte.
layout(local_size_x = 32) in;

layout(set = 0, binding = 0) uniform texture2D _ColorTexture;
layout(std430, set = 0, binding = 1) buffer _OutputBufferRW { uint words[]; };

layout(push_constant) uniform PackConstants {
    uint width;
    uint height;
    uint offsetX;
    uint offsetY;
    uint groupCount;   // four-pixel groups of this dispatch: (width * height + 3) / 4 for the whole region
    uint outputWords;  // whole words the output binding holds
    uint srgb;
    uint firstPixel;   // the dispatch's first pixel of the region
} pc;

float linear_to_srgb(float c)
{
    return c <= 0.0031308 ? c * 12.92 : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

uvec3 pixel_bytes(uint p)
{
    if (p >= pc.width * pc.height) return uvec3(0u);
    ivec2 xy = ivec2(int(p % pc.width + pc.offsetX), int(p / pc.width + pc.offsetY));
    vec3 c = clamp(texelFetch(_ColorTexture, xy, 0).rgb, 0.0, 1.0);
    if (pc.srgb != 0u) c = vec3(linear_to_srgb(c.r), linear_to_srgb(c.g), linear_to_srgb(c.b));
    return uvec3(clamp(c * 255.0 + 0.5, 0.0, 255.0));
}

void store(uint word, uint value)
{
    if (word < pc.outputWords) words[word] = value;
}

void main()
{
    uint group = gl_GlobalInvocationID.x;
    if (group >= pc.groupCount) return;
    uint pixel = pc.firstPixel + group * 4u;
    uvec3 a = pixel_bytes(pixel);
    uvec3 b = pixel_bytes(pixel + 1u);
    uvec3 c = pixel_bytes(pixel + 2u);
    uvec3 d = pixel_bytes(pixel + 3u);
    uint first = group * 3u;
    store(first, a.r | (a.g << 8) | (a.b << 16) | (b.r << 24));
    store(first + 1u, b.g | (b.b << 8) | (c.r << 16) | (c.g << 24));
    store(first + 2u, c.b | (d.r << 8) | (d.g << 16) | (d.b << 24));
}
