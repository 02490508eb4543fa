#version 460
// Traces the voxel light field: each pixel's camera ray is clipped to the
// octree's root cube (grid space [0, 1]^3 from the cube's minimum corner,
// placed by the grid-to-world matrix) and to the main pass's depth, then
// marched in equal steps. At each step the octree is descended to the leaf
// holding the point; its eight corner values, trilinearly interpolated, give
// the density (per unit of world distance) and its spherical harmonics in
// the viewing direction, times the light field's tint, the colour. Empty
// octants hold nothing. The result is premultiplied colour with the
// accumulated opacity in alpha, as the splats leave it.
#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8, local_size_y = 8) in;

#include "../include/frame_camera.glsl"
#include "../include/scene_light_fields.glsl"
#include "../include/spherical_harmonics.glsl"

layout(set = 0, binding = 0) uniform block_GlobalCB { GlobalConstants _GlobalCB; };
layout(set = 0, binding = 1, std430, row_major) readonly buffer _CameraBuffer { GpuCamera cameras[]; };
layout(set = 0, binding = 2) uniform texture2D _DepthTexture;
layout(set = 0, binding = 3, std140, row_major) uniform block_VoxelLightFieldPropertiesCB
{
    VoxelLightFieldProperties _VoxelLightFieldProperties;
};
layout(set = 0, binding = 4, std430) readonly buffer _LightFieldOctree { uvec2 nodes[]; };
layout(set = 0, binding = 5, std430) readonly buffer _VoxelLightFieldData { GpuVoxel voxels[]; };
layout(set = 0, binding = 6, rgba16f) uniform writeonly image2D _LightFieldTexture;

const uint kSteps = 256u;
const float kOpaque = 0.999;

// The leaf holding grid point g: its voxel index and cube; false in empty space.
bool find_leaf(vec3 g, uint maxDepth, out uint voxel, out vec3 lo, out float size)
{
    uint nodeCount = uint(nodes.length());
    uint node = 0u;
    lo = vec3(0.0);
    size = 1.0;
    voxel = 0u;
    for (uint depth = 0u; depth <= maxDepth; ++depth)
    {
        if (node >= nodeCount)
            return false;
        uvec2 n = nodes[node];
        if (octree_node_is_leaf(n))
        {
            voxel = octree_node_voxel(n);
            return voxel < uint(voxels.length());
        }
        size *= 0.5;
        uvec3 bit = uvec3(greaterThanEqual(g, lo + vec3(size)));
        uint octant = bit.x | (bit.y << 1u) | (bit.z << 2u);
        if (!octree_node_has_child(n, octant))
            return false;
        lo += vec3(bit) * size;
        node = octree_node_child(n, octant);
    }
    return false;
}

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = min(imageSize(_LightFieldTexture), ivec2(camera_resolution(cameras[_GlobalCB.cameraSlot])));
    if (p.x >= size.x || p.y >= size.y)
        return;
    GpuCamera camera = cameras[_GlobalCB.cameraSlot];
    VoxelLightFieldProperties props = _VoxelLightFieldProperties;

    vec2 uv = (vec2(p) + 0.5) / vec2(size);
    vec2 ndc = vec2(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y);
    // Towards the pixel's point of the near plane (depth 0 lies at no finite
    // point for an infinite far plane).
    vec3 dir = camera_near_point_direction(vec4(ndc, kNearDepth, 1.0) * camera.inverseViewProjection);
    float tMax = 3.0e38;
    float depth = texelFetch(_DepthTexture, p, 0).r;
    if (depth_is_surface(depth))
    {
        vec4 hit = vec4(ndc, depth, 1.0) * camera.inverseViewProjection;
        tMax = length(hit.xyz / hit.w);
    }

    // The ray in grid space, with t still the world distance.
    vec3 origin = (vec4(camera.position, 1.0) * props.worldToGrid).xyz;
    vec3 gridDir = (vec4(dir, 0.0) * props.worldToGrid).xyz;
    // Axis-parallel rays: a tiny direction component keeps the slab test finite.
    vec3 safeDir = mix(gridDir, vec3(1e-12), lessThan(abs(gridDir), vec3(1e-12)));
    vec3 inv = 1.0 / safeDir;
    vec3 ta = (vec3(0.0) - origin) * inv;
    vec3 tb = (vec3(1.0) - origin) * inv;
    vec3 tNear = min(ta, tb), tFar = max(ta, tb);
    float t0 = max(max(max(tNear.x, tNear.y), tNear.z), 0.0);
    float t1 = min(min(min(tFar.x, tFar.y), tFar.z), tMax);

    vec3 color = vec3(0.0);
    float transmittance = 1.0;
    if (t1 > t0)
    {
        float dt = (t1 - t0) / float(kSteps);
        // The harmonics describe the colour in the grid's own frame: the
        // viewing direction as the grid sees it (through its rotation and scale).
        vec3 shDirection = normalize(gridDir);
        vec3 coefficients[kShMaxCoefficients];
        uint lastVoxel = 0xFFFFFFFFu;
        vec3 voxelColor = vec3(0.0);
        for (uint i = 0u; i < kSteps && transmittance > 1.0 - kOpaque; ++i)
        {
            vec3 g = origin + gridDir * (t0 + (float(i) + 0.5) * dt);
            uint voxel;
            vec3 lo;
            float cell;
            if (!find_leaf(g, props.maxDepth, voxel, lo, cell))
                continue;
            GpuVoxel v = voxels[voxel];
            vec3 f = clamp((g - lo) / cell, 0.0, 1.0);
            float c000 = voxel_corner_value(props, v, 0u), c001 = voxel_corner_value(props, v, 1u);
            float c010 = voxel_corner_value(props, v, 2u), c011 = voxel_corner_value(props, v, 3u);
            float c100 = voxel_corner_value(props, v, 4u), c101 = voxel_corner_value(props, v, 5u);
            float c110 = voxel_corner_value(props, v, 6u), c111 = voxel_corner_value(props, v, 7u);
            float density = mix(mix(mix(c000, c001, f.z), mix(c010, c011, f.z), f.y),
                                mix(mix(c100, c101, f.z), mix(c110, c111, f.z), f.y), f.x);
            density = max(density, 0.0);
            if (density <= 0.0)
                continue;
            if (voxel != lastVoxel)
            {
                for (uint k = 0u; k < kShMaxCoefficients; ++k)
                    coefficients[k] = voxel_sh(v, k);
                voxelColor = max(evaluate_spherical_harmonics(coefficients, kShMaxDegree, shDirection), vec3(0.0)) * props.tint;
                lastVoxel = voxel;
            }
            float alpha = 1.0 - exp(-density * dt);
            color += transmittance * alpha * voxelColor;
            transmittance *= 1.0 - alpha;
        }
    }
    imageStore(_LightFieldTexture, p, vec4(color, 1.0 - transmittance));
}
