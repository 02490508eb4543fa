// The GGX (Trowbridge-Reitz) microfacet lobe of the material model, in the
// shading frame's terms (cosines with the normal N, the view V and the light
// L, H the half vector). One definition for the forward shading, the path
// tracers and the pre-integrated "FGD" table, so that the table integrates
// exactly the lobe the shaders evaluate and sample.
//
// Roughness: the material's perceptual roughness r gives alpha = r^2, kept
// above kGgxMinAlpha (a perfect mirror becomes a very narrow lobe).
// Masking and shadowing: the height-correlated Smith term; Fresnel: Schlick's.
//
// Anisotropic lobes (the material's anisotropy a in [-1, 1]) stretch the
// roughness along the tangent for positive a and along the bitangent for
// negative a, about the same mean: alpha_t = alpha (1 + a), alpha_b =
// alpha (1 - a), each kept above kGgxMinAlpha. Their terms take vectors in
// the shading frame (x the tangent, y the bitangent, z the normal); with equal
// alphas they are the isotropic terms. The lobe is symmetric in both axes, so
// only the axes of the frame matter, not their signs.
#ifndef KIV_GGX_GLSL
#define KIV_GGX_GLSL

#define GGX_PI 3.14159265358979

const float kGgxMinAlpha = 0.002;

float ggx_alpha(float perceptualRoughness)
{
    float r = clamp(perceptualRoughness, 0.0, 1.0);
    return max(r * r, kGgxMinAlpha);
}

// Normal distribution D(H).
float ggx_distribution(float NdotH, float alpha)
{
    float a2 = alpha * alpha;
    float d = NdotH * NdotH * (a2 - 1.0) + 1.0;
    return a2 / (GGX_PI * d * d);
}

// The height-correlated Smith term over the usual 4 NdotL NdotV denominator:
// D x ggx_visibility x F is the specular lobe.
float ggx_visibility(float NdotV, float NdotL, float alpha)
{
    float a2 = alpha * alpha;
    float gv = NdotL * sqrt(NdotV * NdotV * (1.0 - a2) + a2);
    float gl = NdotV * sqrt(NdotL * NdotL * (1.0 - a2) + a2);
    return 0.5 / max(gv + gl, 1e-12);
}

// Smith masking of one direction, G1.
float ggx_masking(float NdotX, float alpha)
{
    float a2 = alpha * alpha;
    return 2.0 * NdotX / (NdotX + sqrt(a2 + (1.0 - a2) * NdotX * NdotX));
}

// The share of the lobe's masked-shadowed energy over the masked one,
// G2 / G1(V): the weight of a direction drawn from the visible normals,
// without Fresnel.
float ggx_visible_weight(float NdotV, float NdotL, float alpha)
{
    float g2 = 4.0 * NdotL * NdotV * ggx_visibility(NdotV, NdotL, alpha);
    return g2 / max(ggx_masking(NdotV, alpha), 1e-12);
}

float schlick_weight(float VdotH)
{
    float m = clamp(1.0 - VdotH, 0.0, 1.0);
    float m2 = m * m;
    return m2 * m2 * m;
}

vec3 schlick_fresnel(vec3 f0, float VdotH) { return f0 + (1.0 - f0) * schlick_weight(VdotH); }

// A microfacet normal drawn from the normals visible from V (Heitz 2018), in
// the frame where the shading normal is +Z; V must lie above the surface.
// u: two uniform numbers in [0, 1).
// alpha: the roughness along x and along y of that frame.
vec3 ggx_sample_visible_normal_anisotropic(vec3 V, vec2 alpha, vec2 u)
{
    vec3 vh = normalize(vec3(alpha.x * V.x, alpha.y * V.y, V.z));
    float lensq = vh.x * vh.x + vh.y * vh.y;
    vec3 t1 = lensq > 0.0 ? vec3(-vh.y, vh.x, 0.0) * inversesqrt(lensq) : vec3(1.0, 0.0, 0.0);
    vec3 t2 = cross(vh, t1);
    float r = sqrt(u.x);
    float phi = 2.0 * GGX_PI * u.y;
    float p1 = r * cos(phi);
    float p2 = r * sin(phi);
    float s = 0.5 * (1.0 + vh.z);
    p2 = (1.0 - s) * sqrt(max(0.0, 1.0 - p1 * p1)) + s * p2;
    vec3 nh = p1 * t1 + p2 * t2 + sqrt(max(0.0, 1.0 - p1 * p1 - p2 * p2)) * vh;
    return normalize(vec3(alpha.x * nh.x, alpha.y * nh.y, max(nh.z, 0.0)));
}

// The same with one roughness for both axes.
vec3 ggx_sample_visible_normal(vec3 V, float alpha, vec2 u)
{
    return ggx_sample_visible_normal_anisotropic(V, vec2(alpha), u);
}

// The density per steradian of the reflected direction L when the half
// vector comes from ggx_sample_visible_normal: G1(V) D(H) / (4 NdotV).
float ggx_visible_pdf(float NdotV, float NdotH, float alpha)
{
    return ggx_masking(NdotV, alpha) * ggx_distribution(NdotH, alpha) / (4.0 * max(NdotV, 1e-12));
}

// ------------------------------------------------------------ anisotropic

// The roughness along the tangent (x) and the bitangent (y) of a perceptual
// roughness and an anisotropy in [-1, 1].
vec2 ggx_anisotropic_alpha(float perceptualRoughness, float anisotropy)
{
    float a = clamp(anisotropy, -1.0, 1.0);
    return max(ggx_alpha(perceptualRoughness) * vec2(1.0 + a, 1.0 - a), vec2(kGgxMinAlpha));
}

// D(H), H unit in the shading frame.
float ggx_distribution_anisotropic(vec3 H, vec2 alpha)
{
    vec3 s = vec3(H.xy / alpha, H.z);
    float d = dot(s, s);
    return 1.0 / (GGX_PI * alpha.x * alpha.y * d * d);
}

// The height-correlated Smith term over 4 NdotL NdotV, V and L unit in the
// shading frame (above it).
float ggx_visibility_anisotropic(vec3 V, vec3 L, vec2 alpha)
{
    float gv = L.z * length(vec3(alpha * V.xy, V.z));
    float gl = V.z * length(vec3(alpha * L.xy, L.z));
    return 0.5 / max(gv + gl, 1e-12);
}

// Smith masking of one direction X (unit, shading frame), G1.
float ggx_masking_anisotropic(vec3 X, vec2 alpha)
{
    return 2.0 * X.z / (X.z + length(vec3(alpha * X.xy, X.z)));
}

// G2 / G1(V): the weight of a direction drawn from the visible normals.
float ggx_visible_weight_anisotropic(vec3 V, vec3 L, vec2 alpha)
{
    float g2 = 4.0 * L.z * V.z * ggx_visibility_anisotropic(V, L, alpha);
    return g2 / max(ggx_masking_anisotropic(V, alpha), 1e-12);
}

// The density per steradian of the reflected direction when the half vector
// H comes from ggx_sample_visible_normal_anisotropic: G1(V) D(H) / (4 NdotV).
float ggx_visible_pdf_anisotropic(vec3 V, vec3 H, vec2 alpha)
{
    return ggx_masking_anisotropic(V, alpha) * ggx_distribution_anisotropic(H, alpha) / (4.0 * max(V.z, 1e-12));
}

#endif
