#pragma once
// The edges of an outline that a sweep line crosses, in their order along it
// (for the sweeps of obj_outline_sweep.h and obj_outline_touches.h).
#include <iterator>
#include <set>
#include <vector>

#include "core/types.h"

// Edges by number, 0 to count - 1. The sweep orders them by its
// left_of(x, y), in which kProbe stands for the place it visits, and is handed
// each two edges that become neighbours by its test(x, y), x the left one:
// so it finds where edges meet before their order can go wrong there.
template <class Sweep>
class SweptEdges {
    struct Order {
        Sweep* sweep;
        bool operator()(u32 x, u32 y) const { return sweep->left_of(x, y); }
    };
    using Set = std::set<u32, Order>;

public:
    static constexpr u32 kProbe = ~0u;

    SweptEdges(Sweep* sweep, u32 count) : mEdges(Order{sweep}), mWhere(count), mSweep(sweep) {}

    // False (and nothing is in) when the order holds one in already equal to it.
    bool insert(u32 edge) {
        const auto [where, fresh] = mEdges.insert(edge);
        if (!fresh) return false;
        mWhere[edge] = where;
        if (where != mEdges.begin()) mSweep->test(*std::prev(where), edge);
        if (std::next(where) != mEdges.end()) mSweep->test(edge, *std::next(where));
        return true;
    }
    void remove(u32 edge) {
        const auto where = mWhere[edge];
        const auto after = std::next(where);
        if (where != mEdges.begin() && after != mEdges.end()) mSweep->test(*std::prev(where), *after);
        mEdges.erase(where);
    }
    const Set& in_order() const { return mEdges; }

private:
    Set mEdges;
    std::vector<typename Set::iterator> mWhere;
    Sweep* mSweep;
};
