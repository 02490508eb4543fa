// Cutting outlines into triangles by a sweep (see obj_outline_sweep.h).
#include "obj_outline_sweep.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "obj_outline_corners.h"
#include "obj_outline_spikes.h"
#include "obj_outline_touches.h"
#include "obj_swept_edges.h"

namespace {

constexpr u32 kNone = ~0u;

enum class Kind : u8 { Start, End, Split, Merge, Regular };

// The corners round the outline as the sweep follows them: in the outline's
// order, or (where edges were joined anew) along the links of its rings.
struct OutlineOrder {
    u32 count;
    u32 next(u32 corner) const { return corner + 1 < count ? corner + 1 : 0; }
    u32 prev(u32 corner) const { return corner > 0 ? corner - 1 : count - 1; }
};
struct RingOrder {
    const OutlineCorners& corners;
    u32 next(u32 corner) const { return corners.next(corner); }
    u32 prev(u32 corner) const { return corners.prev(corner); }
};

// The sweep from the highest corner down that finds the diagonals cutting the
// outline (its corners moved, see obj_outline_corners.h) into pieces monotone
// along v: at each corner, the edges that end there leave the ordered set of
// edges the sweep line crosses, and those that start there join it. Every pair
// of edges that become neighbours in the set is tested for a meeting, which
// finds the first place (in the sweep's order) where the outline meets itself
// before the order of the set can go wrong there. Edge e runs from corner e to
// the next one in its ring (an outline that narrows to a point may fall into
// several, see obj_outline_corners.h).
template <class Order>
class MonotoneSweep {
public:
    MonotoneSweep(const OutlineCorners& corners, Order order)
        : mCorners(corners), mOrder(order), mKind(corners.count(), Kind::Regular), mHelper(corners.count(), 0),
          mEdges(this, corners.count()) {}

    // The diagonals; false when the moved outline meets itself, or runs
    // clockwise.
    bool run(std::vector<std::pair<u32, u32>>& diagonals) {
        mDiagonals = &diagonals;
        for (const u32 corner : mCorners.order())
            if (!visit(corner)) return false;
        return true;
    }

private:
    friend class SweptEdges<MonotoneSweep>;
    static constexpr u32 kProbe = SweptEdges<MonotoneSweep>::kProbe;

    u32 next(u32 corner) const { return mOrder.next(corner); }
    u32 prev(u32 corner) const { return mOrder.prev(corner); }
    bool above(u32 a, u32 b) const { return mCorners.above(a, b); }
    // The top and the bottom corner of an edge.
    std::pair<u32, u32> ends(u32 edge) const {
        const u32 after = next(edge);
        return above(edge, after) ? std::pair{edge, after} : std::pair{after, edge};
    }
    u32 top(u32 edge) const { return ends(edge).first; }

    // The edge (or, as kProbe, the corner being visited) left of the other on
    // the sweep line. The later of two edges' tops is tested against the other
    // edge (whose own top is passed and bottom not yet). Right of an edge,
    // looking along it from its top, is its left turn.
    bool left_of(u32 x, u32 y) {
        int turn;
        bool xLeft;
        if (x == kProbe || y == kProbe) {
            const auto [top, bottom] = ends(x == kProbe ? y : x);
            turn = mCorners.turn(top, bottom, mCorner);
            xLeft = x == kProbe ? turn < 0 : turn > 0;
        } else {
            const auto [xTop, xBottom] = ends(x);
            const auto [yTop, yBottom] = ends(y);
            if (xTop == yTop) {
                turn = mCorners.turn(xTop, xBottom, yBottom);
                xLeft = turn > 0;
            } else if (above(xTop, yTop)) {
                turn = mCorners.turn(xTop, xBottom, yTop);
                xLeft = turn > 0;
            } else {
                turn = mCorners.turn(yTop, yBottom, xTop);
                xLeft = turn < 0;
            }
        }
        if (turn == 0) mMeets = true;
        return xLeft;
    }

    // Whether corner p, on the line through corners a and b, lies between
    // them (either included).
    bool between(u32 a, u32 b, u32 p) const {
        const u32 high = above(a, b) ? a : b;
        const u32 low = above(a, b) ? b : a;
        return !above(p, high) && !above(low, p);
    }
    // Whether two edges that do not follow each other have a point in common.
    bool meet(u32 x, u32 y) const {
        const u32 a = x, b = next(x), c = y, d = next(y);
        const int abc = mCorners.turn(a, b, c), abd = mCorners.turn(a, b, d);
        const int cda = mCorners.turn(c, d, a), cdb = mCorners.turn(c, d, b);
        if (abc * abd < 0 && cda * cdb < 0) return true;
        return (abc == 0 && between(a, b, c)) || (abd == 0 && between(a, b, d)) || (cda == 0 && between(c, d, a)) ||
               (cdb == 0 && between(c, d, b));
    }
    void test(u32 x, u32 y) {
        if (next(x) != y && next(y) != x && meet(x, y)) mMeets = true;
    }

    void insert(u32 edge) {
        if (!mEdges.insert(edge)) mMeets = true;
    }
    void remove(u32 edge) { mEdges.remove(edge); }
    // The edge just left of the corner being visited, which bounds the inside
    // from the left (it runs down); false when there is none such.
    bool edge_left(u32& edge) {
        auto where = mEdges.in_order().lower_bound(kProbe);
        if (where == mEdges.in_order().begin()) return false;
        edge = *std::prev(where);
        return top(edge) == edge;
    }
    void join(u32 corner, u32 edge) {
        if (mKind[mHelper[edge]] == Kind::Merge) mDiagonals->emplace_back(corner, mHelper[edge]);
    }

    bool visit(u32 corner) {
        mCorner = corner;
        const u32 before = prev(corner), after = next(corner);
        const u32 in = before, out = corner;  // the edges
        const bool beforeAbove = above(before, corner), afterAbove = above(after, corner);
        const int turn = beforeAbove == afterAbove ? mCorners.turn(before, corner, after) : 0;
        u32 edge = 0;
        if (!beforeAbove && !afterAbove) {
            if (turn == 0) return false;  // the edges lie on each other
            mKind[corner] = turn > 0 ? Kind::Start : Kind::Split;
            if (turn < 0) {
                if (!edge_left(edge)) return false;
                mDiagonals->emplace_back(corner, mHelper[edge]);
                mHelper[edge] = corner;
            }
            insert(out);
            insert(in);
            mHelper[out] = corner;
        } else if (beforeAbove && afterAbove) {
            if (turn == 0) return false;
            mKind[corner] = turn > 0 ? Kind::End : Kind::Merge;
            join(corner, in);
            remove(in);
            remove(out);
            if (turn < 0) {
                if (!edge_left(edge)) return false;
                join(corner, edge);
                mHelper[edge] = corner;
            }
        } else if (beforeAbove) {  // going down, the inside to the right
            mKind[corner] = Kind::Regular;
            join(corner, in);
            remove(in);
            insert(out);
            mHelper[out] = corner;
        } else {  // going up, the inside to the left
            mKind[corner] = Kind::Regular;
            remove(out);
            if (!edge_left(edge)) return false;
            join(corner, edge);
            mHelper[edge] = corner;
            insert(in);
        }
        return !mMeets;
    }

    const OutlineCorners& mCorners;
    const Order mOrder;
    std::vector<Kind> mKind;
    std::vector<u32> mHelper;  // of each edge that runs down: the lowest corner seen right of it
    SweptEdges<MonotoneSweep> mEdges;
    std::vector<std::pair<u32, u32>>* mDiagonals = nullptr;
    u32 mCorner = 0;
    bool mMeets = false;
};

// The corners of each piece the diagonals cut off, counter-clockwise: the
// edges and diagonals out of each corner are sorted by angle (of the corners
// moved), and a piece is walked by leaving each corner along the edge next
// clockwise from the one it was reached by.
class Pieces {
public:
    Pieces(const OutlineCorners& corners, const std::vector<std::pair<u32, u32>>& diagonals)
        : mCorners(corners), mFirst(corners.count() + 2, 0) {
        const u32 count = corners.count();
        for (const auto& [a, b] : diagonals) ++mFirst[a + 2], ++mFirst[b + 2];
        for (u32 c = 0; c < count; ++c) mFirst[c + 2] += 2;
        for (u32 c = 0; c < count; ++c) mFirst[c + 2] += mFirst[c + 1];
        mTo.resize(mFirst[count + 1]);
        for (u32 c = 0; c < count; ++c) {
            mTo[mFirst[c + 1]++] = corners.next(c);
            mTo[mFirst[c + 1]++] = corners.prev(c);
        }
        for (const auto& [a, b] : diagonals) mTo[mFirst[a + 1]++] = b, mTo[mFirst[b + 1]++] = a;
        // mFirst[c] is now where the edges of corner c start.
        for (u32 c = 0; c < count && mSorted; ++c) {
            if (mFirst[c + 1] - mFirst[c] == 2) continue;
            const auto begin = mTo.begin() + mFirst[c], end = mTo.begin() + mFirst[c + 1];
            std::sort(begin, end, [&](u32 x, u32 y) { return counter_clockwise(c, x, y); });
            for (auto k = begin + 1; k != end; ++k)
                if (!counter_clockwise(c, *(k - 1), *k)) mSorted = false;  // two along one line
        }
        mUsed.assign(mTo.size(), false);
    }

    // Calls piece(corners) for each piece; false when the cut is not sound.
    template <class Piece>
    bool each(Piece piece) {
        if (!mSorted) return false;
        const u32 count = mCorners.count();
        std::vector<u32> corners;
        for (u32 c = 0; c < count; ++c)
            for (u32 s = mFirst[c]; s < mFirst[c + 1]; ++s) {
                // Every edge out of a corner but the one back to the previous
                // corner has the inside on its left, and a piece is walked
                // along such edges only.
                if (mUsed[s] || mTo[s] == mCorners.prev(c)) continue;
                corners.clear();
                u32 from = c, slot = s;
                while (!mUsed[slot]) {
                    mUsed[slot] = true;
                    corners.push_back(from);
                    const u32 to = mTo[slot];
                    const u32 back = find(to, from);
                    if (back == kNone || corners.size() > count) return false;
                    slot = back > mFirst[to] ? back - 1 : mFirst[to + 1] - 1;
                    if (mTo[slot] == mCorners.prev(to)) return false;
                    from = to;
                }
                if (slot != s || !piece(corners)) return false;
            }
        return true;
    }

private:
    // Whether the direction from the corner to corner p comes before the one
    // to corner q, counter-clockwise from the direction of growing u.
    bool counter_clockwise(u32 corner, u32 p, u32 q) const {
        if (p == q) return false;
        const bool pRises = mCorners.rises(corner, p), qRises = mCorners.rises(corner, q);
        if (pRises != qRises) return pRises;
        return mCorners.turn(corner, p, q) > 0;
    }
    // The slot of the edge from `corner` to `to`.
    u32 find(u32 corner, u32 to) const {
        const u32 begin = mFirst[corner], end = mFirst[corner + 1];
        if (end - begin == 2) return mTo[begin] == to ? begin : mTo[begin + 1] == to ? begin + 1 : kNone;
        const auto found = std::lower_bound(mTo.begin() + begin, mTo.begin() + end, to, [&](u32 x, u32 target) {
            return counter_clockwise(corner, x, target);
        });
        return found != mTo.begin() + end && *found == to ? u32(found - mTo.begin()) : kNone;
    }

    const OutlineCorners& mCorners;
    std::vector<u32> mFirst;  // where each corner's edges start in mTo
    std::vector<u32> mTo;     // the corner each edge goes to
    std::vector<bool> mUsed;
    bool mSorted = true;
};

// Cuts a piece monotone along v (its corners counter-clockwise) into
// triangles: its corners are taken from the top down, from its two chains, and
// those that cannot be cut off yet wait on a stack (a chain that turns away
// from the inside), to be cut off towards the next corner of the other chain,
// or towards the next of their own once they turn towards the inside.
class MonotonePieces {
public:
    MonotonePieces(const OutlineCorners& corners, std::vector<u32>& triangles)
        : mCorners(corners), mTriangles(triangles) {}

    bool cut(const std::vector<u32>& piece) {
        const u32 count = u32(piece.size());
        if (count < 3) return false;
        u32 top = 0, low = 0;
        for (u32 k = 1; k < count; ++k) {
            if (above(piece[k], piece[top])) top = k;
            if (above(piece[low], piece[k])) low = k;
        }
        // From the top down, the left chain forwards and the right one backwards.
        mSorted.clear();
        mSorted.push_back({piece[top], kBoth});
        u32 left = top, right = top;
        auto forward = [&](u32 k) { return k + 1 < count ? k + 1 : 0; };
        auto backward = [&](u32 k) { return k > 0 ? k - 1 : count - 1; };
        while (forward(left) != low || backward(right) != low) {
            const u32 l = forward(left), r = backward(right);
            const bool takeLeft = r == low || (l != low && above(piece[l], piece[r]));
            const u32 from = takeLeft ? left : right, to = takeLeft ? l : r;
            if (!above(piece[from], piece[to])) return false;  // not monotone
            mSorted.push_back({piece[to], takeLeft ? kLeft : kRight});
            (takeLeft ? left : right) = to;
        }
        if (!above(piece[left], piece[low]) || !above(piece[right], piece[low])) return false;
        mSorted.push_back({piece[low], kBoth});

        mStack.assign(mSorted.begin(), mSorted.begin() + 2);
        for (u32 j = 2; j + 1 < count; ++j) {
            const Corner corner = mSorted[j];
            if (corner.chain != mStack.back().chain) {
                if (!fan(corner.index)) return false;
                mStack.assign({mSorted[j - 1], corner});
                continue;
            }
            Corner last = mStack.back();
            mStack.pop_back();
            while (!mStack.empty()) {
                const u32 s = mStack.back().index;
                const bool cut = corner.chain == kLeft ? emit_if_left(s, last.index, corner.index)
                                                       : emit_if_left(corner.index, last.index, s);
                if (!cut) break;
                last = mStack.back();
                mStack.pop_back();
            }
            mStack.push_back(last);
            mStack.push_back(corner);
        }
        return fan(mSorted[count - 1].index);
    }

private:
    enum : u8 { kLeft, kRight, kBoth };
    struct Corner {
        u32 index;
        u8 chain;
    };

    bool above(u32 a, u32 b) const { return mCorners.above(a, b); }
    // Of the corners where they are: a triangle that only the step turns
    // left is not one.
    bool emit_if_left(u32 a, u32 b, u32 c) {
        if (mCorners.plain_turn(a, b, c) <= 0) return false;
        mTriangles.insert(mTriangles.end(), {a, b, c});
        return true;
    }
    // The triangles of `corner` with each two corners that follow each other on
    // the stack, which all lie on the other chain.
    bool fan(u32 corner) {
        const bool stackLeft = mStack.back().chain == kLeft;
        for (size_t k = 0; k + 1 < mStack.size(); ++k) {
            const u32 upper = mStack[k].index, lower = mStack[k + 1].index;
            if (!(stackLeft ? emit_if_left(corner, upper, lower) : emit_if_left(corner, lower, upper))) return false;
        }
        return true;
    }

    const OutlineCorners& mCorners;
    std::vector<u32>& mTriangles;
    std::vector<Corner> mSorted;
    std::vector<Corner> mStack;
};

// The cut of the outline as it stands.
bool cut_as_given(const std::vector<PlanePoint>& points, std::vector<u32>& triangles) {
    if (points.size() < 3) return false;
    const OutlineCorners corners(points);
    if (!corners.readable()) return false;
    std::vector<std::pair<u32, u32>> diagonals;
    const bool swept = corners.joined() ? MonotoneSweep(corners, RingOrder{corners}).run(diagonals)
                                        : MonotoneSweep(corners, OutlineOrder{corners.count()}).run(diagonals);
    if (!swept) return false;
    const size_t start = triangles.size();
    MonotonePieces monotone(corners, triangles);
    Pieces pieces(corners, diagonals);
    if (pieces.each([&](const std::vector<u32>& piece) { return monotone.cut(piece); })) return true;
    triangles.resize(start);
    return false;
}

}  // namespace

bool cut_outline(const std::vector<PlanePoint>& points, std::vector<u32>& triangles) {
    if (cut_as_given(points, triangles)) return true;
    // Without its spikes, then also with its edges split at the corners that
    // touch them, the outline may read: the cut of `outline`, whose corners
    // are the corners `corners` of `points`.
    std::vector<u32> corners = corners_without_spikes(points);
    std::vector<PlanePoint> outline(corners.size());
    for (size_t k = 0; k < corners.size(); ++k) outline[k] = points[corners[k]];
    const size_t start = triangles.size();
    auto cut = [&] {
        if (!cut_as_given(outline, triangles)) return false;
        for (size_t k = start; k < triangles.size(); ++k) triangles[k] = corners[triangles[k]];
        return true;
    };
    if (corners.size() < points.size() && cut()) return true;
    const std::vector<u32> split = corners_with_edges_split(outline);
    if (split.size() <= outline.size()) return false;  // none touches an edge, or edges cross
    std::vector<u32> splitCorners(split.size());
    std::vector<PlanePoint> splitOutline(split.size());
    for (size_t k = 0; k < split.size(); ++k) {
        splitCorners[k] = corners[split[k]];
        splitOutline[k] = outline[split[k]];
    }
    corners.swap(splitCorners);
    outline.swap(splitOutline);
    return cut();
}
