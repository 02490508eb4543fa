#pragma once
// Corners of an outline that lie inside one of its edges.
#include <vector>

#include "core/types.h"
#include "obj_outline_corners.h"

// The outline points[0], points[1], ... with each edge split at every place
// of a corner that lies inside it, between its ends: the numbers of its
// corners in order, a split taking the number of a corner at that place. A
// corner that touches an edge so becomes a corner at the place of another, as
// where the outline comes back to a corner's place. The places are found by a
// sweep down the plane over the corners, each decision exact, in time
// n log n. Empty when an edge has no length (a corner at the place of the one
// before it), when two edges cross inside both of them, or when more places
// lie inside edges than the outline has corners.
std::vector<u32> corners_with_edges_split(const std::vector<PlanePoint>& points);
