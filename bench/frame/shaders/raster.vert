#version 460
// The baseline's vertex stage: one mesh drawn instanced, each instance with its
// object-to-world matrix and albedo as per-instance attributes; positions are
// taken relative to the camera, as the engine does, before the camera's
// view-projection.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec4 inModel0;
layout(location = 3) in vec4 inModel1;
layout(location = 4) in vec4 inModel2;
layout(location = 5) in vec4 inModel3;
layout(location = 6) in vec4 inAlbedo;

layout(push_constant) uniform Frame {
    mat4 viewProjection;
    vec4 cameraPosition;
    vec4 lightDirection;  // towards the light
} frame;

layout(location = 0) out vec3 outNormal;
layout(location = 1) out vec4 outAlbedo;

void main()
{
    mat4 model = mat4(inModel0, inModel1, inModel2, inModel3);
    vec3 world = (model * vec4(inPosition, 1.0)).xyz;
    outNormal = mat3(model) * inNormal;
    outAlbedo = inAlbedo;
    vec4 clip = frame.viewProjection * vec4(world - frame.cameraPosition.xyz, 1.0);
    gl_Position = vec4(clip.x, -clip.y, clip.z, clip.w);
}
