#version 460
// The baseline's fragment stage: albedo lit by one directional light (Lambert)
// with a constant ambient term.
layout(location = 0) in vec3 inNormal;
layout(location = 1) in vec4 inAlbedo;

layout(push_constant) uniform Frame {
    mat4 viewProjection;
    vec4 cameraPosition;
    vec4 lightDirection;
} frame;

layout(location = 0) out vec4 outColor;

void main()
{
    vec3 n = normalize(inNormal);
    float lit = max(dot(n, normalize(frame.lightDirection.xyz)), 0.0);
    outColor = vec4(inAlbedo.rgb * (0.15 + 0.85 * lit), 1.0);
}
