/*
 * Builds box, plane, sphere, cylinder and capsule meshes in place in a MeshAsset. Each generator
 * limits its segment count with clamp_segments and empties and sizes the mesh with prepare,
 * returning early if that fails. It then writes every vertex and index slot straight through the
 * arrays' data pointers and ends by storing the "default" material id. All triangles go to one
 * submesh, and every vertex is white.
 */
#include "importers/primitives.h"

#include <cmath>

#include "assetdb/asset_db.h"
#include "core/log.h"

namespace {

constexpr const char* kTag = "Primitive Generator";
constexpr float kTwoPi = 6.2831855f;
constexpr u32 kWhite = 0xFFFFFFFFu;

// k x 2 pi / n, as k x 2 pi x (1 / n).
float segment_angle(u32 k, u32 n) { return float(k) * kTwoPi * (1.0f / float(n)); }

// Takes i64 so that a negative i32 from the cylinder or a large u32 is compared without wrapping;
// a value below the minimum becomes the minimum and one above kMaxPrimitiveSegments becomes that
// limit, each with one warning line.
u32 clamp_segments(i64 segments, u32 minimum, const char* shape) {
    if (segments < minimum) {
        KIV_LOG_WARNING(kTag, "Primitive Generator: %s with %lld segments; using %u.", shape, (long long)segments,
                        minimum);
        return minimum;
    }
    if (segments > kMaxPrimitiveSegments) {
        KIV_LOG_WARNING(kTag, "Primitive Generator: %s with %lld segments; using %u.", shape, (long long)segments,
                        kMaxPrimitiveSegments);
        return kMaxPrimitiveSegments;
    }
    return u32(segments);
}

// Empties the mesh and sizes it for the shape; false (mesh left empty, one
// error line) when its allocator has no room.
bool prepare(MeshAsset& mesh, u32 vertexCount, u32 triangleCount, const char* shape) {
    mesh.vertices.clear();
    mesh.indices.clear();
    mesh.submeshes.clear();
    mesh.materials.clear();
    // The && chain stops at the first resize that fails, and whatever the earlier ones allocated
    // is cleared below. The single submesh starts at 0 and holds triangleCount in its other two
    // fields.
    if (mesh.vertices.resize(vertexCount) && mesh.indices.resize(3 * triangleCount) && mesh.submeshes.resize(1)) {
        mesh.submeshes[0] = {0, triangleCount, triangleCount};
        return true;
    }
    mesh.vertices.clear();
    mesh.indices.clear();
    mesh.submeshes.clear();
    KIV_LOG_ERROR(kTag, "Primitive Generator: out of memory for a %s of %u vertices.", shape, vertexCount);
    return false;
}

void set_vertex(RenderVertex& v, const float3& position, const float3& normal, const float2& uv, const float3& tangent) {
    v.set_position(position);
    v.set_normal(normal);
    v.set_uv(uv);
    v.set_tangent(tangent);
    v.color = kWhite;
}

// Every shape uses the "default" material; its id is stored even when the
// material could not be made Ready.
void add_default_material(MeshAsset& mesh) {
    AssetId id = 0;
    if (AssetDB* db = AssetDB::instance()) {
        id = db->acquire("default", EAssetType::Material, kNoVariant, AssetBlob{}, 0, true);
        // The id is still pushed below when the record is not Ready, so the mesh always ends up
        // with exactly one material entry.
        if (db->get_record(id).status != EAssetStatus::Ready) report_assertion("Failed to create default material");
    } else {
        report_assertion("Failed to create default material");
    }
    mesh.materials.push_back(id);
}

}  // namespace

void generate_box_mesh(MeshAsset& mesh, float size) {
    // The box has 24 vertices, four per face, so each face keeps its own flat normal and UVs. Its
    // 6 quads make the 12 triangles.
    if (!prepare(mesh, 24, 12, "box")) return;
    const float a = size * 0.5f;
    struct Face {
        float3 normal;
        float3 corners[4];
    };
    // Each face's corners run counterclockwise as seen from outside, along its normal, so the
    // split b, b+1, b+2 / b+2, b+3, b below faces outward.
    const Face faces[6] = {
        {{0, 0, 1}, {{-a, -a, a}, {a, -a, a}, {a, a, a}, {-a, a, a}}},
        {{0, 0, -1}, {{a, -a, -a}, {-a, -a, -a}, {-a, a, -a}, {a, a, -a}}},
        {{-1, 0, 0}, {{-a, -a, -a}, {-a, -a, a}, {-a, a, a}, {-a, a, -a}}},
        {{1, 0, 0}, {{a, -a, a}, {a, -a, -a}, {a, a, -a}, {a, a, a}}},
        {{0, -1, 0}, {{-a, -a, -a}, {a, -a, -a}, {a, -a, a}, {-a, -a, a}}},
        {{0, 1, 0}, {{-a, a, a}, {a, a, a}, {a, a, -a}, {-a, a, -a}}},
    };
    const float2 uvs[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    RenderVertex* v = mesh.vertices.data();
    u32* idx = mesh.indices.data();
    for (u32 f = 0; f < 6; ++f) {
        for (u32 c = 0; c < 4; ++c) set_vertex(v[4 * f + c], faces[f].corners[c], faces[f].normal, uvs[c], {1, 0, 0});
        const u32 b = 4 * f;
        const u32 tri[6] = {b, b + 1, b + 2, b + 2, b + 3, b};
        for (u32 k = 0; k < 6; ++k) idx[6 * f + k] = tri[k];
    }
    add_default_material(mesh);
}

void generate_plane_mesh(MeshAsset& mesh, float width, float depth) {
    // The plane is a quad at y = 0, centred on the origin, spanning width along x and depth along
    // z.
    if (!prepare(mesh, 4, 2, "plane")) return;
    const float a = width * 0.5f;
    const float b = depth * 0.5f;
    RenderVertex* v = mesh.vertices.data();
    const float3 up(0, 1, 0);
    const float3 tangent(1, 0, 0);
    set_vertex(v[0], {-a, 0, -b}, up, {0, 1}, tangent);
    set_vertex(v[1], {a, 0, -b}, up, {0, 0}, tangent);
    set_vertex(v[2], {a, 0, b}, up, {1, 0}, tangent);
    set_vertex(v[3], {-a, 0, b}, up, {1, 1}, tangent);
    // Both triangles wind counterclockwise seen from +y. For example, (v2 - v0) x (v1 - v0) = (0,
    // 4ab, 0) for positive a and b.
    const u32 tri[6] = {0, 2, 1, 0, 3, 2};
    for (u32 k = 0; k < 6; ++k) mesh.indices[k] = tri[k];
    add_default_material(mesh);
}

void generate_sphere_mesh(MeshAsset& mesh, float radius, u32 segments) {
    const u32 n = clamp_segments(segments, kMinSphereSegments, "sphere");
    // Rings run pole to pole with n / 2 bands, rounded down, so 7 segments give 3 bands.
    const u32 m = n / 2;
    // The grid is (n + 1) x (m + 1) because the seam column is repeated to let u reach 1, and each
    // pole row holds n + 1 copies of the pole. With n = 16 (if the clamp keeps it) this gives 153
    // vertices and 256 triangles, counting the degenerate ones at the poles.
    if (!prepare(mesh, (n + 1) * (m + 1), 2 * n * m, "sphere")) return;
    RenderVertex* v = mesh.vertices.data();
    for (u32 j = 0; j <= m; ++j) {
        // phi runs from 0 at the +y pole to pi at the -y pole, and v follows it from 0 to 1.
        const float phi = float(j) * kPi * (1.0f / float(m));
        for (u32 k = 0; k <= n; ++k) {
            const float theta = segment_angle(k, n);
            const float3 p(radius * std::sin(phi) * std::cos(theta), radius * std::cos(phi),
                           radius * std::sin(phi) * std::sin(theta));
            set_vertex(v[j * (n + 1) + k], p, float3_normalize(p), {float(k) * (1.0f / float(n)), float(j) * (1.0f / float(m))},
                       {1, 0, 0});
        }
    }
    u32* idx = mesh.indices.data();
    u32 w = 0;
    for (u32 j = 0; j < m; ++j)
        for (u32 k = 0; k < n; ++k) {
            const u32 a = j * (n + 1) + k;
            // c is the same column one ring further down, so each pair of triangles fills the quad
            // between rings j and j + 1.
            const u32 c = a + n + 1;
            const u32 tri[6] = {a, a + 1, c, a + 1, c + 1, c};
            for (u32 t = 0; t < 6; ++t) idx[w++] = tri[t];
        }
    add_default_material(mesh);
}

void generate_cylinder_mesh(MeshAsset& mesh, float radius, float height, i32 segments) {
    const u32 n = clamp_segments(segments, kMinCylinderSegments, "cylinder");
    // Each side segment has its own 4 vertices (4n in all), and each cap has a centre plus n + 1
    // rim vertices (2n + 4), giving 6n + 4. The triangles are 2n on the sides and n per cap.
    if (!prepare(mesh, 6 * n + 4, 4 * n, "cylinder")) return;
    const float e = height * 0.5f;
    RenderVertex* v = mesh.vertices.data();
    auto side_vertex = [&](u32 slot, u32 k, float y, float u, float vv) {
        const float theta = segment_angle(k, n);
        const float3 p(radius * std::cos(theta), y, radius * std::sin(theta));
        // The side tangent (sin, 0, -cos) points along the direction of falling angle, which
        // matches u increasing.
        set_vertex(v[slot], p, float3_normalize(float3(p.x, 0.0f, p.z)), {u, vv},
                   {std::sin(theta), 0.0f, -std::cos(theta)});
    };
    for (u32 j = 0; j < n; ++j) {
        // u runs from 1 down to 0 as the angle grows.
        const float u0 = 1.0f - float(j) / float(n);
        const float u1 = 1.0f - float(j + 1) / float(n);
        side_vertex(4 * j, j, -e, u0, 1.0f);
        side_vertex(4 * j + 1, j + 1, -e, u1, 1.0f);
        side_vertex(4 * j + 2, j, e, u0, 0.0f);
        side_vertex(4 * j + 3, j + 1, e, u1, 0.0f);
    }
    // Caps: centre, then n + 1 rim vertices (the last repeats the first).
    auto cap = [&](u32 centre, float y, const float3& normal) {
        set_vertex(v[centre], {0, y, 0}, normal, {0.5f, 0.5f}, {1, 0, 0});
        for (u32 k = 0; k <= n; ++k) {
            const float theta = segment_angle(k, n);
            const float c = std::cos(theta), s = std::sin(theta);
            set_vertex(v[centre + 1 + k], {radius * c, y, radius * s}, normal, {(c + 1.0f) * 0.5f, (s + 1.0f) * 0.5f},
                       {1, 0, 0});
        }
    };
    // The bottom cap occupies slots 4n to 5n + 1 and the top cap 5n + 2 to 6n + 3, the last slot.
    cap(4 * n, -e, {0, -1, 0});
    cap(5 * n + 2, e, {0, 1, 0});

    u32* idx = mesh.indices.data();
    u32 w = 0;
    auto triangle = [&](u32 a, u32 b, u32 c) {
        idx[w++] = a;
        idx[w++] = b;
        idx[w++] = c;
    };
    for (u32 j = 0; j < n; ++j) {
        const u32 u = 4 * j;
        triangle(u, u + 2, u + 1);
        triangle(u + 1, u + 2, u + 3);
    }
    // The bottom fan goes (centre, k, k + 1) and the top fan reverses the rim order, so the bottom
    // faces -y and the top faces +y.
    for (u32 k = 0; k < n; ++k) triangle(4 * n, 4 * n + 1 + k, 4 * n + 2 + k);
    for (u32 k = 0; k < n; ++k) triangle(5 * n + 2, 5 * n + 4 + k, 5 * n + 3 + k);
    add_default_material(mesh);
}

void generate_capsule_mesh(MeshAsset& mesh, float radius, float height, u32 segments) {
    const u32 n = clamp_segments(segments, kMinCapsuleSegments, "capsule");
    // Each hemisphere has n / 4 latitude bands. With n = 16 (if the clamp keeps it), m = 4, row =
    // 17 and blockB = 85, giving 170 vertices and 288 triangles.
    const u32 m = n / 4;
    const u32 row = n + 1;
    const u32 blockB = (m + 1) * row;
    // The bottom hemisphere fills slots [0, blockB) and the top fills [blockB, 2 * blockB). The
    // triangles are 2mn per hemisphere plus 2n on the cylindrical body.
    if (!prepare(mesh, 2 * blockB, (4 * m + 2) * n, "capsule")) return;
    const float e = height * 0.5f;
    RenderVertex* v = mesh.vertices.data();
    u32* idx = mesh.indices.data();
    const i32 rings = i32(m);
    const i32 columns = i32(n);

    // Hemisphere vertices: ring 0 is the equator, ring m the pole.
    auto hemisphere_vertex = [&](u32 slot, u32 i, u32 j, float sign) {
        // c runs from 0 to 0.5, so c * pi sweeps from the equator to the pole. Ring 0 of each
        // block sits at y = ±e and is where the body quads attach.
        const float c = float(i) * (1.0f / float(m)) * 0.5f;
        const float theta = segment_angle(j, n);
        const float ring = radius * std::cos(c * kPi);
        const float centreY = sign * e;
        const float3 p(ring * std::cos(theta), centreY + sign * radius * std::sin(c * kPi), ring * std::sin(theta));
        // The bottom hemisphere takes v from 0.75 to 1 and the top from 0.25 to 0. The body spans
        // 0.25 to 0.75 between the two equator rings.
        const float vCoord = sign < 0.0f ? 0.75f + c * 0.5f : 0.25f - c * 0.5f;
        set_vertex(v[slot], p, float3_normalize(p - float3(0.0f, centreY, 0.0f)), {float(j) * (1.0f / float(n)), vCoord},
                   {std::sin(theta), 0.0f, -std::cos(theta)});
    };
#pragma omp parallel for schedule(static)
    for (i32 i = 0; i <= rings; ++i)
        for (u32 j = 0; j <= n; ++j) hemisphere_vertex(u32(i) * row + j, u32(i), j, -1.0f);
#pragma omp parallel for schedule(static)
    for (i32 i = 0; i <= rings; ++i)
        for (u32 j = 0; j <= n; ++j) hemisphere_vertex(blockB + u32(i) * row + j, u32(i), j, 1.0f);

    // The index array holds the bottom hemisphere in [0, 6mn), the body in the next 6n, and the
    // top hemisphere after that, 12mn + 6n in total.
    const u32 hemisphereIndices = 6 * m * n;
#pragma omp parallel for schedule(static)
    for (i32 i = 0; i < rings; ++i)
        for (u32 j = 0; j < n; ++j) {
            const u32 a = u32(i) * row + j;
            const u32 b = a + row;
            u32* out = idx + 6 * (u32(i) * n + j);
            out[0] = a, out[1] = a + 1, out[2] = b;
            out[3] = a + 1, out[4] = b + 1, out[5] = b;
        }
#pragma omp parallel for schedule(static)
    for (i32 j = 0; j < columns; ++j) {
        const u32 c = u32(j);
        u32* out = idx + hemisphereIndices + 6 * c;
        // Each body quad joins column c of the bottom equator ring to the same column of the top
        // equator ring, which sits blockB slots later.
        out[0] = c, out[1] = c + blockB, out[2] = c + 1;
        out[3] = c + 1, out[4] = c + blockB, out[5] = c + blockB + 1;
    }
#pragma omp parallel for schedule(static)
    for (i32 i = 0; i < rings; ++i)
        for (u32 j = 0; j < n; ++j) {
            // d is the ring nearer the pole, and triangles start from d so that the mirrored top
            // hemisphere winds the same way outward as the bottom one.
            const u32 d = blockB + (u32(i) + 1) * row + j;
            const u32 c = blockB + u32(i) * row + j;
            u32* out = idx + hemisphereIndices + 6 * n + 6 * (u32(i) * n + j);
            out[0] = d, out[1] = d + 1, out[2] = c;
            out[3] = d + 1, out[4] = c + 1, out[5] = c;
        }
    add_default_material(mesh);
}
