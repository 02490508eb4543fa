// Cutting OBJ faces into triangles (see obj_polygons.h).
#include "obj_polygons.h"

#include <cmath>

namespace {

struct Point {
    double u, v;
};

// Twice the signed area of (a, b, c): positive for a left turn.
double turn(const Point& a, const Point& b, const Point& c) {
    return (b.u - a.u) * (c.v - b.v) - (b.v - a.v) * (c.u - b.u);
}

bool same(const Point& a, const Point& b) { return a.u == b.u && a.v == b.v; }

// Whether p lies inside the counter-clockwise triangle (a, b, c) or on its
// edges; a point at one of its corners does not count.
bool inside(const Point& p, const Point& a, const Point& b, const Point& c) {
    if (same(p, a) || same(p, b) || same(p, c)) return false;
    return turn(a, b, p) >= 0 && turn(b, c, p) >= 0 && turn(c, a, p) >= 0;
}

}  // namespace

void triangulate_face(const float3* corners, u32 count, std::vector<u32>& triangles) {
    if (count < 3) return;
    if (count == 3) {
        triangles.insert(triangles.end(), {0, 1, 2});
        return;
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
        return;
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
    std::vector<u32> left(count);
    for (u32 i = 0; i < count; ++i) left[i] = i;
    auto fan = [&](size_t from) {
        const size_t m = left.size();
        for (size_t k = 1; k + 1 < m; ++k)
            triangles.insert(triangles.end(), {left[from], left[(from + k) % m], left[(from + k + 1) % m]});
    };
    if (!(ax > 0 || ay > 0 || az > 0)) {  // no area (or not a number)
        fan(0);
        return;
    }
    std::vector<Point> points(count);
    for (u32 i = 0; i < count; ++i) {
        const float3& p = corners[i];
        if (az >= ax && az >= ay)
            points[i] = {p.x, nz > 0 ? double(p.y) : -double(p.y)};
        else if (ax >= ay)
            points[i] = {p.y, nx > 0 ? double(p.z) : -double(p.z)};
        else
            points[i] = {p.z, ny > 0 ? double(p.x) : -double(p.x)};
    }
    // Ears: (a, b, c) of consecutive corners left, turning left, with no other
    // corner left inside; b goes. The search stays at a after an ear. The
    // corner tests are bounded, so that a face that crosses itself cannot
    // take long.
    size_t i = 0, misses = 0;
    u64 budget = 64ull * count * count;
    while (left.size() > 3) {
        const size_t m = left.size();
        const size_t ib = (i + 1) % m;
        const Point& a = points[left[i]];
        const Point& b = points[left[ib]];
        const Point& c = points[left[(i + 2) % m]];
        bool ear = turn(a, b, c) > 0;
        for (size_t k = 3; ear && k < m; ++k) ear = !inside(points[left[(i + k) % m]], a, b, c);
        budget -= budget < m ? budget : m;
        if (ear) {
            triangles.insert(triangles.end(), {left[i], left[ib], left[(i + 2) % m]});
            left.erase(left.begin() + long(ib));
            if (ib < i) --i;
            misses = 0;
        } else {
            i = ib;
            if (++misses >= m || budget == 0) {
                fan(i);
                return;
            }
        }
    }
    triangles.insert(triangles.end(), {left[0], left[1], left[2]});
}
