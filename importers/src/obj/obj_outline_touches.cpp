// Edges of an outline split at the corners inside them (see
// obj_outline_touches.h).
#include "obj_outline_touches.h"

#include <algorithm>
#include <utility>

#include "obj_swept_edges.h"

namespace {

// The sweep from the highest place down (of places as high as each other,
// from the left), over the corners where they are: at each place, the edges
// that end there leave the ordered set of edges the sweep line crosses, those
// that pass through it are the edges it lies inside, and those that start
// there join the set. Edge e runs from corner e to the next. Edges that meet
// only where they touch keep their order in the set; every pair that become
// neighbours in it is tested for a crossing, which is found before the order
// can go wrong there.
class EdgeSweep {
public:
    explicit EdgeSweep(const std::vector<PlanePoint>& points)
        : mAt(points.data()), mCount(u32(points.size())), mEdges(this, u32(points.size())) {}

    // Each edge and the first corner of each place inside it; false when two
    // edges cross or when there are more such than corners.
    bool run(std::vector<std::pair<u32, u32>>& touches) {
        std::vector<u32> order(mCount);
        for (u32 i = 0; i < mCount; ++i) {
            if (same_place(mAt[i], mAt[next(i)])) return false;  // an edge without length
            order[i] = i;
        }
        // Corners at one place by their numbers, so that the first is the same
        // with every sort.
        std::sort(order.begin(), order.end(), [&](u32 a, u32 b) { return before(a, b) || (!before(b, a) && a < b); });
        for (u32 k = 0; k < mCount;) {
            u32 end = k + 1;
            while (end < mCount && same_place(mAt[order[k]], mAt[order[end]])) ++end;
            for (u32 j = k; j < end; ++j)
                for (const u32 edge : {prev(order[j]), order[j]})
                    if (ends(edge).second == order[j]) mEdges.remove(edge);
            mPlace = order[k];
            const auto [low, high] = mEdges.in_order().equal_range(kProbe);
            for (auto e = low; e != high; ++e) {
                const auto [top, bottom] = ends(*e);
                // Of a set out of order (edges that cross), the range may
                // hold others.
                if (turn(top, bottom, mPlace) != 0 || touches.size() >= mCount) return false;
                touches.emplace_back(*e, mPlace);
            }
            for (u32 j = k; j < end; ++j)
                for (const u32 edge : {prev(order[j]), order[j]})
                    if (ends(edge).first == order[j]) insert(edge);
            if (mCrosses) return false;
            k = end;
        }
        return true;
    }

private:
    friend class SweptEdges<EdgeSweep>;
    static constexpr u32 kProbe = SweptEdges<EdgeSweep>::kProbe;

    u32 next(u32 corner) const { return corner + 1 < mCount ? corner + 1 : 0; }
    u32 prev(u32 corner) const { return corner > 0 ? corner - 1 : mCount - 1; }
    bool before(u32 a, u32 b) const {
        const PlanePoint &p = mAt[a], &q = mAt[b];
        return p.v > q.v || (p.v == q.v && p.u < q.u);
    }
    std::pair<u32, u32> ends(u32 edge) const {
        const u32 after = next(edge);
        return before(edge, after) ? std::pair{edge, after} : std::pair{after, edge};
    }
    int turn(u32 a, u32 b, u32 c) const { return turn_sign(mAt[a], mAt[b], mAt[c]); }

    // The edge (or, as kProbe, the place being visited) left of the other on
    // the sweep line. Right of an edge, looking along it from its top, is its
    // left turn. Two edges are compared where the later of their tops is:
    // where that lies on the other edge, by where they go from there, and
    // edges along one line by their numbers.
    bool left_of(u32 x, u32 y) const {
        if (x == kProbe) {
            const auto [top, bottom] = ends(y);
            return turn(top, bottom, mPlace) < 0;
        }
        if (y == kProbe) {
            const auto [top, bottom] = ends(x);
            return turn(top, bottom, mPlace) > 0;
        }
        if (x == y) return false;
        auto [xTop, xBottom] = ends(x);
        auto [yTop, yBottom] = ends(y);
        const bool swapped = before(yTop, xTop);
        if (swapped) std::swap(xTop, yTop), std::swap(xBottom, yBottom);
        int side = turn(xTop, xBottom, yTop);
        if (side == 0) side = turn(xTop, xBottom, yBottom);
        if (side == 0) return x < y;
        return swapped ? side < 0 : side > 0;
    }

    // Whether two edges cross at a point inside both.
    bool cross(u32 x, u32 y) const {
        const u32 a = x, b = next(x), c = y, d = next(y);
        return turn(a, b, c) * turn(a, b, d) < 0 && turn(c, d, a) * turn(c, d, b) < 0;
    }
    void test(u32 x, u32 y) {
        if (cross(x, y)) mCrosses = true;
    }
    void insert(u32 edge) {
        if (!mEdges.insert(edge)) mCrosses = true;
    }

    const PlanePoint* mAt;
    const u32 mCount;
    SweptEdges<EdgeSweep> mEdges;
    u32 mPlace = 0;
    bool mCrosses = false;
};

}  // namespace

std::vector<u32> corners_with_edges_split(const std::vector<PlanePoint>& points) {
    std::vector<std::pair<u32, u32>> touches;
    if (points.size() < 3 || !EdgeSweep(points).run(touches)) return {};
    // Along each edge from its start: the places on it lie on its line.
    std::sort(touches.begin(), touches.end(), [&](const auto& x, const auto& y) {
        if (x.first != y.first) return x.first < y.first;
        const PlanePoint &start = points[x.first], &p = points[x.second], &q = points[y.second];
        if (p.u != q.u) return (p.u < q.u) == (start.u < p.u);
        return (p.v < q.v) == (start.v < p.v);
    });
    std::vector<u32> corners;
    corners.reserve(points.size() + touches.size());
    auto touch = touches.begin();
    for (u32 edge = 0; edge < points.size(); ++edge) {
        corners.push_back(edge);
        for (; touch != touches.end() && touch->first == edge; ++touch) corners.push_back(touch->second);
    }
    return corners;
}
