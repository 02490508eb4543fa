// Voxel light-field octrees built from sparse grids.
#include <algorithm>
#include <cfloat>

#include "assetdb/sparse_grid.h"
#include "core/bit_utils.h"
#include "core/log.h"
#include "core/math.h"

namespace {

// Log tag for this file's messages.
constexpr const char* kTag = "Voxel Light Field";
// Node indices are stored shifted left by one in word 0.
constexpr u32 kMaxNodes = 0x7FFFFFFFu;

// The lexicographic x, y, z order lets sort, unique and lower_bound share one ordering.
struct LatticePoint {
    u32 x, y, z;
};

bool operator<(const LatticePoint& a, const LatticePoint& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
}
bool operator==(const LatticePoint& a, const LatticePoint& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Corner j of a cell on the level-16 lattice.
LatticePoint lattice_corner(CellCoordinates cell, u32 level, u32 corner) {
    const u32 shift = kSparseGridMaxLevel - level;
    return {(cell.x + (corner >> 2)) << shift, (cell.y + ((corner >> 1) & 1)) << shift, (cell.z + (corner & 1)) << shift};
}

u8 quantize(f32 value, f32 minValue, f32 maxValue) {
    // Equal bounds would divide by zero, so every value maps to 0.
    if (maxValue == minValue) return 0;
    // A NaN ratio falls to 0 through the comparisons.
    const f32 t = std::min(1.0f, std::max(0.0f, (value - minValue) / (maxValue - minValue)));
    // The value is truncated, not rounded. Example: range 0..2 and value 1 give t = 0.5 and then
    // 127.
    return u8(int(t * 255.0f) & 0xFF);
}

}  // namespace

void VoxelLightFieldOctree::destroy(VoxelLightFieldOctree* octree) {
    if (octree) allocator_delete(octree->owner, octree);
}

u32 octree_node_estimate(u32 cellCount) {
    // n plus a geometric tail of n/8 per level above it. Example: 4096 cells give 4096 + 512 + 64
    // + 8 + 1 = 4681.
    const u64 n = cellCount;
    const u64 estimate = n + n / 8 + n / 64 + n / 512 + n / 4096;
    return estimate > kMaxNodes ? kMaxNodes : u32(estimate);
}

// Out receives 8 indices per cell, each the rank of that corner among the distinct corners in x,
// y, z order. Corner values are therefore expected in that same sorted order, one per distinct
// corner.
bool build_corner_indices(const SparseGrid& grid, Vector<u32>& out, OctreeBuildError* error) {
    out.release();
    OctreeBuildError local;
    OctreeBuildError& why = error ? *error : local;
    const u32 cells = grid.cellCodes.size();
    // The third test keeps 8 × cells within a u32, which the capacity cast below relies on.
    if (cells == 0 || grid.cellLevels.size() != cells || cells > 0xFFFFFFFFu / 8) {
        why = {EAssetResult::InvalidData, "the grid's cells cannot be indexed"};
        return false;
    }
    Allocator* allocator = grid.owner;
    // The distinct lattice corners, sorted: one block sized in advance.
    const u64 pointCount = u64(cells) * 8;
    LatticePoint* points = static_cast<LatticePoint*>(allocator->allocate(pointCount * sizeof(LatticePoint), 8));
    if (!points || !out.set_capacity(u32(pointCount))) {
        if (points) allocator->deallocate(points);
        why = {EAssetResult::OutOfMemory, "no memory to index the cell corners"};
        return false;
    }
    for (u32 i = 0; i < cells; ++i) {
        const u32 level = grid.cellLevels.mData[i];
        const CellCoordinates cell = decode_cell_coordinates(grid.cellCodes.mData[i], level);
        for (u32 j = 0; j < 8; ++j) points[u64(i) * 8 + j] = lattice_corner(cell, level, j);
    }
    std::sort(points, points + pointCount);
    LatticePoint* const distinctEnd = std::unique(points, points + pointCount);
    const u64 distinct = u64(distinctEnd - points);
    // Every cell has 8 distinct lattice corners, so a passing grid has at least 8 corner values
    // and the min/max in the build are finite.
    if (distinct != grid.cornerValues.size()) {
        allocator->deallocate(points);
        out.release();
        why = {EAssetResult::InvalidData, "the count of corner values differs from the distinct cell corners"};
        return false;
    }
    for (u32 i = 0; i < cells; ++i) {
        const u32 level = grid.cellLevels.mData[i];
        const CellCoordinates cell = decode_cell_coordinates(grid.cellCodes.mData[i], level);
        for (u32 j = 0; j < 8; ++j) {
            const LatticePoint point = lattice_corner(cell, level, j);
            // The point is always among the distinct corners, so lower_bound lands exactly on it.
            const u32 index = u32(std::lower_bound(points, distinctEnd, point) - points);
            out.push_back(index);  // within the capacity taken above
        }
    }
    allocator->deallocate(points);
    return true;
}

// Walks from the root one octant per level and appends a block of eight children where a node has
// none. It returns the node for the cell, -1 on a structural conflict, or kOctreeInsertNoMemory
// when the array cannot grow. Level 0 returns the root.
i64 octree_insert(Vector<OctreeNode>& nodes, CellCoordinates cell, u32 level) {
    if (nodes.empty() || level > kSparseGridMaxLevel) return -1;
    u32 current = 0;
    if (level > 0 && nodes.mData[0].is_leaf()) {
        KIV_LOG_ERROR(kTag, "Trying to traverse a leaf node in the octree.");
        return -1;
    }
    for (u32 step = 0; step < level; ++step) {
        // Every node passed on the way has its block of eight children.
        if (nodes.mData[current].word0 < 2) {
            const u32 first = nodes.size();
            if (first > kMaxNodes - 8 || !nodes.resize(first + 8)) return kOctreeInsertNoMemory;
            nodes.mData[current].set_first_child(first);
        }
        const u32 bit = level - 1 - step;
        // The octant takes the coordinates' bit from the top level down, with x as bit 0, y as bit
        // 1 and z as bit 2. Example: level 2, cell (2,1,0) gives octant 1 and then octant 2.
        const u32 octant = ((cell.x >> bit) & 1) | (((cell.y >> bit) & 1) << 1) | (((cell.z >> bit) & 1) << 2);
        // For an inner node, word 1 is the mask of the children in use, which repacking keeps.
        nodes.mData[current].word1 |= 1u << octant;
        const u32 child = nodes.mData[current].first_child() + octant;
        if (child >= nodes.size()) {
            KIV_LOG_ERROR(kTag, "An octree node names a child outside the node array.");
            return -1;
        }
        current = child;
        if (step + 1 < level && nodes.mData[current].is_leaf()) {
            KIV_LOG_ERROR(kTag, "Trying to traverse a leaf node in the octree.");
            return -1;
        }
    }
    return current;
}

VoxelLightFieldLeaf make_voxel_leaf(const SparseGrid& grid, u32 cell, const Vector<u32>& cornerIndices, f32 minValue,
                                    f32 maxValue) {
    VoxelLightFieldLeaf leaf{};
    for (u32 j = 0; j < 8; ++j) {
        const u64 at = u64(cell) * 8 + j;
        // The bounds checks leave a corner or coefficient at zero instead of reading past the
        // arrays.
        if (at >= cornerIndices.size()) break;
        const u32 index = cornerIndices.mData[at];
        if (index < grid.cornerValues.size())
            leaf.cornerDensity[j] = quantize(grid.cornerValues.mData[index], minValue, maxValue);
    }
    const u32 perCell = (grid.shDegree + 1) * (grid.shDegree + 1);
    // At most 16 coefficients are stored per leaf, which is degree 3.
    for (u32 k = 0; k < perCell && k < 16; ++k) {
        const u64 at = u64(cell) * perCell + k;
        if (at >= grid.shCoefficients.size()) break;
        const float3& c = grid.shCoefficients.mData[at];
        leaf.shCoefficients[k][0] = float_to_half(c.x);
        leaf.shCoefficients[k][1] = float_to_half(c.y);
        leaf.shCoefficients[k][2] = float_to_half(c.z);
    }
    return leaf;
}

VoxelLightFieldOctree* build_voxel_light_field_octree(const SparseGrid& grid, Allocator* allocator,
                                                      OctreeBuildError* error) {
    const u32 cells = grid.cellCodes.size();
    Vector<u32> cornerIndices(grid.owner);
    if (!build_corner_indices(grid, cornerIndices, error)) return nullptr;

    // Corner indices live in the grid's allocator, while the octree uses the caller's.
    VoxelLightFieldOctree* octree = VoxelLightFieldOctree::create(allocator);
    if (!octree || !octree->leaves.set_capacity(cells) ||
        !octree->nodes.set_capacity(std::max(9u, octree_node_estimate(cells)))) {
        VoxelLightFieldOctree::destroy(octree);
        if (error) *error = {EAssetResult::OutOfMemory, "no memory for the octree"};
        return nullptr;
    }
    octree->extent = grid.extent;
    octree->lightFieldParameter = grid.lightFieldParameter;
    octree->center = grid.center;

    f32 minValue = FLT_MAX;
    f32 maxValue = -FLT_MAX;
    for (const f32 value : grid.cornerValues) {
        minValue = std::min(minValue, value);
        maxValue = std::max(maxValue, value);
    }
    octree->minValue = minValue;
    octree->maxValue = maxValue;

    // The root always has a child block.
    octree->nodes.resize(9);
    octree->nodes.mData[0].set_first_child(1);

    for (u32 i = 0; i < cells; ++i) {
        const u32 level = grid.cellLevels.mData[i];
        const CellCoordinates cell = decode_cell_coordinates(grid.cellCodes.mData[i], level);
        const i64 at = octree_insert(octree->nodes, cell, level);
        if (at == kOctreeInsertNoMemory) {
            VoxelLightFieldOctree::destroy(octree);
            if (error) *error = {EAssetResult::OutOfMemory, "no memory for the octree's nodes"};
            return nullptr;
        }
        // A cell whose insert conflicts is skipped, so an octree may have fewer leaves than the
        // grid has cells.
        if (at < 0) continue;
        OctreeNode& node = octree->nodes.mData[at];
        if (node.is_leaf() || node.word1 != 0) {
            KIV_LOG_ERROR(kTag, "Trying to overwrite an existing octree node.");
            continue;
        }
        // Setting the low bit marks the node a leaf, and word 1 becomes its index into leaves.
        node.word0 |= 1u;
        node.word1 = octree->leaves.size();
        octree->leaves.push_back(make_voxel_leaf(grid, i, cornerIndices, minValue, maxValue));
    }
    return octree;
}

namespace {

// Depth is bounded by the levels a cell can have, so nodes that do not form a
// tree stop the walk instead of recursing without end.
bool repack_children(const Vector<OctreeNode>& source, u32 from, u32 to, Vector<OctreeNode>& dest, u32 depth) {
    // The check on `to` and depth also stops a bad child index from reaching past either array.
    if (from >= source.size() || to >= dest.size() || depth > kSparseGridMaxLevel) return false;
    const OctreeNode node = source.mData[from];
    if (node.is_leaf()) return true;
    const u32 mask = node.word1 & 0xFFu;
    const u32 sourceFirst = node.first_child();
    const u32 first = dest.size();
    const u32 count = popcount(mask);
    // The mask check is made after the leaf check, so a leaf's word 1 (its leaf index) is never
    // read as a mask.
    if (u64(sourceFirst) + 8 > source.size() && mask != 0) return false;
    if (u64(first) + count > kMaxNodes || !dest.resize(first + count)) return false;
    dest.mData[to].set_first_child(first);
    u32 placed = 0;
    // Only the children in use are copied, packed in order. The child of octant k now sits at
    // first + popcount(mask & ((1 << k) - 1)). Example: mask 0b100101 puts octants 0, 2 and 5 at
    // first, first+1 and first+2.
    for (u32 k = 0; k < 8; ++k)
        if (mask & (1u << k)) dest.mData[first + placed++] = source.mData[sourceFirst + k];
    placed = 0;
    // Each copy still names its source children until its own call rewrites its first child.
    // Leaves keep their leaf index.
    for (u32 k = 0; k < 8; ++k)
        if (mask & (1u << k))
            if (!repack_children(source, sourceFirst + k, first + placed++, dest, depth + 1)) return false;
    return true;
}

}  // namespace

// The walk starts at depth 0 for the root.
bool repack_octree_node(const Vector<OctreeNode>& source, u32 from, u32 to, Vector<OctreeNode>& dest) {
    return repack_children(source, from, to, dest, 0);
}

bool repack_octree_nodes(VoxelLightFieldOctree& octree) {
    if (octree.nodes.empty()) return true;
    Vector<OctreeNode> packed(octree.owner);
    // The root is copied first so that it stays node 0. On any failure the octree keeps its old
    // nodes.
    if (!packed.reserve(octree.nodes.size()) || !packed.push_back(octree.nodes.mData[0]) ||
        !repack_octree_node(octree.nodes, 0, 0, packed))
        return false;
    // The packed array is shrunk to its size before it replaces the old one.
    if (!packed.set_capacity(packed.size())) return false;
    octree.nodes.swap(packed);
    return true;
}
