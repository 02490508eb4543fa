#pragma once
// Sparse grids and the voxel light-field octrees made from them.
//
// A sparse-grid file holds cubic cells of different sizes inside one root
// cube, each with a scalar value at its eight corners and a spherical-harmonic
// colour. The sparse_grid asset type reads it ("load_sparse_grid"), turns it
// into a VoxelLightFieldOctree ("convert_sparse_grid_to_octree") and compacts
// the octree's nodes ("repack_octree"); the renderer uploads the node and leaf
// arrays unchanged. After each stage the record's buffer holds the payload
// pointer with the size 8.
//
// File layout (little-endian, no magic, no padding; every array a u32 count
// followed by its elements):
//   u32 shDegree (0..3), f32 center[3], f32 lightFieldParameter, f32 extent,
//   u64 cellCodes[N], u8 cellLevels[N], f32 cornerValues[C],
//   f32 shCoefficients[K][3] with K = N x (shDegree + 1)^2, cell-major.
//
// Cell geometry: a cell of level L (0..16) is a cube of edge extent / 2^L at
// integer coordinates 0..2^L-1 from the root cube's minimum corner. Its code
// holds 3 bits per level, left-aligned in the low 48 bits: the triple of level
// 1 in bits 47..45, each triple (x << 2) | (y << 1) | z. Corner j of a cell
// lies at (j >> 2, (j >> 1) & 1, j & 1). cornerValues holds one value per
// distinct corner on the level-16 lattice, sorted by x, then y, then z, so
// neighbouring cells share corners.
#include "assetdb/asset_record.h"
#include "core/allocator.h"
#include "core/binary_serializer.h"
#include "core/file_utils.h"
#include "core/math.h"
#include "core/types.h"
#include "core/vector.h"

constexpr u32 kSparseGridMaxLevel = 16;
constexpr u32 kSparseGridMaxShDegree = 3;

struct SparseGrid {
    Allocator* owner;
    u32 shDegree = 0;
    float3 center = {0, 0, 0};
    f32 lightFieldParameter = 0;
    f32 extent = 0;
    Vector<u64> cellCodes;
    Vector<u8> cellLevels;
    Vector<f32> cornerValues;
    Vector<float3> shCoefficients;

    explicit SparseGrid(Allocator* allocator)
        : owner(allocator), cellCodes(allocator), cellLevels(allocator), cornerValues(allocator),
          shCoefficients(allocator) {}
    SparseGrid(const SparseGrid&) = delete;
    SparseGrid& operator=(const SparseGrid&) = delete;

    // A new empty grid from the allocator; null when it has no room.
    static SparseGrid* create(Allocator* allocator) { return allocator_new<SparseGrid>(allocator, allocator); }
    // Frees the arrays, then gives the grid back to its owner.
    static void destroy(SparseGrid* grid);
};

// One node of the octree, two words.
// word 0: bit 0 set for a leaf; bits 1..31 the index of the first child.
// word 1: an interior node's child mask (bit k for octant k), a leaf's index
// in the leaf array. Octant k = x bit | (y bit << 1) | (z bit << 2).
// After repacking only present children are stored, in ascending octant
// order: child k is at first + (set mask bits below bit k).
struct OctreeNode {
    u32 word0;
    u32 word1;

    bool is_leaf() const { return (word0 & 1u) != 0; }
    u32 first_child() const { return word0 >> 1; }
    void set_first_child(u32 index) { word0 = (index << 1) | (word0 & 1u); }
};
static_assert(sizeof(OctreeNode) == 8);

// One cell: its corner values as bytes of [minValue, maxValue] (in corner
// order), then 16 RGB triplets of halves, the cell's SH coefficients followed
// by zeros.
struct VoxelLightFieldLeaf {
    u8 cornerDensity[8];
    u16 shCoefficients[16][3];
};
static_assert(sizeof(VoxelLightFieldLeaf) == 104);

struct VoxelLightFieldOctree {
    Allocator* owner;
    Vector<OctreeNode> nodes;
    Vector<VoxelLightFieldLeaf> leaves;
    f32 minValue = 0;  // smallest and largest corner value of the grid
    f32 maxValue = 0;
    f32 extent = 0;    // the three below are the grid's
    f32 lightFieldParameter = 0;
    float3 center = {0, 0, 0};

    explicit VoxelLightFieldOctree(Allocator* allocator) : owner(allocator), nodes(allocator), leaves(allocator) {}
    VoxelLightFieldOctree(const VoxelLightFieldOctree&) = delete;
    VoxelLightFieldOctree& operator=(const VoxelLightFieldOctree&) = delete;

    static VoxelLightFieldOctree* create(Allocator* allocator) {
        return allocator_new<VoxelLightFieldOctree>(allocator, allocator);
    }
    static void destroy(VoxelLightFieldOctree* octree);
};

// ---- the file -------------------------------------------------------------

// Bytes of the file of a grid: 40 + 8N + N + 4C + 12K.
u64 sparse_grid_serialized_size(const SparseGrid& grid);

// Reads the fields in file order from offset into grid (whose arrays are
// replaced). Every count is checked against the bytes that remain before
// anything is sized, and the grid must be consistent: as many levels as codes,
// levels at most 16, shDegree at most 3, N x (shDegree + 1)^2 coefficients and
// at least one cell. False otherwise, with the reason in `reason` (optional);
// logs nothing, and no bounds check of the serializer ever fails. The count of
// corner values is checked when the octree is built.
bool read_sparse_grid(const BinarySerializer& serializer, u32& offset, SparseGrid& grid,
                      const char** reason = nullptr);

// Writes the fields in file order: into a blob sized with
// sparse_grid_serialized_size (bounds-checked, false when it does not fit) or
// appended to a byte vector (false when it cannot grow).
bool write_sparse_grid(BinarySerializer& serializer, u32& offset, const SparseGrid& grid);
bool write_sparse_grid(Vector<u8>& out, const SparseGrid& grid);

// ---- cells ----------------------------------------------------------------

struct CellCoordinates {
    u32 x, y, z;
};

// The integer coordinates of a cell of the given level (bits of the code
// below the level and above bit 47 ignored).
CellCoordinates decode_cell_coordinates(u64 code, u32 level);
// The centre and edge length of a cell.
void cell_bounds(const SparseGrid& grid, u32 cell, float3* center, f32* edge);

// ---- building the octree --------------------------------------------------

// Why an octree could not be built: Invalid Data or Out of Memory, and a
// phrase for the log line of the caller.
struct OctreeBuildError {
    EAssetResult result = EAssetResult::Success;
    const char* reason = "";
};

// 8 indices per cell into cornerValues, in corner order. False when the cells
// name a different number of distinct corners than the grid has values, or
// there is no memory; out is then empty and error (optional) says why.
bool build_corner_indices(const SparseGrid& grid, Vector<u32>& out, OctreeBuildError* error = nullptr);

// The node of a cell at (coordinates, level), creating interior nodes and
// child blocks on the way; -1 (with one ERROR line) when a leaf lies on the
// way, kOctreeInsertNoMemory when the node array cannot grow.
constexpr i64 kOctreeInsertNoMemory = -2;
i64 octree_insert(Vector<OctreeNode>& nodes, CellCoordinates cell, u32 level);

// The leaf record of cell i.
VoxelLightFieldLeaf make_voxel_leaf(const SparseGrid& grid, u32 cell, const Vector<u32>& cornerIndices, f32 minValue,
                                    f32 maxValue);

// N + N/8 + N/64 + N/512 + N/4096.
u32 octree_node_estimate(u32 cellCount);

// The octree of a grid (the grid stays the caller's). Cells that conflict with
// earlier ones are dropped with one ERROR line each ("Voxel Light Field").
// Null when the corner values do not match the cells or memory runs out;
// error (optional) says why.
VoxelLightFieldOctree* build_voxel_light_field_octree(const SparseGrid& grid, Allocator* allocator,
                                                      OctreeBuildError* error = nullptr);

// Copies the children of source node `from` (placed at `to` in dest) to the
// end of dest, present children only, then recurses into each.
bool repack_octree_node(const Vector<OctreeNode>& source, u32 from, u32 to, Vector<OctreeNode>& dest);
// Replaces the nodes by their compacted form; false when memory runs out (the
// octree is then unchanged).
bool repack_octree_nodes(VoxelLightFieldOctree& octree);

// ---- the asset type -------------------------------------------------------

// Registers type sparse_grid: the three stages and the release callback.
void register_sparse_grid_loader();

EAssetResult load_sparse_grid(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
EAssetResult convert_sparse_grid_to_octree(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
EAssetResult repack_octree(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
// Frees the octree of a Ready or Complete record and empties the buffer.
EAssetResult release_sparse_grid_asset(const char* uri, AssetRecord* record);
