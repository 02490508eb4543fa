// Cutting OBJ faces into triangles (see obj_polygons.h).
#include "obj_polygons.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "obj_outline_sweep.h"

namespace {

using Point = PlanePoint;

// Twice the signed area of (a, b, c): positive for a left turn.
double turn(const Point& a, const Point& b, const Point& c) {
    return (b.u - a.u) * (c.v - b.v) - (b.v - a.v) * (c.u - b.u);
}

// Leaves out each corner at the place of the one before it (the last one's
// before the first), which adds an edge without length; the numbers of the
// corners, when given, go along.
void drop_repeated_corners(std::vector<Point>& points, std::vector<u32>* numbers = nullptr) {
    size_t kept = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        if (kept > 0 && same_place(points[i], points[kept - 1])) continue;
        points[kept] = points[i];
        if (numbers) (*numbers)[kept] = (*numbers)[i];
        ++kept;
    }
    while (kept > 1 && same_place(points[kept - 1], points[0])) --kept;
    points.resize(kept);
    if (numbers) numbers->resize(kept);
}

// Whether p lies inside the counter-clockwise triangle (a, b, c) or on its
// edges; a point at one of its corners does not count.
bool inside(const Point& p, const Point& a, const Point& b, const Point& c) {
    if (same_place(p, a) || same_place(p, b) || same_place(p, c)) return false;
    return turn(a, b, p) >= 0 && turn(b, c, p) >= 0 && turn(c, a, p) >= 0;
}

constexpr u32 kNone = ~0u;

// How much the boxes of the reflex corners' kd-tree are grown, against the
// larger side of the face's box.
constexpr double kBoxGrowth = 1e-9;

// The reflex corners of a large face (those that do not turn left, straight
// ones included), which are the only ones an ear needs to be tested against:
// of an outline that does not cross itself, an ear that holds any corner holds
// one of these too. They are found in a kd-tree over every corner, whose nodes
// count the reflex corners under them, so that a test visits only the nodes
// whose box meets the ear. A node is split at its median along the side that
// leaves the smaller boxes, so that long thin ears along the outline (the
// fans of a long narrow face) pass between its boxes.
class ReflexCorners {
public:
    ReflexCorners(const std::vector<Point>& points, const std::vector<u32>& prev, const std::vector<u32>& next)
        : mPoints(points), mPrev(prev), mNext(next), mReflex(points.size(), false), mLeaf(points.size()) {
        const u32 count = u32(points.size());
        double minU = points[0].u, maxU = minU, minV = points[0].v, maxV = minV;
        for (const Point& p : points) {
            minU = std::min(minU, p.u), maxU = std::max(maxU, p.u);
            minV = std::min(minV, p.v), maxV = std::max(maxV, p.v);
        }
        // Boxes grown by this much hold every point that `inside` may find in
        // an ear they would miss by rounding.
        mSlack = kBoxGrowth * std::max(maxU - minU, maxV - minV);
        mOrder.resize(count);
        for (u32 i = 0; i < count; ++i) mOrder[i] = i;
        mNodes.reserve(2 * (count / kLeaf + 1));
        build(0, count, kNone);
        for (u32 i = 0; i < count; ++i)
            if (turns_right(i)) set(i, true);
    }

    // Takes the corner in or out after its neighbours changed; true when it
    // went out.
    bool update(u32 corner) {
        const bool was = mReflex[corner], now = turns_right(corner);
        if (now != was) set(corner, now);
        return was && !now;
    }
    // Takes the corner out; true when it was in.
    bool remove(u32 corner) {
        const bool was = mReflex[corner];
        if (was) set(corner, false);
        return was;
    }

    // A reflex corner other than a, b and c inside the ear (a, b, c), or
    // kNone; adds the nodes and corners looked at to `work`.
    u32 inside_ear(u32 a, u32 b, u32 c, u64& work) const {
        const Point& pa = mPoints[a];
        const Point& pb = mPoints[b];
        const Point& pc = mPoints[c];
        const double lowU = std::min({pa.u, pb.u, pc.u}), highU = std::max({pa.u, pb.u, pc.u});
        const double lowV = std::min({pa.v, pb.v, pc.v}), highV = std::max({pa.v, pb.v, pc.v});
        u32 stack[64];
        u32 depth = 0;
        stack[depth++] = 0;
        while (depth > 0) {
            const Node& node = mNodes[stack[--depth]];
            ++work;
            if (node.reflex == 0) continue;
            const double u0 = node.minU - mSlack, u1 = node.maxU + mSlack;
            const double v0 = node.minV - mSlack, v1 = node.maxV + mSlack;
            if (u0 > highU || u1 < lowU || v0 > highV || v1 < lowV) continue;
            // Outside when all its corners lie right of one of the ear's edges.
            auto beyond = [&](const Point& p, const Point& q) {
                return turn(p, q, {u0, v0}) < 0 && turn(p, q, {u1, v0}) < 0 && turn(p, q, {u0, v1}) < 0 &&
                       turn(p, q, {u1, v1}) < 0;
            };
            if (beyond(pa, pb) || beyond(pb, pc) || beyond(pc, pa)) continue;
            if (node.first != kNone) {
                stack[depth++] = node.first;
                stack[depth++] = node.second;
                continue;
            }
            for (u32 k = node.begin; k < node.end; ++k) {
                const u32 q = mOrder[k];
                ++work;
                if (mReflex[q] && q != a && q != b && q != c && inside(mPoints[q], pa, pb, pc)) return q;
            }
        }
        return kNone;
    }

private:
    static constexpr u32 kLeaf = 8;

    struct Node {
        double minU, minV, maxU, maxV;  // of every corner under it
        u32 first, second;              // children, kNone for a leaf
        u32 begin, end;                 // its corners in mOrder
        u32 parent;
        u32 reflex;  // reflex corners under it
    };

    bool turns_right(u32 corner) const {
        return !(turn(mPoints[mPrev[corner]], mPoints[corner], mPoints[mNext[corner]]) > 0);
    }

    void set(u32 corner, bool reflex) {
        mReflex[corner] = reflex;
        for (u32 node = mLeaf[corner]; node != kNone; node = mNodes[node].parent)
            mNodes[node].reflex += reflex ? 1 : ~0u;
    }

    u32 build(u32 begin, u32 end, u32 parent) {
        const u32 index = u32(mNodes.size());
        mNodes.push_back(Node{});
        Node node{};
        bound(begin, end, node);
        node.begin = begin;
        node.end = end;
        node.parent = parent;
        node.first = node.second = kNone;
        if (end - begin > kLeaf) {
            const u32 middle = begin + (end - begin) / 2;
            // The summed area of the halves' boxes, then (for a straight
            // run of corners) their summed sides.
            auto split = [&](bool alongU) {
                std::nth_element(mOrder.begin() + begin, mOrder.begin() + middle, mOrder.begin() + end,
                                 [&](u32 x, u32 y) {
                                     return alongU ? mPoints[x].u < mPoints[y].u : mPoints[x].v < mPoints[y].v;
                                 });
                Node low{}, high{};
                bound(begin, middle, low);
                bound(middle, end, high);
                const double lowU = low.maxU - low.minU, lowV = low.maxV - low.minV;
                const double highU = high.maxU - high.minU, highV = high.maxV - high.minV;
                return std::make_pair(lowU * lowV + highU * highV, lowU + lowV + highU + highV);
            };
            const auto alongU = split(true);
            if (split(false) >= alongU) split(true);
            node.first = build(begin, middle, index);
            node.second = build(middle, end, index);
        } else {
            for (u32 k = begin; k < end; ++k) mLeaf[mOrder[k]] = index;
        }
        mNodes[index] = node;
        return index;
    }

    void bound(u32 begin, u32 end, Node& node) const {
        node.minU = node.maxU = mPoints[mOrder[begin]].u;
        node.minV = node.maxV = mPoints[mOrder[begin]].v;
        for (u32 k = begin; k < end; ++k) {
            const Point& p = mPoints[mOrder[k]];
            node.minU = std::min(node.minU, p.u), node.maxU = std::max(node.maxU, p.u);
            node.minV = std::min(node.minV, p.v), node.maxV = std::max(node.maxV, p.v);
        }
    }

    const std::vector<Point>& mPoints;
    const std::vector<u32>& mPrev;
    const std::vector<u32>& mNext;
    std::vector<bool> mReflex;
    std::vector<u32> mLeaf;   // of each corner
    std::vector<u32> mOrder;  // the corners, those of each node together
    std::vector<Node> mNodes;
    double mSlack = 0;
};

// Corners marked in a ring of count, found in order from any corner.
class RingMarks {
public:
    explicit RingMarks(u32 count) : mWords((count + 63) / 64, 0), mSummary((mWords.size() + 63) / 64, 0) {}
    void set(u32 i) {
        mWords[i / 64] |= u64(1) << (i % 64);
        mSummary[i / 4096] |= u64(1) << (i / 64 % 64);
    }
    void clear(u32 i) {
        u64& word = mWords[i / 64];
        word &= ~(u64(1) << (i % 64));
        if (word == 0) mSummary[i / 4096] &= ~(u64(1) << (i / 64 % 64));
    }
    // The first marked corner at or after `from`, going round; kNone when
    // none is marked.
    u32 next_from(u32 from) const {
        const u32 found = first_at_or_after(from);
        return found != kNone ? found : first_at_or_after(0);
    }

private:
    u32 first_at_or_after(u32 from) const {
        size_t w = from / 64;
        if (w >= mWords.size()) return kNone;
        const u64 here = mWords[w] & (~u64(0) << (from % 64));
        if (here) return u32(w * 64 + size_t(__builtin_ctzll(here)));
        // The next word with a mark, through the summary.
        ++w;
        for (size_t s = w / 64; s < mSummary.size(); ++s) {
            u64 bits = mSummary[s];
            if (s == w / 64) bits &= w % 64 ? ~u64(0) << (w % 64) : ~u64(0);
            if (bits) {
                const size_t word = s * 64 + size_t(__builtin_ctzll(bits));
                return u32(word * 64 + size_t(__builtin_ctzll(mWords[word])));
            }
        }
        return kNone;
    }

    std::vector<u64> mWords;
    std::vector<u64> mSummary;  // a bit per word that holds a mark
};

// Whether the outline surely goes round other than once, either way: its
// corners turn through a number of full turns other than one, however those
// turn whose turn its positions leave in doubt. A corner where it goes
// (nearly) straight back may turn half a turn either way; a corner dropped
// because it repeats the one before may take a full turn from the turn of its
// neighbours. Such an outline cannot be cut along (an outline that crosses or
// touches itself but could be pulled apart into one that does not goes round
// once).
bool winds_other_than_once(const std::vector<Point>& points) {
    std::vector<Point> distinct = points;
    drop_repeated_corners(distinct);
    const size_t count = distinct.size();
    if (count < 3) return false;
    double total = 0;
    double doubt = 2 * M_PI * double(points.size() - count);
    for (size_t i = 0; i < count; ++i) {
        const Point& a = distinct[i > 0 ? i - 1 : count - 1];
        const Point& b = distinct[i];
        const Point& c = distinct[i + 1 < count ? i + 1 : 0];
        const double inU = b.u - a.u, inV = b.v - a.v, outU = c.u - b.u, outV = c.v - b.v;
        const double cross = inU * outV - inV * outU, dot = inU * outU + inV * outV;
        if (dot < 0 && std::fabs(cross) <= 1e-12 * (std::fabs(inU * outV) + std::fabs(inV * outU)))
            doubt += M_PI;
        else
            total += std::atan2(cross, dot);
    }
    return std::fabs(std::fabs(total) - 2 * M_PI) > doubt + M_PI / 2;
}

// The fewest corners that the face's corners repeat round after round (as a
// face whose corners cycle over those of another goes round it several
// times), or count when they do not: the shortest period that divides count,
// found from the longest run at the start that also ends it.
u32 period_of(const float3* corners, u32 count) {
    auto same = [&](u32 i, u32 j) {
        return corners[i].x == corners[j].x && corners[i].y == corners[j].y && corners[i].z == corners[j].z;
    };
    std::vector<u32> border(count, 0);  // of corners 0..i, the longest start that also ends them
    for (u32 i = 1, k = 0; i < count; ++i) {
        while (k > 0 && !same(i, k)) k = border[k - 1];
        if (same(i, k)) ++k;
        border[i] = k;
    }
    const u32 period = count - border[count - 1];
    return count % period == 0 ? period : count;
}

// Whether the ear search of a large face surely does its whole bound of work
// before it cuts the face, for the reflex corners that many of its corners
// share places with: a face that goes `rounds` times round its first
// `period` corners. An ear the search cuts has no corner inside, so its test
// visits every reflex corner at the places of its three corners (which lie on
// the ear: the kd-tree's boxes, grown by a billionth of the face's size, hold
// them, and their growth stands far above the rounding of the turns that
// test them, which is checked here). A reflex corner turns convex only as
// the first or last corner of a cut ear, one at each place an ear; so the r
// reflex corners at one place cost the search at least r + (r - 1) + ... + 4
// before the three that the search ends with can be left.
bool search_cannot_finish(const std::vector<Point>& points, u32 period, u32 rounds, u64 bound) {
    double minU = points[0].u, maxU = minU, minV = points[0].v, maxV = minV, largest = 0;
    for (u32 i = 0; i < period; ++i) {
        const Point& p = points[i];
        minU = std::min(minU, p.u), maxU = std::max(maxU, p.u);
        minV = std::min(minV, p.v), maxV = std::max(maxV, p.v);
        largest = std::max({largest, std::fabs(p.u), std::fabs(p.v)});
    }
    if (!(kBoxGrowth * std::max(maxU - minU, maxV - minV) >= 0x1p-40 * largest)) return false;
    // The reflex corners of one round, by place.
    const u32 count = u32(points.size());
    std::vector<u32> reflex;
    for (u32 i = 0; i < period; ++i) {
        const Point& before = points[i > 0 ? i - 1 : count - 1];
        if (!(turn(before, points[i], points[i + 1 < count ? i + 1 : 0]) > 0)) reflex.push_back(i);
    }
    std::sort(reflex.begin(), reflex.end(), [&](u32 a, u32 b) {
        return points[a].u < points[b].u || (points[a].u == points[b].u && points[a].v < points[b].v);
    });
    u64 least = 0;
    for (size_t k = 0; k < reflex.size();) {
        size_t end = k + 1;
        while (end < reflex.size() && same_place(points[reflex[end]], points[reflex[k]])) ++end;
        const u64 r = u64(end - k) * rounds;
        if (r >= 4) least += r * (r + 1) / 2 - 6;
        if (least >= bound) return true;
        k = end;
    }
    return false;
}

// Twice the areas of triangles[first, end), each counted as positive: how
// much of the plane they cover, a part that several cover as often as they do.
double covered(const std::vector<Point>& points, const std::vector<u32>& triangles, size_t first, size_t end) {
    double sum = 0;
    for (size_t k = first; k + 2 < end; k += 3)
        sum += std::fabs(turn(points[triangles[k]], points[triangles[k + 1]], points[triangles[k + 2]]));
    return sum;
}

}  // namespace

bool triangulate_face(const float3* corners, u32 count, std::vector<u32>& triangles, u64 largeFaceWork) {
    if (count < 3) return true;
    if (count == 3) {
        triangles.insert(triangles.end(), {0, 1, 2});
        return true;
    }
    if (count == 4) {
        // In single precision, in the order the parser used to compute it, so
        // that quads are cut as they always were.
        const float3 &p0 = corners[0], &p1 = corners[1], &p2 = corners[2], &p3 = corners[3];
        const float e02x = p2.x - p0.x, e02y = p2.y - p0.y, e02z = p2.z - p0.z;
        const float e13x = p3.x - p1.x, e13y = p3.y - p1.y, e13z = p3.z - p1.z;
        const float d02 = e02x * e02x + e02y * e02y + e02z * e02z;
        const float d13 = e13x * e13x + e13y * e13y + e13z * e13z;
        if (d02 < d13)
            triangles.insert(triangles.end(), {0, 1, 2, 0, 2, 3});
        else
            triangles.insert(triangles.end(), {0, 1, 3, 1, 2, 3});
        return true;
    }
    // Newell's normal; the face is seen along its largest component, turned
    // so that its outline runs counter-clockwise.
    double nx = 0, ny = 0, nz = 0;
    for (u32 i = 0; i < count; ++i) {
        const float3& a = corners[i];
        const float3& b = corners[(i + 1) % count];
        nx += (double(a.y) - b.y) * (double(a.z) + b.z);
        ny += (double(a.z) - b.z) * (double(a.x) + b.x);
        nz += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    const double ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
    // The corners left, in a ring.
    std::vector<u32> next(count), prev(count);
    for (u32 i = 0; i < count; ++i) {
        next[i] = i + 1 < count ? i + 1 : 0;
        prev[i] = i > 0 ? i - 1 : count - 1;
    }
    u32 left = count;
    auto fan = [&](u32 from) {
        for (u32 b = next[from], c = next[b]; c != from; b = c, c = next[c])
            triangles.insert(triangles.end(), {from, b, c});
    };
    if (!(ax > 0 || ay > 0 || az > 0)) {  // no area (or not a number)
        fan(0);
        return true;
    }
    std::vector<Point> points(count);
    bool finite = true;
    for (u32 i = 0; i < count; ++i) {
        const float3& p = corners[i];
        if (az >= ax && az >= ay)
            points[i] = {p.x, nz > 0 ? double(p.y) : -double(p.y)};
        else if (ax >= ay)
            points[i] = {p.y, nx > 0 ? double(p.z) : -double(p.z)};
        else
            points[i] = {p.z, ny > 0 ? double(p.x) : -double(p.x)};
        finite = finite && std::isfinite(points[i].u) && std::isfinite(points[i].v);
    }
    // Ears: (a, b, c) of consecutive corners left, turning left, with no other
    // corner left inside; b goes. The search stays at a after an ear, else
    // goes on to b. The work is bounded, so that a face that crosses itself
    // cannot take long: to 64 tests of every corner left per corner for a face
    // of up to 255 corners, 4096 corners and nodes looked at per corner for a
    // larger one.
    constexpr u32 kEveryCornerTested = 255;
    u32 a = 0;
    // The last three, in the order of the face.
    auto last_three = [&] {
        const u32 b = next[a], c = next[b];
        const u32 first = std::min({a, b, c});
        triangles.insert(triangles.end(), {first, next[first], next[next[first]]});
    };
    if (count <= kEveryCornerTested) {
        u64 budget = 64ull * count * count;
        // Every corner left is tested against an ear, as such faces always were.
        u32 misses = 0;
        while (left > 3) {
            const u32 b = next[a], c = next[b];
            const Point &pa = points[a], &pb = points[b], &pc = points[c];
            bool ear = turn(pa, pb, pc) > 0;
            for (u32 k = next[c]; ear && k != a; k = next[k]) ear = !inside(points[k], pa, pb, pc);
            budget -= std::min<u64>(budget, left);
            if (ear) {
                triangles.insert(triangles.end(), {a, b, c});
                next[a] = c;
                prev[c] = a;
                --left;
                misses = 0;
            } else {
                a = b;
                if (++misses >= left || budget == 0) {
                    fan(a);
                    return budget > 0;
                }
            }
        }
    } else {
        // The same search on a large face, done faster: only reflex corners
        // are tested (which decides alike for an outline that does not cross
        // itself), and a corner b that is not an ear tip is passed over until
        // its neighbours change or the reflex corner found inside its ear goes.
        bool convex = finite;
        for (u32 i = 0; convex && i < count; ++i) convex = turn(points[prev[i]], points[i], points[next[i]]) > 0;
        // A convex face is the fan of corner 0, as the search would find; so
        // is a face with a corner beyond the floats.
        if (convex || !finite) {
            fan(0);
            return true;
        }
        const u64 bound = 4096ull * count;
        // A face whose outline goes round other than once is cut by the
        // search alone, to the end of its bound, as it always was. But one
        // that goes round a shorter outline several times, on which the
        // search surely runs out of work, has that outline cut once and its
        // triangles taken for every round, when none of them is turned
        // against the face: they then cover it no more than any triangles
        // whose areas add up to its own do, as the search's and its fan's do.
        const bool roundsOtherThanOnce = winds_other_than_once(points);
        if (roundsOtherThanOnce) {
            const u32 period = period_of(corners, count);
            if (period >= 3 && period < count && search_cannot_finish(points, period, count / period, bound)) {
                std::vector<u32> round;
                triangulate_face(corners, period, round, largeFaceWork);
                bool turnedWith = true;
                for (size_t k = 0; turnedWith && k < round.size(); k += 3)
                    turnedWith = turn_sign(points[round[k]], points[round[k + 1]], points[round[k + 2]]) >= 0;
                if (turnedWith) {
                    for (u32 first = 0; first < count; first += period)
                        for (const u32 corner : round) triangles.push_back(first + corner);
                    return true;
                }
            }
        }
        // Once the search has done largeFaceWork, what is left of the outline
        // is cut by a sweep, whose work grows as n log n, when it does not
        // cross itself, without the edges without length, which no triangle
        // needs. Where the sweep cannot, the search goes on from where it
        // stopped (the sweep changes nothing of it) to the end of its bound.
        const u64 sweepAfter = std::min(bound, largeFaceWork);
        u64 spent = 0;
        bool swept = roundsOtherThanOnce;  // no sweep for it
        // What the search gives a face that goes round other than once stands
        // unless the fan of its first corner covers less of the plane (which
        // is what such a face was given at once for a while).
        const size_t searched = triangles.size();
        auto searched_or_fan = [&](bool result) {
            if (!roundsOtherThanOnce) return result;
            const size_t fanAt = triangles.size();
            for (u32 k = 1; k + 1 < count; ++k) triangles.insert(triangles.end(), {0, k, k + 1});
            if (!(covered(points, triangles, fanAt, triangles.size()) < covered(points, triangles, searched, fanAt))) {
                triangles.resize(fanAt);
                return result;
            }
            triangles.erase(triangles.begin() + searched, triangles.begin() + fanAt);
            return true;
        };
        auto sweep_the_rest = [&](u32 from) {
            std::vector<Point> rest;
            std::vector<u32> corner;
            rest.reserve(left);
            corner.reserve(left);
            for (u32 c = from, k = 0; k < left; c = next[c], ++k) {
                rest.push_back(points[c]);
                corner.push_back(c);
            }
            drop_repeated_corners(rest, &corner);
            const size_t first = triangles.size();
            if (!cut_outline(rest, triangles)) return false;
            for (size_t k = first; k < triangles.size(); ++k) triangles[k] = corner[triangles[k]];
            return true;
        };
        ReflexCorners reflex(points, prev, next);
        RingMarks untested(count);
        for (u32 i = 0; i < count; ++i) untested.set(i);
        // The tips that each reflex corner keeps from being ears, in lists of
        // (tip, next entry) whose entries are used again once let go.
        std::vector<u32> kept(count, kNone);
        std::vector<std::pair<u32, u32>> keptTips;
        u32 freeEntries = kNone;
        std::vector<bool> gone(count, false);
        auto release = [&](u32 corner) {
            for (u32 e = kept[corner]; e != kNone;) {
                const u32 after = keptTips[e].second;
                if (!gone[keptTips[e].first]) untested.set(keptTips[e].first);
                keptTips[e].second = freeEntries;
                freeEntries = e;
                e = after;
            }
            kept[corner] = kNone;
        };
        auto keep = [&](u32 blocker, u32 tip) {
            u32 e = freeEntries;
            if (e != kNone) {
                freeEntries = keptTips[e].second;
                keptTips[e] = {tip, kept[blocker]};
            } else {
                e = u32(keptTips.size());
                keptTips.emplace_back(tip, kept[blocker]);
            }
            kept[blocker] = e;
        };
        while (left > 3) {
            const u32 b = untested.next_from(next[a]);
            if (b == kNone) {  // no ear left: the outline crosses itself
                fan(a);
                return searched_or_fan(true);
            }
            a = prev[b];
            const u32 c = next[b];
            untested.clear(b);
            u64 work = 1;
            u32 blocker = kNone;
            bool ear = turn(points[a], points[b], points[c]) > 0;
            if (ear) {
                blocker = reflex.inside_ear(a, b, c, work);
                ear = blocker == kNone;
            }
            spent += work;
            if (ear) {
                triangles.insert(triangles.end(), {a, b, c});
                next[a] = c;
                prev[c] = a;
                --left;
                gone[b] = true;
                untested.set(a);
                untested.set(c);
                if (reflex.remove(b)) release(b);
                if (reflex.update(a)) release(a);
                if (reflex.update(c)) release(c);
            } else {
                if (blocker != kNone) keep(blocker, b);
                a = b;
            }
            if (!swept && spent >= sweepAfter) {
                swept = true;
                if (sweep_the_rest(a)) return true;
            }
            if (spent >= bound) {
                fan(a);
                return searched_or_fan(false);
            }
        }
        last_three();
        return searched_or_fan(true);
    }
    last_three();
    return true;
}
