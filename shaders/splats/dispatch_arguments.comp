#version 460
// The group count of the view-data step from the draw record: one invocation
// per visible splat, 256 per group.
layout(local_size_x = 1) in;

layout(set = 0, binding = 0, std430) readonly buffer _IndirectBuffer { uint drawArguments[]; };
layout(set = 0, binding = 1, std430) writeonly buffer _IndirectBufferRW { uint dispatchArguments[]; };

void main()
{
    uint visible = drawArguments[0] / 6u;
    dispatchArguments[0] = (visible + 255u) / 256u;
    dispatchArguments[1] = 1u;
    dispatchArguments[2] = 1u;
}
