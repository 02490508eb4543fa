#version 460
// Writes the arguments of one indirect dispatch (groups, 1, 1) at word 0 and of
// one indirect draw (vertices, instances, 0, 0) at word 4.
layout(local_size_x = 1) in;

layout(set = 0, binding = 0, std430) buffer _ArgsRW
{
    uint words[];
};

layout(push_constant) uniform PushConstants
{
    uint groups;
    uint vertices;
    uint instances;
} pc;

void main()
{
    words[0] = pc.groups;
    words[1] = 1u;
    words[2] = 1u;
    words[3] = 0u;
    words[4] = pc.vertices;
    words[5] = pc.instances;
    words[6] = 0u;
    words[7] = 0u;
}
