#version 460
// Declares "_GlobalCB" at another set and binding than the vertex stages do:
// reflected after them, its placement is the one the binding map keeps.
layout(set = 3, binding = 1) uniform block_GlobalCB
{
    vec4 tint;
} _GlobalCB;

// A uniform block whose name is too short to lose a prefix keeps its name.
layout(set = 3, binding = 0) uniform Tiny
{
    vec4 bias;
} tiny;

layout(location = 0) out vec4 outColor;

void main()
{
    outColor = _GlobalCB.tint + tiny.bias;
}
