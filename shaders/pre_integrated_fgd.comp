#version 460
// Fills the "FGD" table once at start-up: for each texel, the split-sum scale
// and bias of the specular GGX lobe (see include/pre_integrated_fgd.glsl for
// the parametrisation and include/ggx.glsl for the lobe), integrated over the
// hemisphere by drawing microfacet normals from the visible normals with a
// 2048-point Hammersley set. A drawn direction L weighs G2 / G1(V), so
//
//   scale = 1/N sum (1 - Fc) G2 / G1(V)
//   bias  = 1/N sum      Fc  G2 / G1(V),   Fc = (1 - VdotH)^5
//
// and scale + bias is the lobe's directional albedo without Fresnel, which
// the shaders' multiple-scattering compensation divides by. One 8 x 8 tile
// per group.
//
// With FGD_ANISOTROPIC it fills the anisotropic table instead (the layout in
// include/pre_integrated_fgd.glsl), with the anisotropic lobe and 512
// points: its texels vary slowly, there are twice as many, and start-up
// computes it for every renderer (about 15 ms on lavapipe).
#include "include/ggx.glsl"
#include "include/pre_integrated_fgd.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0, rg16f) uniform writeonly image2D _PreIntegratedFGDTextureRW;

#ifdef FGD_ANISOTROPIC
const uint kSampleCount = 512u;
#else
const uint kSampleCount = 2048u;
#endif

vec2 hammersley(uint i)
{
    return vec2((float(i) + 0.5) / float(kSampleCount), float(bitfieldReverse(i)) * 2.3283064365386963e-10);
}

void main()
{
    ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(texel, imageSize(_PreIntegratedFGDTextureRW))))
        return;

#ifdef FGD_ANISOTROPIC
    vec3 V;
    float roughness, anisotropy;
    fgd_anisotropic_texel(uvec2(texel), V, roughness, anisotropy);
    vec2 alpha = ggx_anisotropic_alpha(roughness, anisotropy);
#else
    float NdotV = max(float(texel.x) / float(kFGDSize - 1u), kFGDMinNdotV);
    float roughness = float(texel.y) / float(kFGDSize - 1u);
    float alpha = ggx_alpha(roughness);
    vec3 V = vec3(sqrt(1.0 - NdotV * NdotV), 0.0, NdotV);
#endif

    float scale = 0.0;
    float bias = 0.0;
    for (uint i = 0u; i < kSampleCount; ++i)
    {
#ifdef FGD_ANISOTROPIC
        vec3 H = ggx_sample_visible_normal_anisotropic(V, alpha, hammersley(i));
#else
        vec3 H = ggx_sample_visible_normal(V, alpha, hammersley(i));
#endif
        float VdotH = dot(V, H);
        vec3 L = 2.0 * VdotH * H - V;
        float NdotL = L.z;
        if (NdotL <= 0.0 || VdotH <= 0.0)
            continue;
#ifdef FGD_ANISOTROPIC
        float weight = ggx_visible_weight_anisotropic(V, L, alpha);
#else
        float weight = ggx_visible_weight(NdotV, NdotL, alpha);
#endif
        float fc = schlick_weight(VdotH);
        scale += (1.0 - fc) * weight;
        bias += fc * weight;
    }
    imageStore(_PreIntegratedFGDTextureRW, texel, vec4(scale, bias, 0.0, 0.0) / float(kSampleCount));
}
