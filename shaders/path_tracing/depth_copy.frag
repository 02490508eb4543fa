#version 460
// Copies the reference path tracer's float depth into the depth target.
#extension GL_EXT_samplerless_texture_functions : require

layout(set = 0, binding = 0) uniform texture2D _DepthTexture;

void main() { gl_FragDepth = texelFetch(_DepthTexture, ivec2(gl_FragCoord.xy), 0).r; }
