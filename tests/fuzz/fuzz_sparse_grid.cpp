// Fuzzes the sparse-grid reader and the octree built from what it accepts: any
// file is read or refused without a crash, an overrun or an assertion line, and
// an accepted grid becomes an octree whose compacted nodes form a tree with
// every leaf record in range.

#include "assetdb/sparse_grid.h"
#include "core/bit_utils.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_start_engine();
    return 0;
}

namespace {

// Leaves reached from node, or -1 when a child lies outside the array or the
// walk goes deeper than any cell can.
int64_t count_leaves(const VoxelLightFieldOctree& octree, u32 node, u32 depth) {
    if (node >= octree.nodes.size() || depth > kSparseGridMaxLevel) return -1;
    const OctreeNode& n = octree.nodes.mData[node];
    if (n.is_leaf()) return n.word1 < octree.leaves.size() ? 1 : -1;
    int64_t leaves = 0;
    for (u32 k = 0; k < popcount(n.word1 & 0xFF); ++k) {
        const int64_t below = count_leaves(octree, n.first_child() + k, depth + 1);
        if (below < 0) return -1;
        leaves += below;
    }
    return leaves;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Allocator* heap = memory_globals::default_allocator();
    if (size > 0xFFFFFFFFu) return 0;
    const Blob bytes{uint32_t(size), const_cast<uint8_t*>(data)};
    SparseGrid* grid = SparseGrid::create(heap);
    uint32_t offset = 0;
    if (read_sparse_grid(BinarySerializer(bytes), offset, *grid)) {
        if (offset > size) __builtin_trap();
        VoxelLightFieldOctree* octree = build_voxel_light_field_octree(*grid, heap);
        if (octree) {
            if (octree->leaves.size() > grid->cellCodes.size()) __builtin_trap();
            if (!repack_octree_nodes(*octree)) __builtin_trap();
            if (count_leaves(*octree, 0, 0) != int64_t(octree->leaves.size())) __builtin_trap();
            VoxelLightFieldOctree::destroy(octree);
        }
    }
    SparseGrid::destroy(grid);
    fuzz_after_input();
    return 0;
}
