#pragma once
// The corners of an outline in its plane as the sweep that cuts it reads them
// (see obj_outline_sweep.h): in rings, each corner moved an infinitely small
// step into the inside, so that an outline that touches itself without
// crossing reads as one that does not touch itself at all. Every decision on
// them is exact.
#include <cmath>
#include <vector>

#include "core/types.h"

// A corner of a face in its plane; the coordinates are floats (held exactly).
struct PlanePoint {
    double u, v;
};

inline bool same_place(const PlanePoint& a, const PlanePoint& b) { return a.u == b.u && a.v == b.v; }

// The sum that decides turn_sign when rounding cannot.
int summed_turn_sign(const PlanePoint& a, const PlanePoint& b, const PlanePoint& c);

// The sign of the turn (a, b, c), exactly: 1 to the left, -1 to the right, 0
// when they lie on a line. The rounded determinant decides when its error
// bound allows, else it is summed exactly.
inline int turn_sign(const PlanePoint& a, const PlanePoint& b, const PlanePoint& c) {
    const double left = (a.u - c.u) * (b.v - c.v);
    const double right = (a.v - c.v) * (b.u - c.u);
    const double det = left - right;
    // Products of different signs (or a zero one) do not cancel.
    if (left == 0 || (left > 0) != (right > 0) || right == 0) return (det > 0) - (det < 0);
    const double bound = 3.3306690738754716e-16 * std::fabs(left + right);  // (3 + 16e)e, e = 2^-53
    if (det > bound) return 1;
    if (-det > bound) return -1;
    return summed_turn_sign(a, b, c);
}

class OutlineCorners {
public:
    // The outline points[0], points[1], ... and back to points[0] (read where
    // they are, for as long as this lives). Where it comes back to a corner's
    // place, the edges there are joined anew, each edge in to the edge out
    // that bounds the same piece of the inside with it: where the inside
    // narrows to that point (a figure of two parts touching at a corner), the
    // outline falls into rings, one round each part, which meet only there.
    // Then each corner is given its step: along the sum of the unit normals
    // of its two edges that point inside, so that both edges move inwards, an
    // edge walked both ways (a bridge to a hole) moves apart from itself and
    // two corners at one place move into their own pieces of the inside.
    explicit OutlineCorners(const std::vector<PlanePoint>& points);

    // False when two corners, moved, are at one place, or when at a place it
    // comes back to the outline crosses itself or has an edge without length.
    bool readable() const { return mReadable; }
    // The outline's order, unless edges were joined anew (which is rare: the
    // rings are then read from memory).
    u32 next(u32 corner) const { return mJoined ? mNext[corner] : corner + 1 < mCount ? corner + 1 : 0; }
    u32 prev(u32 corner) const { return mJoined ? mPrev[corner] : corner > 0 ? corner - 1 : mCount - 1; }
    u32 count() const { return mCount; }
    // Whether edges were joined anew (else each corner is followed by the next).
    bool joined() const { return mJoined; }
    // Every corner, in the order of above().
    const std::vector<u32>& order() const { return mOrder; }

    // Whether corner a comes before corner b in a sweep down the plane:
    // higher, or as high and further left (as if the plane were turned a
    // little more than the corners are moved).
    bool above(u32 a, u32 b) const {
        const PlanePoint &p = mAt[a], &q = mAt[b];
        if (p.v != q.v) return p.v > q.v;
        if (p.u != q.u) return p.u < q.u;
        const PlanePoint s = step(a), t = step(b);
        if (s.v != t.v) return s.v > t.v;
        return s.u < t.u;
    }
    // The sign of the turn (a, b, c) of the corners moved: 1 to the left, -1
    // to the right, 0 when they lie on a line however small the step.
    int turn(u32 a, u32 b, u32 c) const {
        const int plain = plain_turn(a, b, c);
        return plain != 0 ? plain : stepped_turn(a, b, c);
    }
    // The same of the corners where they are.
    int plain_turn(u32 a, u32 b, u32 c) const { return turn_sign(mAt[a], mAt[b], mAt[c]); }
    // Whether the way from corner a to corner b points up, or level and to
    // the right (of two corners at one place, the way their steps take): a
    // half turn of directions, which the turns order.
    bool rises(u32 a, u32 b) const {
        const PlanePoint &p = mAt[a], &q = mAt[b];
        if (q.v != p.v) return q.v > p.v;
        if (q.u != p.u) return q.u > p.u;
        const PlanePoint s = step(a), t = step(b);
        if (t.v != s.v) return t.v > s.v;
        return t.u > s.u;
    }

private:
    // The turn of three corners on a line (where they are), as moved.
    int stepped_turn(u32 a, u32 b, u32 c) const;
    // The direction of a corner's step (worked out where it is needed, which
    // is only where corners are as high as each other or on a line).
    PlanePoint step(u32 corner) const;
    bool join_edges_at(const u32* corners, u32 count);

    const PlanePoint* mAt;  // the caller's corners, for as long as this lives
    const u32 mCount;
    std::vector<u32> mNext, mPrev;  // once edges are joined anew
    std::vector<u32> mOrder;
    bool mJoined = false;
    bool mReadable = true;
};
