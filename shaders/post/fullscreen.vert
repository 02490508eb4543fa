#version 460
// One triangle over the whole target; uv (0, 0) at the top-left corner. The
// corners go (0, 0), (0, 2), (2, 0) in uv, counter-clockwise on the screen, so
// the triangle survives back-face culling.
layout(location = 0) out vec2 outUv;

void main()
{
    vec2 uv = vec2(float(gl_VertexIndex & 2), float((gl_VertexIndex << 1) & 2));
    outUv = uv;
    gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
