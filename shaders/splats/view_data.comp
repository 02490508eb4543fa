#version 460
// Projects each visible splat, in sorted order: the 3D covariance (the
// splat's scale and rotation, then its field's scale and rotation from the
// chunk record) seen through the camera's perspective gives a 2D ellipse,
// whose axes, the splat's view-dependent colour (its spherical harmonics in
// the viewing direction, taken in the field's own frame) and opacity go into
// the view record.
layout(local_size_x = 256) in;

#include "../include/frame_camera.glsl"
#include "../include/scene_light_fields.glsl"
#include "../include/spherical_harmonics.glsl"
#include "splat_view.glsl"
#define SPLAT_PAGE_BINDING 2
#include "splat_pages.glsl"

layout(set = 0, binding = 0) uniform block_GlobalCB { GlobalConstants _GlobalCB; };
layout(set = 0, binding = 1, std430, row_major) readonly buffer _CameraBuffer { GpuCamera cameras[]; };
layout(set = 0, binding = 7, std430) readonly buffer _ChunkDataBuffer { GpuSplatChunk chunks[]; };
layout(set = 0, binding = 8, std430) readonly buffer _SplatIndexBufferRW { uint indices[]; };
layout(set = 0, binding = 9, std430) writeonly buffer _SplatViewDataRW { SplatView views[]; };
layout(set = 0, binding = 10, std430) readonly buffer _IndirectBufferRW { uint drawArguments[]; };

layout(push_constant) uniform PushConstants
{
    uint splatCount;
    uint splatsPerPage;
} pc;

// Low-pass filter of the footprint, in pixels squared: every splat covers at
// least about a pixel.
const float kFootprintFilter = 0.3;

// Rotation of a unit quaternion (x, y, z, w) as a column-vector matrix.
mat3 rotation_matrix(vec4 q)
{
    float x = q.x, y = q.y, z = q.z, w = q.w;
    return mat3(1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y + w * z), 2.0 * (x * z - w * y),
                2.0 * (x * y - w * z), 1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z + w * x),
                2.0 * (x * z + w * y), 2.0 * (y * z - w * x), 1.0 - 2.0 * (x * x + y * y));
}

void write_hidden(uint i)
{
    for (uint w = 0u; w < 8u; ++w)
        views[i].words[w] = 0u;
}

void main()
{
    uint i = gl_GlobalInvocationID.x;
    uint visible = min(drawArguments[0] / 6u, pc.splatCount);
    if (i >= visible)
        return;
    uint splatIndex = indices[i];
    if (splatIndex >= pc.splatCount)
    {
        write_hidden(i);
        return;
    }
    GpuCamera camera = cameras[_GlobalCB.cameraSlot];
    GpuSplat s = load_splat(splatIndex, pc.splatsPerPage);

    vec4 q = splat_rotation(s);
    float qLength = length(q);
    q = qLength > 0.0 ? q / qLength : vec4(0.0, 0.0, 0.0, 1.0);
    // Column form: a point u of the splat's unit sphere lies at A u around the centre.
    mat3 a = rotation_matrix(q) * mat3(splat_scale(s).x, 0.0, 0.0, 0.0, splat_scale(s).y, 0.0, 0.0, 0.0, splat_scale(s).z);
    uint field = splat_field_index(s);
    bool hasChunk = field < uint(chunks.length());
    if (hasChunk)
        a = transpose(splat_chunk_scale_rotation(chunks[field])) * a;
    mat3 worldCovariance = a * transpose(a);

    vec3 rel = splat_position(s) - camera.position;
    mat3 toView = transpose(mat3(camera.view));
    vec3 t = toView * rel;
    float d = -t.z;
    vec4 clip = vec4(rel, 1.0) * camera.viewProjection;
    if (d <= 1e-6 || clip.w <= 1e-6)
    {
        write_hidden(i);
        return;
    }
    vec2 size = vec2(camera_resolution(camera));
    vec2 focal = vec2(camera.projection[0][0], camera.projection[1][1]) * 0.5 * size;
    // Jacobian of the pixel position (y up) against the view-space point.
    mat3 j = mat3(focal.x / d, 0.0, 0.0,
                  0.0, focal.y / d, 0.0,
                  focal.x * t.x / (d * d), focal.y * t.y / (d * d), 0.0);
    mat3 cov = j * toView * worldCovariance * transpose(toView) * transpose(j);
    float ca = cov[0][0] + kFootprintFilter;
    float cb = cov[1][0];
    float cc = cov[1][1] + kFootprintFilter;
    float mid = 0.5 * (ca + cc);
    float radius = sqrt(max(0.25 * (ca - cc) * (ca - cc) + cb * cb, 0.0));
    float lambda1 = mid + radius;
    float lambda2 = max(mid - radius, 0.1);
    vec2 v1 = abs(cb) < 1e-12 ? (ca >= cc ? vec2(1.0, 0.0) : vec2(0.0, 1.0)) : normalize(vec2(cb, lambda1 - ca));
    vec2 v2 = vec2(-v1.y, v1.x);
    vec2 toClip = 2.0 / size;
    vec2 axis1 = v1 * sqrt(lambda1) * toClip;
    vec2 axis2 = v2 * sqrt(lambda2) * toClip;

    vec3 coefficients[kShMaxCoefficients];
    for (uint k = 0u; k < kShMaxCoefficients; ++k)
        coefficients[k] = splat_sh(s, k);
    // The harmonics describe the colour in the field's own frame: the viewing
    // direction goes back through the field's rotation and scale (world =
    // transpose(R) diag(scale) local in column form) before it is evaluated.
    vec3 direction = normalize(rel);
    if (hasChunk)
    {
        GpuSplatChunk chunk = chunks[field];
        vec3 local = splat_chunk_rotation(chunk) * direction;
        vec3 scale = splat_chunk_scale(chunk);
        bvec3 zeroScale = equal(scale, vec3(0.0));
        local = mix(local / mix(scale, vec3(1.0), zeroScale), local, zeroScale);
        float length2 = dot(local, local);
        direction = length2 > 0.0 ? local * inversesqrt(length2) : direction;
    }
    vec3 color = max(evaluate_spherical_harmonics(coefficients, kShMaxDegree, direction), vec3(0.0));

    vec3 ndc = clip.xyz / clip.w;
    // A splat whose values no target can hold (NaN or infinity from a broken
    // file, a footprint beyond half-float range) is left out: drawn, it would
    // blend NaN or infinity into every pixel it covers.
    float opacity = splat_opacity(s);
    float colorSum = color.r + color.g + color.b;
    float axisSum = abs(axis1.x) + abs(axis1.y) + abs(axis2.x) + abs(axis2.y);
    if (!(abs(ndc.x) + abs(ndc.y) + abs(ndc.z) < 3.0e38) || !(colorSum < 3.0e38) || !(axisSum < 60000.0) ||
        !(opacity >= 0.0))
    {
        write_hidden(i);
        return;
    }
    color = min(color, vec3(65000.0));
    views[i].words[0] = floatBitsToUint(ndc.x);
    views[i].words[1] = floatBitsToUint(ndc.y);
    views[i].words[2] = floatBitsToUint(ndc.z);
    views[i].words[3] = packHalf2x16(color.rg);
    views[i].words[4] = packHalf2x16(vec2(color.b, min(opacity, 1.0)));
    views[i].words[5] = packHalf2x16(axis1);
    views[i].words[6] = packHalf2x16(axis2);
    views[i].words[7] = 0u;
}
