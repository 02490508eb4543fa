#pragma once
// The faces of a flat mesh seen along its thin axis: whether those turned one
// way lie over the same place as those turned the other way. A closed mesh
// flattened (a box or a sphere scaled flat, a mesh flattened by its glTF
// node) or a card modelled with two coincident faces turned apart has a face
// turned towards a viewer wherever it has one turned away; a sheet (a plane,
// either side up, or a surface whose triangles are wound any which way) has
// one face at each place.
#include "core/allocator.h"
#include "core/types.h"

struct MeshAsset;

// Whether at least half of the places the mesh's triangles cover, seen along
// `axis` (0 x, 1 y, 2 z), are covered by triangles turned each way (by the
// sign of their normal's component along the axis). The places are points of
// a grid over the rectangle the triangles span, each covered by the triangles
// whose projection holds it (a point on a shared edge by one of them); a finer
// grid is taken when the coarse one meets too few of them. Triangles without
// area along the axis (the sides of a flattened box), and those with a vertex
// out of range or a position not usable, cover nothing. False when nothing is
// covered, or when the grid's memory cannot be had (reported).
bool faces_turned_both_ways(const MeshAsset& mesh, u32 axis, Allocator* allocator);
