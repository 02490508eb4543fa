#pragma once
// The object-space bounds of the mesh an instance draws, which a flat
// instance's scale is judged against (entity_scale, rendering_scene.h).
#include "asset_model/asset_enums.h"
#include "core/math.h"

struct MeshAsset;

// The smallest box around a mesh's usable positions. A mesh whose positions
// are not known ahead (a dynamic mesh, whose vertices the caller gives frame
// by frame) or that has none counts as the cube [-1, 1]^3.
struct MeshBounds {
    float3 lo = float3(-1.0f, -1.0f, -1.0f);
    float3 hi = float3(1.0f, 1.0f, 1.0f);
};

// The farthest a point of the bounds lies from the object's origin along an
// axis (0 x, 1 y, 2 z).
double mesh_reach(const MeshBounds& bounds, u32 axis);

// The bounds of a mesh's positions; those not finite or beyond
// kMaxMeshCoordinate are never drawn and left out.
MeshBounds mesh_bounds(const MeshAsset& mesh);

// Whether some triangle of a mesh draws: three vertices it addresses, at
// usable positions, that do not lie on one line. False for a mesh without
// triangles, or whose triangles all have zero area.
bool mesh_has_area(const MeshAsset& mesh);

// Whether a mesh lies in one plane, in any direction: no usable position of
// it lies farther from the plane of its largest triangle than 2^-20 of the
// largest extent of its bounds (the thickness a flat instance is raised to).
// A glTF node scaled to zero along an axis, or whose matrix has a zero
// column, leaves such a mesh, the two sides of a box then in one plane. False
// for a mesh without a triangle of some area. A flat mesh's `axis` (when
// asked for) is the one its plane is seen best along: the largest component
// of that triangle's normal (0 x, 1 y, 2 z).
bool mesh_is_flat(const MeshAsset& mesh, const MeshBounds& bounds, u32* axis = nullptr);

// The bounds of a procedural primitive as the "instantiate_primitive" stage
// builds it (a unit box, spheres, cylinders and capsules of radius 1, a unit
// plane in y = 0), known before its mesh is made; the unknown bounds for a
// type that names no shape.
MeshBounds primitive_bounds(EPrimitiveType type);
