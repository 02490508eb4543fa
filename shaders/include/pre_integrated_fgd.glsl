// The pre-integrated specular table "FGD" (64 x 64, two 16-bit floats).
//
// Texel (i, j) holds the split-sum terms of the specular GGX lobe for
//   NdotV               = max(i / 63, kFGDMinNdotV)
//   perceptual roughness = j / 63   (GGX alpha = ggx_alpha(roughness), ggx.glsl)
// as (scale, bias): the directional albedo of the lobe with Schlick's Fresnel
// is F0 * scale + F90 * bias, with the height-correlated Smith masking and
// shadowing term. The end texels sit exactly on 0 and 1, so a bilinear lookup
// at fgd_uv(NdotV, roughness) with a clamp-to-edge sampler interpolates the
// table between its samples.
#ifndef KIV_PRE_INTEGRATED_FGD_GLSL
#define KIV_PRE_INTEGRATED_FGD_GLSL

const uint kFGDSize = 64u;
// The grazing limit is ill-conditioned for a sampled integral: the first
// column is evaluated slightly above it.
const float kFGDMinNdotV = 1.0 / 128.0;

// Table coordinates of a shading point.
vec2 fgd_uv(float NdotV, float perceptualRoughness)
{
    vec2 t = clamp(vec2(NdotV, perceptualRoughness), 0.0, 1.0);
    return (t * float(kFGDSize - 1u) + 0.5) / float(kFGDSize);
}

// (scale, bias) of a shading point.
vec2 sample_pre_integrated_fgd(texture2D table, sampler tableSampler, float NdotV, float perceptualRoughness)
{
    return textureLod(sampler2D(table, tableSampler), fgd_uv(NdotV, perceptualRoughness), 0.0).xy;
}

#endif
