#version 460
// Draws the 64 triangle slots of one meshlet instance per draw instance:
// gl_VertexIndex 0 to 191 walks the meshlet's index block. Empty slots are
// degenerate; the slots of a dynamic mesh beyond its active triangle count
// and instances that do not exist are moved outside the view, and so are
// transparent instances in the forward pass's batches (RASTER_SKIP_TRANSPARENT):
// it draws them after the sky, blended. So are the back faces of a flat
// transparent instance whose front faces cover them (kEntityFlatTwoFaced).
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

// Whether a triangle slot of a meshlet turns its back to the camera: the
// object's front side (its winding in the object's own space, turned over by
// a mirroring transform) faces away from it. Judged from the three corners in
// their order in the meshlet, so that each of them reaches the same answer.
bool triangle_faces_away(uint meshlet, uint slot, mat4 objectToWorld, vec3 cameraPosition, bool mirrored)
{
    uint first = meshlet * kMeshletIndices + slot * 3u;
    if (first + 3u > uint(meshletIndices.length()))
        return false;
    vec3 p0 = (objectToWorld * vec4(vertex_position(meshletIndices[first]), 1.0)).xyz - cameraPosition;
    vec3 p1 = (objectToWorld * vec4(vertex_position(meshletIndices[first + 1u]), 1.0)).xyz - cameraPosition;
    vec3 p2 = (objectToWorld * vec4(vertex_position(meshletIndices[first + 2u]), 1.0)).xyz - cameraPosition;
    float away = dot(cross_safe(p1 - p0, p2 - p0), p0);
    return mirrored ? away < 0.0 : away > 0.0;
}

// A clip position moved farther from the camera by 2^-16 of its depth, some
// 128 steps of a float depth: towards depth 1, or towards 0 where the
// projection's constant depth term (`depthOffset`, the depth row of its last
// column) is positive, as it is for one that reverses depth. A rasteriser's
// depth along a triangle strays from the exact plane by more than a step or
// two (a software one by up to 2^-19 of the depth, most where two triangles
// of a face meet), so the two faces need that margin between them.
vec4 clip_pushed_back(vec4 clip, float depthOffset)
{
    float step = ldexp(abs(clip.z), -16);
    clip.z += depthOffset > 0.0 ? -step : step;
    return clip;
}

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
        uvec4 counts = draw_data(e + kDrawDataEntityCounts);
        entity.activeTriangleCount = counts.z;
        entity.flags = counts.w;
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
    vec4 clip = viewProjection * vec4(outRelativePosition, 1.0);
    // The two faces of a flat double-sided instance with faces turned each
    // way over the same place (a box scaled flat, a mesh flattened by its
    // glTF node, a card of two faces) lie at one depth, or nearer each other
    // than a depth target tells apart: its back faces are drawn a little
    // farther, so that the face turned towards the camera is the one seen,
    // as it is on a thin twin of it and in the tracers. That face covers
    // them, so the push tells only where its texels are clipped: there they
    // show through, as on the twin. A transparent instance leaves them out:
    // a ray that passes its front face passes them with it. Other flat
    // instances (a sheet, either side up) are not moved: a push would sink
    // them into a surface just under them.
    if ((entity.flags & kEntityFlatTwoFaced) != 0u &&
        triangle_faces_away(instance.meshlet, uint(gl_VertexIndex) / 3u, entity.objectToWorld, cameraPosition,
                            mirrored)) {
        if ((instance.flags & kInstanceTransparent) != 0u) {
            gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
            return;
        }
        clip = clip_pushed_back(clip, viewProjection[3].z);
    }
    gl_Position = camera_clip_to_vulkan(clip);
}
