#version 460
#extension GL_EXT_samplerless_texture_functions : require

// values[y * width + x] := the bound texture's texel (x, y) of mip 0 packed as RGBA8.
layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D _InputTexture;

layout(set = 0, binding = 1, std430) buffer _OutputBufferRW
{
    uint values[];
};

void main()
{
    ivec2 size = textureSize(_InputTexture, 0);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, size)))
        return;
    values[p.y * size.x + p.x] = packUnorm4x8(texelFetch(_InputTexture, p, 0));
}
