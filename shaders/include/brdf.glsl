// The material model's reflection (BRDF), shared by the forward shading and
// the path tracers: a GGX specular lobe (ggx.glsl) with the metalness
// workflow and a Lambertian diffuse lobe.
//
//   F0         mix(0.04, albedo, metalness); the diffuse colour is
//              albedo x (1 - metalness)
//   specular   D x Vis x F (Schlick), times the multiple-scattering
//              compensation 1 + F0 (1 / E - 1), where E is the lobe's
//              directional albedo without Fresnel from the "FGD" table at
//              (NdotV, roughness): the energy the single-scattering lobe
//              loses on rough surfaces comes back, tinted by F0
//   diffuse    diffuse colour / pi x (1 - A), A the compensated specular
//              lobe's directional albedo F0 scale + bias (times the
//              compensation) seen from V: the light the specular layer does
//              not reflect reaches the diffuse one
// so a white surface under a uniform sky reflects exactly the sky, metal or
// not, at any roughness (a white furnace), within the table's precision.
//
// A material with anisotropy (brdf_setup_surface with anisotropy other than
// 0) reflects with the anisotropic GGX lobe of ggx.glsl in the frame of its
// tangent, made perpendicular to the shading normal (a point without a
// usable tangent takes brdf_frame's); E, the compensation and A come from
// the "FGD anisotropic" table, which knows the view's azimuth against the
// rougher axis, so that the same white furnace holds for it. Anisotropy 0 is
// the isotropic lobe itself.
//
// The includer declares the tables as "_FGDTexture" and
// "_FGDAnisotropicTexture" with "_FGDSampler".
#ifndef KIV_BRDF_GLSL
#define KIV_BRDF_GLSL

#include "ggx.glsl"
#include "pre_integrated_fgd.glsl"

const float kBrdfMinNdotV = 1e-4;

struct Brdf
{
    vec3 diffuse;         // diffuse lobe value: diffuse colour / pi x (1 - specularAlbedo)
    vec3 f0;
    vec3 compensation;    // multiple-scattering factor of the specular lobe
    vec3 specularAlbedo;  // directional albedo of the compensated specular lobe
    float alpha;
    float NdotV;
    float specularChance; // share of the sampled directions drawn from the specular lobe
    // An anisotropic lobe: its anisotropy, its roughness along the tangent
    // and the bitangent, and that frame (unit, perpendicular to the normal).
    bool anisotropic;
    float anisotropy;
    vec2 alphaAnisotropic;
    vec3 tangent;
    vec3 bitangent;
};

float brdf_luminance(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

// The layers of a BRDF whose NdotV, alpha and F0 are set, from its lobe's
// (scale, bias) of the "FGD" tables.
void brdf_layers(inout Brdf b, vec3 albedo, float metalness, vec2 fgd)
{
    float e = clamp(fgd.x + fgd.y, 1e-3, 1.0);
    b.compensation = 1.0 + b.f0 * (1.0 / e - 1.0);
    b.specularAlbedo = clamp((b.f0 * fgd.x + fgd.y) * b.compensation, 0.0, 1.0);
    vec3 diffuseAlbedo = albedo * (1.0 - metalness) * (1.0 - b.specularAlbedo);
    b.diffuse = diffuseAlbedo / GGX_PI;
    float s = brdf_luminance(b.specularAlbedo);
    float d = brdf_luminance(diffuseAlbedo);
    b.specularChance = s + d > 0.0 ? s / (s + d) : 1.0;
}

// The BRDF of a surface point seen at NdotV (clamped above zero).
Brdf brdf_setup(vec3 albedo, float metalness, float perceptualRoughness, float NdotV)
{
    Brdf b;
    albedo = clamp(albedo, 0.0, 1.0);
    metalness = clamp(metalness, 0.0, 1.0);
    b.NdotV = clamp(NdotV, kBrdfMinNdotV, 1.0);
    b.alpha = ggx_alpha(perceptualRoughness);
    b.f0 = mix(vec3(0.04), albedo, metalness);
    b.anisotropic = false;
    b.anisotropy = 0.0;
    b.alphaAnisotropic = vec2(b.alpha);
    b.tangent = vec3(0.0);
    b.bitangent = vec3(0.0);
    vec2 fgd = sample_pre_integrated_fgd(_FGDTexture, _FGDSampler, b.NdotV, clamp(perceptualRoughness, 0.0, 1.0));
    brdf_layers(b, albedo, metalness, fgd);
    return b;
}

// D x Vis of an anisotropic lobe for unit V, L and H (world space).
float brdf_anisotropic_lobe(Brdf b, vec3 N, vec3 V, vec3 L, vec3 H)
{
    vec3 v = vec3(dot(V, b.tangent), dot(V, b.bitangent), b.NdotV);
    vec3 l = vec3(dot(L, b.tangent), dot(L, b.bitangent), dot(L, N));
    vec3 h = vec3(dot(H, b.tangent), dot(H, b.bitangent), clamp(dot(H, N), 0.0, 1.0));
    return ggx_distribution_anisotropic(h, b.alphaAnisotropic) * ggx_visibility_anisotropic(v, l, b.alphaAnisotropic);
}

// The lobe value f(V, L) (without the cosine), for unit N, V, L with L above
// the surface; zero below it.
vec3 brdf_eval(Brdf b, vec3 N, vec3 V, vec3 L)
{
    float NdotL = dot(N, L);
    if (!(NdotL > 0.0))
        return vec3(0.0);
    vec3 H = normalize(V + L);
    float NdotH = clamp(dot(N, H), 0.0, 1.0);
    float VdotH = clamp(dot(V, H), 0.0, 1.0);
    float lobe = b.anisotropic ? brdf_anisotropic_lobe(b, N, V, L, H)
                               : ggx_distribution(NdotH, b.alpha) * ggx_visibility(b.NdotV, NdotL, b.alpha);
    vec3 specular = lobe * schlick_fresnel(b.f0, VdotH) * b.compensation;
    return b.diffuse + specular;
}

// The density per steradian with which brdf_sample draws L.
float brdf_pdf(Brdf b, vec3 N, vec3 V, vec3 L)
{
    float NdotL = dot(N, L);
    if (!(NdotL > 0.0))
        return 0.0;
    vec3 H = normalize(V + L);
    float NdotH = clamp(dot(N, H), 0.0, 1.0);
    float lobe;
    if (b.anisotropic) {
        vec3 v = vec3(dot(V, b.tangent), dot(V, b.bitangent), b.NdotV);
        vec3 h = vec3(dot(H, b.tangent), dot(H, b.bitangent), NdotH);
        lobe = ggx_visible_pdf_anisotropic(v, h, b.alphaAnisotropic);
    } else {
        lobe = ggx_visible_pdf(b.NdotV, NdotH, b.alpha);
    }
    return b.specularChance * lobe + (1.0 - b.specularChance) * NdotL / GGX_PI;
}

// An orthonormal frame (t, b, n) around a unit normal (Duff et al. 2017).
void brdf_frame(vec3 n, out vec3 t, out vec3 b)
{
    float sgn = n.z >= 0.0 ? 1.0 : -1.0;
    float a = -1.0 / (sgn + n.z);
    float c = n.x * n.y * a;
    t = vec3(1.0 + sgn * n.x * n.x * a, sgn * c, -sgn * n.x);
    b = vec3(c, sgn + n.y * n.y * a, -n.y);
}

// The BRDF of a surface point with the material's anisotropy (in [-1, 1])
// and the point's tangent (any length; zero or along N when there is none),
// seen from V (unit): the isotropic BRDF for anisotropy 0.
Brdf brdf_setup_surface(vec3 albedo, float metalness, float perceptualRoughness, float anisotropy, vec3 N, vec3 V,
                        vec3 tangent)
{
    if (anisotropy == 0.0)
        return brdf_setup(albedo, metalness, perceptualRoughness, dot(N, V));
    Brdf b;
    albedo = clamp(albedo, 0.0, 1.0);
    metalness = clamp(metalness, 0.0, 1.0);
    perceptualRoughness = clamp(perceptualRoughness, 0.0, 1.0);
    b.NdotV = clamp(dot(N, V), kBrdfMinNdotV, 1.0);
    b.alpha = ggx_alpha(perceptualRoughness);
    b.f0 = mix(vec3(0.04), albedo, metalness);
    b.anisotropic = true;
    b.anisotropy = clamp(anisotropy, -1.0, 1.0);
    b.alphaAnisotropic = ggx_anisotropic_alpha(perceptualRoughness, b.anisotropy);
    vec3 t = tangent - N * dot(N, tangent);
    if (dot(t, t) > 1e-12) {
        b.tangent = normalize(t);
        b.bitangent = cross(N, b.tangent);
    } else {
        brdf_frame(N, b.tangent, b.bitangent);
    }
    // The table's azimuth: the squared cosine between V's part in the
    // tangent plane and the rougher axis (any at normal incidence).
    vec3 rougher = b.anisotropy > 0.0 ? b.tangent : b.bitangent;
    vec3 side = V - N * dot(N, V);
    float sideLength2 = dot(side, side);
    float along = dot(side, rougher);
    float azimuth = sideLength2 > 1e-12 ? clamp(along * along / sideLength2, 0.0, 1.0) : 1.0;
    vec2 fgd = sample_pre_integrated_fgd_anisotropic(_FGDAnisotropicTexture, _FGDSampler, b.NdotV, azimuth,
                                                     perceptualRoughness, b.anisotropy);
    brdf_layers(b, albedo, metalness, fgd);
    return b;
}

// How the forward shading reads the prefiltered environment for the
// specular layer: in taps, each a direction, the perceptual roughness of the
// map's level to read there and a weight; the layer takes the weighted mean
// of the taps' radiance. An isotropic lobe takes one tap: V mirrored about N
// at the material's roughness. An anisotropic lobe spreads its reflections
// along its rougher axis, which a map of round lobes cannot hold: it takes
// kBrdfEnvironmentTaps taps, V mirrored about microfacet normals tilted
// along the rougher axis by slopes evenly spread over the lobe's excess
// there (its alpha along the rougher axis less that along the smoother one),
// each read at the smoother axis's roughness or, where more, one that closes
// the gap to the next tap, and weighed by the GGX density of its slope, by
// how much the viewer sees of its facets and by the masking of the two
// directions (the weights of the tracers' draws from the visible normals).
// Taps that leave below the surface count for nothing, so that what lies
// above the surface stays above, as in the tracers. At anisotropy 0 every
// tap is the isotropic one.
const uint kBrdfEnvironmentTaps = 6u;

uint brdf_environment_taps(Brdf b) { return b.anisotropic ? kBrdfEnvironmentTaps : 1u; }

// Tap i (below brdf_environment_taps) for unit N and V; false for a tap that
// counts for nothing.
bool brdf_environment_tap(Brdf b, float perceptualRoughness, vec3 N, vec3 V, uint i, out vec3 L,
                          out float roughness, out float weight)
{
    L = reflect(-V, N);
    roughness = perceptualRoughness;
    weight = 1.0;
    if (!b.anisotropic)
        return true;
    // Slopes (in units of the spread) evenly 0.5 apart, each weighed by the
    // GGX distribution's density of the slope along one axis there,
    // (1 + x^2)^-3/2.
    const float kSlopes[6] = float[6](-1.25, -0.75, -0.25, 0.25, 0.75, 1.25);
    const float kDensities[6] = float[6](0.2438, 0.512, 0.9131, 0.9131, 0.512, 0.2438);
    bool tangentRougher = b.alphaAnisotropic.x >= b.alphaAnisotropic.y;
    vec3 rougher = tangentRougher ? b.tangent : b.bitangent;
    float alphaRougher = max(b.alphaAnisotropic.x, b.alphaAnisotropic.y);
    float alphaSmoother = min(b.alphaAnisotropic.x, b.alphaAnisotropic.y);
    float spread = alphaRougher - alphaSmoother;
    vec3 m = normalize(N - rougher * (kSlopes[i] * spread));
    float VdotM = dot(V, m);
    L = 2.0 * VdotM * m - V;
    roughness = sqrt(max(alphaSmoother, 0.25 * spread));
    if (!(VdotM > 0.0) || !(dot(L, N) > 0.0))
        return false;
    vec3 v = vec3(dot(V, b.tangent), dot(V, b.bitangent), b.NdotV);
    vec3 l = vec3(dot(L, b.tangent), dot(L, b.bitangent), dot(L, N));
    weight = kDensities[i] * VdotM / max(dot(m, N), 1e-4) * ggx_visible_weight_anisotropic(v, l, b.alphaAnisotropic);
    return weight > 0.0;
}

// Draws a direction L from the BRDF: the specular lobe through its visible
// normals with probability specularChance, else the cosine-weighted diffuse
// lobe. u.xy pick the direction, u.z the lobe. Returns false when no
// direction above the surface came out; otherwise weight = f cos / pdf (the
// density of both lobes together) and pdf that density.
bool brdf_sample(Brdf b, vec3 N, vec3 V, vec3 u, out vec3 L, out vec3 weight, out float pdf)
{
    vec3 t, bt;
    if (b.anisotropic) {
        t = b.tangent;
        bt = b.bitangent;
    } else {
        brdf_frame(N, t, bt);
    }
    vec3 v = vec3(dot(V, t), dot(V, bt), b.NdotV);
    v = normalize(vec3(v.xy, max(v.z, kBrdfMinNdotV)));
    vec3 l;
    if (u.z < b.specularChance) {
        vec3 h = b.anisotropic ? ggx_sample_visible_normal_anisotropic(v, b.alphaAnisotropic, u.xy)
                               : ggx_sample_visible_normal(v, b.alpha, u.xy);
        l = reflect(-v, h);
    } else {
        float r = sqrt(u.x);
        float phi = 2.0 * GGX_PI * u.y;
        l = vec3(r * cos(phi), r * sin(phi), sqrt(max(0.0, 1.0 - u.x)));
    }
    weight = vec3(0.0);
    pdf = 0.0;
    L = vec3(0.0);
    if (!(l.z > 0.0))
        return false;
    L = normalize(l.x * t + l.y * bt + l.z * N);
    vec3 hv = normalize(v + l);
    float NdotH = clamp(hv.z, 0.0, 1.0);
    float VdotH = clamp(dot(v, hv), 0.0, 1.0);
    float lobe, lobePdf;
    if (b.anisotropic) {
        vec3 h = vec3(hv.xy, NdotH);
        lobe = ggx_distribution_anisotropic(h, b.alphaAnisotropic) * ggx_visibility_anisotropic(v, l, b.alphaAnisotropic);
        lobePdf = ggx_visible_pdf_anisotropic(v, h, b.alphaAnisotropic);
    } else {
        lobe = ggx_distribution(NdotH, b.alpha) * ggx_visibility(b.NdotV, l.z, b.alpha);
        lobePdf = ggx_visible_pdf(b.NdotV, NdotH, b.alpha);
    }
    vec3 f = b.diffuse + lobe * schlick_fresnel(b.f0, VdotH) * b.compensation;
    pdf = b.specularChance * lobePdf + (1.0 - b.specularChance) * l.z / GGX_PI;
    if (!(pdf > 0.0))
        return false;
    weight = f * (l.z / pdf);
    return true;
}

#endif
