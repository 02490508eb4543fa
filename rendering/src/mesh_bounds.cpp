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
