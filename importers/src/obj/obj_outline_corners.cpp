// The corners of an outline as a sweep reads them (see obj_outline_corners.h).
#include "obj_outline_corners.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// A sum of doubles kept exactly, as an expansion: parts that do not overlap,
// by increasing magnitude, whose largest has the sign of the whole.
class ExactSum {
public:
    void add(double x) {
        int kept = 0;
        for (int i = 0; i < mLength; ++i) {
            const double rounded = x + mParts[i];
            const double part = rounded - x;
            const double error = (x - (rounded - part)) + (mParts[i] - part);
            if (error != 0) mParts[kept++] = error;
            x = rounded;
        }
        if (x != 0) mParts[kept++] = x;
        mLength = kept;
    }
    // a b, as its rounded value and the rounding error.
    void add_product(double a, double b) {
        const double product = a * b;
        add(product);
        add(std::fma(a, b, -product));
    }
    // (a1 - a0) x (b1 - b0), the differences unrounded.
    void add_cross(const PlanePoint& a0, const PlanePoint& a1, const PlanePoint& b0, const PlanePoint& b1) {
        add_product(a1.u, b1.v), add_product(-a1.u, b0.v), add_product(-a0.u, b1.v), add_product(a0.u, b0.v);
        add_product(-a1.v, b1.u), add_product(a1.v, b0.u), add_product(a0.v, b1.u), add_product(-a0.v, b0.u);
    }
    int sign() const { return mLength == 0 ? 0 : mParts[mLength - 1] > 0 ? 1 : -1; }

private:
    static constexpr int kParts = 32;  // at most one a double added, two a product: 16 products
    double mParts[kParts];
    int mLength = 0;
};

}  // namespace

OutlineCorners::OutlineCorners(const std::vector<PlanePoint>& points)
    : mAt(points.data()), mCount(u32(points.size())), mOrder(points.size()) {
    const u32 count = mCount;
    for (u32 i = 0; i < count; ++i) mOrder[i] = i;
    std::sort(mOrder.begin(), mOrder.end(), [&](u32 a, u32 b) {
        const PlanePoint &p = mAt[a], &q = mAt[b];
        return p.v > q.v || (p.v == q.v && p.u < q.u);
    });
    // The places the outline comes back to, whose corners are next to each
    // other in that order: first their edges are joined anew, then their
    // steps tell them apart.
    std::vector<std::pair<u32, u32>> places;  // where in mOrder, how many
    for (u32 k = 0; k < count;) {
        u32 end = k + 1;
        while (end < count && same_place(mAt[mOrder[k]], mAt[mOrder[end]])) ++end;
        if (end - k > 1) places.emplace_back(k, end - k);
        k = end;
    }
    if (places.empty()) return;
    mNext.resize(count);
    mPrev.resize(count);
    for (u32 i = 0; i < count; ++i) {
        mNext[i] = i + 1 < count ? i + 1 : 0;
        mPrev[i] = i > 0 ? i - 1 : count - 1;
    }
    mJoined = true;
    for (const auto& [first, size] : places)
        if (!join_edges_at(&mOrder[first], size)) {
            mReadable = false;
            return;
        }
    for (const auto& [first, size] : places)
        std::sort(mOrder.begin() + first, mOrder.begin() + first + size, [&](u32 a, u32 b) { return above(a, b); });
    for (u32 k = 1; k < count && mReadable; ++k) mReadable = above(mOrder[k - 1], mOrder[k]);
}

int summed_turn_sign(const PlanePoint& a, const PlanePoint& b, const PlanePoint& c) {
    // (a - c) x (b - c) as six products and their rounding errors.
    const double factors[6][2] = {{a.u, b.v}, {-a.u, c.v}, {-c.u, b.v}, {-a.v, b.u}, {a.v, c.u}, {c.v, b.u}};
    ExactSum sum;
    for (const auto& [x, y] : factors) sum.add_product(x, y);
    return sum.sign();
}

int OutlineCorners::stepped_turn(u32 a, u32 b, u32 c) const {
    if (a == b || b == c || c == a) return 0;
    // (b - a + e (sb - sa)) x (c - a + e (sc - sa)) for a step e, whose term
    // without e is 0 here: the sign of its first term in e that is not 0.
    const PlanePoint &pa = mAt[a], &pb = mAt[b], &pc = mAt[c];
    const PlanePoint sa = step(a), sb = step(b), sc = step(c);
    ExactSum first;
    first.add_cross(pa, pb, sa, sc);
    first.add_cross(sa, sb, pa, pc);
    if (const int sign = first.sign()) return sign;
    ExactSum second;
    second.add_cross(sa, sb, sa, sc);
    return second.sign();
}

bool OutlineCorners::join_edges_at(const u32* corners, u32 count) {
    // The edges at the place, each as its corner there, its corner at the far
    // end and whether it leaves the place.
    struct End {
        u32 corner, far;
        bool out;
    };
    std::vector<End> ends;
    ends.reserve(2 * count);
    const u32 here = corners[0];
    for (u32 k = 0; k < count; ++k) {
        const u32 c = corners[k];
        ends.push_back({c, mNext[c], true});
        ends.push_back({c, mPrev[c], false});
    }
    for (const End& e : ends)
        if (same_place(mAt[e.far], mAt[here])) return false;  // an edge without length
    // Counter-clockwise from the direction of growing u; of an edge in and
    // an edge out along one line, the edge in first (what lies between them
    // is outside, as along a bridge walked both ways).
    const PlanePoint& at = mAt[here];
    std::sort(ends.begin(), ends.end(), [&](const End& x, const End& y) {
        const PlanePoint &p = mAt[x.far], &q = mAt[y.far];
        const bool rx = p.v > at.v || (p.v == at.v && p.u > at.u), ry = q.v > at.v || (q.v == at.v && q.u > at.u);
        if (rx != ry) return rx;
        const int t = plain_turn(here, x.far, y.far);
        if (t != 0) return t > 0;
        return !x.out && y.out;
    });
    // The inside lies counter-clockwise of each edge out, up to the next
    // edge: that must be an edge in, so that the edges take turns going out
    // and in. Two in or two out in a row cross (or lie on each other).
    const u32 size = u32(ends.size());
    for (u32 k = 0; k < size; ++k)
        if (ends[k].out == ends[(k + 1) % size].out) return false;
    std::vector<std::pair<u32, u32>> joins;  // corner, its next
    for (u32 k = 0; k < size; ++k)
        if (ends[k].out) joins.emplace_back(ends[(k + 1) % size].corner, ends[k].far);
    for (const auto& [corner, to] : joins) {
        mNext[corner] = to;
        mPrev[to] = corner;
    }
    return true;
}

PlanePoint OutlineCorners::step(u32 corner) const {
    const PlanePoint &p = mAt[prev(corner)], &q = mAt[corner], &r = mAt[next(corner)];
    const double inU = q.u - p.u, inV = q.v - p.v, outU = r.u - q.u, outV = r.v - q.v;
    // Squares of differences of floats stay far inside the doubles.
    const double inLength = std::sqrt(inU * inU + inV * inV), outLength = std::sqrt(outU * outU + outV * outV);
    // An edge without length has no direction: its corners stay put.
    if (!(inLength > 0) || !(outLength > 0)) return {0, 0};
    return {-inV / inLength - outV / outLength, inU / inLength + outU / outLength};
}
