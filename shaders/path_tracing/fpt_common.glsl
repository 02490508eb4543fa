// Visibility-target access of the fast path tracer's programs. Defines
// FPT_MULTISAMPLED for the multisampled inputs.
#ifndef KIV_FPT_COMMON_GLSL
#define KIV_FPT_COMMON_GLSL

#ifdef FPT_MULTISAMPLED
layout(set = 0, binding = 24) uniform utexture2DMS _VBufferTextureMS;
uint fpt_visibility(ivec2 pixel, uint sampleIndex) { return texelFetch(_VBufferTextureMS, pixel, int(sampleIndex)).r; }
#else
layout(set = 0, binding = 24) uniform utexture2D _VBufferTexture;
uint fpt_visibility(ivec2 pixel, uint sampleIndex) { return texelFetch(_VBufferTexture, pixel, 0).r; }
#endif

// The camera's resolution, inside the visibility target.
uvec2 fpt_resolution(GpuCamera camera)
{
#ifdef FPT_MULTISAMPLED
    uvec2 target = uvec2(textureSize(_VBufferTextureMS));
#else
    uvec2 target = uvec2(textureSize(_VBufferTexture, 0));
#endif
    return min(uvec2(camera.resolution & 0xFFFFu, camera.resolution >> 16u), target);
}

#endif
