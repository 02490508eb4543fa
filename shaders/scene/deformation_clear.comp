#version 460
// Deformation, step 1: resets the two indirect dispatch triples (x = 0, y = z = 1):
// words 0-2 for the per-vertex step, words 3-5 for the per-triangle step.
layout(local_size_x = 1) in;

layout(std430, set = 0, binding = 0) buffer _IndirectArgsBufferRW { uint args[]; };

void main()
{
    args[0] = 0u;
    args[1] = 1u;
    args[2] = 1u;
    args[3] = 0u;
    args[4] = 1u;
    args[5] = 1u;
}
