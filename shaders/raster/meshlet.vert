#version 460
// Draws the 64 triangle slots of one meshlet instance per draw instance:
// gl_VertexIndex 0 to 191 walks the meshlet's index block. Empty slots are
// degenerate; the slots of a dynamic mesh beyond its active triangle count
// and instances that do not exist are moved outside the view, and so are
// transparent instances in the forward pass's batches (RASTER_SKIP_TRANSPARENT):
// it draws them after the sky, blended.
#extension GL_EXT_nonuniform_qualifier : require
#ifdef RASTER_DRAW_DATA
#extension GL_EXT_samplerless_texture_functions : require
#endif
#ifdef RASTER_LIGHTING
#extension GL_EXT_ray_query : require
#endif
#include "raster/raster_common.glsl"

layout(location = 0) out vec3 outRelativePosition;  // world position minus the camera position
layout(location = 1) out vec3 outNormal;
layout(location = 2) out vec2 outUv;
layout(location = 3) out vec3 outTangent;
layout(location = 4) out vec4 outColor;
layout(location = 5) flat out uint outInstance;
layout(location = 6) flat out uint outMirrored;  // kMirrorInstance and kMirrorUvLayout

void main()
{
    outInstance = draw_instance(gl_InstanceIndex);
    bool drawn = outInstance != 0xFFFFFFFFu;
    GpuInstance instance;
    GpuEntity entity;
    if (drawn) {
        instance = instances[outInstance];
        drawn = instance.entity < uint(entities.length());
#ifdef RASTER_SKIP_TRANSPARENT
        if ((instance.flags & kInstanceTransparent) != 0u)
            drawn = false;
#endif
    }
    if (drawn) {
#ifdef RASTER_DRAW_DATA
        uint e = kDrawDataCameraTexels + instance.entity * kDrawDataEntityTexels;
        entity.objectToWorld = mat4(draw_data_float(e), draw_data_float(e + 1u), draw_data_float(e + 2u), draw_data_float(e + 3u));
        entity.worldToObject = mat4(draw_data_float(e + 4u), draw_data_float(e + 5u), draw_data_float(e + 6u), draw_data_float(e + 7u));
        entity.dynamicMesh = draw_data(e + kDrawDataEntityDynamic).w;
        entity.activeTriangleCount = draw_data(e + kDrawDataEntityCounts).z;
        entity.firstInstance = draw_data(e + kDrawDataEntityInstances).y;
#else
        entity = entities[instance.entity];
#endif
        uint slot = (outInstance - entity.firstInstance) * kMeshletTriangles + uint(gl_VertexIndex) / 3u;
        if (entity.dynamicMesh != 0u && slot >= entity.activeTriangleCount)
            drawn = false;
    }
    // A mirroring transform (negative determinant) turns the winding over on
    // screen: such an instance takes each triangle's corners 1 and 2 in
    // swapped order, so that its front faces stay counter-clockwise for the
    // culling and gl_FrontFacing.
    uint corner = uint(gl_VertexIndex);
    bool mirrored = drawn && determinant(mat3(entity.objectToWorld)) < 0.0;
    if (mirrored) {
        uint c = corner % 3u;
        corner += (3u - c) % 3u - c;  // 0, 1, 2 -> 0, 2, 1
    }
    uint word = instance.meshlet * kMeshletIndices + corner;
    if (drawn && word >= uint(meshletIndices.length()))
        drawn = false;
    if (!drawn) {
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        outRelativePosition = vec3(0.0);
        outNormal = vec3(0.0);
        outUv = vec2(0.0);
        outTangent = vec3(0.0);
        outColor = vec4(0.0);
        outMirrored = 0u;
        return;
    }
    // The triangle's uv layout as the tracers judge it, in object space: a
    // bit prepared for each triangle slot, the same at every view angle.
    bool uvMirrored = triangle_uv_mirrored(instance.meshlet, uint(gl_VertexIndex) / 3u);
    outMirrored = (mirrored ? kMirrorInstance : 0u) | (uvMirrored ? kMirrorUvLayout : 0u);
    MeshVertex v = fetch_vertex(meshletIndices[word], uvMirrored);
#ifdef RASTER_DRAW_DATA
    vec3 cameraPosition = draw_data_float(kDrawDataPosition).xyz;
    mat4 viewProjection = mat4(draw_data_float(kDrawDataViewProjection), draw_data_float(kDrawDataViewProjection + 1u),
                               draw_data_float(kDrawDataViewProjection + 2u), draw_data_float(kDrawDataViewProjection + 3u));
#else
    GpuCamera camera = frame_camera();
    vec3 cameraPosition = camera.position;
    mat4 viewProjection = camera.viewProjection;
#endif
    vec3 world = (entity.objectToWorld * vec4(v.position, 1.0)).xyz;
    // Normals by the inverse transpose, tangents by the matrix itself, each
    // matrix divided by its largest element: the interpolation keeps the
    // vertices' proportions (as the tracers' does), and a thin or large
    // instance's vectors stay in range.
    outNormal = (vec4(v.normal, 0.0) * (entity.worldToObject / largest_element(entity.worldToObject))).xyz;
    outTangent = ((entity.objectToWorld / largest_element(entity.objectToWorld)) * vec4(v.tangent, 0.0)).xyz;
    outRelativePosition = world - cameraPosition;
    outUv = v.uv;
    outColor = v.color;
    gl_Position = camera_clip_to_vulkan(viewProjection * vec4(outRelativePosition, 1.0));
}
