// Object-space bounds of the meshes instances draw.
#include "rendering/mesh_bounds.h"

#include <cmath>

#include "assetdb/mesh_asset.h"

namespace {

bool usable(const float3& p) {
    return std::fabs(p.x) <= kMaxMeshCoordinate && std::fabs(p.y) <= kMaxMeshCoordinate &&
           std::fabs(p.z) <= kMaxMeshCoordinate;  // false for NaN too
}

// Twice the area of triangle t of a mesh as a vector along its normal, in
// double: the cross product of its edges from its first corner (`corner`).
// (0, 0, 0) for a triangle that draws nothing: one whose corners lie on one
// line, or with an index past the vertices or a position that is not usable.
void triangle_cross(const MeshAsset& mesh, u64 t, double cross[3], float3& corner) {
    cross[0] = cross[1] = cross[2] = 0.0;
    const RenderVertex* v = mesh.vertices.data();
    const u32 n = mesh.vertices.size();
    const u32* idx = mesh.indices.data();
    const u32 i0 = idx[3 * t], i1 = idx[3 * t + 1], i2 = idx[3 * t + 2];
    if (i0 >= n || i1 >= n || i2 >= n) return;
    const float3 &a = v[i0].position, &b = v[i1].position, &c = v[i2].position;
    if (!usable(a) || !usable(b) || !usable(c)) return;
    const double e1[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double e2[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    cross[0] = e1[1] * e2[2] - e1[2] * e2[1];
    cross[1] = e1[2] * e2[0] - e1[0] * e2[2];
    cross[2] = e1[0] * e2[1] - e1[1] * e2[0];
    corner = a;
}

double length(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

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
        if (!usable(p)) continue;
        for (u32 a = 0; a < 3; ++a) {
            b.lo.e[a] = std::fmin(b.lo.e[a], p.e[a]);
            b.hi.e[a] = std::fmax(b.hi.e[a], p.e[a]);
        }
        any = true;
    }
    return any ? b : MeshBounds();
}

bool mesh_has_area(const MeshAsset& mesh) {
    const u64 triangles = mesh.indices.size() / 3;
    double cross[3];
    float3 corner;
    for (u64 t = 0; t < triangles; ++t) {
        triangle_cross(mesh, t, cross, corner);
        if (length(cross) > 0.0) return true;
    }
    return false;
}

bool mesh_is_flat(const MeshAsset& mesh, const MeshBounds& bounds, u32* axis) {
    double size = 0.0;
    for (u32 a = 0; a < 3; ++a) size = std::fmax(size, double(bounds.hi.e[a]) - double(bounds.lo.e[a]));
    if (!(size > 0.0)) return false;
    // The plane of the largest triangle, in double: its normal and a point.
    const RenderVertex* v = mesh.vertices.data();
    const u32 n = mesh.vertices.size();
    const u64 triangles = mesh.indices.size() / 3;
    double normal[3] = {0.0, 0.0, 0.0}, area = 0.0, origin[3] = {0.0, 0.0, 0.0};
    for (u64 t = 0; t < triangles; ++t) {
        double cr[3];
        float3 corner;
        triangle_cross(mesh, t, cr, corner);
        const double l = length(cr);
        if (l > area) {
            area = l;
            for (u32 k = 0; k < 3; ++k) {
                normal[k] = cr[k] / l;
                origin[k] = corner.e[k];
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
