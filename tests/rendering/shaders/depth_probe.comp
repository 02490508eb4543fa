#version 460
// Copies a depth target into a buffer of floats, row by row.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D _DepthTexture;
layout(set = 0, binding = 1, std430) writeonly buffer _DepthBufferRW
{
    float depths[];
};

void main()
{
    ivec2 size = textureSize(_DepthTexture, 0);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y)
        return;
    depths[p.y * size.x + p.x] = texelFetch(_DepthTexture, p, 0).r;
}
