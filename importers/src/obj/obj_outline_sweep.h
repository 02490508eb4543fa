#pragma once
// Outlines cut into triangles by a sweep, in time n log n in their number of
// corners.
#include <vector>

#include "core/types.h"
#include "obj_outline_corners.h"

// Appends the triangles of the counter-clockwise outline points[0],
// points[1], ... (three corner numbers each, every one turning left) and
// returns true when the outline does not cross itself. It may touch itself:
// walk an edge (or part of one) both ways, as a bridge to a hole does, come
// back to a corner's place, or touch an edge from outside it; each edge of the
// outline is then an edge of one triangle, and there are count - 2 of them.
// Where its inside narrows to a point (two parts meeting at a corner), the
// parts are cut each on its own, two triangles fewer for each such point.
// An outline that does not read so, as one that touches an edge from inside
// or goes out along a line and straight back does, is read again without its
// spikes (see obj_outline_spikes.h), which need no triangle, and then, where
// that does not read either, with its edges split at the corners inside them
// (see obj_outline_touches.h), a corner that touches an edge from inside
// then meeting it where the inside narrows to a point. Otherwise (an outline
// that crosses itself, runs clockwise or would need triangles without area),
// appends nothing and returns false. The outline is cut into pieces monotone
// along v by a sweep over its corners, each piece then along its two chains;
// every decision is taken exactly.
bool cut_outline(const std::vector<PlanePoint>& points, std::vector<u32>& triangles);
