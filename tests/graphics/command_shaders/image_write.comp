#version 460
// texel (x, y) of the bound storage image := (x, y, pc.value, 1) / 255.
layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0, rgba8) uniform writeonly image2D _OutputTextureRW;

layout(push_constant) uniform PushConstants
{
    uint value;
} pc;

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(_OutputTextureRW))))
        return;
    imageStore(_OutputTextureRW, p, vec4(float(p.x), float(p.y), float(pc.value), 255.0) / 255.0);
}
