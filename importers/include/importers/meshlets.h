#pragma once
// Meshlet building: the pieces behind MeshAsset::repack_as_meshlets.
//
// Per sub-mesh, the triangles are grouped by a breadth-first flood over shared
// vertices: starting from the first corner of the first triangle not yet
// emitted, every not-yet-emitted triangle around the vertex at the front of a
// queue is added to the open meshlet and its corners are queued; the meshlet
// is closed (written as one 192-index block) only when a triangle does not fit
// or at the end, so it keeps filling across seeds. A degenerate triangle (two
// equal corners) is never written but closes the open meshlet like a triangle
// that does not fit, which emits an empty meshlet when nothing was open.
//
// Output blocks hold the triangles' global vertex indices in the order they
// were added, corners in their original order (winding kept), and (0, 0, 0) in
// the unused slots.
#include "core/allocator.h"
#include "core/types.h"
#include "core/vector.h"
#include "importers/mesh_asset.h"

// The meshlet under construction.
struct MeshletBuilder {
    u8 triangles[kMeshletMaxTriangles][3];  // local vertex numbers, corner order kept
    u32 vertices[kMeshletMaxVertices];      // global index of each local vertex, in order of first use
    u32 triangleCount;
    u32 vertexCount;

    // Counts 0, every byte of triangles 0xFF, every vertex 0xFFFFFFFF.
    void reset();
    // False for a degenerate triangle; otherwise whether the triangle's new
    // vertices and one more triangle stay within the limits.
    bool can_add_triangle(u32 a, u32 b, u32 c) const;
    // Nothing for a degenerate triangle; the caller has checked the limits.
    void add_triangle(u32 a, u32 b, u32 c);
    bool is_empty() const { return vertexCount == 0; }
    // Appends one 192-index block (zero-filled past the used slots) and returns
    // 64; 0 (nothing appended) when the output cannot grow. Does not reset.
    u32 flush(Vector<u32>& output) const;

    // Local number of a global index, or kMeshletMaxVertices when absent.
    u32 find_vertex(u32 global) const;
};

// One triangle of a sub-mesh's adjacency: its corners as vertex slots.
struct MeshAdjacencyTriangle {
    u32 vertex[3];
    u32 visited;  // 1 once added to a meshlet
};

// One distinct vertex of a sub-mesh, numbered (its slot) in order of first
// appearance. Its incident triangles are incident[first, first + count) of the
// adjacency, ascending, a triangle listed once per corner that uses the vertex.
struct MeshAdjacencyVertex {
    u32 index;  // global vertex index
    u32 firstIncident;
    u32 incidentCount;
};

// The connectivity of one sub-mesh. The arrays belong to whoever built it.
struct MeshAdjacency {
    MeshAdjacencyTriangle* triangles = nullptr;
    u32 triangleCount = 0;
    MeshAdjacencyVertex* vertices = nullptr;
    u32 vertexCount = 0;
    u32* incident = nullptr;  // 3 x triangleCount entries

    // Groups the triangles into meshlets appended to output; the number of
    // triangle slots appended (a multiple of 64). Temporaries (the queue and
    // the finished set) come from the scratch memory while they fit. When the
    // output cannot grow it stops and sets *outOfMemory.
    u64 emit_meshlets(Vector<u32>& output, bool* outOfMemory);
};

// Temporaries shared by the sub-meshes of one mesh: the slot of each global
// vertex (0xFFFFFFFF = none) while a sub-mesh is processed; every entry is
// back at 0xFFFFFFFF between sub-meshes.
struct MeshletSlotMap {
    u32* slots = nullptr;
    u32 vertexCount = 0;  // entries in slots; indices at or above it are invalid
};

// Fills the adjacency of triangles [first, end) of a plain index array (the
// range already clipped to the array). Triangles with an index at or above
// slotMap.vertexCount are left out; their number goes to *droppedTriangles.
// The arrays must have room for (end - first) triangles, 3 x (end - first)
// vertex records and incident entries, and 3 x (end - first) counters.
void build_triangle_adjacency(const u32* indices, u32 first, u32 end, MeshletSlotMap& slotMap, MeshAdjacency& adjacency,
                              u32* droppedTriangles);

// Builds the adjacency of one sub-mesh range of a plain index stream and emits
// its meshlets into output; the triangle slots appended. false in *ok when
// memory ran out (the output may then hold a partial sub-mesh).
u64 build_submesh_meshlets(const Vector<u32>& indices, const SubMesh& submesh, Vector<u32>& output,
                           MeshletSlotMap& slotMap, u32* droppedTriangles, bool* ok);
