#version 460
// Level 0 of the square radiance map (equal-area octahedral, env_map.glsl)
// from the environment image: a lat-long 2D texture (its top row up, u = 0.5
// facing +X) or, with INPUT_CUBE, a cube texture. One thread per texel.
#include "include/env_map.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform Constants
{
    uint size;     // side of the radiance map
    float invSize; // 1 / size
} pc;

#ifdef INPUT_CUBE
layout(set = 0, binding = 0) uniform textureCube _InputTexCube;
#else
layout(set = 0, binding = 0) uniform texture2D _InputTex2D;
#endif
layout(set = 0, binding = 1) uniform sampler _LinearWrapSampler;
layout(set = 0, binding = 2, std430) writeonly buffer _OutputBufferRW
{
    uvec2 outputTexels[];
};

void main()
{
    uvec2 texel = gl_GlobalInvocationID.xy;
    if (texel.x >= pc.size || texel.y >= pc.size)
        return;
    vec3 direction = env_map_direction((vec2(texel) + 0.5) * pc.invSize);
#ifdef INPUT_CUBE
    vec4 radiance = textureLod(samplerCube(_InputTexCube, _LinearWrapSampler), direction, 0.0);
#else
    // atan(0, 0) is undefined: straight up or down (the centre texel of an
    // odd-sized map) takes the azimuth 0.
    bool pole = direction.x == 0.0 && direction.z == 0.0;
    vec2 uv = vec2(((pole ? 0.0 : atan(direction.z, direction.x)) + ENV_PI) / (2.0 * ENV_PI),
                   (ENV_PI / 2.0 - asin(clamp(direction.y, -1.0, 1.0))) / ENV_PI);
    // Wrapping joins the left and right edges; the poles must not blend with
    // the opposite edge of the image, so v stays within the first and last
    // rows' centres.
    float halfRow = 0.5 / float(textureSize(sampler2D(_InputTex2D, _LinearWrapSampler), 0).y);
    uv.y = clamp(uv.y, halfRow, 1.0 - halfRow);
    vec4 radiance = textureLod(sampler2D(_InputTex2D, _LinearWrapSampler), uv, 0.0);
#endif
    // Radiance is finite and not negative; halves saturate at their largest
    // value. A texel that is not a number or infinite in any channel (of
    // either sign) gives no light: kept at the halves' largest value, one
    // such texel would light every surface as brightly as a sun.
    vec3 rgb = clamp(radiance.rgb, vec3(0.0), vec3(65504.0));
    if (any(isnan(radiance.rgb)) || any(isinf(radiance.rgb)))
        rgb = vec3(0.0);
    outputTexels[texel.y * pc.size + texel.x] = uvec2(packHalf2x16(rgb.rg), packHalf2x16(vec2(rgb.b, 1.0)));
}
