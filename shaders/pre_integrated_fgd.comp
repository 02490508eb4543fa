#version 460
// Fills the "FGD" table once at start-up: for each texel, the split-sum scale
// and bias of the specular GGX lobe (see include/pre_integrated_fgd.glsl for
// the parametrisation), integrated over the hemisphere by importance sampling
// the GGX distribution of normals with a 1024-point
// Hammersley set:
//
//   scale = 1/N sum (1 - Fc) G(V, L) VdotH / (NdotH NdotV)
//   bias  = 1/N sum      Fc  G(V, L) VdotH / (NdotH NdotV),   Fc = (1 - VdotH)^5
//
// where G is the height-correlated Smith term. One 8 x 8 tile per group.
#include "include/pre_integrated_fgd.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0, rg16f) uniform writeonly image2D _PreIntegratedFGDTextureRW;

const uint kSampleCount = 1024u;
const float kPi = 3.14159265358979;

vec2 hammersley(uint i)
{
    return vec2(float(i) / float(kSampleCount), float(bitfieldReverse(i)) * 2.3283064365386963e-10);
}

// Half vector around the normal (0, 0, 1), distributed as D(H) NdotH.
vec3 importance_sample_ggx(vec2 xi, float alpha)
{
    float a2 = alpha * alpha;
    float cosTheta = sqrt((1.0 - xi.x) / (1.0 + (a2 - 1.0) * xi.x));
    float sinTheta = sqrt(max(0.0, 1.0 - cosTheta * cosTheta));
    float phi = 2.0 * kPi * xi.y;
    return vec3(sinTheta * cos(phi), sinTheta * sin(phi), cosTheta);
}

// Height-correlated Smith G2 for GGX.
float smith_ggx_correlated(float NdotV, float NdotL, float alpha)
{
    float a2 = alpha * alpha;
    float lambdaV = NdotL * sqrt(NdotV * NdotV * (1.0 - a2) + a2);
    float lambdaL = NdotV * sqrt(NdotL * NdotL * (1.0 - a2) + a2);
    return 2.0 * NdotL * NdotV / (lambdaV + lambdaL);
}

void main()
{
    ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(texel, imageSize(_PreIntegratedFGDTextureRW))))
        return;

    float NdotV = max(float(texel.x) / float(kFGDSize - 1u), kFGDMinNdotV);
    float roughness = float(texel.y) / float(kFGDSize - 1u);
    float alpha = max(roughness * roughness, 1e-4);
    vec3 V = vec3(sqrt(1.0 - NdotV * NdotV), 0.0, NdotV);

    float scale = 0.0;
    float bias = 0.0;
    for (uint i = 0u; i < kSampleCount; ++i)
    {
        vec3 H = importance_sample_ggx(hammersley(i), alpha);
        float VdotH = dot(V, H);
        vec3 L = 2.0 * VdotH * H - V;
        float NdotL = L.z;
        if (NdotL <= 0.0 || VdotH <= 0.0)
            continue;
        float weight = smith_ggx_correlated(NdotV, NdotL, alpha) * VdotH / (H.z * NdotV);
        float fc = pow(1.0 - VdotH, 5.0);
        scale += (1.0 - fc) * weight;
        bias += fc * weight;
    }
    imageStore(_PreIntegratedFGDTextureRW, texel, vec4(scale, bias, 0.0, 0.0) / float(kSampleCount));
}
