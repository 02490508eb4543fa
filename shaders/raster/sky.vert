#version 460
// One triangle over the whole viewport at the far plane (depth 0, the
// reversed depth's cleared value), wound to face the viewer: tested
// greater-or-equal without writing, it covers the pixels nothing was drawn in.
layout(location = 0) out vec2 outNdc;  // y up

void main()
{
    const vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(-1.0, 3.0), vec2(3.0, -1.0));
    vec2 p = corners[gl_VertexIndex % 3];
    outNdc = vec2(p.x, -p.y);
    gl_Position = vec4(p, 0.0, 1.0);
}
