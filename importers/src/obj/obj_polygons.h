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
// and the result is false. But a face of more than 255 corners has what is
// left of its outline cut by a sweep (see obj_outline_sweep.h) once the
// search has done largeFaceWork, in time n log n, when that does not cross
// itself (it may touch itself, as a face with a hole joined to it by a bridge
// does); where the sweep cannot, the search goes on to its bound. One whose
// outline goes round other than once is left to the search alone, unless it
// goes round a shorter outline over and over and the search surely reaches
// its bound first: that outline is then cut once, and its triangles taken for
// every round. Such a face becomes the fan of its first corner instead, with
// the result true, where that fan covers less of the plane than the search's
// triangles (each counted as positive, as often as they lie).
constexpr u64 kLargeFaceWork = u64(1) << 24;
bool triangulate_face(const float3* corners, u32 count, std::vector<u32>& triangles,
                      u64 largeFaceWork = kLargeFaceWork);
