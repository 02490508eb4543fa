// Object-space bounds of the meshes instances draw.
#include "rendering/mesh_bounds.h"

#include <cmath>

#include "assetdb/mesh_asset.h"

double mesh_reach(const MeshBounds& b, u32 axis) {
    return std::fmax(std::fabs(double(b.lo.e[axis])), std::fabs(double(b.hi.e[axis])));
}

MeshBounds mesh_bounds(const MeshAsset& mesh) {
    MeshBounds b;
    b.lo = float3(kMaxMeshCoordinate, kMaxMeshCoordinate, kMaxMeshCoordinate);
    b.hi = b.lo * -1.0f;
    bool any = false;
    for (const RenderVertex& v : mesh.vertices) {
        const float3& p = v.position;
        if (!(std::fabs(p.x) <= kMaxMeshCoordinate && std::fabs(p.y) <= kMaxMeshCoordinate &&
              std::fabs(p.z) <= kMaxMeshCoordinate))
            continue;  // false for NaN too
        for (u32 a = 0; a < 3; ++a) {
            b.lo.e[a] = std::fmin(b.lo.e[a], p.e[a]);
            b.hi.e[a] = std::fmax(b.hi.e[a], p.e[a]);
        }
        any = true;
    }
    return any ? b : MeshBounds();
}

bool mesh_is_flat(const MeshAsset& mesh, const MeshBounds& bounds, u32* axis) {
    double size = 0.0;
    for (u32 a = 0; a < 3; ++a) size = std::fmax(size, double(bounds.hi.e[a]) - double(bounds.lo.e[a]));
    if (!(size > 0.0)) return false;
    auto usable = [](const float3& p) {
        return std::fabs(p.x) <= kMaxMeshCoordinate && std::fabs(p.y) <= kMaxMeshCoordinate &&
               std::fabs(p.z) <= kMaxMeshCoordinate;
    };
    // The plane of the largest triangle, in double: its normal and a point.
    const RenderVertex* v = mesh.vertices.data();
    const u32 n = mesh.vertices.size();
    const u32* idx = mesh.indices.data();
    const u64 triangles = mesh.indices.size() / 3;
    double normal[3] = {0.0, 0.0, 0.0}, area = 0.0, origin[3] = {0.0, 0.0, 0.0};
    for (u64 t = 0; t < triangles; ++t) {
        const u32 i0 = idx[3 * t], i1 = idx[3 * t + 1], i2 = idx[3 * t + 2];
        if (i0 >= n || i1 >= n || i2 >= n) continue;
        const float3 &a = v[i0].position, &b = v[i1].position, &c = v[i2].position;
        if (!usable(a) || !usable(b) || !usable(c)) continue;
        const double e1[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
        const double e2[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
        const double cr[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const double l = std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]);
        if (l > area) {
            area = l;
            for (u32 k = 0; k < 3; ++k) {
                normal[k] = cr[k] / l;
                origin[k] = a.e[k];
            }
        }
    }
    if (!(area > 0.0)) return false;
    const double tolerance = std::ldexp(size, -20);
    for (u32 i = 0; i < n; ++i) {
        const float3& p = v[i].position;
        if (!usable(p)) continue;
        const double d = (p.x - origin[0]) * normal[0] + (p.y - origin[1]) * normal[1] + (p.z - origin[2]) * normal[2];
        if (std::fabs(d) > tolerance) return false;
    }
    if (axis) {
        *axis = 0;
        for (u32 k = 1; k < 3; ++k)
            if (std::fabs(normal[k]) > std::fabs(normal[*axis])) *axis = k;
    }
    return true;
}

MeshBounds primitive_bounds(EPrimitiveType type) {
    MeshBounds b;
    switch (type) {
        case EPrimitiveType::Box:
            b.lo = float3(-0.5f, -0.5f, -0.5f);
            break;
        case EPrimitiveType::Plane:
            b.lo = float3(-0.5f, 0.0f, -0.5f);
            break;
        case EPrimitiveType::Capsule:  // radius 1, a body 2 high between its caps
            b.lo = float3(-1.0f, -2.0f, -1.0f);
            break;
        default:  // sphere and cylinder: radius 1, the cylinder 2 high
            return b;
    }
    b.hi = b.lo * -1.0f;
    return b;
}
