// OBJ faces of many corners, concave ones and those of more corners than a
// parser version keeps in one face: what their triangles cover, measured at
// sample points inside and outside their outline, and how a face with a bad
// index or among other statements is read.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "importers/obj_importer.h"
#include "mesh_file_support.h"
#include "obj/obj_outline_sweep.h"
#include "obj/obj_polygons.h"

namespace {

using ObjFaceTest = MeshFileTest;

struct P {
    double x, y;
};
using Outline = std::vector<P>;

// On a grid of 1/1024, which the OBJ text and the parser hold exactly.
P snapped(double x, double y) { return {std::round(x * 1024) / 1024, std::round(y * 1024) / 1024}; }

Outline gear(int teeth, double inner, double outer) {
    Outline o;
    const double step = 2 * M_PI / teeth;
    for (int k = 0; k < teeth; ++k)
        for (const auto& [at, r] : {std::pair{0.0, inner}, {0.15, outer}, {0.35, outer}, {0.5, inner}})
            o.push_back(snapped(r * std::cos(k * step + at * step), r * std::sin(k * step + at * step)));
    return o;
}

Outline star(int points, double inner, double outer) {
    Outline o;
    for (int k = 0; k < 2 * points; ++k) {
        const double a = M_PI * k / points, r = k % 2 ? inner : outer;
        o.push_back(snapped(r * std::cos(a), r * std::sin(a)));
    }
    return o;
}

// An outer arc of half the corners, then an inner one back.
Outline crescent(int corners) {
    Outline o;
    const int outer = corners / 2, inner = corners - outer;
    for (int k = 0; k < outer; ++k) {
        const double a = (-100.0 + 200.0 * k / (outer - 1)) * M_PI / 180 + M_PI / 2;
        o.push_back(snapped(100 * std::cos(a), 100 * std::sin(a)));
    }
    for (int k = 0; k < inner; ++k) {
        const double a = (100.0 - 200.0 * (k + 0.5) / inner) * M_PI / 180 + M_PI / 2;
        o.push_back(snapped(93 * std::cos(a), 93 * std::sin(a) - 5));
    }
    return o;
}

// A strictly convex outline of whole numbers: its edges are the shortest
// primitive vectors (each with its opposite, so that it closes), in the order
// of their angle.
Outline convex(size_t corners) {
    std::vector<std::pair<int, int>> edges;
    for (int a = 0; a <= 64; ++a)
        for (int b = -64; b <= 64; ++b)
            if ((a > 0 || b > 0) && std::gcd(a, b) == 1) edges.push_back({a, b});
    std::sort(edges.begin(), edges.end(), [](auto p, auto q) {
        return std::make_tuple(std::abs(p.first) + std::abs(p.second), p.first, p.second) <
               std::make_tuple(std::abs(q.first) + std::abs(q.second), q.first, q.second);
    });
    edges.resize(corners / 2);
    for (size_t i = 0; i < corners / 2; ++i) edges.push_back({-edges[i].first, -edges[i].second});
    auto upper = [](std::pair<int, int> p) { return p.second > 0 || (p.second == 0 && p.first > 0); };
    std::sort(edges.begin(), edges.end(), [&](auto p, auto q) {
        if (upper(p) != upper(q)) return upper(p);
        return i64(p.first) * q.second - i64(p.second) * q.first > 0;
    });
    Outline o;
    P at{0, 0};
    for (const auto& [a, b] : edges) {
        o.push_back(at);
        at = {at.x + a, at.y + b};
    }
    return o;
}

// Twice the signed area of (a, b, c).
double turn(const P& a, const P& b, const P& c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

// Twice the signed area of an outline: positive counter-clockwise.
double twice_area(const Outline& o) {
    double sum = 0;
    for (size_t i = 0; i < o.size(); ++i) sum += o[i].x * o[(i + 1) % o.size()].y - o[(i + 1) % o.size()].x * o[i].y;
    return sum;
}

// How much of the plane triangles of an outline's corners cover, against the
// outline's area: each triangle counted as positive, as often as it lies.
double cover_of(const Outline& o, const std::vector<u32>& triangles) {
    double area = 0;
    for (size_t t = 0; t + 2 < triangles.size(); t += 3)
        area += std::fabs(turn(o[triangles[t]], o[triangles[t + 1]], o[triangles[t + 2]]));
    return area / twice_area(o);
}

bool inside_outline(const Outline& o, const P& p) {
    int winding = 0;
    for (size_t i = 0; i < o.size(); ++i) {
        const P &a = o[i], &b = o[(i + 1) % o.size()];
        if (a.y <= p.y) {
            if (b.y > p.y && turn(a, b, p) > 0) ++winding;
        } else if (b.y <= p.y && turn(a, b, p) < 0) {
            --winding;
        }
    }
    return winding != 0;
}

// What a face's triangles cover: sample points inside the outline covered
// other than once, outside it covered at all, triangles turned against the
// face, and their summed area against the outline's.
struct Coverage {
    int missedOrTwice = 0;
    int outsideCovered = 0;
    int turnedAway = 0;
    double areaRatio = 0;
};

Coverage coverage(const Outline& o, const std::vector<std::array<P, 3>>& triangles, int samples) {
    Coverage c;
    const double area = twice_area(o);
    double sum = 0;
    for (const auto& t : triangles) {
        const double s = turn(t[0], t[1], t[2]);
        sum += s;
        if (s * area < 0) ++c.turnedAway;
    }
    c.areaRatio = sum / area;
    P low = o[0], high = o[0];
    for (const P& p : o) {
        low = {std::min(low.x, p.x), std::min(low.y, p.y)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y)};
    }
    // Sample points over the outline's box and a little beyond, the same
    // with every standard library.
    u64 state = 7;
    auto unit = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return -0.05 + 1.1 * double(state >> 11) * 0x1p-53;
    };
    for (int k = 0; k < samples; ++k) {
        const double u = unit(), v = unit();
        const P p{low.x + (high.x - low.x) * u, low.y + (high.y - low.y) * v};
        int covered = 0;
        for (const auto& t : triangles) {
            const double s = turn(t[0], t[1], t[2]);
            const double a = turn(t[0], t[1], p), b = turn(t[1], t[2], p), d = turn(t[2], t[0], p);
            if (s > 0 ? a > 0 && b > 0 && d > 0 : s < 0 && a < 0 && b < 0 && d < 0) ++covered;
        }
        if (inside_outline(o, p))
            c.missedOrTwice += covered != 1;
        else
            c.outsideCovered += covered != 0;
    }
    return c;
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.17g", v);
    return text;
}

// The positions of an outline in the x-y plane.
std::string vertices(const Outline& o, double z = 0) {
    std::string text;
    for (const P& p : o) text += "v " + number(p.x) + " " + number(p.y) + " " + number(z) + "\n";
    return text;
}

// The face of vertices first .. first + count - 1, each corner as `corner`
// writes it (from its vertex number).
template <class Corner>
std::string face(size_t first, size_t count, Corner corner) {
    std::string text = "f";
    for (size_t k = 0; k < count; ++k) text += " " + corner(first + k);
    return text + "\n";
}
std::string plain(size_t k) { return std::to_string(k); }

// The triangles of sub-mesh `sub` (all when none) in the outline's plane: the
// import places (x, y, z) at (-z, y, x).
std::vector<std::array<P, 3>> plane_triangles(const MeshAsset& mesh, i32 sub = -1) {
    std::vector<std::array<P, 3>> out;
    const u32 first = sub < 0 ? 0 : mesh.submeshes[u32(sub)].first;
    const u32 end = sub < 0 ? mesh.indices.size() / 3 : mesh.submeshes[u32(sub)].end;
    for (u32 t = first; t < end; ++t) {
        std::array<P, 3> triangle;
        for (u32 c = 0; c < 3; ++c) {
            const float3 p = mesh.vertices[mesh.indices[3 * t + c]].position;
            triangle[c] = {p.z, p.y};
        }
        out.push_back(triangle);
    }
    return out;
}

// Our own lines of the import (the parser's are left out).
std::vector<std::string> engine_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> ours;
    for (const std::string& l : lines)
        if (l.find("TinyObjReader") == std::string::npos) ours.push_back(l);
    return ours;
}

}  // namespace

// A face of any number of corners is cut along its outline as one: every
// triangle faces the way the face does, every point inside is covered once
// and none outside. Faces of more than 255 corners were cut in pieces that
// share the first corner, which for a concave outline cover ground outside it.
TEST_F(ObjFaceTest, FacesOfAnyNumberOfCornersAreCutAlongTheirOutline) {
    Outline clockwise = gear(300, 90, 100);
    std::reverse(clockwise.begin(), clockwise.end());
    const struct Case {
        const char* name;
        Outline outline;
        int samples;
    } cases[] = {
        {"gear of 300 teeth", gear(300, 90, 100), 3000},
        {"the gear turned clockwise", clockwise, 3000},
        {"star of 256 points", star(256, 50, 100), 3000},
        {"crescent of 1000 corners", crescent(1000), 3000},
        {"star of 127 points (254 corners)", star(127, 50, 100), 3000},
        {"crescent of 255 corners", crescent(255), 3000},
        {"star of 128 points (256 corners)", star(128, 50, 100), 3000},
        {"convex, 10000 corners", convex(10000), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_log();
        MeshAsset* mesh = import(write_file("face.obj", vertices(c.outline) + face(1, c.outline.size(), plain)));
        ASSERT_NE(mesh, nullptr) << log_text();
        const Coverage cover = coverage(c.outline, plane_triangles(*mesh), c.samples);
        EXPECT_EQ(cover.missedOrTwice, 0);
        EXPECT_EQ(cover.outsideCovered, 0);
        EXPECT_EQ(cover.turnedAway, 0);
        EXPECT_NEAR(cover.areaRatio, 1.0, 1e-9);
        EXPECT_EQ(mesh->vertices.size(), c.outline.size());
        EXPECT_TRUE(log_lines().empty()) << log_text();
    }
}

// A face of more than 255 corners with one bad index anywhere goes whole, with
// the one line, as faces of fewer corners do (one of 300 corners whose
// corner 101 was past the end kept 45 triangles); a texture coordinate of 0
// is none, as anywhere.
TEST_F(ObjFaceTest, ALongFaceWithABadIndexGoesWhole) {
    const Outline outline = star(150, 50, 100);
    const size_t count = outline.size();
    auto corner_with = [](size_t at, const std::string& written) {
        return [=](size_t k) { return k == at ? written : std::to_string(k) + "//1"; };
    };
    const struct Case {
        const char* name;
        std::string face;
        bool dropped;
    } cases[] = {
        {"corner 101 past the end", face(1, count, corner_with(101, "9999//1")), true},
        {"corner 2 past the end", face(1, count, corner_with(2, "9999//1")), true},
        {"the normal of corner 200 past the end", face(1, count, corner_with(200, "200//2")), true},
        {"corner 300 relative before the first", face(1, count, corner_with(300, "-9999//1")), true},
        {"corner 250 of vertex 0", face(1, count, corner_with(250, "0//1")), true},
        {"a texture coordinate 0 at corner 50", face(1, count, corner_with(50, "50/0/1")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_log();
        MeshAsset* mesh = import(write_file("bad.obj", vertices(outline) + "vn 0 0 1\n" + c.face + "f 1 2 3\n"));
        ASSERT_NE(mesh, nullptr) << log_text();
        EXPECT_EQ(mesh->indices.size(), 3 * (c.dropped ? 1 : count - 2 + 1));
        EXPECT_EQ(engine_lines(log_lines()),
                  c.dropped ? std::vector<std::string>{"[WARNING][ASSETDB] OBJ face with an attribute index out of "
                                                       "range: dropped."}
                            : std::vector<std::string>{});
    }
}

// Long faces keep their place among the file's other statements: their
// shape (whose corners share vertices), their material, and every corner's
// attributes, written whole or relative, after faces the parser leaves out
// (of two corners), faces written again for it and plain ones.
TEST_F(ObjFaceTest, LongFacesKeepTheirShapeMaterialAndAttributes) {
    write_file("lib.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    const Outline a = star(150, 50, 100);
    Outline b = a;
    for (P& p : b) p.x += 300;
    const size_t n = a.size();
    std::string obj = "mtllib lib.mtl\n" + vertices(a) + "vn 0 0 1\n";
    for (size_t k = 1; k <= n; ++k) obj += "vt " + number(double(k) / 512) + " 0\n";
    obj += "usemtl red\nf 1 2\nf 1/0 2 3\nf 1 2 3\nl 1 2\nusemtl blue\n";
    obj += face(1, n, [](size_t k) { return std::to_string(k) + "/" + std::to_string(k) + "/1"; });
    obj += "o second\n" + vertices(b);
    for (size_t k = 1; k <= n; ++k) obj += "vt " + number(double(k) / 512) + " 0.5\n";
    // Relative: corner k names the k-th of the last n positions and texture coordinates.
    obj += face(1, n, [&](size_t k) { return "-" + std::to_string(n + 1 - k) + "/-" + std::to_string(n + 1 - k); });
    obj += "usemtl red\n" + face(n + 1, 260, plain);
    clear_log();
    MeshAsset* mesh = import(write_file("long.obj", obj));
    ASSERT_NE(mesh, nullptr) << log_text();
    EXPECT_TRUE(engine_lines(log_lines()).empty()) << log_text();
    ASSERT_EQ(mesh->submeshes.size(), 2u);
    EXPECT_EQ(mesh->materials[1], mtl_material_id("blue", "lib.mtl"));
    EXPECT_EQ(mesh->submeshes[0].count, 2 + 258u);
    EXPECT_EQ(mesh->submeshes[1].count, 2 * (n - 2));
    // The first shape: three vertices of its small faces and the long face's
    // n; the second: n of its long face and 260 of the plain one.
    EXPECT_EQ(mesh->vertices.size(), 3 + n + n + 260);
    // Each corner of the blue faces has the position and texture coordinate
    // its indices name.
    const std::vector<std::array<P, 3>> blue = plane_triangles(*mesh, 1);
    const std::vector<std::array<P, 3>> first(blue.begin(), blue.begin() + long(n - 2));
    const std::vector<std::array<P, 3>> second(blue.begin() + long(n - 2), blue.end());
    for (u32 t = mesh->submeshes[1].first; t < mesh->submeshes[1].end; ++t)
        for (u32 c = 0; c < 3; ++c) {
            const RenderVertex& v = mesh->vertices[mesh->indices[3 * t + c]];
            const size_t k = size_t(std::lround(v.uv.x * 512));
            ASSERT_GE(k, 1u);
            ASSERT_LE(k, n);
            const P& p = (v.uv.y == 1.0f ? a : b)[k - 1];
            EXPECT_EQ(v.position, float3(0, float(p.y), float(p.x))) << k;
            EXPECT_EQ(v.normal, v.uv.y == 1.0f ? float3(-1, 0, 0) : float3(0, 0, 0));
        }
    for (const auto& [outline, triangles] : {std::pair{a, first}, {b, second}}) {
        const Coverage cover = coverage(outline, triangles, 2000);
        EXPECT_EQ(cover.missedOrTwice, 0);
        EXPECT_EQ(cover.outsideCovered, 0);
        EXPECT_EQ(cover.turnedAway, 0);
    }
}

// Faces of many corners whose ear search runs out of work, which a sweep over
// the corners left cuts along their outline, and those that cannot be cut
// along it.
namespace {

// Outlines of whole multiples of 1/1024 (below 128), each corner at a place
// of its own.
Outline radial(int corners, u64 seed) {
    Outline o;
    for (int k = 0; k < corners; ++k) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const double a = 2 * M_PI * k / corners, r = 40 + 60 * double(seed >> 11) * 0x1p-53;
        o.push_back(snapped(r * std::cos(a), r * std::sin(a)));
    }
    return o;
}

// A band wound three times round, out along its outer side and back along
// its inner one.
Outline spiral(int corners) {
    Outline o;
    const int half = corners / 2;
    for (int k = 0; k < half; ++k) {
        const double a = 6 * M_PI * k / (half - 1);
        o.push_back(snapped((24 + 3 * a) * std::cos(a), (24 + 3 * a) * std::sin(a)));
    }
    for (int k = half - 1; k >= 0; --k) {
        const double a = 6 * M_PI * k / (half - 1);
        o.push_back(snapped((20 + 3 * a) * std::cos(a), (20 + 3 * a) * std::sin(a)));
    }
    return o;
}

// Teeth of one height on a base: many corners as high as each other, edges
// along the sweep, and straight corners along the base.
Outline comb(int teeth) {
    Outline o{{0, 0}};
    for (int k = 0; k < teeth; ++k) o.push_back({double(2 * k + 1), 0});
    o.push_back({double(2 * teeth), 0});
    for (int k = teeth - 1; k >= 0; --k)
        for (const auto& [x, y] : {std::pair{2 * k + 1.5, 1.0}, {2 * k + 1.5, 9.0}, {2 * k + 0.5, 9.0}, {2 * k + 0.5, 1.0}})
            o.push_back({x, y});
    return o;
}

// Each edge cut into `pieces` (the corners scaled by as much, so that
// outlines of whole numbers stay so): a touching outline of many corners,
// many of them straight, and an edge walked both ways gives as many places
// walked through twice.
Outline subdivided(const Outline& o, int pieces) {
    Outline out;
    for (size_t k = 0; k < o.size(); ++k) {
        const P &a = o[k], &b = o[(k + 1) % o.size()];
        for (int j = 0; j < pieces; ++j) out.push_back({a.x * pieces + (b.x - a.x) * j, a.y * pieces + (b.y - a.y) * j});
    }
    return out;
}

Outline scaled(Outline o, double by) {
    for (P& p : o) p = {p.x * by, p.y * by};
    return o;
}

// Turned a quarter `turned` % 4 times, and mirrored (walked the other way
// round, so that it still runs counter-clockwise) when `turned` is 4 or more.
Outline turned_round(Outline o, int turned) {
    for (P& p : o) {
        for (int k = 0; k < turned % 4; ++k) p = {-p.y, p.x};
        if (turned >= 4) p.x = -p.x;
    }
    if (turned >= 4) std::reverse(o.begin(), o.end());
    return o;
}

// A square of `side` corners a side, 4 apart, with a hole bridged to it from
// its first corner: a square turned an eighth, of `side` corners a side,
// whose lowest corner (`touch`) lies inside the bottom edge between two of
// the outer square's corners.
Outline hole_touching_the_edge(int side, P& touch) {
    const double s = 4.0 * side, c = 2.0 * side + 0.5, h = side;  // the hole's middle and half width
    Outline o;
    for (int k = 0; k < side; ++k) o.push_back({4.0 * k, 0});
    for (int k = 0; k < side; ++k) o.push_back({s, 4.0 * k});
    for (int k = 0; k < side; ++k) o.push_back({s - 4.0 * k, s});
    for (int k = 0; k < side; ++k) o.push_back({0, s - 4.0 * k});
    o.push_back({0, 0});
    // Clockwise from its left corner.
    for (int k = 0; k < side; ++k) o.push_back({c - h + k, h + k});
    for (int k = 0; k < side; ++k) o.push_back({c + k, 2 * h - k});
    for (int k = 0; k < side; ++k) o.push_back({c + h - k, h - k});
    for (int k = 0; k < side; ++k) o.push_back({c - k, double(k)});
    o.push_back({c - h, h});
    touch = {c, 0};
    return o;
}

// A figure eight: two loops (one larger), one each way round.
Outline figure_eight(int corners) {
    Outline o;
    for (int k = 0; k < corners; ++k) {
        const double t = 2 * M_PI * (k + 0.5) / corners, size = t < M_PI ? 100 : 60;
        o.push_back(snapped(size * std::sin(t), size / 2 * std::sin(2 * t)));
    }
    return o;
}

std::vector<float3> positions(const Outline& o) {
    std::vector<float3> out;
    for (const P& p : o) out.push_back(float3(float(p.x), float(p.y), 0));
    return out;
}
std::vector<PlanePoint> plane_points(const Outline& o) {
    std::vector<PlanePoint> out;
    for (const P& p : o) out.push_back({p.x, p.y});
    return out;
}

// What is wrong with triangles (three corner numbers each) as the cut of a
// counter-clockwise outline that does not cross itself: their number (the
// corners less two, less `fewer`, and one more for each place of `touches`
// inside an edge), one that does not turn left (exactly, for outlines on the
// grid of 1/1024), their summed area against the outline's, or their edges:
// between any two places, the outline's edges once each, the way it runs (an
// edge with places of `touches` inside it in pieces between them), and
// diagonals once each way (of two corners at one place either may stand for
// the other, and an edge without length needs no triangle). Empty when none.
std::string cut_faults(const Outline& o, const std::vector<u32>& triangles, size_t fewer = 0,
                       const std::vector<P>& touches = {}) {
    const size_t corners = o.size();
    std::map<std::pair<double, double>, u32> places;
    std::vector<u32> place(corners);
    for (size_t k = 0; k < corners; ++k) place[k] = places.emplace(std::pair{o[k].x, o[k].y}, u32(k)).first->second;
    // The outline's edges between places, each in pieces at the touches inside it.
    std::vector<std::pair<u32, u32>> edges;
    size_t splits = 0;
    for (size_t k = 0; k < corners; ++k) {
        const P &a = o[k], &b = o[(k + 1) % corners];
        if (place[k] == place[(k + 1) % corners]) continue;
        std::vector<P> inside;
        for (const P& t : touches)
            if (turn(a, b, t) == 0 && (t.x - a.x) * (t.x - b.x) + (t.y - a.y) * (t.y - b.y) < 0) inside.push_back(t);
        auto from_a = [&](const P& t) { return (t.x - a.x) * (t.x - a.x) + (t.y - a.y) * (t.y - a.y); };
        std::sort(inside.begin(), inside.end(), [&](const P& x, const P& y) { return from_a(x) < from_a(y); });
        u32 from = place[k];
        for (const P& t : inside) {
            const auto at = places.find({t.x, t.y});
            if (at == places.end()) return "touch " + number(t.x) + " " + number(t.y) + " is no corner";
            edges.emplace_back(from, at->second);
            from = at->second;
        }
        edges.emplace_back(from, place[(k + 1) % corners]);
        splits += inside.size();
    }
    if (triangles.size() != 3 * (corners - 2 - fewer + splits))
        return std::to_string(triangles.size() / 3) + " triangles";
    // The uses of each edge between two places by the triangles, less the
    // outline's.
    std::map<std::pair<u32, u32>, int> uses;
    double area = 0;
    for (size_t t = 0; t < triangles.size(); t += 3) {
        for (size_t c = 0; c < 3; ++c)
            if (triangles[t + c] >= corners) return "corner " + std::to_string(triangles[t + c]);
        const double twice = turn(o[triangles[t]], o[triangles[t + 1]], o[triangles[t + 2]]);
        if (twice <= 0) return "triangle " + std::to_string(t / 3) + " does not turn left";
        area += twice;
        for (size_t c = 0; c < 3; ++c) ++uses[{place[triangles[t + c]], place[triangles[t + (c + 1) % 3]]}];
    }
    for (const auto& edge : edges) --uses[edge];
    for (const auto& [edge, extra] : uses) {
        const auto back = uses.find({edge.second, edge.first});
        const std::string name = std::to_string(edge.first) + "-" + std::to_string(edge.second);
        if (extra < 0) return "outline edge " + name + " left out";
        if (extra > 1 || extra != (back == uses.end() ? 0 : back->second)) return "edge " + name;
    }
    if (area != twice_area(o)) return "area " + number(area) + " of " + number(twice_area(o));
    return "";
}

// Triangles of corner numbers of `from` as those of the first corner of `to`
// at each one's place (one past the last of `to` where it has none).
std::vector<u32> renumbered(const std::vector<u32>& triangles, const Outline& from, const Outline& to) {
    std::map<std::pair<double, double>, u32> places;
    for (size_t k = 0; k < to.size(); ++k) places.emplace(std::pair{to[k].x, to[k].y}, u32(k));
    std::vector<u32> out;
    for (const u32 c : triangles) {
        const auto at = c < from.size() ? places.find({from[c].x, from[c].y}) : places.end();
        out.push_back(at == places.end() ? u32(to.size()) : at->second);
    }
    return out;
}

struct Shape {
    const char* name;
    Outline outline;
};

// Counter-clockwise outlines that do not touch themselves.
std::vector<Shape> simple_shapes() {
    return {
        {"random radii, 700 corners", radial(700, 1)},
        {"a band wound three times, 2000 corners", spiral(2000)},
        {"a comb of 200 teeth", comb(200)},
        {"a star of 10,000 corners of thin points", star(5000, 99.5, 100)},
        {"a gear of 300 teeth", gear(300, 90, 100)},
        {"a crescent of 1000 corners", crescent(1000)},
        {"convex, 1000 corners", convex(1000)},
        {"an L with straight corners", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {1, 3}, {0, 3}, {0, 2}}},
        {"a staircase", {{0, 0}, {3, 0}, {3, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 3}, {0, 3}, {0, 2}, {0, 1}}},
    };
}

// An outline, then a hole in it (clockwise) from its first corner and back,
// and back to the outline's first corner: a bridge walked both ways.
Outline bridged(Outline outline, const Outline& hole) {
    outline.push_back(outline[0]);
    outline.insert(outline.end(), hole.begin(), hole.end());
    outline.push_back(hole[0]);
    return outline;
}

struct TouchingShape {
    const char* name;
    Outline outline;
    size_t narrowings;  // places where the inside narrows to a point: two triangles fewer each
    std::vector<P> touches = {};  // places of corners inside an edge, which is cut there
};

// Counter-clockwise outlines that touch themselves without crossing.
std::vector<TouchingShape> touching_shapes() {
    const Outline square{{0, 0}, {8, 0}, {8, 8}, {0, 8}};
    return {
        {"a square hole bridged corner to corner", bridged(square, {{2, 2}, {2, 6}, {6, 6}, {6, 2}}), 0},
        {"a square hole bridged level",
         bridged({{0, 4}, {0, 0}, {8, 0}, {8, 8}, {0, 8}}, {{2, 4}, {2, 6}, {6, 6}, {6, 2}, {2, 2}}), 0},
        {"a square hole bridged upright",
         bridged({{4, 0}, {8, 0}, {8, 8}, {0, 8}, {0, 0}}, {{4, 2}, {2, 2}, {2, 6}, {6, 6}, {6, 2}}), 0},
        {"two holes, each bridged to the outline",
         {{0, 0}, {3, 0}, {3, 2}, {2, 2}, {2, 6}, {4, 6}, {4, 2}, {3, 2}, {3, 0}, {12, 0}, {12, 8}, {9, 8},
          {9, 6}, {10, 6}, {10, 2}, {8, 2}, {8, 6}, {9, 6}, {9, 8}, {0, 8}},
         0},
        {"a hole bridged to a hole bridged to the outline",
         {{0, 0}, {3, 0}, {3, 2}, {2, 2}, {2, 6}, {4, 6}, {4, 4}, {8, 4}, {8, 6}, {10, 6}, {10, 2}, {8, 2},
          {8, 4}, {4, 4}, {4, 2}, {3, 2}, {3, 0}, {12, 0}, {12, 8}, {0, 8}},
         0},
        {"a hole touching the outline at a corner of both", {{0, 0}, {8, 0}, {8, 8}, {0, 8}, {0, 0}, {1, 3}, {3, 3}, {3, 1}}, 0},
        {"a point touching an edge from outside",
         {{0, 0}, {8, 0}, {8, 2}, {2, 2}, {2, 8}, {8, 8}, {5, 2}, {9, 8}, {9, 10}, {0, 10}},
         0},
        {"two squares meeting at a corner", {{4, 4}, {0, 4}, {0, 0}, {4, 0}, {4, 4}, {8, 4}, {8, 8}, {4, 8}}, 1},
        {"two notches meeting in the middle", {{0, 0}, {4, 0}, {2, 2}, {4, 4}, {0, 4}, {2, 2}}, 1},
        {"a crack in from an edge", {{0, 0}, {4, 0}, {4, 3}, {4, 0}, {8, 0}, {8, 8}, {0, 8}}, 0},
        // A corner inside an edge (off the corners the edges are cut into
        // when subdivided), touching it from inside: the inside narrows to it.
        {"a corner touching an edge from inside", {{0, 0}, {4, 0}, {4, 4}, {2.03125, 0}, {0, 4}}, 1, {{2.03125, 0}}},
        {"a hole's corner touching the outline's edge",
         bridged(square, {{2, 2}, {2, 6}, {6, 6}, {6, 2}, {4.03125, 0}}),
         1,
         {{4.03125, 0}}},
        {"two corners of a hole touching the outline's edge",
         bridged(square, {{2, 2}, {2, 6}, {6, 6}, {6, 2}, {5.03125, 0}, {4, 2}, {3.03125, 0}}),
         2,
         {{5.03125, 0}, {3.03125, 0}}},
        {"the outline's corner touching a hole's edge",
         bridged({{0, 0}, {3, 0}, {4.03125, 3}, {5, 0}, {8, 0}, {8, 8}, {0, 8}}, {{2, 3}, {2, 6}, {6, 6}, {6, 3}}),
         1,
         {{4.03125, 3}}},
        {"a hole's corner touching the bridge to another",
         {{0, 4}, {0, 0}, {3, 1}, {5.03125, 4}, {7, 1}, {3, 1}, {0, 0}, {16, 0}, {16, 8}, {0, 8}, {0, 4}, {10, 4},
          {10, 6}, {14, 6}, {14, 2}, {10, 2}, {10, 4}},
         1,
         {{5.03125, 4}}},
    };
}

}  // namespace

// The sweep cuts an outline that does not touch itself exactly: every
// triangle turns its way, and their edges are its edges once each and
// diagonals inside it once each way; corners as high as each other, edges
// along the sweep, straight corners and points thinner than rounding can tell
// apart are decided without rounding.
TEST(ObjOutlineSweep, SimpleOutlinesAreCutExactly) {
    for (const Shape& s : simple_shapes()) {
        SCOPED_TRACE(s.name);
        std::vector<u32> triangles{7, 7, 7};
        ASSERT_TRUE(cut_outline(plane_points(s.outline), triangles));
        triangles.erase(triangles.begin(), triangles.begin() + 3);
        EXPECT_EQ(cut_faults(s.outline, triangles), "");
    }
}

// So is an outline that touches itself without crossing: along a bridge
// walked both ways to a hole (each way an edge of its own triangle, the
// triangles on either side), where it comes back to a corner's place or
// touches an edge from outside, or from inside (the edge is then cut at the
// corner, and the inside narrows to it). Where its inside narrows to a point,
// each part is cut on its own. Subdivided, such outlines come back to many
// places, along a line; turned a quarter at a time, and mirrored (walked the
// other way round), their ties fall the other ways.
TEST(ObjOutlineSweep, OutlinesThatTouchThemselvesAreCutExactly) {
    for (const TouchingShape& s : touching_shapes())
        for (const int pieces : {1, 64})
            for (int turned = 0; turned < 8; ++turned) {
                SCOPED_TRACE(std::string(s.name) + ", edges in " + std::to_string(pieces) + ", turned " +
                             std::to_string(turned % 4) + (turned >= 4 ? ", mirrored" : ""));
                Outline outline = turned_round(subdivided(s.outline, pieces), turned);
                const Outline touches = turned_round(scaled(s.touches, pieces), turned);
                std::vector<u32> triangles;
                ASSERT_TRUE(cut_outline(plane_points(outline), triangles));
                EXPECT_EQ(cut_faults(outline, triangles, 2 * s.narrowings, touches), "");
            }
}

// An outline that goes out along a line and straight back (a spike, however
// far back, several in a row, or spikes on a spike) is cut as the outline
// without it, which bounds the same inside: the spike needs no triangle.
TEST(ObjOutlineSweep, SpikesAreLeftOut) {
    const Outline square{{0, 0}, {8, 0}, {8, 8}, {0, 8}};
    const Outline notched{{0, 0}, {4, 0}, {8, 0}, {8, 8}, {0, 8}};
    const struct Case {
        const char* name;
        Outline outline, without;
    } cases[] = {
        {"out from an edge", {{0, 0}, {4, 0}, {4, -3}, {4, 0}, {8, 0}, {8, 8}, {0, 8}}, notched},
        {"out from a corner", {{0, 0}, {-3, -3}, {0, 0}, {8, 0}, {8, 8}, {0, 8}}, square},
        {"across the first corner", {{-3, -3}, {0, 0}, {8, 0}, {8, 8}, {0, 8}, {0, 0}}, square},
        {"partly back", {{0, 0}, {4, 0}, {4, -3}, {4, -1}, {8, 0}, {8, 8}, {0, 8}},
         {{0, 0}, {4, 0}, {4, -1}, {8, 0}, {8, 8}, {0, 8}}},
        {"partly back, along the edge before", {{0, 0}, {4, 0}, {4, 4}, {4, 6}, {4, 5}, {0, 4}},
         {{0, 0}, {4, 0}, {4, 4}, {4, 5}, {0, 4}}},
        {"back past where it left", {{0, 0}, {8, 0}, {8, 8}, {4, 8}, {4, 12}, {4, 6}, {0, 8}},
         {{0, 0}, {8, 0}, {8, 8}, {4, 8}, {4, 6}, {0, 8}}},
        {"three in a row", {{0, 0}, {4, 0}, {4, -3}, {4, 0}, {4, -2}, {4, 0}, {6, -1}, {4, 0}, {8, 0}, {8, 8}, {0, 8}},
         notched},
        {"spikes on a spike", {{0, 0}, {4, 0}, {4, -4}, {4, -2}, {6, -2}, {4, -2}, {4, 0}, {8, 0}, {8, 8}, {0, 8}},
         notched},
        {"one out and a crack in", {{0, 0}, {4, 0}, {4, -3}, {4, 0}, {4, 3}, {4, 0}, {8, 0}, {8, 8}, {0, 8}}, notched},
    };
    for (const Case& c : cases)
        for (int turned = 0; turned < 8; ++turned) {
            SCOPED_TRACE(std::string(c.name) + ", turned " + std::to_string(turned % 4) +
                         (turned >= 4 ? ", mirrored" : ""));
            const Outline outline = turned_round(c.outline, turned), without = turned_round(c.without, turned);
            std::vector<u32> triangles;
            ASSERT_TRUE(cut_outline(plane_points(outline), triangles));
            EXPECT_EQ(cut_faults(without, renumbered(triangles, outline, without)), "");
        }
}

// An outline that crosses itself (also at a corner on an edge, whose edges
// lie on either side of it), runs clockwise, or whose inside winds twice round
// a point, is left to the ear search: nothing is appended.
TEST(ObjOutlineSweep, OutlinesThatCrossThemselvesAreLeft) {
    Outline clockwise = radial(700, 2);
    std::reverse(clockwise.begin(), clockwise.end());
    const Shape cases[] = {
        {"a figure eight", figure_eight(300)},
        {"clockwise", clockwise},
        {"a corner on an edge, crossing it there", {{0, 0}, {4, 0}, {4, 4}, {2, 0}, {2, -3}, {-1, -3}, {0, 4}}},
        {"two edges that cross", {{0, 0}, {4, 0}, {4, 4}, {1, -1}, {0, 4}}},
        {"edges that cross between corners", {{3, 3}, {3, 4}, {5, 3}, {0, 6}, {1, 5}, {1, 0}, {5, 5}}},
        {"a loop inside from a corner", {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {3, 1}, {1, 3}}},
        {"a hole bridged the wrong way round", bridged({{0, 0}, {8, 0}, {8, 8}, {0, 8}}, {{2, 2}, {6, 2}, {6, 6}, {2, 6}})},
    };
    for (const Shape& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u32> triangles{7, 7, 7};
        EXPECT_FALSE(cut_outline(plane_points(c.outline), triangles));
        EXPECT_EQ(triangles, (std::vector<u32>{7, 7, 7}));
    }
}

// Once the ear search of a face of more than 255 corners has done its work,
// what is left of the outline is cut by the sweep: a star of 1,000,000
// corners, on which the search ran for 45 s before it gave up and filled the
// face as a fan, is cut along its outline in under two seconds, and so is a
// face with a hole bridged to it, which the search left as a fan (when it
// needed more work than it is given). Here the search is given less work:
// none, or some. A corner that repeats the one before it needs no triangle.
TEST(ObjFaceCut, TheSweepCutsWhatTheEarSearchLeaves) {
    for (const Shape& s : simple_shapes()) {
        if (s.outline.size() <= 255) continue;
        for (const u64 work : {u64(0), u64(3000), u64(100000)}) {
            SCOPED_TRACE(std::string(s.name) + ", work " + std::to_string(work));
            std::vector<u32> triangles;
            EXPECT_TRUE(triangulate_face(positions(s.outline).data(), u32(s.outline.size()), triangles, work));
            EXPECT_EQ(cut_faults(s.outline, triangles), "");
        }
    }
    for (const TouchingShape& s : touching_shapes()) {
        const Outline outline = subdivided(s.outline, 64);
        for (const u64 work : {u64(0), u64(3000)}) {
            SCOPED_TRACE(std::string(s.name) + ", work " + std::to_string(work));
            std::vector<u32> triangles;
            EXPECT_TRUE(triangulate_face(positions(outline).data(), u32(outline.size()), triangles, work));
            EXPECT_EQ(cut_faults(outline, triangles, 2 * s.narrowings, scaled(s.touches, 64)), "");
        }
    }
    // With the work it is given, the search cuts such a face itself, as it
    // always did.
    const Outline hole = subdivided(touching_shapes()[0].outline, 64);
    std::vector<u32> cut;
    EXPECT_TRUE(triangulate_face(positions(hole).data(), u32(hole.size()), cut));
    std::vector<std::array<P, 3>> placed;
    for (size_t t = 0; t < cut.size(); t += 3) placed.push_back({hole[cut[t]], hole[cut[t + 1]], hole[cut[t + 2]]});
    const Coverage cover = coverage(hole, placed, 1000);
    EXPECT_EQ(cover.missedOrTwice + cover.outsideCovered + cover.turnedAway, 0);
    Outline repeated = star(150, 50, 100);
    repeated.insert(repeated.begin() + 10, 2, repeated[10]);
    repeated.push_back(repeated[0]);
    std::vector<u32> triangles;
    EXPECT_TRUE(triangulate_face(positions(repeated).data(), u32(repeated.size()), triangles, 0));
    EXPECT_EQ(cut_faults(repeated, triangles, 3), "");
}

// Faces that the sweep left to the fan once the search had done its work,
// though the search alone cut them: a square of 40,002 corners with a bridged
// hole whose corner touches its bottom edge from inside became a fan over 1.33
// times the face, and a star of 100,000 corners whose outline goes out from a
// tip and straight back one over 3,110 times it, both with the line. Here
// smaller, with the search given less work, they are cut along their outline.
TEST(ObjFaceCut, FacesTouchingAnEdgeOrWalkingOutAndBackAreCutAlongTheirOutline) {
    P touch;
    const Outline hole = hole_touching_the_edge(500, touch);
    const Outline plain = star(5000, 50, 100);
    const P tip = plain[0], beyond{150, 0};
    Outline spiked = plain, acrossFirst = plain;
    spiked.insert(spiked.begin() + 1, {beyond, tip});
    acrossFirst.insert(acrossFirst.begin(), beyond);
    acrossFirst.push_back(tip);
    const struct Case {
        const char* name;
        Outline outline, without;
        size_t fewer;  // than the corners of `without` less two
        std::vector<P> touches;
    } cases[] = {
        {"a hole's corner touching the edge, 4,002 corners", hole, hole, 2, {touch}},
        {"a star of 10,000 corners with a spike out from a tip", spiked, plain, 0, {}},
        {"the same spike across the first corner", acrossFirst, plain, 0, {}},
    };
    for (const Case& c : cases)
        for (const u64 work : {u64(0), u64(3000)}) {
            SCOPED_TRACE(std::string(c.name) + ", work " + std::to_string(work));
            std::vector<u32> triangles;
            EXPECT_TRUE(triangulate_face(positions(c.outline).data(), u32(c.outline.size()), triangles, work));
            EXPECT_EQ(cut_faults(c.without, renumbered(triangles, c.outline, c.without), c.fewer, c.touches), "");
        }
}

// Where the sweep cannot cut what the search left (an outline that crosses
// itself), the search goes on from where it stopped to the end of the work it
// is given for the face, so that the face is cut as the search alone cuts it
// (it was filled as the fan of the corners left, and said to take too long).
TEST(ObjFaceCut, WhatTheSweepCannotCutTheSearchGoesOn) {
    // A band round a little more than once, its ends lying over each other.
    Outline crossing;
    for (const double r : {100.0, 80.0})
        for (int k = 0; k < 150; ++k) {
            const double a = (2 * M_PI + 0.6) * (r > 90 ? k : 149 - k) / 149;
            crossing.push_back(snapped(r * std::cos(a), r * std::sin(a)));
        }
    std::vector<u32> refused;
    ASSERT_FALSE(cut_outline(plane_points(crossing), refused));
    std::vector<u32> alone;
    ASSERT_TRUE(triangulate_face(positions(crossing).data(), u32(crossing.size()), alone));
    EXPECT_EQ(alone.size(), 3 * (crossing.size() - 2));
    for (const u64 work : {u64(0), u64(3000), u64(100000)}) {
        SCOPED_TRACE("work " + std::to_string(work));
        std::vector<u32> triangles;
        EXPECT_TRUE(triangulate_face(positions(crossing).data(), u32(crossing.size()), triangles, work));
        EXPECT_EQ(triangles, alone);
    }
}

// A face whose outline goes round other than once is cut by the ear search
// alone, to the end of its bound, as it always was: it was the fan of its
// first corner at once, which for a star of 100,000 corners with one corner
// pulled across the face covered 10,133 times the face (the search's cut 1.02
// times). Each row's triangles are those the search gave before the sweep
// came (a fingerprint of their corner numbers), whatever work the search is
// given before the sweep would take over.
TEST(ObjFaceCut, FacesThatGoRoundOtherThanOnceAreCutByTheSearchAlone) {
    Outline pulled = star(300, 50, 100);
    pulled[1] = {-120, 0};
    const Outline ten = star(5, 50, 100), teeth = gear(60, 80, 100);
    Outline cycling, thrice;
    for (int k = 0; k < 400; ++k) cycling.push_back(ten[k % 10]);
    for (int k = 0; k < 720; ++k) thrice.push_back(teeth[k % 240]);
    auto fingerprint = [](const std::vector<u32>& triangles) {
        u64 hash = 14695981039346656037ull;
        for (const u32 corner : triangles) hash = (hash ^ corner) * 1099511628211ull;
        return hash;
    };
    const struct Case {
        const char* name;
        Outline outline;
        u64 fingerprint;
        double cover;  // at most, the triangles' area against the outline's
    } cases[] = {
        {"a star of 600 corners with one pulled across the face", pulled, 0xcdeb337b1f456b0cull, 1.031},
        {"a figure eight of 600 corners (the fan of its first corner)", figure_eight(600), 0x740526ecf3a09f6bull,
         2.128},
        {"a gear of 240 corners gone round three times", thrice, 0xef2ddb04785e4da1ull, 1.001},
        {"400 corners over the 10 of a star", cycling, 0xb834c51cbc515ba9ull, 1.0},
    };
    for (const Case& c : cases)
        for (const u64 work : {u64(0), u64(3000), kLargeFaceWork}) {
            SCOPED_TRACE(std::string(c.name) + ", work " + std::to_string(work));
            std::vector<u32> triangles;
            EXPECT_TRUE(triangulate_face(positions(c.outline).data(), u32(c.outline.size()), triangles, work));
            EXPECT_EQ(fingerprint(triangles), c.fingerprint);
            EXPECT_LE(cover_of(c.outline, triangles), c.cover + 1e-9);
        }
}

// Where the fan of the first corner of such a face covers less of the plane
// than the search's cut, the face keeps that fan, which it was given at once
// for a while: fifty rounds of a three-pointed star whose inner corners lie
// on the lines between its tips, which the search alone cut over 1.32 times
// the star, while the fan covers it once. The same star made thinner, whose
// fan covers it three times, keeps the search's cut.
TEST(ObjFaceCut, AFaceThatGoesRoundOtherThanOnceKeepsTheFanOfItsFirstCornerWhereItCoversLess) {
    auto rounds_of = [](const Outline& one, int rounds) {
        Outline o;
        for (int r = 0; r < rounds; ++r) o.insert(o.end(), one.begin(), one.end());
        return o;
    };
    const struct Case {
        const char* name;
        Outline outline;
        bool fan;
    } cases[] = {
        {"fifty rounds of a star the fan covers once", rounds_of(star(3, 50, 100), 50), true},
        {"fifty rounds of a star the fan covers three times", rounds_of(star(3, 20, 100), 50), false},
    };
    for (const Case& c : cases) {
        std::vector<u32> fan;
        for (u32 k = 1; k + 1 < c.outline.size(); ++k) fan.insert(fan.end(), {0, k, k + 1});
        for (const u64 work : {u64(0), u64(3000), kLargeFaceWork}) {
            SCOPED_TRACE(std::string(c.name) + ", work " + std::to_string(work));
            std::vector<u32> triangles;
            EXPECT_TRUE(triangulate_face(positions(c.outline).data(), u32(c.outline.size()), triangles, work));
            EXPECT_EQ(triangles == fan, c.fan);
            EXPECT_NEAR(cover_of(c.outline, triangles), 1.0, 1e-9);
        }
    }
}

// But on a face that goes round a shorter outline many times, the search
// surely does its whole bound of work before it cuts it: of the 200,000
// corners that cycle over the 10 of a star, 100,000 that turn right lie at
// five places, and each ear it cuts visits all those at its corners' places.
// (It ran for 68 s on such a face of a million corners; the fan of the first
// corner, which such a face then became at once, covered 1.49 times the star
// and filled two of its notches.) The star is cut once and its triangles are
// taken for each round, at once.
TEST(ObjFaceCut, AFaceGoneRoundAShorterOutlineManyTimesIsCutOnceARound) {
    const Outline ten = star(5, 50, 100);
    Outline cycling;
    for (int k = 0; k < 200000; ++k) cycling.push_back(ten[k % 10]);
    std::vector<u32> once, triangles;
    ASSERT_TRUE(triangulate_face(positions(ten).data(), 10, once));
    EXPECT_EQ(cut_faults(ten, once), "");
    EXPECT_TRUE(triangulate_face(positions(cycling).data(), u32(cycling.size()), triangles, 0));
    std::vector<u32> rounds;
    for (u32 first = 0; first < cycling.size(); first += 10)
        for (const u32 corner : once) rounds.push_back(first + corner);
    EXPECT_TRUE(triangles == rounds);
}
