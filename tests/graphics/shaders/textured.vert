#version 460
// Fetches its vertices from a storage buffer (no vertex input state) and shares
// the "_GlobalCB" block with the fragment stage.
layout(set = 0, binding = 0) uniform block_GlobalCB
{
    mat4 viewProjection;
    vec4 tint;
} _GlobalCB;

struct Vertex
{
    vec4 position;
    vec2 uv;
    vec2 pad;
};

layout(set = 0, binding = 1, std430) readonly buffer _VertexBuffer
{
    Vertex vertices[];
};

layout(location = 0) out vec2 outUv;

void main()
{
    Vertex v = vertices[gl_VertexIndex];
    outUv = v.uv;
    gl_Position = _GlobalCB.viewProjection * v.position;
}
