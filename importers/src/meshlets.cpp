/*
 * Packs a mesh's triangles into fixed-size meshlets. repack_as_meshlets goes through the
 * sub-meshes, and for each one build_submesh_meshlets clamps its triangle range.
 * build_triangle_adjacency then gives each used vertex a compact slot and an ascending list of
 * incident triangles. MeshAdjacency::emit_meshlets floods from vertex to vertex, adding reached
 * triangles to an open meshlet and flushing it whenever the next triangle does not fit. Every
 * flushed meshlet takes kMeshletMaxTriangles triangle slots, so sub-mesh ranges are rewritten in
 * slot units. One MeshletSlotMap, from global vertex to slot, is shared by all sub-meshes and must
 * hold only kNoSlot between them.
 */
#include "importers/meshlets.h"

#include <cstring>

#include "core/log.h"
#include "scratch_arrays.h"

namespace {

// Marks a global vertex that has no slot in the sub-mesh being built; the slot map is filled with
// 0xFF bytes to mean this.
constexpr u32 kNoSlot = 0xFFFFFFFFu;
// Sub-meshes below this many triangles keep their adjacency in scratch memory;
// the finished set stays there below this many vertex records.
constexpr u32 kScratchTriangleLimit = 65536;
constexpr u32 kScratchVertexLimit = 0x40000;

// A triangle that repeats a corner covers no area: can_add_triangle refuses it and add_triangle
// skips it.
bool is_degenerate(u32 a, u32 b, u32 c) { return a == b || b == c || a == c; }

}  // namespace

// The arrays get 0xFF bytes, though find_vertex and flush only read the first vertexCount and
// triangleCount entries.
void MeshletBuilder::reset() {
    triangleCount = 0;
    vertexCount = 0;
    std::memset(triangles, 0xFF, sizeof(triangles));
    std::memset(vertices, 0xFF, sizeof(vertices));
}

// Linear search for a global index; kMeshletMaxVertices means absent, which callers read as one
// more vertex needed. The count is clamped so the search stays inside the array.
u32 MeshletBuilder::find_vertex(u32 global) const {
    const u32 n = vertexCount < kMeshletMaxVertices ? vertexCount : kMeshletMaxVertices;
    for (u32 i = 0; i < n; ++i)
        if (vertices[i] == global) return i;
    return kMeshletMaxVertices;
}

// Example: for (4,9,12) with 4 already present, added is 2, so the triangle fits only if
// vertexCount + 2 stays within kMeshletMaxVertices and a triangle slot is free.
bool MeshletBuilder::can_add_triangle(u32 a, u32 b, u32 c) const {
    if (is_degenerate(a, b, c)) return false;
    const u32 added = u32(find_vertex(a) == kMeshletMaxVertices) + u32(find_vertex(b) == kMeshletMaxVertices) +
                      u32(find_vertex(c) == kMeshletMaxVertices);
    return vertexCount + added <= kMeshletMaxVertices && triangleCount + 1 <= kMeshletMaxTriangles;
}

void MeshletBuilder::add_triangle(u32 a, u32 b, u32 c) {
    if (is_degenerate(a, b, c)) return;
    const u32 corners[3] = {a, b, c};
    u32 local[3];
    u32 added = 0;
    for (u32 k = 0; k < 3; ++k) {
        local[k] = find_vertex(corners[k]);
        added += local[k] == kMeshletMaxVertices;
    }
    // A triangle that does not fit is refused rather than written past the
    // arrays; callers check can_add_triangle first.
    if (!KIV_ASSERT(vertexCount + added <= kMeshletMaxVertices && triangleCount < kMeshletMaxTriangles)) return;
    // Corners already present reuse their local number, new ones take the next free one, and the
    // row stores these u8 local numbers.
    for (u32 k = 0; k < 3; ++k) {
        if (local[k] == kMeshletMaxVertices) {
            local[k] = vertexCount;
            vertices[vertexCount++] = corners[k];
        }
        triangles[triangleCount][k] = u8(local[k]);
    }
    ++triangleCount;
}

// Appends one whole block and writes each triangle's corners back as global indices; entries past
// triangleCount keep what append_default gave. Returns kMeshletMaxTriangles however few triangles
// are held, or 0 when the append fails, which callers treat as out of memory.
u32 MeshletBuilder::flush(Vector<u32>& output) const {
    u32* block = output.append_default(kMeshletIndexCount);
    if (!block) return 0;
    const u32 n = triangleCount < kMeshletMaxTriangles ? triangleCount : kMeshletMaxTriangles;
    for (u32 t = 0; t < n; ++t)
        for (u32 k = 0; k < 3; ++k) block[3 * t + k] = vertices[triangles[t][k]];
    return kMeshletMaxTriangles;
}

// Three passes: assign slots and count incidences, turn counts into list starts, then fill the
// lists. Example: triangles (5,6,7),(6,7,8) give vertices 5-8 slots 0-3, counts 1,2,2,1, starts
// 0,1,3,5 and incident [0,0,1,0,1,1]. A triangle with any corner at or past slotMap.vertexCount is
// counted in droppedTriangles and gets no record, so record numbers stay dense.
void build_triangle_adjacency(const u32* indices, u32 first, u32 end, MeshletSlotMap& slotMap, MeshAdjacency& adjacency,
                              u32* droppedTriangles) {
    u32 triangleCount = 0;
    u32 vertexCount = 0;
    const u32 limit = slotMap.vertexCount;
    for (u32 t = first; t < end; ++t) {
        const u32* corners = indices + 3 * u64(t);
        if (corners[0] >= limit || corners[1] >= limit || corners[2] >= limit) {
            ++*droppedTriangles;
            continue;
        }
        MeshAdjacencyTriangle& record = adjacency.triangles[triangleCount++];
        record.visited = 0;
        for (u32 j = 0; j < 3; ++j) {
            const u32 v = corners[j];
            // Slots go out in first-seen order. On entry every vertex must map to kNoSlot, or a
            // stale slot from an earlier sub-mesh would be reused.
            u32 slot = slotMap.slots[v];
            if (slot == kNoSlot) {
                slot = vertexCount++;
                slotMap.slots[v] = slot;
                adjacency.vertices[slot] = {v, 0, 0};
            }
            ++adjacency.vertices[slot].incidentCount;
            record.vertex[j] = slot;
        }
    }
    // Incident lists: one block per vertex in slot order, filled in triangle
    // order so that each list is ascending.
    u32 running = 0;
    // Exclusive prefix sum; the counts are zeroed so the next pass can use them as fill cursors,
    // which ends with them restored.
    for (u32 s = 0; s < vertexCount; ++s) {
        adjacency.vertices[s].firstIncident = running;
        running += adjacency.vertices[s].incidentCount;
        adjacency.vertices[s].incidentCount = 0;
    }
    for (u32 r = 0; r < triangleCount; ++r)
        for (u32 j = 0; j < 3; ++j) {
            MeshAdjacencyVertex& vertex = adjacency.vertices[adjacency.triangles[r].vertex[j]];
            adjacency.incident[vertex.firstIncident + vertex.incidentCount++] = r;
        }
    adjacency.triangleCount = triangleCount;
    adjacency.vertexCount = vertexCount;
}

namespace {

// The open meshlet as the flood fills it: the builder's own arrays, plus, per
// vertex slot, the meshlet that last used it and its local number there, so
// that finding a corner among the meshlet's vertices is one lookup instead of
// a search. Gives exactly what can_add_triangle / add_triangle give.
struct FloodMeshlet {
    MeshletBuilder builder;
    u32* stamp;  // per slot: meshlet number that holds it
    u8* local;   // per slot: its local number in that meshlet
    // Stamps equal to this number mean "in the open meshlet"; reset moves it on, so old stamps go
    // stale without clearing the per-slot arrays. stamp starts zeroed and the first reset makes
    // this 2.
    u32 current = 1;

    void reset() {
        builder.reset();
        ++current;
    }
    // Slots are equal exactly when their global indices are.
    bool can_add(const u32 s[3]) const {
        if (s[0] == s[1] || s[1] == s[2] || s[0] == s[2]) return false;
        const u32 added = u32(stamp[s[0]] != current) + u32(stamp[s[1]] != current) + u32(stamp[s[2]] != current);
        return builder.vertexCount + added <= kMeshletMaxVertices && builder.triangleCount + 1 <= kMeshletMaxTriangles;
    }
    // After can_add; a degenerate triangle adds nothing.
    void add(const u32 s[3], const MeshAdjacencyVertex* vertices) {
        if (s[0] == s[1] || s[1] == s[2] || s[0] == s[2]) return;
        u8* row = builder.triangles[builder.triangleCount];
        for (u32 k = 0; k < 3; ++k) {
            const u32 slot = s[k];
            if (stamp[slot] != current) {
                stamp[slot] = current;
                local[slot] = u8(builder.vertexCount);
                builder.vertices[builder.vertexCount++] = vertices[slot].index;
            }
            row[k] = local[slot];
        }
        ++builder.triangleCount;
    }
};

}  // namespace

// Breadth-first flood over vertex slots: each dequeued unfinished vertex adds every unvisited
// incident triangle to the open meshlet and queues that triangle's unfinished corners, so
// neighbours share meshlets. Returns the triangle slots written, and on a failed flush sets
// outOfMemory and returns what was written so far.
u64 MeshAdjacency::emit_meshlets(Vector<u32>& output, bool* outOfMemory) {
    ScratchArrays scratch;
    // A queue epoch (between two clears) holds its first entry plus at most
    // three entries per triangle added in it.
    const u64 queueCapacity = 3 * u64(triangleCount) + 2;
    const bool small = vertexCount < kScratchVertexLimit;
    u32* queue = scratch.take<u32>(queueCapacity, triangleCount < kScratchTriangleLimit);
    u8* finished = scratch.take_zeroed<u8>(vertexCount, small);
    FloodMeshlet open;
    open.stamp = scratch.take_zeroed<u32>(vertexCount, small);
    open.local = scratch.take<u8>(vertexCount, small);
    if (!queue || !finished || !open.stamp || !open.local) {
        *outOfMemory = true;
        return 0;
    }

    open.reset();
    u64 total = 0;
    // Each triangle's first corner seeds a flood unless it is finished; a finished vertex has had
    // all its incident triangles visited, so skipping it leaves no triangle out.
    for (u32 c = 0; c < triangleCount; ++c) {
        const u32 seed = triangles[c].vertex[0];
        if (finished[seed]) continue;
        u64 head = 0;
        u64 tail = 0;
        queue[tail++] = seed;
        while (head < tail) {
            const u32 t = queue[head];
            // A vertex can be queued more than once; only its first dequeue does any work.
            if (!finished[t]) {
                const MeshAdjacencyVertex& vertex = vertices[t];
                for (u32 i = 0; i < vertex.incidentCount; ++i) {
                    MeshAdjacencyTriangle& r = triangles[incident[vertex.firstIncident + i]];
                    if (r.visited == 1) continue;
                    for (u32 k = 0; k < 3; ++k)
                        if (!finished[r.vertex[k]] && tail < queueCapacity) queue[tail++] = r.vertex[k];
                    // A triangle that does not fit, or is degenerate, flushes the open meshlet and
                    // starts a fresh one; add then puts the triangle in the empty meshlet, or adds
                    // nothing for a degenerate one.
                    if (!open.can_add(r.vertex)) {
                        const u32 slots = open.builder.flush(output);
                        if (slots == 0) {
                            *outOfMemory = true;
                            return total;
                        }
                        total += slots;
                        // Restart the flood from the current vertex.
                        head = 0;
                        tail = 0;
                        queue[tail++] = t;
                        open.reset();
                    }
                    open.add(r.vertex, vertices);
                    r.visited = 1;
                }
            }
            ++head;
            // head moves past t whether or not the flood restarted, since a restart puts t at
            // position 0; t is marked finished only after all its incident triangles are visited.
            finished[t] = 1;
        }
    }
    // The last, partly filled meshlet.
    if (!open.builder.is_empty()) {
        const u32 slots = open.builder.flush(output);
        if (slots == 0) *outOfMemory = true;
        total += slots;
    }
    return total;
}

// Clamps the range to the whole triangles of indices: with 20 triangles, first 15 and end 30 give
// 15..20 (5 triangles), and an end below first gives an empty range and 0 slots.
u64 build_submesh_meshlets(const Vector<u32>& indices, const SubMesh& submesh, Vector<u32>& output,
                           MeshletSlotMap& slotMap, u32* droppedTriangles, bool* ok) {
    const u32 plainTriangles = indices.size() / 3;
    const u32 first = submesh.first < plainTriangles ? submesh.first : plainTriangles;
    const u32 end = submesh.end < first ? first : (submesh.end < plainTriangles ? submesh.end : plainTriangles);
    const u32 count = end - first;
    if (count == 0) return 0;

    ScratchArrays scratch;
    const bool inScratch = count < kScratchTriangleLimit;
    MeshAdjacency adjacency;
    // Worst-case sizes: every triangle kept, with three distinct vertices and three incidences per
    // triangle.
    adjacency.triangles = scratch.take<MeshAdjacencyTriangle>(count, inScratch);
    adjacency.vertices = scratch.take<MeshAdjacencyVertex>(3 * u64(count), inScratch);
    adjacency.incident = scratch.take<u32>(3 * u64(count), inScratch);
    if (!adjacency.triangles || !adjacency.vertices || !adjacency.incident) {
        *ok = false;
        return 0;
    }
    build_triangle_adjacency(indices.data(), first, end, slotMap, adjacency, droppedTriangles);
    bool outOfMemory = false;
    const u64 slots = adjacency.emit_meshlets(output, &outOfMemory);
    // Hand the slot map back clean for the next sub-mesh.
    for (u32 s = 0; s < adjacency.vertexCount; ++s) slotMap.slots[adjacency.vertices[s].index] = kNoSlot;
    // The slot map has been reset before this check, so it is clean for the next sub-mesh even
    // when emission failed.
    if (outOfMemory) *ok = false;
    return slots;
}

// Replaces the indices with meshlet blocks and each sub-mesh's range with its range of triangle
// slots. The sub-meshes are rewritten only after the new indices are in place.
bool MeshAsset::repack_as_meshlets() {
    Allocator* heap = memory_globals::initialized() ? memory_globals::default_allocator() : nullptr;
    if (!heap) {
        KIV_LOG_ERROR("ASSETDB", "Mesh asset: no default allocator for meshlet packing.");
        return false;
    }
    ScratchArrays scratch;
    const u32 submeshCount = submeshes.size();
    SubMesh* packed = scratch.take<SubMesh>(submeshCount);
    MeshletSlotMap slotMap;
    slotMap.vertexCount = vertices.size();
    slotMap.slots = scratch.take<u32>(slotMap.vertexCount);
    Vector<u32> output(heap);
    // Every triangle takes at least its own slot: room for whole meshlets of
    // them up front (more only when degenerate triangles split meshlets).
    const u64 atLeast = (u64(indices.size() / 3) + kMeshletMaxTriangles - 1) / kMeshletMaxTriangles * kMeshletIndexCount;
    // Only a reservation, skipped when the index count would not fit in u32.
    if (atLeast <= 0xFFFFFFFFull) output.reserve(u32(atLeast));
    bool ok = packed && slotMap.slots;
    // Every vertex starts at kNoSlot, as build_triangle_adjacency requires.
    if (ok) std::memset(slotMap.slots, 0xFF, u64(slotMap.vertexCount) * sizeof(u32));

    u32 dropped = 0;
    u32 clipped = 0;
    u64 total = 0;
    const u32 plainTriangles = indices.size() / 3;
    for (u32 i = 0; ok && i < submeshCount; ++i) {
        const SubMesh& s = submeshes[i];
        // Ranges that run backwards or past the mesh are counted for the warning;
        // build_submesh_meshlets packs only their clamped part.
        if (s.end < s.first || s.end > plainTriangles) ++clipped;
        const u64 slots = build_submesh_meshlets(indices, s, output, slotMap, &dropped, &ok);
        // Stops before the slot total times three would pass u32, so every index offset and every
        // packed range fits in u32.
        if (total + slots > 0xFFFFFFFFull / 3) ok = false;
        if (!ok) break;
        // First and end in triangle slots, then the slot count.
        packed[i] = {u32(total), u32(total + slots), u32(slots)};
        total += slots;
    }
    if (!ok) {
        KIV_LOG_ERROR("ASSETDB",
                      "Mesh asset: the meshlets of %u triangles cannot be held (out of memory, or more than 2^32 - 1 "
                      "indices); the mesh stays unpacked.",
                      plainTriangles);
        return false;
    }
    if (clipped)
        KIV_LOG_WARNING("ASSETDB", "Mesh asset: %u sub-mesh ranges leave the %u triangles of the mesh; packed the part inside.",
                        clipped, plainTriangles);
    if (dropped)
        KIV_LOG_WARNING("ASSETDB", "Mesh asset: %u triangles index past the %u vertices and were left out of the meshlets.",
                        dropped, vertices.size());

    // With one allocator the buffers are swapped; otherwise the result is copied into the indices'
    // own storage.
    if (indices.allocator() == output.allocator()) {
        indices.swap(output);
    } else {
        if (!indices.resize(output.size())) {
            KIV_LOG_ERROR("ASSETDB", "Mesh asset: out of memory while packing %u triangles into meshlets.",
                          plainTriangles);
            return false;
        }
        if (output.size()) std::memcpy(indices.data(), output.data(), u64(output.size()) * sizeof(u32));
    }
    for (u32 i = 0; i < submeshCount; ++i) submeshes[i] = packed[i];
    return true;
}
