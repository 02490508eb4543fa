#version 460

// values[i] := the bound texture sampled through the bound sampler at
// (u[i], 0.5), for the eight u of the table: inside the texture, past either
// edge once, and past the mirror of an edge.
layout(local_size_x = 8) in;

layout(set = 0, binding = 0) uniform texture2D _InputTexture;
layout(set = 0, binding = 1) uniform sampler _Sampler;

layout(set = 0, binding = 2, std430) buffer _OutputBufferRW
{
    vec4 values[];
};

const float kU[8] = float[8](0.125, 0.625, -0.375, 1.375, 1.875, -1.875, 2.5, -0.625);

void main()
{
    uint i = gl_GlobalInvocationID.x;
    values[i] = textureLod(sampler2D(_InputTexture, _Sampler), vec2(kU[i], 0.5), 0.0);
}
