// The record of G-buffer target 0 (rg32ui), written by the visibility pass
// and the reference path tracer, read by the fast path tracer and the
// denoiser:
//   x  the shading normal in octahedral form as two snorm16, the first in
//      bits 0-15;
//   y  the albedo as RGBA8 unorm, alpha 1 where geometry was hit; pixels
//      without geometry hold 0 (the targets' clear value).
#ifndef KIV_GBUFFER0_ENCODING_GLSL
#define KIV_GBUFFER0_ENCODING_GLSL

vec2 pt_oct_wrap(vec2 v) { return (1.0 - abs(v.yx)) * vec2(v.x >= 0.0 ? 1.0 : -1.0, v.y >= 0.0 ? 1.0 : -1.0); }

uint pt_encode_normal(vec3 n)
{
    n /= max(abs(n.x) + abs(n.y) + abs(n.z), 1e-20);
    vec2 e = n.z >= 0.0 ? n.xy : pt_oct_wrap(n.xy);
    return packSnorm2x16(e);
}

vec3 pt_decode_normal(uint word)
{
    vec2 e = unpackSnorm2x16(word);
    vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
    if (n.z < 0.0) n.xy = pt_oct_wrap(n.xy);
    return normalize(n);
}

uvec2 pt_encode_gbuffer0(vec3 normal, vec3 albedo)
{
    return uvec2(pt_encode_normal(normal), packUnorm4x8(vec4(clamp(albedo, 0.0, 1.0), 1.0)));
}

bool pt_gbuffer0_has_geometry(uvec2 record) { return (record.y >> 24u) != 0u; }
vec3 pt_gbuffer0_albedo(uvec2 record) { return unpackUnorm4x8(record.y).rgb; }

#endif
