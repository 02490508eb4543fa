#version 460
// Stands in for the visibility pass in the path tracers' tests: the camera
// ray through each pixel centre, and what it meets written as the fast path
// tracer reads it (visibility = GpuInstance index x 64 + slot, G-buffer 0 =
// normal and albedo); nothing: 0xFFFFFFFF and zero.
#extension GL_EXT_ray_query : require
layout(local_size_x = 8, local_size_y = 8) in;

#include "../../../shaders/include/path_tracing.glsl"

layout(set = 0, binding = 20, r32ui) uniform writeonly uimage2D _VisibilityRW;
layout(set = 0, binding = 21, rg32ui) uniform writeonly uimage2D _GBuffer0RW;

void main()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    GpuCamera camera = pt_camera();
    uvec2 size = uvec2(camera.resolution & 0xFFFFu, camera.resolution >> 16u);
    if (any(greaterThanEqual(uvec2(pixel), size))) return;
    vec3 direction = pt_camera_direction(camera, (vec2(pixel) + 0.5) / vec2(size));
    rayQueryEXT q;
    rayQueryInitializeEXT(q, _RTAS, gl_RayFlagsOpaqueEXT, 0xFF, camera.position, 0.0, direction, PT_FAR);
    while (rayQueryProceedEXT(q)) {}
    if (rayQueryGetIntersectionTypeEXT(q, true) != gl_RayQueryCommittedIntersectionTriangleEXT)
    {
        imageStore(_VisibilityRW, pixel, uvec4(PT_NO_VISIBILITY));
        imageStore(_GBuffer0RW, pixel, uvec4(0u));
        return;
    }
    uint entity = uint(rayQueryGetIntersectionInstanceIdEXT(q, true));
    uint primitive = uint(rayQueryGetIntersectionPrimitiveIndexEXT(q, true));
    uint instanceIndex = entities[entity].firstInstance + primitive / 64u;
    uint slot = primitive % 64u;
    PtSurface s = pt_surface(instanceIndex, slot, rayQueryGetIntersectionBarycentricsEXT(q, true), direction);
    imageStore(_VisibilityRW, pixel, uvec4(instanceIndex * 64u + slot));
    imageStore(_GBuffer0RW, pixel, uvec4(pt_encode_gbuffer0(s.normal, s.albedo), 0u, 0u));
}
