#version 460
// Declares one resource of every kind the reflection reports, in sets 0 and 2
// (set 1 stays empty), with one descriptor array.
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_ray_query : require

layout(local_size_x = 64) in;

layout(set = 0, binding = 0) uniform block_GlobalCB
{
    vec4 scale;
    uint count;
} _GlobalCB;

layout(set = 0, binding = 1, std430) buffer _OutputBufferRW
{
    uint values[];
};

layout(set = 0, binding = 2) uniform texture2D _InputTexture;
layout(set = 0, binding = 3) uniform sampler _LinearSampler;
layout(set = 0, binding = 5) uniform accelerationStructureEXT _SceneAS;

layout(set = 2, binding = 0, rgba8) uniform writeonly image2D _OutputTextureRW;
layout(set = 2, binding = 1) uniform texture2D _Textures[];

layout(push_constant) uniform PushConstants
{
    uint textureCount;
} pc;

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= _GlobalCB.count)
        return;
    vec4 c = textureLod(sampler2D(_InputTexture, _LinearSampler), vec2(0.5), 0.0);
    if (pc.textureCount > 0)
        c += textureLod(sampler2D(_Textures[nonuniformEXT(i % pc.textureCount)], _LinearSampler), vec2(0.5), 0.0);

    rayQueryEXT q;
    rayQueryInitializeEXT(q, _SceneAS, gl_RayFlagsOpaqueEXT, 0xFF, vec3(0.0), 0.0, vec3(0.0, 0.0, 1.0), 100.0);
    while (rayQueryProceedEXT(q)) {}
    uint hit = rayQueryGetIntersectionTypeEXT(q, true) != gl_RayQueryCommittedIntersectionNoneEXT ? 1u : 0u;

    values[i] = uint(c.x * _GlobalCB.scale.x) + hit;
    imageStore(_OutputTextureRW, ivec2(i, 0), c);
}
