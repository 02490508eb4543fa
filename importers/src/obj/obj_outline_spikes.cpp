// Spikes left out of an outline (see obj_outline_spikes.h).
#include "obj_outline_spikes.h"

namespace {

// Whether the way a, b, c (three places, b apart from both) turns straight
// back at b: they lie on a line, and a and c lie on one side of b along it.
bool turns_back(const PlanePoint& a, const PlanePoint& b, const PlanePoint& c) {
    if (turn_sign(a, b, c) != 0) return false;
    // On a line that is not upright, neither a nor c is as far along u as b.
    if (a.u != b.u) return (a.u < b.u) == (c.u < b.u);
    return (a.v < b.v) == (c.v < b.v);
}

}  // namespace

std::vector<u32> corners_without_spikes(const std::vector<PlanePoint>& points) {
    std::vector<u32> kept;
    kept.reserve(points.size());
    auto at = [&](size_t k) -> const PlanePoint& { return points[kept[k]]; };
    // The corners kept so far end without a spike: each new one may take the
    // one before it (at its place) or the one before that (turned back at)
    // out, and so on back.
    for (u32 corner = 0; corner < points.size(); ++corner) {
        if (!kept.empty() && same_place(points[corner], at(kept.size() - 1))) continue;
        kept.push_back(corner);
        for (size_t n = kept.size(); n >= 3 && turns_back(at(n - 3), at(n - 2), at(n - 1)); n = kept.size()) {
            kept.erase(kept.end() - 2);
            if (same_place(at(n - 3), at(n - 2))) kept.pop_back();
        }
    }
    // Across the first corner: the last ones, or the first ones, go.
    size_t first = 0;
    while (kept.size() - first >= 3) {
        const size_t last = kept.size() - 1;
        if (same_place(at(last), at(first)) || turns_back(at(last - 1), at(last), at(first)))
            kept.pop_back();
        else if (turns_back(at(last), at(first), at(first + 1)))
            ++first;
        else
            break;
    }
    kept.erase(kept.begin(), kept.begin() + long(first));
    return kept;
}
