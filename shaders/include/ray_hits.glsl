// What a ray meets in the scene's top-level structure ("_RTAS"), with the
// material model's visibility rules, shared by the forward shading (shadow
// rays), the path tracers and picking by pixel:
//   - a texel that alpha clipping removes is not part of the surface: every
//     ray passes through it;
//   - a single-sided material shows its front face only (by its winding, in
//     the object's own space, as the raster culls it): a ray that looks for
//     the surface it meets (camera, bounce, picking) passes its back face; a
//     shadow ray meets both faces, so that a single-sided quad casts its
//     shadow whichever way it faces the light, and a room of single-sided
//     walls stays dark;
//   - a transparent material lets through 1 - its opacity (the albedo's
//     alpha): a ray that looks for the surface it meets passes it with that
//     probability (ray_query_visible, the caller's random number), a shadow
//     ray carries that share of the light (ray_query_transmittance).
//
// A hit names the top-level instance, which is the entity, and the triangle
// of the entity's structure, meshlet x 64 + slot, with the barycentrics of
// its second and third vertices.
//
// The includer declares the arrays `vertexWords` (RenderVertex as 12 words),
// `meshletIndices`, `instances`, `entities` and `materials`, the bindless
// lists, and includes surface_material.glsl first; with RAY_HITS_QUERY also
// `rtasLeafMap` ("_RTASLeafMap", bound with "_RTAS"). With RAY_HITS_QUERY (and
// GL_EXT_ray_query enabled) the ray-query tracing functions are defined too,
// against "_RTAS" (or the structure RAY_HITS_RTAS names).
#ifndef KIV_RAY_HITS_GLSL
#define KIV_RAY_HITS_GLSL

#define RAY_NO_INSTANCE 0xFFFFFFFFu

struct RayHit
{
    float t;
    uint entity;       // top-level instance index = entity index
    uint primitive;    // triangle of the entity's structure: meshlet x 64 + slot
    vec2 barycentrics; // of the second and third vertices
};

// The GpuInstance of a hit, RAY_NO_INSTANCE when the records do not hold it.
uint ray_hit_instance(uint entity, uint primitive)
{
    if (entity >= uint(entities.length()))
        return RAY_NO_INSTANCE;
    uint instance = entities[entity].firstInstance + primitive / kMeshletTriangles;
    return instance < uint(instances.length()) ? instance : RAY_NO_INSTANCE;
}

// Three consecutive words of a vertex (zero outside the buffer).
vec3 ray_vertex_vec3(uint vertex, uint word)
{
    uint i = vertex * kVertexWords + word;
    if (i + 3u > uint(vertexWords.length()))
        return vec3(0.0);
    return uintBitsToFloat(uvec3(vertexWords[i], vertexWords[i + 1u], vertexWords[i + 2u]));
}

vec2 ray_vertex_uv(uint vertex)
{
    uint i = vertex * kVertexWords + kVertexUv;
    if (i + 2u > uint(vertexWords.length()))
        return vec2(0.0);
    return uintBitsToFloat(uvec2(vertexWords[i], vertexWords[i + 1u]));
}

// A vertex's colour (white outside the buffer).
vec4 ray_vertex_color(uint vertex)
{
    uint i = vertex * kVertexWords + kVertexColor;
    if (i >= uint(vertexWords.length()))
        return vec4(1.0);
    return unpackUnorm4x8(vertexWords[i]);
}

// The vertices of a triangle slot of a GpuInstance (vertex 0 for indices the
// meshlet buffer does not hold).
uvec3 ray_triangle(uint instance, uint slot)
{
    if (instance >= uint(instances.length()))
        return uvec3(0u);
    uint base = instances[instance].meshlet * kMeshletIndices + (slot % kMeshletTriangles) * 3u;
    if (base + 3u > uint(meshletIndices.length()))
        return uvec3(0u);
    return uvec3(meshletIndices[base], meshletIndices[base + 1u], meshletIndices[base + 2u]);
}

vec2 ray_triangle_uv(uvec3 v, vec2 b)
{
    return (1.0 - b.x - b.y) * ray_vertex_uv(v.x) + b.x * ray_vertex_uv(v.y) + b.y * ray_vertex_uv(v.z);
}

vec4 ray_triangle_color(uvec3 v, vec2 b)
{
    return (1.0 - b.x - b.y) * ray_vertex_color(v.x) + b.x * ray_vertex_color(v.y) + b.y * ray_vertex_color(v.z);
}

// True when alpha clipping removes the point a ray met on a GpuInstance.
bool ray_instance_clipped(uint instance, uint slot, vec2 barycentrics)
{
    if (instance == RAY_NO_INSTANCE || (instances[instance].flags & kInstanceClipping) == 0u)
        return false;
    GpuMaterial m = instance_material(instance);
    if (!material_clips(m))
        return false;
    uvec3 v = ray_triangle(instance, slot);
    return surface_clipped_at_hit(m, ray_triangle_uv(v, barycentrics), ray_triangle_color(v, barycentrics).a);
}

// The opacity of a GpuInstance's surface at a point (a triangle slot and the
// barycentrics of its second and third vertices): 1 unless its material is
// transparent, else the albedo's alpha (factor x texture at level 0 x vertex
// colour), in [0, 1] (0 for a NaN).
float ray_instance_opacity(uint instance, uint slot, vec2 barycentrics)
{
    if (instance == RAY_NO_INSTANCE || (instances[instance].flags & kInstanceTransparent) == 0u)
        return 1.0;
    GpuMaterial m = instance_material(instance);
    uvec3 v = ray_triangle(instance, slot);
    float alpha = material_albedo(m).a * surface_texture_lod(m, m.albedoTexture, ray_triangle_uv(v, barycentrics), vec4(1.0), 0.0).a *
                  ray_triangle_color(v, barycentrics).a;
    return alpha > 0.0 ? min(alpha, 1.0) : 0.0;  // a texture's NaN shows nothing
}

float ray_hit_opacity(RayHit hit)
{
    return ray_instance_opacity(ray_hit_instance(hit.entity, hit.primitive), hit.primitive, hit.barycentrics);
}

#ifdef RAY_HITS_QUERY
// A ray that leaves a surface names it as its origin, to skip it: its own
// triangle anywhere, and any triangle of its own mesh nearer than
// `selfDistance`, which a start point rounded to just below the surface meets
// first near the triangle's edges. Other meshes count from a hundredth of
// that distance on. A ray from elsewhere passes ray_from_nowhere().
struct RayOrigin
{
    uint entity;
    uint primitive;
    float selfDistance;
};

RayOrigin ray_from_nowhere() { return RayOrigin(RAY_NO_INSTANCE, 0u, 0.0); }

// A ray that leaves a point of a triangle (entity and triangle as in RayHit):
// the self distance grows with the point's coordinates, as their rounding does.
RayOrigin ray_origin_on(uint entity, uint primitive, vec3 position)
{
    float selfDistance = 1e-4 * (1.0 + max(max(abs(position.x), abs(position.y)), abs(position.z)));
    return RayOrigin(entity, primitive, selfDistance);
}

#ifndef RAY_HITS_RTAS
#define RAY_HITS_RTAS _RTAS
#endif

// What a leaf of a bottom-level structure stands for. A mesh with long
// triangles has a structure of its own (rendering/structure_layout.h): its
// leaves are the mesh's triangles in an order of the structure's and pieces
// cut from its long triangles. The leaf map ("_RTASLeafMap", see
// rendering/scene_acceleration_structures.h) turns the leaf into the mesh's
// triangle slot and, for a piece, the barycentrics on the piece into those on
// the triangle; the leaves of other structures are the slots themselves.
void ray_leaf_hit(uint entity, inout uint primitive, inout vec2 barycentrics)
{
    uint words = uint(rtasLeafMap.length());
    if (words == 0u || entity >= rtasLeafMap[0] || entity + 1u >= words)
        return;
    uint map = rtasLeafMap[entity + 1u];
    if (map >= words || primitive >= words - map)
        return;
    uint leaf = rtasLeafMap[map + primitive];
    if ((leaf & 0x80000000u) == 0u) {
        primitive = leaf;
        return;
    }
    uint record = leaf & 0x7FFFFFFFu;
    if (record >= words - map || words - map - record < 4u)
        return;
    record += map;
    primitive = rtasLeafMap[record];
    // The piece's corners on the triangle, in units of 2^-15.
    vec2 c0 = vec2(uvec2(rtasLeafMap[record + 1u] & 0xFFFFu, rtasLeafMap[record + 1u] >> 16u)) / 32768.0;
    vec2 c1 = vec2(uvec2(rtasLeafMap[record + 2u] & 0xFFFFu, rtasLeafMap[record + 2u] >> 16u)) / 32768.0;
    vec2 c2 = vec2(uvec2(rtasLeafMap[record + 3u] & 0xFFFFu, rtasLeafMap[record + 3u] >> 16u)) / 32768.0;
    barycentrics = c0 + barycentrics.x * (c1 - c0) + barycentrics.y * (c2 - c0);
}

// The instance, the triangle slot and its barycentrics of a ray query's
// candidate (committed false) or committed intersection.
#define RAY_QUERY_HIT(q, committed, entity, primitive, barycentrics)                                  \
    entity = uint(rayQueryGetIntersectionInstanceIdEXT(q, committed));                                 \
    primitive = uint(rayQueryGetIntersectionPrimitiveIndexEXT(q, committed));                          \
    barycentrics = rayQueryGetIntersectionBarycentricsEXT(q, committed);                               \
    ray_leaf_hit(entity, primitive, barycentrics)

// Whether a hit is one the ray meets: not its own surface, not removed by
// alpha clipping and, unless `seen` is false (shadow rays), not the back face
// of a single-sided material (the structures' front face is the object's
// own, counter-clockwise in its space, which the raster keeps in front under
// a mirroring transform too).
bool ray_hit_counts(uint entity, uint primitive, float t, vec2 barycentrics, bool backFace, bool seen, RayOrigin from)
{
    if (entity == from.entity && (primitive == from.primitive || t < from.selfDistance))
        return false;
    uint instance = ray_hit_instance(entity, primitive);
    if (instance == RAY_NO_INSTANCE)
        return true;
    if (seen && backFace && (instances[instance].flags & kInstanceDoubleSided) == 0u)
        return false;
    return !ray_instance_clipped(instance, primitive, barycentrics);
}

// ray_hit_counts of a ray query's candidate (committed false) or committed
// intersection.
#define RAY_QUERY_COUNTS(q, committed, entity, primitive, barycentrics, seen, from)                            \
    ray_hit_counts(entity, primitive, rayQueryGetIntersectionTEXT(q, committed), barycentrics,                  \
                   !rayQueryGetIntersectionFrontFaceEXT(q, committed), seen, from)

// Rays are traced in two steps. First as opaque, the fast way, which ends at
// the nearest triangle (or, for a shadow ray, the first one found); a ray from
// a surface starts past a hundredth of its self distance, beyond which its own
// triangle is rarely met. Only when that triangle does not count (the ray's
// own surface, a clipped texel, a single-sided back face) or lets light
// through does the ray go again from there with every candidate tested, which
// is exact.
float ray_first_t(float tMin, RayOrigin from)
{
    return from.entity == RAY_NO_INSTANCE ? tMin : max(tMin, 0.01 * from.selfDistance);
}

// The random number in [0, 1) that decides whether a ray of ray_query_visible
// stops at the first transparent surface it meets, for the caller's key:
// declared here, defined by each program that calls ray_query_visible (the
// path tracers draw a blue-noise number of the key's pixel (xy), sample (z)
// and dimension (w)).
float ray_transparency_number(uvec4 key);

uint ray_hash(uint v)
{
    uint state = v * 747796405u + 2891336453u;
    uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
}

// The number that decides whether a ray stops at a transparent surface
// other than the first it meets (the traversal meets them in no particular
// order): one of its own for each surface, drawn by hashing the surface with
// the ray's key and its number `u` (negative when none was drawn), so that
// the surfaces decide independently of one another. A number of 0 stays 0:
// such a ray stops at the first surface whose opacity is above 0.
float ray_layer_number(float u, uvec4 key, uint entity, uint primitive)
{
    if (u == 0.0)
        return 0.0;
    uint h = ray_hash(key.x ^ ray_hash(key.y ^ ray_hash(key.z ^ ray_hash(key.w ^ floatBitsToUint(u)))));
    h = ray_hash(h ^ ray_hash(entity ^ ray_hash(primitive)));
    return float(h >> 8u) * (1.0 / 16777216.0);
}

// Where a ray that looks for the surface it meets stops, within [tMin, tMax]:
// at the nearest surface that counts (ray_hit_counts) and stops it. Opacity 1
// always stops a ray, opacity 0 never does, and every transparent surface on
// the way stops it with the probability of its opacity, however many there
// are. The first one the ray meets decides by the number u (drawn by
// ray_transparency_number of the key when negative), which the ray then
// carries on rescaled into [0, 1) (the part above the opacity); the ones
// behind it decide by numbers of their own (ray_layer_number), in one query
// from the surface passed (which the ray skips as its origin). False when the
// ray passes every surface up to tMax; else `hit` is where it stops, its t
// from `origin`.
bool ray_query_visible(vec3 origin, vec3 direction, float tMin, float tMax, RayOrigin from, float u, uvec4 key,
                       out RayHit hit)
{
    hit.t = -1.0;
    hit.entity = 0u;
    hit.primitive = 0u;
    hit.barycentrics = vec2(0.0);
    float first = ray_first_t(tMin, from);
    if (!(tMax > first))
        return false;
    rayQueryEXT q;
    rayQueryInitializeEXT(q, RAY_HITS_RTAS, gl_RayFlagsOpaqueEXT, 0xFFu, origin, first, direction, tMax);
    while (rayQueryProceedEXT(q)) {
    }
    if (rayQueryGetIntersectionTypeEXT(q, true) != gl_RayQueryCommittedIntersectionTriangleEXT)
        return false;
    hit.t = rayQueryGetIntersectionTEXT(q, true);
    RAY_QUERY_HIT(q, true, hit.entity, hit.primitive, hit.barycentrics);
    // Whether the first surface stops the ray, and which face of it the ray
    // meets.
    float travelled = 0.0;
    bool stopped = false, backFace = false;
    if (RAY_QUERY_COUNTS(q, true, hit.entity, hit.primitive, hit.barycentrics, true, from)) {
        float opacity = ray_hit_opacity(hit);
        backFace = !rayQueryGetIntersectionFrontFaceEXT(q, true);
        stopped = opacity >= 1.0;
        if (!stopped) {
            if (u < 0.0)
                u = ray_transparency_number(key);
            u = clamp(u, 0.0, 0.99999994);
            stopped = u < opacity;
        }
        if (!stopped) {
            u = (u - opacity) / (1.0 - opacity);
            // On from the surface passed, which the ray then skips as its origin.
            origin += direction * hit.t;
            travelled = hit.t;
            tMax -= hit.t;
            from = ray_origin_on(hit.entity, hit.primitive, origin);
            first = ray_first_t(0.0, from);
            if (!(tMax > first))
                return false;
        }
    }

    // The exact query (when the first surface did not stop the ray), then the
    // flat-face query: the two faces of a flat double-sided instance
    // (kEntityFlatDoubleSided: a box scaled flat, a mesh flattened by its glTF
    // node) lie in one plane, or nearer each other than a distance along a ray
    // tells apart, so where the ray stops on the back face of one, a front
    // face of the same instance that counts, met at that distance (within
    // 2^-18 of it and of the origin's coordinates), is the one it sees, as the
    // raster shows it. One loop runs both, so that a program holds the ray
    // traversal once for them.
    for (uint pass = stopped ? 1u : 0u; pass < 2u; ++pass) {
        float from0 = first, to = tMax;
        if (pass == 1u) {
            if (!backFace || hit.entity >= uint(entities.length()) ||
                (entities[hit.entity].flags & kEntityFlatDoubleSided) == 0u)
                break;
            float reach = max(hit.t, max(max(abs(origin.x), abs(origin.y)), abs(origin.z)));
            float slack = ldexp(reach, -18);
            from0 = max(hit.t - slack, 0.0);
            to = hit.t + slack;
        }
        rayQueryEXT exact;
        rayQueryInitializeEXT(exact, RAY_HITS_RTAS, gl_RayFlagsNoOpaqueEXT, 0xFFu, origin, from0, direction, to);
        while (rayQueryProceedEXT(exact)) {
            if (rayQueryGetIntersectionTypeEXT(exact, false) != gl_RayQueryCandidateIntersectionTriangleEXT)
                continue;
            uint entity, primitive;
            vec2 barycentrics;
            RAY_QUERY_HIT(exact, false, entity, primitive, barycentrics);
            if (!RAY_QUERY_COUNTS(exact, false, entity, primitive, barycentrics, true, from))
                continue;
            bool stops;
            if (pass == 0u) {
                float opacity = ray_instance_opacity(ray_hit_instance(entity, primitive), primitive, barycentrics);
                stops = opacity >= 1.0 || (opacity > 0.0 && ray_layer_number(u, key, entity, primitive) < opacity);
            } else {
                stops = entity == hit.entity && rayQueryGetIntersectionFrontFaceEXT(exact, false);
            }
            if (stops)
                rayQueryConfirmIntersectionEXT(exact);
        }
        bool met = rayQueryGetIntersectionTypeEXT(exact, true) == gl_RayQueryCommittedIntersectionTriangleEXT;
        if (pass == 0u && !met) {
            hit.t = -1.0;
            return false;
        }
        if (met) {
            hit.t = rayQueryGetIntersectionTEXT(exact, true);
            RAY_QUERY_HIT(exact, true, hit.entity, hit.primitive, hit.barycentrics);
            backFace = !rayQueryGetIntersectionFrontFaceEXT(exact, true);
        }
    }
    hit.t += travelled;
    return true;
}

// The share of light that comes through the segment [0, tMax], both faces
// of every material met: 0 when a surface that counts and lets nothing
// through lies on it, else the product of 1 - opacity over the transparent
// surfaces on it.
float ray_query_transmittance(vec3 origin, vec3 direction, float tMax, RayOrigin from)
{
    float first = ray_first_t(0.0, from);
    rayQueryEXT q;
    rayQueryInitializeEXT(q, RAY_HITS_RTAS, gl_RayFlagsOpaqueEXT | gl_RayFlagsTerminateOnFirstHitEXT, 0xFFu, origin,
                          first, direction, tMax);
    while (rayQueryProceedEXT(q)) {
    }
    if (rayQueryGetIntersectionTypeEXT(q, true) != gl_RayQueryCommittedIntersectionTriangleEXT)
        return 1.0;
    RayHit hit;
    RAY_QUERY_HIT(q, true, hit.entity, hit.primitive, hit.barycentrics);
    if (RAY_QUERY_COUNTS(q, true, hit.entity, hit.primitive, hit.barycentrics, false, from) &&
        ray_hit_opacity(hit) >= 1.0)
        return 0.0;

    // Every candidate: the first that counts and lets nothing through ends the
    // ray; transparent ones each take their share (in any order: a product).
    float transmittance = 1.0;
    rayQueryEXT exact;
    rayQueryInitializeEXT(exact, RAY_HITS_RTAS, gl_RayFlagsNoOpaqueEXT | gl_RayFlagsTerminateOnFirstHitEXT, 0xFFu,
                          origin, first, direction, tMax);
    while (rayQueryProceedEXT(exact)) {
        if (rayQueryGetIntersectionTypeEXT(exact, false) != gl_RayQueryCandidateIntersectionTriangleEXT)
            continue;
        RAY_QUERY_HIT(exact, false, hit.entity, hit.primitive, hit.barycentrics);
        if (!RAY_QUERY_COUNTS(exact, false, hit.entity, hit.primitive, hit.barycentrics, false, from))
            continue;
        float opacity = ray_hit_opacity(hit);
        if (opacity >= 1.0)
            rayQueryConfirmIntersectionEXT(exact);
        else
            transmittance *= 1.0 - opacity;
    }
    return rayQueryGetIntersectionTypeEXT(exact, true) == gl_RayQueryCommittedIntersectionTriangleEXT ? 0.0
                                                                                                         : transmittance;
}
#endif

#endif
