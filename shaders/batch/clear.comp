#version 460
// Clears the batch totals of the classification buffer.
layout(local_size_x = 4) in;

layout(set = 0, binding = 0, std430) buffer _ClassificationBufferRW
{
    uint classification[];
};

void main()
{
    classification[gl_LocalInvocationID.x] = 0u;
}
