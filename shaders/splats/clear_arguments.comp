#version 460
// Resets the splat draw record: no vertices yet, one instance.
layout(local_size_x = 1) in;

layout(set = 0, binding = 0, std430) buffer _IndirectBufferRW { uint drawArguments[]; };

void main()
{
    drawArguments[0] = 0u;  // vertex count: 6 per visible splat
    drawArguments[1] = 1u;  // instance count
    drawArguments[2] = 0u;  // first vertex
    drawArguments[3] = 0u;  // first instance
}
