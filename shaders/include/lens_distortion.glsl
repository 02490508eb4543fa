// The camera's radial lens distortion as a frame applies it: the distorted
// frame at a position reads the wider undistorted render at that position
// scaled about the centre by the factor of the camera's distortion table
// (256 x 1 floats, entry i for the squared radius i / 255 of the
// half-diagonal). The final pass remaps every frame with it, and picking casts
// its ray through the same point of the render.
//
// The includer declares the bindless list "_BindlessTextures2D" (texture2D[]),
// includes scene_camera_record.glsl and enables
// GL_EXT_samplerless_texture_functions.
#ifndef KIV_LENS_DISTORTION_GLSL
#define KIV_LENS_DISTORTION_GLSL

// The factor for a point `centred` = (uv - 0.5) x 2 of a frame of width /
// height `aspect` (so the half-height is 1 and the half-diagonal
// sqrt(aspect^2 + 1)); 1 without a table among the `texture2DCount` bound.
float lens_distortion_scale(GpuCamera camera, vec2 centred, float aspect, uint texture2DCount)
{
    if (camera.distortionLut < 0 || uint(camera.distortionLut) >= texture2DCount) return 1.0;
    uint t = uint(camera.distortionLut);
    vec2 q = centred * vec2(aspect, 1.0);
    float r2 = clamp(dot(q, q) / (aspect * aspect + 1.0), 0.0, 1.0);
    int last = textureSize(_BindlessTextures2D[nonuniformEXT(t)], 0).x - 1;
    if (last < 0) return 1.0;
    float f = r2 * float(last);
    int i = min(int(f), last);
    int j = min(i + 1, last);
    float a = texelFetch(_BindlessTextures2D[nonuniformEXT(t)], ivec2(i, 0), 0).r;
    float b = texelFetch(_BindlessTextures2D[nonuniformEXT(t)], ivec2(j, 0), 0).r;
    float s = mix(a, b, f - float(i));
    // A table with nothing usable in it leaves the image undistorted.
    return (isnan(s) || isinf(s) || s <= 0.0) ? 1.0 : s;
}

// Where a frame's image uv ((0, 0) top-left) reads the render.
vec2 lens_distorted_uv(GpuCamera camera, vec2 uv, float aspect, uint texture2DCount)
{
    vec2 centred = (uv - 0.5) * 2.0;
    return 0.5 + 0.5 * centred * lens_distortion_scale(camera, centred, aspect, texture2DCount);
}

#endif
