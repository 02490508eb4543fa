#pragma once
// MeshAsset: the payload of mesh and primitive assets, with the 48-byte
// RenderVertex that is also the GPU vertex format and the sub-mesh ranges.
// The asset system creates, hands around and destroys these records; the
// importers library fills and processes them.
//
// The index stream has two forms. Plain, as importers and generators leave it:
// three vertex indices per triangle, sub-mesh i owning triangles [first, end).
// Meshlet-packed, after repack_as_meshlets: blocks of 192 indices (64 triangle
// slots; unused slots are (0, 0, 0)), sub-mesh i owning slots [first, end),
// each a multiple of 64.
//
// Invariants of a finished mesh: the index count is a multiple of 3 (of 192
// once packed), every index is below the vertex count, the sub-mesh ranges tile
// the triangles (or slots) in order without gaps, one material per sub-mesh.
// The processing steps never read a vertex through an index they have not
// checked against the vertex count.
//
// The member functions that process a mesh (and the colour accessors of
// RenderVertex) are defined by the importers library (importers/mesh_asset.h
// and its sources). This library never calls them directly: its mesh stages
// reach them through the importer entry points (assetdb/importer_entry_points.h).
#include <cstddef>
#include <type_traits>

#include "assetdb/asset_id.h"
#include "core/allocator.h"
#include "core/math.h"
#include "core/types.h"
#include "core/vector.h"

// One vertex: position, normal, uv, tangent, RGBA8 colour; 48 bytes,
// little-endian, no padding. A zero normal marks a vertex without a normal;
// tangents carry no handedness sign: a triangle whose uv layout is mirrored
// (uv_layout_mirrored, core/math/uv_layout.h) reads its vertices'
// tangents reversed.
struct RenderVertex {
    float3 position;
    float3 normal;
    float2 uv;
    float3 tangent;
    u32 color;  // R bits 0-7, G 8-15, B 16-23, A 24-31

    float3 get_position() const { return position; }
    void set_position(const float3& p) { position = p; }
    float3 get_normal() const { return normal; }
    void set_normal(const float3& n) { normal = n; }
    float2 get_uv() const { return uv; }
    void set_uv(const float2& t) { uv = t; }
    float3 get_tangent() const { return tangent; }
    void set_tangent(const float3& t) { tangent = t; }
    // The colour through unpack_rgba8_unorm.
    float4 get_color() const;
    // Each channel becomes the low 8 bits of the integer part of channel x 255
    // (truncated toward zero, no rounding term, no clamping).
    void set_color(const float4& c);
};

static_assert(sizeof(RenderVertex) == 48, "RenderVertex is a 48-byte GPU format");
static_assert(offsetof(RenderVertex, position) == 0);
static_assert(offsetof(RenderVertex, normal) == 12);
static_assert(offsetof(RenderVertex, uv) == 24);
static_assert(offsetof(RenderVertex, tangent) == 32);
static_assert(offsetof(RenderVertex, color) == 44);
static_assert(alignof(RenderVertex) == 4);
static_assert(std::is_trivially_copyable_v<RenderVertex>);

// A triangle range (plain form) or a triangle slot range (packed form).
struct SubMesh {
    u32 first;
    u32 end;    // one past the last
    u32 count;  // end - first
};
static_assert(sizeof(SubMesh) == 12);

// The largest usable position coordinate, 2^62: the difference of two such
// positions and its squared length stay finite in float arithmetic, which the
// processing and the renderer rely on. A triangle beyond it cannot be drawn.
constexpr float kMaxMeshCoordinate = 4611686018427387904.0f;

// Meshlet format of the packed stream.
constexpr u32 kMeshletMaxTriangles = 64;
constexpr u32 kMeshletMaxVertices = 256;
constexpr u32 kMeshletIndexCount = kMeshletMaxTriangles * 3;  // 192

struct MeshAsset {
    Allocator* owner;  // holds this record and the storage of the four arrays
    Vector<RenderVertex> vertices;
    Vector<u32> indices;
    Vector<SubMesh> submeshes;
    Vector<AssetId> materials;  // material asset of each sub-mesh
    // The vertex colours are the mesh's own: the importer wrote every
    // vertex's colour (white where the file gives none). Without them the
    // mesh is drawn white whatever `color` holds, so a black vertex colour is
    // told apart from a mesh that has none. The processing steps keep it.
    bool hasVertexColors;

    // Every array empty, on the owner's allocator; no vertex colours.
    explicit MeshAsset(Allocator* ownerAllocator)
        : owner(ownerAllocator),
          vertices(ownerAllocator),
          indices(ownerAllocator),
          submeshes(ownerAllocator),
          materials(ownerAllocator),
          hasVertexColors(false) {}
    MeshAsset(const MeshAsset&) = delete;
    MeshAsset& operator=(const MeshAsset&) = delete;

    // Mesh processing on the plain stream (importers library).
    //
    // Rewrites indices so that each sub-mesh's triangles lie in its range, in
    // input order. submeshes must already hold the counts and running ranges.
    // Triangles whose sub-mesh number is out of range, or that do not fit the
    // range of their sub-mesh, are left out with one warning; the slots they
    // leave empty hold (0, 0, 0).
    void assign_triangles_to_submeshes(const Vector<u32>& triangleIndices, const Vector<u32>& triangleSubmeshes);
    // Gives every vertex whose normal is (0, 0, 0) the angle-weighted average
    // of the normals of its triangles.
    void generate_missing_normals();
    // Vertices at one quantised position whose normals agree share one
    // recomputed normal (over the triangles of all of them); those of them with
    // the same uv and colour are welded into one and the indices remapped,
    // while those across a uv or colour seam keep their own: smoothing changes
    // normals, never what a surface shows of its texture or colours. Tangents
    // become zero.
    // The quantisation box spans the usable positions only (see below).
    void smooth();
    // Removes every triangle with a corner whose position is not usable (a
    // coordinate that is not finite or beyond kMaxMeshCoordinate); the others
    // keep their order and sub-meshes, whose ranges shrink to match. Triangles
    // with an index outside the vertex array are left to the meshlet packing.
    // Returns how many triangles went.
    u32 drop_triangles_with_unusable_positions();
    // Overwrites every tangent with the uv-derived tangent (unit length): the
    // sum of its triangles' dP/du, each reversed where the triangle's uv
    // layout is mirrored; or one built from the normal where the uvs give none.
    // A vertex that triangles of both layouts share (on a mirror seam) is
    // doubled first, the copy appended and taking the mirrored triangles, so
    // that each side sums its own.
    void evaluate_tangents();

    // Regroups each sub-mesh's triangles into meshlets (importers library).
    // Only indices and submeshes change. Degenerate triangles are dropped (each
    // one closes the open meshlet), and so are triangles with an index outside
    // the vertex array (one warning). False, with the mesh left in its plain
    // form, only when the packed stream cannot be held (more than 2^32 - 1
    // indices, or no memory).
    bool repack_as_meshlets();
};
static_assert(sizeof(MeshAsset) == 112, "the payload size recorded for a mesh asset");

// A MeshAsset allocated from and owned by `owner`; null when it has no room.
MeshAsset* create_mesh_asset(Allocator* owner);
// Frees materials, sub-meshes, indices and vertices (in that order, each
// through its own allocator), then returns the record to its owner. Null is
// ignored. The material assets are not released: they are the mesh asset's
// dependencies, released with it by the asset database.
void destroy_mesh_asset(MeshAsset* mesh);
