#pragma once
// StructureLayout: the triangles of a mesh as its bottom-level structure holds
// them when the mesh has long triangles.
//
// A builder that makes its tree from the order of the triangles it is given
// (lavapipe's splits the list in halves, in order) puts a triangle that spans
// a good part of the mesh into a node with small neighbours, and every node
// above it then covers that span: rays visit most of the tree. For such a
// mesh the structure gets geometry of its own, for the structure only:
//   - every long triangle (longest edge over kLongEdgeFactor x the mesh's
//     median) is cut into strips parallel to its shortest edge and the
//     strips into cells, each at most kPieceEdgeFactor x the median deep and
//     wide (more where the mesh would get too many pieces), two pieces per
//     cell: a sliver becomes a row of short pieces, and the pieces cover the
//     triangle exactly;
//   - the triangles and pieces are ordered so that halving the list, as such
//     a builder does, halves them in space (median splits of their centres
//     along the axis of the smallest surface-area cost);
//   - empty and degenerate triangle slots are left out.
// The map turns what a ray met back into the mesh's own triangle slot
// (meshlet x 64 + slot) and, for a piece, its barycentrics into those of the
// triangle it was cut from. Meshes without long triangles keep the plain
// geometry (the "Meshlets" buffer as it stands).
//
// Map words (u32): one per leaf, in leaf order: the triangle slot, or
// kPiece | the word of the piece's record in the map; then the records of the
// pieces, four words each: the triangle slot, then the triangle's barycentrics
// (of its second and third vertices) at the piece's three corners, each as two
// 16-bit numbers in units of 2^-15 (second vertex in bits 0-15).
#include "assetdb/mesh_asset.h"
#include "core/allocator.h"
#include "core/math.h"
#include "core/types.h"
#include "core/vector.h"

struct StructureLayout {
    static constexpr u32 kPiece = 0x80000000u;
    static constexpr u32 kPieceRecordWords = 4;
    static constexpr u32 kBarycentricUnit = 1u << 15;
    // A triangle is long when its longest edge exceeds this many median edges.
    static constexpr f32 kLongEdgeFactor = 8.0f;
    // Pieces are at most this many median edges deep and wide (their
    // diagonals at most twice that).
    static constexpr f32 kPieceEdgeFactor = 2.0f;
    // The pieces of a mesh stay within this many per triangle slot: past it
    // they are cut twice as long, and a mesh that cannot keep to it keeps the
    // plain geometry.
    static constexpr u32 kMaxPiecesPerSlot = 2;

    explicit StructureLayout(Allocator* allocator) : positions(allocator), indices(allocator), map(allocator) {}

    Vector<float3> positions;  // the mesh's vertices, then three per piece
    Vector<u32> indices;       // three per leaf, into positions
    Vector<u32> map;           // see above
    u32 leafCount = 0;
    u32 pieceCount = 0;
    u32 longCount = 0;  // triangles cut into pieces
};

// Lays out the structure of one mesh: `vertices` are the mesh's vertices,
// `slots` its meshlet-packed index stream (slotCount triangle slots of three
// indices each) whose indices count from `firstVertex`. True when the mesh
// has long triangles and `out` holds its layout; false, with `out` empty,
// when the plain geometry serves (no long triangle, nothing to lay out, or
// pieces that would not keep to kMaxPiecesPerSlot). Indices outside the mesh
// make their triangle count as empty.
bool build_structure_layout(const RenderVertex* vertices, u32 vertexCount, const u32* slots, u32 slotCount,
                            u32 firstVertex, StructureLayout& out);
