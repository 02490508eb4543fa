// Bindings and vertex fetch shared by the meshlet-drawing programs (forward
// and debug) and the sky. One name has one binding in every program.
//
// The includer enables GL_EXT_nonuniform_qualifier (and GL_EXT_ray_query
// with RASTER_LIGHTING) before including this file. Defines it chooses:
//   RASTER_INDIRECT  the instance comes through "_BatchIndirectionBuffer"
//                    (batched draws); otherwise gl_InstanceIndex is the
//                    GpuInstance index itself.
//   RASTER_LIGHTING  the lighting resources (lights, environment maps, the
//                    scene's acceleration structure, "FGD" and "FGD
//                    anisotropic", cube textures).
//   RASTER_SKY       the camera and environment maps only (no geometry).
//   RASTER_DRAW_DATA the vertex shader reads the camera and entity records
//                    from "_DrawDataTexture" (include/draw_data.glsl); the
//                    includer enables GL_EXT_samplerless_texture_functions.
#ifndef KIV_RASTER_COMMON_GLSL
#define KIV_RASTER_COMMON_GLSL

#include "include/frame_constants.glsl"
#include "include/camera_view.glsl"
#include "include/scene_geometry.glsl"
#include "include/scene_materials.glsl"
#include "include/meshlet_batches.glsl"

KIV_DECLARE_GLOBAL_CB(0, 0);
layout(set = 0, binding = 1, std430) readonly buffer _CameraBuffer
{
    GpuCamera cameras[];
};

#ifndef RASTER_SKY
layout(set = 0, binding = 2, std430) readonly buffer _VertexBuffer
{
    uint vertexWords[];
};
layout(set = 0, binding = 3, std430) readonly buffer _MeshletBuffer
{
    uint meshletIndices[];
};
layout(set = 0, binding = 4, std430) readonly buffer _InstanceBuffer
{
    GpuInstance instances[];
};
layout(set = 0, binding = 5, std430) readonly buffer _EntityBuffer
{
    GpuEntity entities[];
};
layout(set = 0, binding = 6, std430) readonly buffer _MaterialBuffer
{
    GpuMaterial materials[];
};
layout(set = 0, binding = 19, std430) readonly buffer _UvLayoutBuffer
{
    uint uvLayouts[];
};
#endif

#ifdef RASTER_INDIRECT
layout(set = 0, binding = 7, std430) readonly buffer _BatchIndirectionBuffer
{
    uint batchIndirection[];
};
#endif

#if defined(RASTER_LIGHTING) || defined(RASTER_SKY)
#include "include/scene_lights.glsl"
layout(set = 0, binding = 9, std430) readonly buffer _EnvMapDataBuffer
{
    GpuEnvMap envMaps[];
};
#endif

#ifdef RASTER_LIGHTING
layout(set = 0, binding = 8, std430) readonly buffer _LightBuffer
{
    GpuLight lights[];
};
layout(set = 0, binding = 10) uniform accelerationStructureEXT _RTAS;
layout(set = 0, binding = 17, std430) readonly buffer _RTASLeafMap
{
    uint rtasLeafMap[];
};
layout(set = 0, binding = 11) uniform texture2D _FGDTexture;
layout(set = 0, binding = 12) uniform sampler _FGDSampler;
layout(set = 0, binding = 18) uniform texture2D _FGDAnisotropicTexture;
layout(set = 0, binding = 15) uniform textureCube _BindlessTexturesCube[];
#endif

#ifdef RASTER_DRAW_DATA
#include "include/draw_data.glsl"
layout(set = 0, binding = 16) uniform utexture2D _DrawDataTexture;
uvec4 draw_data(uint t) { return texelFetch(_DrawDataTexture, draw_data_texel(t), 0); }
vec4 draw_data_float(uint t) { return uintBitsToFloat(draw_data(t)); }
#endif

layout(set = 0, binding = 13) uniform sampler _BindlessSamplers[];
layout(set = 0, binding = 14) uniform texture2D _BindlessTextures2D[];

GpuCamera frame_camera() { return cameras[_GlobalCB.cameraSlot]; }

#ifndef RASTER_SKY
// The samples a pixel of the targets drawn into (1, 2, 4 or 8), pushed by the
// raster bindings (raster::bind_frame); raster/surface_inputs.glsl reads it.
layout(push_constant) uniform block_RasterSamples
{
    uint sampleCount;
}
rasterSamples;

struct MeshVertex
{
    vec3 position;
    vec3 normal;
    vec2 uv;
    vec3 tangent;
    vec4 color;
};

// A vertex as a corner of a triangle whose uv layout is mirrored or not
// (the tangent of that side, vertex_tangent).
MeshVertex fetch_vertex(uint index, bool uvMirrored)
{
    MeshVertex v;
    uint w = index * kVertexWords;
    if (w + kVertexWords > uint(vertexWords.length())) {
        v.position = vec3(0.0);
        v.normal = vec3(0.0);
        v.uv = vec2(0.0);
        v.tangent = vec3(0.0);
        v.color = vec4(1.0);
        return v;
    }
    v.position = uintBitsToFloat(uvec3(vertexWords[w], vertexWords[w + 1u], vertexWords[w + 2u]));
    v.normal = uintBitsToFloat(uvec3(vertexWords[w + 3u], vertexWords[w + 4u], vertexWords[w + 5u]));
    v.uv = uintBitsToFloat(uvec2(vertexWords[w + 6u], vertexWords[w + 7u]));
    v.tangent = vertex_tangent(uvec3(vertexWords[w + 8u], vertexWords[w + 9u], vertexWords[w + 10u]), uvMirrored);
    v.color = unpackUnorm4x8(vertexWords[w + 11u]);
    return v;
}

// A vertex's position alone (zero outside the buffer).
vec3 vertex_position(uint index)
{
    uint w = index * kVertexWords;
    if (w + kVertexWords > uint(vertexWords.length()))
        return vec3(0.0);
    return uintBitsToFloat(uvec3(vertexWords[w], vertexWords[w + 1u], vertexWords[w + 2u]));
}

// What the vertex program tells the fragment programs of a triangle's
// mirrors (a flat word): its instance's transform mirrors, its uv layout is
// mirrored (triangle_uv_mirrored).
const uint kMirrorInstance = 1u;
const uint kMirrorUvLayout = 2u;

// Whether the uv layout of a triangle slot of a meshlet is mirrored
// ("_UvLayoutBuffer"); unmirrored past the buffer.
bool triangle_uv_mirrored(uint meshlet, uint slot)
{
    uint w = meshlet * kUvLayoutWords + slot / 32u;
    if (w >= uint(uvLayouts.length()))
        return false;
    return ((uvLayouts[w] >> (slot & 31u)) & 1u) != 0u;
}

// The GpuInstance a draw instance shows; 0xFFFFFFFF when there is none.
uint draw_instance(uint drawIndex)
{
#ifdef RASTER_INDIRECT
    uint word = kBatchHeaderWords + drawIndex;
    if (word >= uint(batchIndirection.length()))
        return 0xFFFFFFFFu;
    drawIndex = batchIndirection[word];
#endif
    if (drawIndex >= _GlobalCB.instanceCount || drawIndex >= uint(instances.length()))
        return 0xFFFFFFFFu;
    return drawIndex;
}

// The fragment's uv at the pixel's centre and its derivatives there, with
// more than one sample a pixel: RASTER_SURFACE_INPUTS (raster/surface_inputs.glsl)
// sets them at the start of main, before it moves the uv to the centroid of
// the covered samples. The texture level follows the surface, not that move,
// whose offset differs between the pixels of a 2 x 2 quad: the implicit
// derivatives of the moved uv would change the level of whole quads along
// the triangles' edges.
vec2 surfaceUvCentre = vec2(0.0);
vec2 surfaceUvDx = vec2(0.0);
vec2 surfaceUvDy = vec2(0.0);

// Material textures through the bindless lists with the fragment's
// derivatives (include/surface_material.glsl); index 0xFFFFFFFF is none.
// With one sample a pixel the uv is the interpolated one and its implicit
// derivatives are those of the surface. With more, every invocation of the
// quad reads at the centre with the implicit derivatives, so that a pixel
// the triangle covers whole reads what it reads without anti-aliasing (an
// explicit gradient filters differently on some devices, lavapipe among
// them); a pixel whose uv was moved then reads again there with the
// centre's derivatives.
vec4 surface_texture(GpuMaterial m, uint textureIndex, vec2 uv, vec4 fallback)
{
    if (textureIndex == 0xFFFFFFFFu)
        return fallback;
    if (rasterSamples.sampleCount > 1u) {
        vec4 texel = texture(sampler2D(_BindlessTextures2D[nonuniformEXT(textureIndex)], _BindlessSamplers[nonuniformEXT(m.samplerIndex)]),
                             surfaceUvCentre * m.uvScale);
        if (uv != surfaceUvCentre)
            texel = textureGrad(sampler2D(_BindlessTextures2D[nonuniformEXT(textureIndex)], _BindlessSamplers[nonuniformEXT(m.samplerIndex)]),
                                uv * m.uvScale, surfaceUvDx * m.uvScale, surfaceUvDy * m.uvScale);
        return texel;
    }
    return texture(sampler2D(_BindlessTextures2D[nonuniformEXT(textureIndex)], _BindlessSamplers[nonuniformEXT(m.samplerIndex)]),
                   uv * m.uvScale);
}
#endif

#endif
