#version 460
// Copies a target into a buffer of four floats per texel, row by row.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D _ColorTexture;
layout(set = 0, binding = 1, std430) writeonly buffer _ColorBufferRW
{
    vec4 colors[];
};

void main()
{
    ivec2 size = textureSize(_ColorTexture, 0);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y)
        return;
    colors[p.y * size.x + p.x] = texelFetch(_ColorTexture, p, 0);
}
