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

// The anisotropic table "FGD anisotropic" (128 x 64, two 16-bit floats): the
// same (scale, bias) for the anisotropic lobes of ggx.glsl, whose albedo
// depends on the view's azimuth too. It is 8 x 4 blocks of 16 x 16 texels;
// texel (i, j) of block (k, l) holds
//   NdotV                = max(i / 15, kFGDMinNdotV)
//   perceptual roughness = j / 15
//   azimuth              = k / 7: the squared cosine between the view's part
//                          in the tangent plane and the lobe's rougher axis
//   |anisotropy|         = l / 3
// (the rougher axis as x of the shading frame). A lookup filters bilinearly
// inside the four blocks about the azimuth and the anisotropy and blends
// them; the texel centres of a block's edges keep the filter inside it.
const uvec2 kFGDAnisotropicBlock = uvec2(16u, 16u);
const uvec2 kFGDAnisotropicBlocks = uvec2(8u, 4u);

// The view, the roughness and |anisotropy| of a texel of the anisotropic
// table (see above), with V in the frame whose x is the rougher axis.
void fgd_anisotropic_texel(uvec2 texel, out vec3 V, out float perceptualRoughness, out float anisotropy)
{
    uvec2 inBlock = texel % kFGDAnisotropicBlock;
    uvec2 block = texel / kFGDAnisotropicBlock;
    vec2 steps = vec2(kFGDAnisotropicBlock - 1u);
    float NdotV = max(float(inBlock.x) / steps.x, kFGDMinNdotV);
    float azimuth = float(block.x) / float(kFGDAnisotropicBlocks.x - 1u);
    float sinTheta = sqrt(max(0.0, 1.0 - NdotV * NdotV));
    V = vec3(sinTheta * sqrt(azimuth), sinTheta * sqrt(1.0 - azimuth), NdotV);
    perceptualRoughness = float(inBlock.y) / steps.y;
    anisotropy = float(block.y) / float(kFGDAnisotropicBlocks.y - 1u);
}

// (scale, bias) of a shading point of an anisotropic lobe: azimuth as above,
// anisotropy its magnitude.
vec2 sample_pre_integrated_fgd_anisotropic(texture2D table, sampler tableSampler, float NdotV, float azimuth,
                                           float perceptualRoughness, float anisotropy)
{
    vec2 steps = vec2(kFGDAnisotropicBlock - 1u);
    vec2 inBlock = clamp(vec2(NdotV, perceptualRoughness), 0.0, 1.0) * steps + 0.5;
    vec2 between = clamp(vec2(azimuth, abs(anisotropy)), 0.0, 1.0) * vec2(kFGDAnisotropicBlocks - 1u);
    vec2 first = min(floor(between), vec2(kFGDAnisotropicBlocks - 2u));
    vec2 f = between - first;
    vec2 size = vec2(kFGDAnisotropicBlock * kFGDAnisotropicBlocks);
    vec2 block = vec2(kFGDAnisotropicBlock);
    vec2 a = textureLod(sampler2D(table, tableSampler), (inBlock + first * block) / size, 0.0).xy;
    vec2 b = textureLod(sampler2D(table, tableSampler), (inBlock + (first + vec2(1.0, 0.0)) * block) / size, 0.0).xy;
    vec2 c = textureLod(sampler2D(table, tableSampler), (inBlock + (first + vec2(0.0, 1.0)) * block) / size, 0.0).xy;
    vec2 d = textureLod(sampler2D(table, tableSampler), (inBlock + (first + vec2(1.0, 1.0)) * block) / size, 0.0).xy;
    return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}

#endif
