#version 460
// One triangle over the whole target (front-facing).
void main()
{
    vec2 p = vec2(float(gl_VertexIndex & 2), float((gl_VertexIndex << 1) & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
