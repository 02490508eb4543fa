// Meshlet building throughput on a 1M-triangle mesh, next to a plain
// sequential greedy packer measured in the same run. The greedy packer takes
// triangles in stream order and closes a meshlet when the next one does not
// fit; it is the cheapest packing there is, and the vertex reuse it gets
// depends entirely on the input order. Prints triangles per second for both,
// the ratio (>1 means ours is faster), and the packing quality: meshlets and
// distinct vertices per triangle (lower means less vertex work on the GPU).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/memory_globals.h"
#include "importers/mesh_asset.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Quality {
    u64 meshlets = 0;
    u64 vertexRefs = 0;  // distinct vertices summed over the meshlets
};

// The baseline: stream order, close when 64 triangles or 256 vertices are
// reached, linear search for the vertices of the open meshlet.
struct GreedyPacker {
    u32 vertices[256];
    u32 vertexCount = 0;
    u32 triangleCount = 0;
    std::vector<u32>* out = nullptr;
    size_t meshletStart = 0;

    u32 slot(u32 v) {
        for (u32 i = 0; i < vertexCount; ++i)
            if (vertices[i] == v) return i;
        return 256;
    }
    void close() {
        out->resize(meshletStart + 192, 0);
        meshletStart += 192;
        vertexCount = 0;
        triangleCount = 0;
    }
    void pack(const std::vector<u32>& indices, std::vector<u32>& output) {
        out = &output;
        output.clear();
        output.reserve(indices.size() * 2);
        meshletStart = 0;
        vertexCount = triangleCount = 0;
        for (size_t t = 0; t + 2 < indices.size(); t += 3) {
            const u32 a = indices[t], b = indices[t + 1], c = indices[t + 2];
            if (a == b || b == c || a == c) continue;
            const u32 added = u32(slot(a) == 256) + u32(slot(b) == 256) + u32(slot(c) == 256);
            if (triangleCount == 64 || vertexCount + added > 256) close();
            if (triangleCount == 0) output.resize(meshletStart + 192, 0);
            for (u32 v : {a, b, c})
                if (slot(v) == 256) vertices[vertexCount++] = v;
            u32* dst = output.data() + meshletStart + 3 * triangleCount;
            dst[0] = a, dst[1] = b, dst[2] = c;
            ++triangleCount;
        }
        if (triangleCount) close();
    }
};

Quality measure(const u32* indices, size_t count) {
    Quality q;
    std::vector<u32> seen;
    for (size_t m = 0; m + 192 <= count; m += 192) {
        seen.assign(indices + m, indices + m + 192);
        std::sort(seen.begin(), seen.end());
        q.vertexRefs += std::unique(seen.begin(), seen.end()) - seen.begin();
        ++q.meshlets;
    }
    return q;
}

// A grid of w x h quads, two triangles each.
void make_grid(u32 w, u32 h, std::vector<float3>& positions, std::vector<u32>& indices) {
    positions.clear();
    for (u32 z = 0; z <= h; ++z)
        for (u32 x = 0; x <= w; ++x) positions.push_back(float3(float(x), 0.0f, float(z)));
    indices.clear();
    for (u32 z = 0; z < h; ++z)
        for (u32 x = 0; x < w; ++x) {
            const u32 a = z * (w + 1) + x, b = a + 1, c = a + w + 1, d = c + 1;
            indices.insert(indices.end(), {a, c, b, b, c, d});
        }
}

void run_case(const char* name, const std::vector<float3>& positions, const std::vector<u32>& plain, int runs) {
    const u32 triangles = u32(plain.size() / 3);
    Allocator* heap = memory_globals::default_allocator();
    MeshAsset* mesh = create_mesh_asset(heap);
    mesh->vertices.resize(u32(positions.size()));
    for (u32 i = 0; i < positions.size(); ++i) mesh->vertices[i].position = positions[i];
    mesh->materials.push_back(0);

    double ours = 1e30;
    for (int r = 0; r < runs; ++r) {
        mesh->indices.resize(u32(plain.size()));
        std::memcpy(mesh->indices.data(), plain.data(), plain.size() * sizeof(u32));
        mesh->submeshes.clear();
        mesh->submeshes.push_back(SubMesh{0, triangles, triangles});
        const auto t0 = Clock::now();
        if (!mesh->repack_as_meshlets()) {
            std::printf("%s: packing failed\n", name);
            return;
        }
        ours = std::min(ours, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    const Quality oursQ = measure(mesh->indices.data(), mesh->indices.size());

    GreedyPacker greedy;
    std::vector<u32> out;
    double base = 1e30;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        greedy.pack(plain, out);
        base = std::min(base, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    const Quality baseQ = measure(out.data(), out.size());

    std::printf("%-26s %8.1f Mtri/s   greedy %8.1f Mtri/s   ratio %5.2f\n", name, triangles / ours / 1e6,
                triangles / base / 1e6, base / ours);
    std::printf("%-26s %8llu meshlets %5.3f vtx/tri   greedy %8llu meshlets %5.3f vtx/tri\n", "", 
                (unsigned long long)oursQ.meshlets, double(oursQ.vertexRefs) / triangles,
                (unsigned long long)baseQ.meshlets, double(baseQ.vertexRefs) / triangles);
    destroy_mesh_asset(mesh);
}

}  // namespace

int main() {
    memory_globals::init(SystemAllocatorType::Track);
    memory_globals::register_thread();
    {
        std::vector<float3> positions;
        std::vector<u32> indices;
        make_grid(1000, 500, positions, indices);  // 1,000,000 triangles
        std::printf("meshlet building, %zu triangles, %zu vertices (best of 5)\n", indices.size() / 3, positions.size());
        run_case("grid, row order", positions, indices, 5);

        // The same triangles in random order: the greedy packer's meshlets
        // scatter, the flood still follows the surface.
        std::vector<u32> order(indices.size() / 3);
        for (u32 i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(1));
        std::vector<u32> shuffled;
        shuffled.reserve(indices.size());
        for (u32 t : order) shuffled.insert(shuffled.end(), {indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]});
        run_case("grid, shuffled triangles", positions, shuffled, 5);
    }
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    return 0;
}
