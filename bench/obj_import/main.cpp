// OBJ import: files read and imported as the mesh stage does (the read stage's
// reader, then the import into a mesh), next to the parser alone reading the
// same file in the same run, which any reading of the file pays. Cases:
//   grid     a 25.6 MB grid of 400 x 400 vertices with texture coordinates
//            and normals, 159,201 quads ("f a/a/a b/b/b c/c/c d/d/d");
//   convex   one face of 10,000 corners round a circle;
//   star     one face of 10,000 corners, a star of 5,000 points;
//   star_1m  a 31 MB face of 1,000,000 corners, a star of 500,000 points;
//   cycle_1m a 3.1 MB face of 1,000,000 corners whose relative indices cycle
//            over the 10 corners of a star (an outline gone round 100,000
//            times);
//   hole_1m  a 32 MB face of 1,000,002 corners: a square with a square hole,
//            125,000 corners a side each, joined by a bridge walked both ways
//            (as exporters write faces with holes);
//   usemtl   the grid with a library of two materials, named in turn by a
//            "usemtl" before every face;
//   mtllib_hashes, newmtl_hashes, map_Kd_hashes
//            a line of 32,000 " #" (64 kB) after a name that names a file or
//            material: "mtllib a.mtl # # ...", "newmtl a # # ..." (and a
//            "usemtl" of it without its last " #" and with " # x" after it),
//            "map_Kd t.png # # ...", each in a file of one triangle;
//   touch_1m a 27 MB face of 1,000,002 corners: a square with a hole (a
//            square turned an eighth), 125,000 corners a side each, joined by
//            a bridge, the hole's lowest corner touching the square's bottom
//            edge from inside, between two of its corners;
//   spike_1m the star of star_1m whose outline goes out from a tip to a point
//            and straight back (1,000,002 corners).
// Prints the median milliseconds of a file's import and of the parser's
// reading, their ratio, and how much the peak of the resident memory grew
// during the case's imports.
//
// Usage: kiv_bench_obj_import [--repeats N] [--case NAME] [--dir DIR]
// The files are written into DIR (a fresh temporary directory when not
// given) unless they are there. Under valgrind's callgrind with
// --instr-atstart=no only the imports are counted, each case's into a dump of
// its own named after it (the parser's reading is left out there):
//   valgrind --tool=callgrind --instr-atstart=no kiv_bench_obj_import --repeats 1
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tiny_obj_loader.h>

#include "callgrind_marks.h"

#include "assetdb/asset_db.h"
#include "assetdb/material_loader.h"
#include "assetdb/mesh_loader.h"
#include "assetdb/sampler_loader.h"
#include "assetdb/texture_loader.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "importers/entry_points.h"
#include "importers/mesh_asset.h"

namespace {

using Clock = std::chrono::steady_clock;

// The grid; with `materials`, beside a library of two materials that a
// "usemtl" before every face names in turn.
void write_grid(const std::string& path, bool materials) {
    constexpr int kSide = 400;
    std::string text;
    text.reserve(30u << 20);
    char line[160];
    if (materials) {
        text += "mtllib grid.mtl\n";
        std::ofstream(std::filesystem::path(path).parent_path() / "grid.mtl", std::ios::binary)
            << "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n";
    }
    for (int z = 0; z < kSide; ++z)
        for (int x = 0; x < kSide; ++x) {
            const double h = 0.25 * std::sin(x * 0.05) * std::cos(z * 0.07);
            std::snprintf(line, sizeof(line), "v %.6f %.6f %.6f\n", x * 0.01 - 2.0, h, z * 0.01 - 2.0);
            text += line;
        }
    for (int z = 0; z < kSide; ++z)
        for (int x = 0; x < kSide; ++x) {
            std::snprintf(line, sizeof(line), "vt %.6f %.6f\n", x / double(kSide - 1), z / double(kSide - 1));
            text += line;
        }
    for (int z = 0; z < kSide; ++z)
        for (int x = 0; x < kSide; ++x) {
            const double nx = -0.0125 * std::cos(x * 0.05) * std::cos(z * 0.07);
            const double nz = 0.0175 * std::sin(x * 0.05) * std::sin(z * 0.07);
            const double length = std::sqrt(nx * nx + 1.0 + nz * nz);
            std::snprintf(line, sizeof(line), "vn %.6f %.6f %.6f\n", nx / length, 1.0 / length, nz / length);
            text += line;
        }
    for (int z = 0; z + 1 < kSide; ++z)
        for (int x = 0; x + 1 < kSide; ++x) {
            const int a = z * kSide + x + 1, b = a + 1, c = a + kSide + 1, d = a + kSide;
            if (materials) text += (x + z) % 2 ? "usemtl red\n" : "usemtl blue\n";
            std::snprintf(line, sizeof(line), "f %d/%d/%d %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, d, d, d, c, c, c,
                          b, b, b);
            text += line;
        }
    std::ofstream(path, std::ios::binary) << text;
}

// One face of `corners` corners round a circle, every other one pulled in to
// `inner` of the radius (1 for a convex face); with `spike`, the outline goes
// from its first corner out to (1.5, 0) and straight back before it goes on.
void write_face(const std::string& path, int corners, double inner, bool spike = false) {
    std::string text;
    char line[96];
    for (int k = 0; k < corners; ++k) {
        const double a = 2 * M_PI * k / corners, r = k % 2 ? inner : 1.0;
        std::snprintf(line, sizeof(line), "v %.6f %.6f 0\n", r * std::cos(a), r * std::sin(a));
        text += line;
    }
    if (spike) text += "v 1.5 0 0\n";
    text += "f 1";
    if (spike) text += " " + std::to_string(corners + 1) + " 1";
    for (int k = 2; k <= corners; ++k) text += " " + std::to_string(k);
    text += "\n";
    std::ofstream(path, std::ios::binary) << text;
}

// One face of `corners` corners that cycle over the 10 corners of a star,
// named relative to the end of the vertices ("f -10 -9 ... -1 -10 ...").
void write_cycling_face(const std::string& path, int corners) {
    std::string text;
    char line[96];
    for (int k = 0; k < 10; ++k) {
        const double a = 2 * M_PI * k / 10, r = k % 2 ? 0.5 : 1.0;
        std::snprintf(line, sizeof(line), "v %.6f %.6f 0\n", r * std::cos(a), r * std::sin(a));
        text += line;
    }
    text += "f";
    for (int k = 0; k < corners; ++k) text += " -" + std::to_string(10 - k % 10);
    text += "\n";
    std::ofstream(path, std::ios::binary) << text;
}

// The face of an outline of the vertices 1 to `outer` and a hole of the next
// `hole` vertices: round the outline from its first corner, back to it, over
// to the hole's first corner, round the hole and back to its first corner
// (from which it closes back to the outline's).
std::string bridged_face(int outer, int hole) {
    std::string text = "f";
    for (int k = 1; k <= outer; ++k) text += " " + std::to_string(k);
    text += " 1";
    for (int k = outer + 1; k <= outer + hole; ++k) text += " " + std::to_string(k);
    return text + " " + std::to_string(outer + 1) + "\n";
}

// A square of 2 with a square hole of 1 in the middle, `side` corners a
// side each: the face goes round the square from its first corner, back to
// it, over to the hole's first corner, round the hole the other way and back
// to its first corner (from which it closes back to the square's).
void write_bridged_face(const std::string& path, int side) {
    std::string text;
    char line[96];
    auto square = [&](double half, bool clockwise) {
        for (int k = 0; k < 4 * side; ++k) {
            const int corner = clockwise ? (4 * side - k) % (4 * side) : k;
            const double t = -half + 2 * half * (corner % side) / side;
            const double xy[4][2] = {{t, -half}, {half, t}, {-t, half}, {-half, -t}};
            std::snprintf(line, sizeof(line), "v %.7f %.7f 0\n", xy[corner / side][0], xy[corner / side][1]);
            text += line;
        }
    };
    square(1.0, false);
    square(0.5, true);
    std::ofstream(path, std::ios::binary) << text << bridged_face(4 * side, 4 * side);
}

// A square of 4 x `side` with `side` corners a side and a hole bridged to it
// from its first corner: a square turned an eighth, `side` corners a side, of
// half width `side` / 2, whose lowest corner lies inside the bottom edge,
// halfway between two of the square's corners. The corners lie on a grid of
// 1/2, which the floats hold.
void write_touching_hole_face(const std::string& path, int side) {
    std::string text;
    char line[96];
    auto vertex = [&](double x, double y) {
        std::snprintf(line, sizeof(line), "v %.1f %.1f 0\n", x, y);
        text += line;
    };
    const double s = 4.0 * side, c = 2.0 * side + 0.5, h = 0.5 * side;
    for (int k = 0; k < side; ++k) vertex(4.0 * k, 0);
    for (int k = 0; k < side; ++k) vertex(s, 4.0 * k);
    for (int k = 0; k < side; ++k) vertex(s - 4.0 * k, s);
    for (int k = 0; k < side; ++k) vertex(0, s - 4.0 * k);
    // Clockwise from its left corner, half a unit a step.
    for (int k = 0; k < side; ++k) vertex(c - h + 0.5 * k, h + 0.5 * k);
    for (int k = 0; k < side; ++k) vertex(c + 0.5 * k, 2 * h - 0.5 * k);
    for (int k = 0; k < side; ++k) vertex(c + h - 0.5 * k, h - 0.5 * k);
    for (int k = 0; k < side; ++k) vertex(c - 0.5 * k, 0.5 * k);
    std::ofstream(path, std::ios::binary) << text << bridged_face(4 * side, 4 * side);
}

// A line of 32,000 " #" (64 kB) in a file of one triangle, after a name that
// names a file or a material: in "mtllib", in "newmtl" (and a "usemtl" of it),
// in "map_Kd" (a 1 x 1 PNG), each with the files it names.
std::string hashes(int count) {
    std::string text;
    for (int k = 0; k < count; ++k) text += " #";
    return text;
}

constexpr const char* kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

void write_beside(const std::string& path, const char* name, const std::string& text) {
    std::ofstream(std::filesystem::path(path).parent_path() / name, std::ios::binary) << text;
}

void write_mtllib_hashes(const std::string& path) {
    write_beside(path, "a.mtl", "newmtl a\nKd 1 0 0\n");
    std::ofstream(path, std::ios::binary) << "mtllib a.mtl" << hashes(32000) << "\n"
                                          << kTriangle << "usemtl a\nf 1 2 3\n";
}

void write_newmtl_hashes(const std::string& path) {
    write_beside(path, "n.mtl", "newmtl a" + hashes(32000) + "\nKd 1 0 0\n");
    std::ofstream(path, std::ios::binary) << "mtllib n.mtl\n" << kTriangle << "usemtl a" << hashes(31999)
                                          << " # x\nf 1 2 3\n";
}

void write_map_kd_hashes(const std::string& path) {
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00,
        0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01,
        0x01, 0x00, 0x18, 0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60,
        0x82};
    write_beside(path, "t.png", std::string(reinterpret_cast<const char*>(kPng), sizeof(kPng)));
    write_beside(path, "t.mtl", "newmtl m\nmap_Kd t.png" + hashes(32000) + "\n");
    std::ofstream(path, std::ios::binary) << "mtllib t.mtl\n" << kTriangle << "usemtl m\nf 1 2 3\n";
}

// A field of /proc/self/status in bytes, -1 where it cannot be read.
i64 status_bytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field)) * 1024;
    return -1;
}

// The mesh stage's read and import of a file; the triangles, 0 when refused.
u32 import_file(const std::string& path, const std::string& dir) {
    const ImporterEntryPoints& e = importer_entry_points();
    AssetBlob buffer{};
    if (!e.read_obj_file(path.c_str(), dir.c_str(), buffer)) return 0;
    if (!e.import_obj_mesh(dir.c_str(), false, buffer)) return 0;
    MeshAsset* mesh = reinterpret_cast<MeshAsset*>(buffer.data);
    const u32 triangles = mesh->indices.size() / 3;
    for (const AssetId material : mesh->materials) AssetDB::instance()->release(material, true);
    destroy_mesh_asset(mesh);
    return triangles;
}

// The parser alone, faces as the file gives them.
size_t parse_file(const std::string& path) {
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warning, error;
    std::ifstream file(path, std::ios::binary);
    tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &error, &file, nullptr, false, true);
    size_t corners = 0;
    for (const tinyobj::shape_t& shape : shapes) corners += shape.mesh.indices.size();
    return corners;
}

template <class Work>
double median_ms(int repeats, Work work) {
    std::vector<double> times;
    for (int k = 0; k < repeats; ++k) {
        const Clock::time_point start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = 3;
    std::string only, dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--repeats") == 0) repeats = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--case") == 0) only = argv[i + 1];
        if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    }
    if (dir.empty()) {
        char pattern[] = "/tmp/kiv_bench_obj_XXXXXX";
        if (!mkdtemp(pattern)) return 1;
        dir = pattern;
    }
    std::filesystem::create_directories(dir);
    memory_globals::init(SystemAllocatorType::Track);
    memory_globals::register_thread();
    Singleton<StringCache>::create(memory_globals::default_allocator());
    if (!create_asset_db(*memory_globals::default_allocator())) return 1;
    register_importer_entry_points();
    register_mesh_loader();
    register_material_loader();
    register_sampler_loader();
    register_texture_loader();

    struct Case {
        const char* name;
        const char* file;
        void (*write)(const std::string&);
    } cases[] = {
        {"grid", "grid.obj", [](const std::string& path) { write_grid(path, false); }},
        {"convex", "convex_face.obj", [](const std::string& path) { write_face(path, 10000, 1.0); }},
        {"star", "star_face.obj", [](const std::string& path) { write_face(path, 10000, 0.5); }},
        {"star_1m", "star_1m_face.obj", [](const std::string& path) { write_face(path, 1000000, 0.5); }},
        {"cycle_1m", "cycle_1m_face.obj", [](const std::string& path) { write_cycling_face(path, 1000000); }},
        {"hole_1m", "hole_1m_face.obj", [](const std::string& path) { write_bridged_face(path, 125000); }},
        {"usemtl", "grid_usemtl.obj", [](const std::string& path) { write_grid(path, true); }},
        {"mtllib_hashes", "mtllib_hashes.obj", write_mtllib_hashes},
        {"newmtl_hashes", "newmtl_hashes.obj", write_newmtl_hashes},
        {"map_Kd_hashes", "map_kd_hashes.obj", write_map_kd_hashes},
        {"touch_1m", "touch_1m_face.obj", [](const std::string& path) { write_touching_hole_face(path, 125000); }},
        {"spike_1m", "spike_1m_face.obj", [](const std::string& path) { write_face(path, 1000000, 0.5, true); }},
    };
    std::printf("%-13s %10s %12s %12s %8s %8s\n", "case", "triangles", "import ms", "parser ms", "ratio", "peak MB");
    for (const Case& c : cases) {
        if (!only.empty() && only != c.name) continue;
        const std::string path = dir + "/" + c.file;
        if (!std::filesystem::exists(path)) c.write(path);
        u32 triangles = 0;
        // The peak starts again from what is resident now.
        std::ofstream("/proc/self/clear_refs") << "5";
        const i64 resident = status_bytes("VmRSS:");
        const double import = median_ms(repeats, [&] {
            CALLGRIND_START_INSTRUMENTATION;
            triangles = import_file(path, dir);
            CALLGRIND_STOP_INSTRUMENTATION;
        });
        const i64 peak = status_bytes("VmHWM:");
        CALLGRIND_DUMP_STATS_AT(c.name);
        const double parser = median_ms(repeats, [&] { parse_file(path); });
        std::printf("%-13s %10u %12.1f %12.1f %8.2f %8.1f\n", c.name, triangles, import, parser, import / parser,
                    resident >= 0 && peak >= 0 ? double(peak - resident) / (1 << 20) : -1.0);
    }
    destroy_asset_db();
    Singleton<StringCache>::destroy();
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    return 0;
}
