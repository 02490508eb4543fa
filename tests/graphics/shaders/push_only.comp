#version 460
// A compute program without descriptor bindings: only push constants.
// VARIANT selects another value (a second build of the same source).
layout(local_size_x = 1) in;

layout(push_constant) uniform PushConstants
{
    uint value;
} pc;

shared uint scratch;

void main()
{
#ifdef VARIANT
    scratch = pc.value + VARIANT;
#else
    scratch = pc.value;
#endif
}
