#version 460
// Deformation, step 3: per triangle slot of every scheduled instance, the
// area-weighted face normal (counter-clockwise front faces), the
// area-weighted uv tangent times the sign of the uv layout (reversed where it
// is mirrored, uv_layout_mirrored) and the side the layout tells
// (uv_layout_sign), into 32 bytes of deformation data at (instance x 64 +
// slot), and whether it is mirrored into the slot's bit of
// "_UvLayoutBufferRW", which the raster reads. Degenerate slots write zeros.
// One group per scheduled instance, one thread per slot.
#include "include/scene_geometry.glsl"

layout(local_size_x = 64) in;

layout(std430, set = 0, binding = 0) readonly buffer _ScheduleBuffer { uint schedule[]; };
layout(std430, set = 0, binding = 1) readonly buffer _InstanceBuffer { GpuInstance instances[]; };
layout(std430, set = 0, binding = 2) readonly buffer _MeshletBuffer { uint meshletIndices[]; };
layout(std430, set = 0, binding = 3) readonly buffer _VertexBuffer { float vertexData[]; };
layout(std430, set = 0, binding = 4) buffer _DeformationBufferRW { vec4 deformation[]; };
layout(std430, set = 0, binding = 5) buffer _UvLayoutBufferRW { uint uvLayouts[]; };

vec3 position_of(uint v)
{
    uint b = v * kVertexWords + kVertexPosition;
    return vec3(vertexData[b], vertexData[b + 1u], vertexData[b + 2u]);
}

vec2 uv_of(uint v)
{
    uint b = v * kVertexWords + kVertexUv;
    return vec2(vertexData[b], vertexData[b + 1u]);
}

void main()
{
    uint instance = schedule[gl_WorkGroupID.x];
    uint slot = gl_LocalInvocationID.x;
    uint out0 = (instance * kMeshletTriangles + slot) * 2u;  // in vec4s
    if (instance >= instances.length()) return;
    uint meshlet = instances[instance].meshlet;

    vec3 normal = vec3(0.0);
    vec3 tangent = vec3(0.0);
    float side = 0.0;
    bool mirrored = false;
    uint base = meshlet * kMeshletIndices + slot * 3u;
    uint vertexCount = uint(vertexData.length()) / kVertexWords;
    if (base + 2u < meshletIndices.length()) {
        uint i0 = meshletIndices[base];
        uint i1 = meshletIndices[base + 1u];
        uint i2 = meshletIndices[base + 2u];
        bool usable = i0 != i1 && i1 != i2 && i0 != i2 && i0 < vertexCount && i1 < vertexCount && i2 < vertexCount;
        if (usable) {
            vec3 p0 = position_of(i0);
            vec3 e1 = position_of(i1) - p0;
            vec3 e2 = position_of(i2) - p0;
            normal = cross(e1, e2);  // length: twice the area
            vec2 t0 = uv_of(i0);
            vec2 d1 = uv_of(i1) - t0;
            vec2 d2 = uv_of(i2) - t0;
            float det = d1.x * d2.y - d2.x * d1.y;
            int sign = uv_layout_sign(vec3(0.0), e1, e2, vec2(0.0), d1, d2);
            mirrored = sign > 0;
            side = float(sign);
            if (abs(det) > 1e-12) {
                vec3 t = (e1 * d2.y - e2 * d1.y) / det;
                float len = length(t);
                if (len > 0.0) tangent = t / len * length(normal);
                if (mirrored) tangent = -tangent;
            }
        }
    }
    // Each slot turns its own bit of its meshlet's layout word over when it
    // changes; the other slots' bits are theirs.
    uint layoutWord = meshlet * kUvLayoutWords + slot / 32u;
    uint bit = 1u << (slot & 31u);
    if (layoutWord < uint(uvLayouts.length()) && ((uvLayouts[layoutWord] & bit) != 0u) != mirrored)
        atomicXor(uvLayouts[layoutWord], bit);
    if (out0 + 2u > deformation.length()) return;
    deformation[out0] = vec4(normal, side > 0.0 ? 1.0 : 0.0);
    deformation[out0 + 1u] = vec4(tangent, side < 0.0 ? 1.0 : 0.0);
}
