#pragma once
// Simple outlines cut into triangles by a sweep, in time n log n in their
// number of corners.
#include <vector>

#include "core/types.h"

// A corner of a face in its plane; the coordinates are floats (held exactly).
struct PlanePoint {
    double u, v;
};

// Appends the triangles of the counter-clockwise outline points[0],
// points[1], ... (three corner numbers each, counter-clockwise, count - 2 of
// them) and returns true when the outline is simple: no two corners at one
// place, and no two edges that meet other than at the corner they share (a
// corner may be straight). Otherwise, or when it runs clockwise, appends
// nothing and returns false. The outline is cut into pieces monotone along v
// by a sweep over its corners, each piece then along its two chains; every
// decision is taken exactly.
bool cut_simple_outline(const std::vector<PlanePoint>& points, std::vector<u32>& triangles);
