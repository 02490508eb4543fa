// The surface of a meshlet instance at a fragment: material, textures and
// normals, shared by the forward and the debug shading.
#ifndef KIV_RASTER_SHADING_GLSL
#define KIV_RASTER_SHADING_GLSL

struct SurfaceSample
{
    vec4 albedo;            // factor x texture
    vec3 normal;            // shading normal, world space, facing the viewer's side
    vec3 geometricNormal;   // of the triangle by its winding (front side), world space
    vec3 tangent;           // world space, unit (zero when the vertex has none)
    vec3 tangentNormal;     // the normal map's tangent-space normal ((0, 0, 1) without one)
    vec3 emission;
    float occlusion;
    float roughness;        // perceptual
    float metalness;
    float cutoff;
    bool clipped;           // alpha clipping discards this texel
};

GpuMaterial instance_material(uint instance)
{
    uint m = instances[instance].material;
    if (m < uint(materials.length()))
        return materials[m];
    GpuMaterial none;
    none.flags = 0u;
    none.albedoColor = 0xFFFFFFFFu;
    none.emission = float[3](0.0, 0.0, 0.0);
    none.factors = packUnorm4x8(vec4(1.0, 0.0, 0.5, 0.5));
    none.albedoTexture = 0xFFFFFFFFu;
    none.armTexture = 0xFFFFFFFFu;
    none.normalTexture = 0xFFFFFFFFu;
    none.emissionTexture = 0xFFFFFFFFu;
    none.samplerIndex = 0u;
    none.uvScale = vec2(1.0);
    return none;
}

SurfaceSample shade_surface(uint instance, vec3 relativePosition, vec3 normal, vec2 uv, vec3 tangent, vec4 vertexColor)
{
    SurfaceSample s;
    GpuMaterial m = instance_material(instance);
    s.albedo = material_albedo(m) * sample_material_texture(m, m.albedoTexture, uv, vec4(1.0));
    s.cutoff = material_cutoff(m);
    s.clipped = (m.flags & KIV_MATERIAL_CLIPPING) != 0u && s.albedo.a < s.cutoff;

    // The triangle's normal from the position derivatives, turned to its front
    // side: towards the viewer on front-facing fragments.
    vec3 toViewer = -relativePosition;
    vec3 ng = cross(dFdx(relativePosition), dFdy(relativePosition));
    float l = length(ng);
    ng = l > 0.0 ? ng / l : normalize(toViewer + vec3(0.0, 0.0, 1e-6));
    if (dot(ng, toViewer) < 0.0)
        ng = -ng;
    if (!gl_FrontFacing)
        ng = -ng;
    s.geometricNormal = ng;

    vec3 n = dot(normal, normal) > 0.0 ? normalize(normal) : ng;
    if (!gl_FrontFacing)
        n = -n;  // double-sided: the back side is lit with the flipped normal
    s.tangent = dot(tangent, tangent) > 0.0 ? normalize(tangent) : vec3(0.0);
    s.tangentNormal = vec3(0.0, 0.0, 1.0);
    if (m.normalTexture != 0xFFFFFFFFu && dot(s.tangent, s.tangent) > 0.0) {
        vec3 t = s.tangent - n * dot(n, s.tangent);
        if (dot(t, t) > 1e-12) {
            t = normalize(t);
            vec3 b = cross(n, t);
            vec3 tn = sample_material_texture(m, m.normalTexture, uv, vec4(0.5, 0.5, 1.0, 1.0)).xyz * 2.0 - 1.0;
            tn.z = max(tn.z, 1e-3);
            s.tangentNormal = normalize(tn);
            n = normalize(s.tangentNormal.x * t + s.tangentNormal.y * b + s.tangentNormal.z * n);
        }
    }
    s.normal = n;

    vec4 arm = sample_material_texture(m, m.armTexture, uv, vec4(1.0));
    s.occlusion = arm.r;
    s.roughness = clamp(material_roughness(m) * arm.g, 0.0, 1.0);
    s.metalness = clamp(material_metalness(m) * arm.b, 0.0, 1.0);
    s.emission = material_emission(m) * sample_material_texture(m, m.emissionTexture, uv, vec4(1.0)).rgb;
    return s;
}

#endif
