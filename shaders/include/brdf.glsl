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
// The includer declares the table as "_FGDTexture" with "_FGDSampler".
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
};

float brdf_luminance(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

// The BRDF of a surface point seen at NdotV (clamped above zero).
Brdf brdf_setup(vec3 albedo, float metalness, float perceptualRoughness, float NdotV)
{
    Brdf b;
    albedo = clamp(albedo, 0.0, 1.0);
    metalness = clamp(metalness, 0.0, 1.0);
    b.NdotV = clamp(NdotV, kBrdfMinNdotV, 1.0);
    b.alpha = ggx_alpha(perceptualRoughness);
    b.f0 = mix(vec3(0.04), albedo, metalness);
    vec2 fgd = sample_pre_integrated_fgd(_FGDTexture, _FGDSampler, b.NdotV, clamp(perceptualRoughness, 0.0, 1.0));
    float e = clamp(fgd.x + fgd.y, 1e-3, 1.0);
    b.compensation = 1.0 + b.f0 * (1.0 / e - 1.0);
    b.specularAlbedo = clamp((b.f0 * fgd.x + fgd.y) * b.compensation, 0.0, 1.0);
    vec3 diffuseAlbedo = albedo * (1.0 - metalness) * (1.0 - b.specularAlbedo);
    b.diffuse = diffuseAlbedo / GGX_PI;
    float s = brdf_luminance(b.specularAlbedo);
    float d = brdf_luminance(diffuseAlbedo);
    b.specularChance = s + d > 0.0 ? s / (s + d) : 1.0;
    return b;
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
    vec3 specular = ggx_distribution(NdotH, b.alpha) * ggx_visibility(b.NdotV, NdotL, b.alpha) *
                    schlick_fresnel(b.f0, VdotH) * b.compensation;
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
    return b.specularChance * ggx_visible_pdf(b.NdotV, NdotH, b.alpha) + (1.0 - b.specularChance) * NdotL / GGX_PI;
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

// Draws a direction L from the BRDF: the specular lobe through its visible
// normals with probability specularChance, else the cosine-weighted diffuse
// lobe. u.xy pick the direction, u.z the lobe. Returns false when no
// direction above the surface came out; otherwise weight = f cos / pdf (the
// density of both lobes together) and pdf that density.
bool brdf_sample(Brdf b, vec3 N, vec3 V, vec3 u, out vec3 L, out vec3 weight, out float pdf)
{
    vec3 t, bt;
    brdf_frame(N, t, bt);
    vec3 v = vec3(dot(V, t), dot(V, bt), b.NdotV);
    v = normalize(vec3(v.xy, max(v.z, kBrdfMinNdotV)));
    vec3 l;
    if (u.z < b.specularChance) {
        vec3 h = ggx_sample_visible_normal(v, b.alpha, u.xy);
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
    vec3 f = b.diffuse + ggx_distribution(NdotH, b.alpha) * ggx_visibility(b.NdotV, l.z, b.alpha) *
                             schlick_fresnel(b.f0, VdotH) * b.compensation;
    pdf = b.specularChance * ggx_visible_pdf(b.NdotV, NdotH, b.alpha) + (1.0 - b.specularChance) * l.z / GGX_PI;
    if (!(pdf > 0.0))
        return false;
    weight = f * (l.z / pdf);
    return true;
}

#endif
