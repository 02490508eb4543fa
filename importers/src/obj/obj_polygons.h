#pragma once
// Faces of OBJ files cut into triangles.
#include <vector>

#include "core/math/vector_types.h"
#include "core/types.h"

// Appends the triangles of a face to `triangles`, three corner numbers (0 to
// count - 1) each, in the face's winding. A quad is cut along its shorter
// diagonal (along 1-3 when both are as long). A face of more corners is cut
// by clipping ears in its plane (the plane of its Newell normal), starting
// at its first corner, so a convex face becomes the fan of its first corner
// and a concave one keeps its outline, whatever its number of corners; a face
// without area, or one whose ears run out (its outline crosses itself),
// becomes the fan of the corners left. The work is bounded by the number of
// corners: a face that needs more is cut as the fan of the corners left too,
// and the result is false.
bool triangulate_face(const float3* corners, u32 count, std::vector<u32>& triangles);
