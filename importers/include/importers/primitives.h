#pragma once
// Procedural primitive meshes: box, plane, sphere, cylinder and capsule,
// centred on the origin with +Y up, triangles counter-clockwise seen from
// outside. Each generator replaces the mesh's contents with its shape (plain
// index stream, one sub-mesh covering every triangle) and the "default"
// material, acquired from the asset database; every vertex has colour
// (1, 1, 1, 1) and a provisional tangent. The primitive stage evaluates the
// tangents and packs the meshlets afterwards.
//
// Vertex and triangle counts for n segments:
//   box 24 / 12, plane 4 / 2, sphere (n + 1)(n/2 + 1) / 2n(n/2),
//   cylinder 6n + 4 / 4n, capsule (2(n/4) + 2)(n + 1) / (4(n/4) + 2)n.
//
// Segment counts outside [minimum, kMaxPrimitiveSegments] are clamped into
// that range with a warning; the minimums are the smallest counts that still
// give a closed solid (sphere 4, cylinder 3, capsule 4). Sizes are used as
// given.
#include "core/types.h"
#include "importers/mesh_asset.h"

constexpr u32 kMinSphereSegments = 4;
constexpr u32 kMinCylinderSegments = 3;
constexpr u32 kMinCapsuleSegments = 4;
constexpr u32 kMaxPrimitiveSegments = 4096;

// Cube of edge `size`, four vertices per face (hard edges).
void generate_box_mesh(MeshAsset& mesh, float size);
// Quad in the XZ plane at y = 0 facing +Y; u follows +z, v follows -x.
void generate_plane_mesh(MeshAsset& mesh, float width, float depth);
// UV sphere: n columns (column n repeats column 0 for the uv seam) and n/2
// rings from the +Y pole to the -Y pole; the triangles at the poles are
// degenerate and stay in the stream.
void generate_sphere_mesh(MeshAsset& mesh, float radius, u32 segments);
// Side of n quads plus two fan caps; the side does not share vertices with the caps.
void generate_cylinder_mesh(MeshAsset& mesh, float radius, float height, i32 segments);
// Two hemispheres of n/4 rings whose equators close the straight part at
// y = -height/2 and y = +height/2. Generated with OpenMP loops.
void generate_capsule_mesh(MeshAsset& mesh, float radius, float height, u32 segments);
