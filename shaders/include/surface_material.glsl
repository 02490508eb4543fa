// The surface of the material model at a point of a meshlet instance: one
// definition for the raster programs (forward, visibility, debug) and the
// path tracers, so that every mode sees the same surface.
//
//   albedo      the material's albedo factor x the albedo texture x the
//               interpolated vertex colour (RGBA; meshes without vertex
//               colours carry white)
//   clipped     with alpha clipping on, albedo alpha below the cut-off: the
//               texel is not part of the surface (no fragment, no ray hit)
//   normal      the interpolated vertex normal bent by the normal texture
//               through the tangent frame: the front's shading normal. On a
//               back face the material's normal mode derives the back's
//               from it: Flip reverses it (glTF's rule), Mirror mirrors it
//               across the geometric normal (the part along that normal
//               reversed, the rest kept), Off keeps it. The shading
//               programs then keep it in front of the viewer
//               (surface_facing_normal). The frame's tangent follows the
//               texture's u; its bitangent points up the texture (towards
//               smaller v, as glTF's normal maps have it), which each
//               triangle tells from its own uv layout (uv_layout_mirrored),
//               its instance's mirror and the signs of the uv scale
//   ARM         occlusion (red), roughness (green) and metalness (blue)
//               texture channels multiply the material's factors; occlusion
//               darkens the light gathered from the environment and the
//               scene (not the scene's lights)
//   emission    the material's emission x the emission texture
//   anisotropy  the material's, with its anisotropy feature on (else 0):
//               the BRDF stretches its lobe along the tangent frame
//               (brdf_setup_surface)
//
// The includer declares the arrays `instances` (GpuInstance) and `materials`
// (GpuMaterial), the bindless lists "_BindlessTextures2D" and
// "_BindlessSamplers", and defines how a material texture is read at a
// surface point:
//   vec4 surface_texture(GpuMaterial m, uint textureIndex, vec2 uv, vec4 fallback);
// (index 0xFFFFFFFF gives the fallback): with implicit derivatives in
// fragment programs, surface_texture_lod at level 0 on ray hits.
#ifndef KIV_SURFACE_MATERIAL_GLSL
#define KIV_SURFACE_MATERIAL_GLSL

vec4 surface_texture(GpuMaterial m, uint textureIndex, vec2 uv, vec4 fallback);

// A material texture at an explicit level (index 0xFFFFFFFF: the fallback).
vec4 surface_texture_lod(GpuMaterial m, uint textureIndex, vec2 uv, vec4 fallback, float lod)
{
    if (textureIndex == 0xFFFFFFFFu)
        return fallback;
    return textureLod(sampler2D(_BindlessTextures2D[nonuniformEXT(textureIndex)], _BindlessSamplers[nonuniformEXT(m.samplerIndex)]),
                      uv * m.uvScale, lod);
}

struct SurfaceSample
{
    vec4 albedo;            // factor x texture
    vec3 normal;            // shading normal, world space, on the side the face is seen from
    vec3 geometricNormal;   // of the triangle by its winding (front side), world space
    vec3 tangent;           // the mesh's dP/du, world space, unit (zero when the vertex has none)
    vec3 tangentNormal;     // the normal map's tangent-space normal ((0, 0, 1) without one)
    vec3 emission;
    float occlusion;
    float roughness;        // perceptual
    float metalness;
    float cutoff;
    bool clipped;           // alpha clipping discards this texel
    float anisotropy;       // in [-1, 1], 0 without the anisotropy feature
};

// The material of a GpuInstance; a neutral white material for an index
// outside the buffer.
GpuMaterial instance_material(uint instance)
{
    uint m = instance < uint(instances.length()) ? instances[instance].material : 0xFFFFFFFFu;
    if (m < uint(materials.length()))
        return materials[m];
    GpuMaterial none;
    none.flags = 0u;
    none.albedoColor = 0xFFFFFFFFu;
    none.emission = float[3](0.0, 0.0, 0.0);
    none.factors = packUnorm4x8(vec4(1.0, 0.0, 0.5, 0.5));
    none.reserved0 = 0u;
    none.albedoTexture = 0xFFFFFFFFu;
    none.armTexture = 0xFFFFFFFFu;
    none.normalTexture = 0xFFFFFFFFu;
    none.emissionTexture = 0xFFFFFFFFu;
    none.samplerIndex = 0u;
    none.uvScale = vec2(1.0);
    none.reserved1 = uint[2](0u, 0u);
    return none;
}

bool material_clips(GpuMaterial m) { return (m.flags & KIV_MATERIAL_CLIPPING) != 0u; }

// True when alpha clipping removes a point met by a ray from the surface
// (the texture read at level 0), with the vertex colour's alpha there.
bool surface_clipped_at_hit(GpuMaterial m, vec2 uv, float vertexAlpha)
{
    if (!material_clips(m))
        return false;
    float alpha = material_albedo(m).a * surface_texture_lod(m, m.albedoTexture, uv, vec4(1.0), 0.0).a * vertexAlpha;
    return alpha < material_cutoff(m);
}

const float kSurfaceMinNdotV = 0.01;

// Keeps a shading normal in front of the viewer (V, unit, towards it): a
// normal that turns away from V (an interpolated normal near a silhouette, a
// normal map, vertex normals that disagree with the winding) is tilted
// towards V, in the plane of both, until NdotV is kSurfaceMinNdotV; the BRDF
// is only defined there. Every mode shades with the normal this gives, so
// that the raster and the tracers light such a surface alike.
vec3 surface_facing_normal(vec3 n, vec3 V)
{
    float d = dot(n, V);
    if (d >= kSurfaceMinNdotV)
        return n;
    vec3 t = n - V * d;
    float l = length(t);
    if (!(l > 1e-6))
        return V;
    return (t / l) * sqrt(1.0 - kSurfaceMinNdotV * kSurfaceMinNdotV) + V * kSurfaceMinNdotV;
}

// The surface at a point: `normal` and `tangent` interpolated from the
// vertices (world space, any length; a zero normal takes the face's),
// `vertexColor` the interpolated vertex colour, `frontNormal` the unit normal
// of the triangle's front side by its winding, `frontFacing` whether that
// side is the one seen, `uvMirrored` whether the triangle's uv layout is
// mirrored (uv_layout_mirrored: its vertex tangents were summed turned) and
// `mirrored` whether its instance's transform mirrors.
SurfaceSample material_surface(GpuMaterial m, vec2 uv, vec3 normal, vec3 tangent, vec4 vertexColor, vec3 frontNormal,
                               bool frontFacing, bool uvMirrored, bool mirrored)
{
    SurfaceSample s;
    // glTF's base colour: factor x texture x vertex colour.
    s.albedo = material_albedo(m) * surface_texture(m, m.albedoTexture, uv, vec4(1.0)) * vertexColor;
    s.cutoff = material_cutoff(m);
    s.clipped = material_clips(m) && s.albedo.a < s.cutoff;
    s.geometricNormal = frontNormal;

    // Normalised without overflow: a thin instance's normals are long.
    vec3 n = normalize_safe(normal);
    if (dot(n, n) == 0.0) n = frontNormal;
    s.tangent = normalize_safe(uvMirrored ? -tangent : tangent);
    s.tangentNormal = vec3(0.0, 0.0, 1.0);
    if (m.normalTexture != 0xFFFFFFFFu && dot(s.tangent, s.tangent) > 0.0) {
        // The texture is read at uv x uvScale: a negative component mirrors
        // it, as uvs laid mirrored do.
        bvec2 scaleMirrors = lessThan(m.uvScale, vec2(0.0));
        vec3 t = scaleMirrors.x ? -s.tangent : s.tangent;
        t -= n * dot(n, t);
        if (dot(t, t) > 1e-12) {
            t = normalize(t);
            bool flipped = uvMirrored ^^ mirrored ^^ scaleMirrors.x ^^ scaleMirrors.y;
            vec3 b = flipped ? cross(t, n) : cross(n, t);
            vec3 tn = surface_texture(m, m.normalTexture, uv, vec4(0.5, 0.5, 1.0, 1.0)).xyz * 2.0 - 1.0;
            tn.z = max(tn.z, 1e-3);
            s.tangentNormal = normalize(tn);
            n = normalize(s.tangentNormal.x * t + s.tangentNormal.y * b + s.tangentNormal.z * n);
        }
    }
    if (!frontFacing) {
        uint mode = material_normal_mode(m);
        if (mode == KIV_NORMAL_MODE_MIRROR)
            n -= 2.0 * dot(n, frontNormal) * frontNormal;
        else if (mode != KIV_NORMAL_MODE_NONE)
            n = -n;
    }
    s.normal = n;

    vec4 arm = surface_texture(m, m.armTexture, uv, vec4(1.0));
    s.occlusion = clamp(arm.r, 0.0, 1.0);
    s.roughness = clamp(material_roughness(m) * arm.g, 0.0, 1.0);
    s.metalness = clamp(material_metalness(m) * arm.b, 0.0, 1.0);
    s.emission = material_emission(m) * surface_texture(m, m.emissionTexture, uv, vec4(1.0)).rgb;
    s.anisotropy = material_shading_anisotropy(m);
    return s;
}

#endif
