#pragma once
// Parts of an outline walked out along a line and straight back.
#include <vector>

#include "core/types.h"
#include "obj_outline_corners.h"

// The corners of the outline points[0], points[1], ... (and back to
// points[0]) that are left, in its order, once every corner where it turns
// straight back is left out (a spike: ... a, p, a ..., or partly back,
// ... a, p, q ... with q on the line from p through a), and every corner at
// the place of the one left before it. Such a part has no area and changes
// no point's winding number, so the outline left bounds what the outline
// did. A chain of spikes goes whole, and so does one across the outline's
// first corner. Each decision is exact; the work grows as the corners.
std::vector<u32> corners_without_spikes(const std::vector<PlanePoint>& points);
