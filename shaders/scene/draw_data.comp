#version 460
// Mirrors the frame's camera record and every entity record into
// "_DrawDataTexture" (include/draw_data.glsl): one texel, four words, per
// invocation. Push constants: the first texel of this dispatch and the texel
// count (24 + 11 x entities).
#include "include/draw_data.glsl"
#include "include/frame_constants.glsl"

layout(local_size_x = 64) in;

KIV_DECLARE_GLOBAL_CB(0, 0);
layout(std430, set = 0, binding = 1) readonly buffer _CameraBuffer { uint cameraWords[]; };
layout(std430, set = 0, binding = 2) readonly buffer _EntityBuffer { uint entityWords[]; };
layout(set = 0, binding = 3, rgba32ui) uniform writeonly uimage2D _DrawDataTextureRW;

layout(push_constant) uniform DrawDataConstants {
    uint firstTexel;
    uint texelCount;
} pc;

void main()
{
    uint t = pc.firstTexel + gl_GlobalInvocationID.x;
    if (t >= pc.texelCount)
        return;
    uvec4 words;
    if (t < kDrawDataCameraTexels) {
        uint w = _GlobalCB.cameraSlot * (kDrawDataCameraTexels * 4u) + t * 4u;
        words = uvec4(cameraWords[w], cameraWords[w + 1u], cameraWords[w + 2u], cameraWords[w + 3u]);
    } else {
        uint w = (t - kDrawDataCameraTexels) * 4u;
        words = uvec4(entityWords[w], entityWords[w + 1u], entityWords[w + 2u], entityWords[w + 3u]);
    }
    imageStore(_DrawDataTextureRW, draw_data_texel(t), words);
}
