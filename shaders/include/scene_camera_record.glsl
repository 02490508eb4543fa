// The 384-byte camera record of "CamBuff" / "_CameraBuffer" (GpuCamera,
// rendering/gpu_camera.h), shared by every program that reads or rewrites it.
// The matrices are the CPU's row-major matrices for row vectors. Declared in a
// row_major buffer they act as on the CPU (clip = vec4(p, 1) * viewProjection);
// in a default (column-major) buffer a CPU row is a GLSL column and the CPU
// product a x b is b * a. Points are relative to the camera position. The
// depth is reversed: 1 at the near plane, about near / distance beyond it, so
// that a 32-bit float keeps its relative precision at every distance, and a
// floor far above the smallest normal float at the far plane (and at
// infinity for an infinite far plane), so that no surface between the planes
// comes out at 0 however small near / distance gets (perspective_projection,
// core/math/camera.h); depth targets are cleared to 0 (nothing drawn) and
// tested greater-or-equal. NDC y up, uv (0, 0) top-left.
#ifndef SCENE_CAMERA_RECORD_GLSL
#define SCENE_CAMERA_RECORD_GLSL

struct GpuCamera {
    mat4 view;
    mat4 projection;
    mat4 viewProjection;
    mat4 inverseViewProjection;
    float invWidth;
    float invHeight;
    uint nearFar;     // half near, half far (rounded: read nearPlane and farPlane)
    uint resolution;  // u16 width, u16 height
    vec3 position;
    uint rotationXY;  // half x, half y
    uint rotationZW;  // half z, half w
    uint samplesFrame;
    uint fovSpread;
    uint flags;
    vec4 depthParams;
    uint modes;
    int lutTexture;
    int samplerIndex;
    uint chromaticAberration;
    uint sensorVignette;
    uint vignetteTintRG;
    uint vignetteTintBK1;
    int distortionLut;
    uint vignetteK2;
    float nearPlane;  // the planes every mode renders with, full precision
    float farPlane;   // +infinity for an infinite far plane
    uint reserved[5];
};

uvec2 camera_resolution(GpuCamera c) { return uvec2(c.resolution & 0xFFFFu, c.resolution >> 16u); }

// The depth of the near plane, and the depth a target holds where nothing
// was drawn: every surface between the planes lies above it.
const float kNearDepth = 1.0;
const float kFarDepth = 0.0;
// Whether a depth read back from a depth target is that of a surface.
bool depth_is_surface(float depth) { return depth > kFarDepth; }

// The unit direction, relative to the camera, towards a pixel's point of the
// near plane, given that point as the inverse view-projection returns it for
// (ndc, kNearDepth, 1), before the divide by its w. That w is 1 / near (the
// matrices hold no translation), so the direction is the point's xyz as it
// stands: divided by w it would lie a near plane's distance from the camera,
// whose square no float holds for a near plane below about 1e-19.
vec3 camera_near_point_direction(vec4 nearPoint)
{
    vec3 d = nearPoint.w < 0.0 ? -nearPoint.xyz : nearPoint.xyz;
    float l = length(d);
    return l > 0.0 && !isinf(l) ? d / l : vec3(0.0, 0.0, -1.0);
}

// The stretch (tMin, tMax) of a camera ray between the camera's near and far
// planes, both distances taken along the view axis as the raster's clipping
// takes them: `ahead` is how far the ray gets along the view axis per unit
// of its length. Empty (tMax <= tMin) for a ray that does not look ahead.
// Neither end goes past `farLimit` (a ray query takes no unbounded distance,
// and an infinite far plane ends there).
vec2 camera_ray_range(GpuCamera c, float ahead, float farLimit)
{
    if (!(ahead > 0.0)) return vec2(1.0, 0.0);
    float tMin = c.nearPlane / ahead;
    float tMax = c.farPlane / ahead;
    return vec2(tMin >= 0.0 ? min(tMin, farLimit) : 0.0, tMax <= farLimit ? tMax : farLimit);
}

#endif
