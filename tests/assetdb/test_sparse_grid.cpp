// Sparse grids: the file, cell codes, the octree built from the cells and its
// compacted layout, conflicting cells, malformed files, and the asset type.
#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <tuple>

#include "assetdb/sparse_grid.h"
#include "core/bit_utils.h"
#include "core/math.h"
#include "test_support.h"

namespace {

// A cell at level L has x, y and z each in [0, 2^L). Level 0 is the whole grid, and 16 is the
// deepest level.
struct Cell {
    u32 level, x, y, z;
};

// The code of a cell: one triple (x, y, z bits) per level, the coarsest in
// bits 47..45.
u64 cell_code(const Cell& cell) {
    u64 code = 0;
    // Worked example: level 2, x 3, y 0, z 1. Step i 1 takes bit 1 of each coordinate, giving
    // 0b100 at bit 45. Step i 2 takes bit 0, giving 0b101 at bit 42. Level 0 gives code 0.
    for (u32 i = 1; i <= cell.level; ++i) {
        const u32 bit = cell.level - i;
        const u64 triple = (((cell.x >> bit) & 1) << 2) | (((cell.y >> bit) & 1) << 1) | ((cell.z >> bit) & 1);
        code |= triple << (48 - 3 * i);
    }
    return code;
}

using Lattice = std::tuple<u32, u32, u32>;
// Corner j takes x from bit 2, y from bit 1 and z from bit 0, scaled by 2^(16 - level) onto a
// level-16 lattice so that equal points of cells at different levels compare equal. Corner 7 of
// level-1 cell (0,0,0) is (2^15, 2^15, 2^15), the same as corner 0 of level-1 cell (1,1,1).
Lattice corner_of(const Cell& c, u32 j) {
    const u32 s = 16 - c.level;
    return {(c.x + (j >> 2)) << s, (c.y + ((j >> 1) & 1)) << s, (c.z + (j & 1)) << s};
}

class SparseGridTest : public AssetDBTest {
protected:
    // Registers the sparse grid loader after the base fixture's setup, before any test acquires a
    // grid by path.
    void SetUp() override {
        AssetDBTest::SetUp();
        register_sparse_grid_loader();
    }

    // A grid of these cells with one value per distinct corner: value(corner),
    // and colour coefficient k of cell i = (i, k, -k) / 8.
    SparseGrid* make_grid(const std::vector<Cell>& cells, u32 shDegree = 0,
                          f32 (*value)(const Lattice&) = [](const Lattice& p) {
                              // The default corner value is x % 7 + y % 5 + z % 3 on the lattice
                              // point. It depends only on the point, so two builds from the same
                              // cells give equal values.
                              return f32(std::get<0>(p) % 7 + std::get<1>(p) % 5 + std::get<2>(p) % 3);
                          }) {
        SparseGrid* grid = SparseGrid::create(&heap());
        grid->shDegree = shDegree;
        // The center (1,2,3), extent 8 and parameter 0.25 are what the bounds, file and octree
        // checks below expect.
        grid->center = float3(1, 2, 3);
        grid->lightFieldParameter = 0.25f;
        grid->extent = 8;
        // A std::set drops corners that cells share and orders them by tuple. cornerValues
        // therefore has one value per distinct lattice point.
        std::set<Lattice> corners;
        for (const Cell& c : cells) {
            grid->cellCodes.push_back(cell_code(c));
            grid->cellLevels.push_back(u8(c.level));
            for (u32 j = 0; j < 8; ++j) corners.insert(corner_of(c, j));
        }
        for (const Lattice& p : corners) grid->cornerValues.push_back(value(p));
        // Degree d gives (d + 1)^2 coefficients per cell: 1 for degree 0, 4 for degree 1 and 9 for
        // degree 2.
        const u32 perCell = (shDegree + 1) * (shDegree + 1);
        for (u32 i = 0; i < cells.size(); ++i)
            for (u32 k = 0; k < perCell; ++k) grid->shCoefficients.push_back(float3(f32(i), f32(k), -f32(k)) * 0.125f);
        return grid;
    }
    // Serialises through the growable Vector writer. A failed write is reported by EXPECT, and
    // whatever bytes were produced are still returned.
    std::string file_bytes(const SparseGrid& grid) {
        Vector<u8> bytes(&heap());
        EXPECT_TRUE(write_sparse_grid(bytes, grid));
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // Builds the grid, writes its bytes to a temporary file and destroys the grid, returning only
    // the path.
    std::string write_grid(const std::string& name, const std::vector<Cell>& cells, u32 shDegree = 0) {
        SparseGrid* grid = make_grid(cells, shDegree);
        const std::string path = write_temp_file(name, file_bytes(*grid));
        SparseGrid::destroy(grid);
        return path;
    }
    AssetId load(const std::string& path) {
        // Acquires the file as a SparseGrid asset. Callers inspect the record's status and result,
        // and release it themselves.
        return db().acquire(path.c_str(), EAssetType::SparseGrid, -1, AssetBlob{}, 0, true);
    }
    const VoxelLightFieldOctree& octree(AssetId id) {
        const AssetBlob& blob = db().get_data(id);
        // The loaded asset's blob is expected to be 8 bytes, which are read as the octree object.
        EXPECT_EQ(blob.size, 8u);
        return *reinterpret_cast<const VoxelLightFieldOctree*>(blob.data);
    }
    size_t voxel_lines(const char* text) { return count_lines(std::string("[ERROR][Voxel Light Field] ") + text); }

    // Walks the compacted octree to a cell; the node index, or -1 when the path
    // is not there.
    static i64 find_leaf(const VoxelLightFieldOctree& o, const Cell& c) {
        // Descends one level per step from the root. Here the child slot k takes x as bit 0 and z
        // as bit 2, the reverse of cell_code's triple order.
        u32 node = 0;
        for (u32 step = 0; step < c.level; ++step) {
            const OctreeNode& n = o.nodes.mData[node];
            if (n.is_leaf()) return -1;
            const u32 bit = c.level - 1 - step;
            const u32 k = ((c.x >> bit) & 1) | (((c.y >> bit) & 1) << 1) | (((c.z >> bit) & 1) << 2);
            // word1 of an inner node is its child mask; a clear bit means the child is absent.
            if (!(n.word1 & (1u << k))) return -1;
            // Children are stored packed, so a child's index is first_child plus the number of
            // present children below k. With mask 0x81 and k 7, that is first_child + 1.
            node = n.first_child() + popcount(n.word1 & ((1u << k) - 1));
            if (node >= o.nodes.size()) return -1;
        }
        // The path must end on a leaf at exactly the cell's level. An inner node there, or a leaf
        // met earlier, returns -1.
        return o.nodes.mData[node].is_leaf() ? i64(node) : -1;
    }
};

TEST_F(SparseGridTest, CellCodesDecodeToCoordinates) {
    std::mt19937 random(7);
    // Checks 20 random cells at every level from 0 to 16, with random bits added where the decoder
    // must ignore them.
    for (u32 level = 0; level <= 16; ++level) {
        for (int n = 0; n < 20; ++n) {
            const u32 mask = level == 0 ? 0 : (1u << level) - 1;
            const Cell c{level, u32(random()) & mask, u32(random()) & mask, u32(random()) & mask};
            // Bits below the level and above bit 47 are not the cell's.
            const u64 noise = (u64(random()) << 48) | (level < 16 ? random() & ((1ull << (48 - 3 * level)) - 1) : 0);
            const CellCoordinates got = decode_cell_coordinates(cell_code(c) | noise, level);
            EXPECT_EQ(got.x, c.x);
            EXPECT_EQ(got.y, c.y);
            EXPECT_EQ(got.z, c.z);
        }
    }
    // (1, 0, 1) at level 1 is the triple 0b101 in bits 47..45.
    const CellCoordinates one = decode_cell_coordinates(0x5ull << 45, 1);
    // Packs x + 10y + 100z so that one check covers all three coordinates: (1,0,1) gives 101.
    EXPECT_EQ(one.x + one.y * 10 + one.z * 100, 101u);

    SparseGrid* grid = make_grid({{2, 3, 0, 1}});
    float3 center;
    f32 edge = 0;
    cell_bounds(*grid, 0, &center, &edge);
    // The grid spans center plus or minus extent / 2. At level 2 the edge is 8 / 4 = 2, and the
    // cell center is center - 4 + (coordinate + 0.5) * edge; for x that is 1 - 4 + 7 = 4.
    EXPECT_FLOAT_EQ(edge, 2.0f);
    EXPECT_FLOAT_EQ(center.x, 1 - 4 + 3.5f * 2);
    EXPECT_FLOAT_EQ(center.y, 2 - 4 + 0.5f * 2);
    EXPECT_FLOAT_EQ(center.z, 3 - 4 + 1.5f * 2);
    SparseGrid::destroy(grid);
}

TEST_F(SparseGridTest, FileLayoutAndBothWritersAgree) {
    SparseGrid* grid = make_grid({{1, 0, 0, 0}, {1, 1, 1, 1}}, 1);
    const std::string bytes = file_bytes(*grid);
    // 40 + 8N + N + 4C + 12K with N 2, C 15, K 8.
    EXPECT_EQ(bytes.size(), 40u + 16 + 2 + 60 + 96);
    EXPECT_EQ(sparse_grid_serialized_size(*grid), bytes.size());
    u32 n = 0;
    // The cell count sits at byte 24 and the codes follow it, so the level count comes after 16
    // bytes of codes, at 28 + 16.
    std::memcpy(&n, bytes.data() + 24, 4);
    EXPECT_EQ(n, 2u);
    std::memcpy(&n, bytes.data() + 28 + 16, 4);
    EXPECT_EQ(n, 2u);  // as many levels as codes

    Vector<u8> block(&heap(), u32(bytes.size()));
    // The second writer fills a block of exactly the serialised size and advances offset past
    // every byte it writes.
    BinarySerializer writer(Blob{block.size(), block.data()});
    u32 offset = 0;
    ASSERT_TRUE(write_sparse_grid(writer, offset, *grid));
    EXPECT_EQ(offset, bytes.size());
    EXPECT_EQ(std::memcmp(block.data(), bytes.data(), bytes.size()), 0);

    SparseGrid* back = SparseGrid::create(&heap());
    offset = 0;
    // Reading the block back and writing it out again must reproduce the same bytes.
    ASSERT_TRUE(read_sparse_grid(BinarySerializer(Blob{block.size(), block.data()}), offset, *back));
    EXPECT_EQ(offset, bytes.size());
    EXPECT_EQ(file_bytes(*back), bytes);
    SparseGrid::destroy(back);
    SparseGrid::destroy(grid);
}

TEST_F(SparseGridTest, SingleRootCellMakesTheRootALeaf) {
    // A single level-0 cell is the whole grid, so the root itself is the only node and the only
    // leaf.
    const AssetId id = load(write_grid("root.grid", {{0, 0, 0, 0}}));
    ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready);
    const VoxelLightFieldOctree& o = octree(id);
    ASSERT_EQ(o.nodes.size(), 1u);
    EXPECT_EQ(o.nodes.mData[0].word0, 3u);
    EXPECT_EQ(o.nodes.mData[0].word1, 0u);
    ASSERT_EQ(o.leaves.size(), 1u);
    EXPECT_FLOAT_EQ(o.extent, 8);
    EXPECT_FLOAT_EQ(o.lightFieldParameter, 0.25f);
    EXPECT_FLOAT_EQ(o.center.z, 3);
    // Releasing the only acquisition removes the record.
    db().release(id, true);
    EXPECT_EQ(db().record_count(), 0u);
}

TEST_F(SparseGridTest, TwoOppositeCellsShareOneCorner) {
    SparseGrid* grid = make_grid({{1, 0, 0, 0}, {1, 1, 1, 1}});
    // 16 corners minus the one shared point gives 15 distinct values.
    EXPECT_EQ(grid->cornerValues.size(), 15u);
    Vector<u32> indices(&heap());
    // Eight indices per cell into cornerValues, in corner order. The second cell's corner 0 is
    // entry 8.
    ASSERT_TRUE(build_corner_indices(*grid, indices));
    ASSERT_EQ(indices.size(), 16u);
    // Corner 7 of the first cell is corner 0 of the second; nothing else is shared.
    EXPECT_EQ(indices[7], indices[8]);
    std::set<u32> distinct(indices.begin(), indices.end());
    EXPECT_EQ(distinct.size(), 15u);
    EXPECT_EQ(*distinct.rbegin(), 14u);

    VoxelLightFieldOctree* o = build_voxel_light_field_octree(*grid, &heap());
    ASSERT_NE(o, nullptr);
    // Mask 0x81 sets child slots 0 and 7, the slots of (0,0,0) and (1,1,1) in find_leaf's bit
    // order.
    EXPECT_EQ(o->nodes.mData[0].word1, 0x81u);
    EXPECT_EQ(o->nodes.size(), 9u);
    // Repacking keeps only the present children: the root plus two leaves. The leaves hold leaf
    // indices 0 and 1 in word1.
    ASSERT_TRUE(repack_octree_nodes(*o));
    ASSERT_EQ(o->nodes.size(), 3u);
    EXPECT_EQ(o->nodes.mData[0].first_child(), 1u);
    EXPECT_TRUE(o->nodes.mData[1].is_leaf());
    EXPECT_EQ(o->nodes.mData[1].word1, 0u);
    EXPECT_EQ(o->nodes.mData[2].word1, 1u);
    VoxelLightFieldOctree::destroy(o);
    SparseGrid::destroy(grid);
}

TEST_F(SparseGridTest, LeavesQuantiseCornersAndCarryHalfCoefficients) {
    // Cells (0,0,0) and (1,0,0) at level 1 share a face, so their corner values overlap through
    // the indices.
    SparseGrid* grid = make_grid({{1, 0, 0, 0}, {1, 1, 0, 0}}, 1);
    for (u32 i = 0; i < grid->cornerValues.size(); ++i) grid->cornerValues[i] = 2.0f + f32(i);
    grid->cornerValues[3] = -1.0f;  // the minimum
    grid->cornerValues[5] = 40.0f;  // the maximum
    Vector<u32> indices(&heap());
    ASSERT_TRUE(build_corner_indices(*grid, indices));
    VoxelLightFieldOctree* o = build_voxel_light_field_octree(*grid, &heap());
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->minValue, -1.0f);
    EXPECT_EQ(o->maxValue, 40.0f);
    for (u32 cell = 0; cell < 2; ++cell) {
        const VoxelLightFieldLeaf& leaf = o->leaves[cell];
        for (u32 j = 0; j < 8; ++j) {
            const u32 index = indices[cell * 8 + j];
            // Each corner is quantised as (value - min) / (max - min) * 255, truncated. Index 0,
            // for example, holds 2.0, giving 3 / 41 * 255 = 18.65, stored as 18. The minimum maps
            // to 0 and the maximum to 255.
            const u8 expected = u8(int((grid->cornerValues[index] + 1.0f) / 41.0f * 255.0f));
            EXPECT_EQ(leaf.cornerDensity[j], expected);
            if (index == 3) {
                EXPECT_EQ(leaf.cornerDensity[j], 0);
            }
            if (index == 5) {
                EXPECT_EQ(leaf.cornerDensity[j], 255);
            }
        }
        // A leaf always has 16 coefficient slots stored as halves. Degree 1 fills the first 4, and
        // the rest must be zero.
        for (u32 k = 0; k < 16; ++k) {
            const float3 c = k < 4 ? grid->shCoefficients[cell * 4 + k] : float3(0, 0, 0);
            EXPECT_EQ(leaf.shCoefficients[k][0], float_to_half(c.x));
            EXPECT_EQ(leaf.shCoefficients[k][1], float_to_half(c.y));
            EXPECT_EQ(leaf.shCoefficients[k][2], float_to_half(c.z));
        }
    }
    VoxelLightFieldOctree::destroy(o);

    // Equal values give 0 everywhere; values that are not numbers quantise
    // without faults.
    for (f32& v : grid->cornerValues) v = 5.0f;
    o = build_voxel_light_field_octree(*grid, &heap());
    for (const u8 b : o->leaves[0].cornerDensity) EXPECT_EQ(b, 0);
    VoxelLightFieldOctree::destroy(o);
    grid->cornerValues[0] = std::numeric_limits<f32>::quiet_NaN();
    grid->cornerValues[1] = std::numeric_limits<f32>::infinity();
    // NaN and infinity only need to produce an octree; their densities are not checked.
    o = build_voxel_light_field_octree(*grid, &heap());
    ASSERT_NE(o, nullptr);
    VoxelLightFieldOctree::destroy(o);
    SparseGrid::destroy(grid);
}

// In each case the second cell conflicts with the first. The build still returns an octree, keeps
// one leaf and logs exactly one line, whose text depends on whether the path ran through a leaf or
// reached an existing node.
TEST_F(SparseGridTest, ConflictingCellsAreDroppedWithOneLineEach) {
    struct Case {
        const char* name;
        std::vector<Cell> cells;
        const char* message;
        u32 leaves;
    };
    const Case cases[] = {
        {"root then a child", {{0, 0, 0, 0}, {1, 1, 0, 0}}, "Trying to traverse a leaf node in the octree.", 1},
        {"a cell under a leaf", {{1, 0, 0, 0}, {2, 1, 1, 0}}, "Trying to traverse a leaf node in the octree.", 1},
        {"three levels under a leaf", {{1, 1, 1, 1}, {3, 7, 6, 5}}, "Trying to traverse a leaf node in the octree.", 1},
        {"the same cell twice", {{2, 1, 2, 3}, {2, 1, 2, 3}}, "Trying to overwrite an existing octree node.", 1},
        {"a coarser cell over finer ones", {{2, 0, 0, 0}, {1, 0, 0, 0}}, "Trying to overwrite an existing octree node.", 1},
        {"the root over a cell", {{1, 0, 0, 0}, {0, 0, 0, 0}}, "Trying to overwrite an existing octree node.", 1},
    };
    for (const Case& c : cases) {
        clear_log();
        SparseGrid* grid = make_grid(c.cells);
        VoxelLightFieldOctree* o = build_voxel_light_field_octree(*grid, &heap());
        ASSERT_NE(o, nullptr) << c.name;
        EXPECT_EQ(o->leaves.size(), c.leaves) << c.name;
        EXPECT_EQ(voxel_lines(c.message), 1u) << c.name << "\n" << log_text();
        EXPECT_EQ(log_lines().size(), 1u) << c.name << "\n" << log_text();
        // The first cell keeps its place.
        ASSERT_TRUE(repack_octree_nodes(*o));
        // After repacking, the first cell must still be found as a leaf whose word1 (its leaf
        // index) is 0.
        const i64 leaf = find_leaf(*o, c.cells[0]);
        ASSERT_GE(leaf, 0) << c.name;
        EXPECT_EQ(o->nodes.mData[leaf].word1, 0u) << c.name;
        VoxelLightFieldOctree::destroy(o);
        SparseGrid::destroy(grid);
    }
    // The root stays a leaf whose leaf index is 0.
    SparseGrid* grid = make_grid({{0, 0, 0, 0}, {1, 0, 0, 0}});
    VoxelLightFieldOctree* o = build_voxel_light_field_octree(*grid, &heap());
    EXPECT_EQ(o->nodes.mData[0].word0, 3u);
    EXPECT_EQ(o->nodes.mData[0].word1, 0u);
    VoxelLightFieldOctree::destroy(o);
    SparseGrid::destroy(grid);
}

TEST_F(SparseGridTest, MixedLevelsPackDepthFirstAndEveryCellIsReachable) {
    // Every level-2 cell of one octant, one level-1 cell, a level-3 corner cell
    // and a deep level-16 cell, shuffled.
    std::vector<Cell> cells;
    for (u32 x = 0; x < 2; ++x)
        for (u32 y = 0; y < 2; ++y)
            for (u32 z = 0; z < 2; ++z) cells.push_back({2, x, y, z});
    cells.push_back({1, 1, 1, 0});
    cells.push_back({3, 7, 7, 7});
    cells.push_back({16, 40000, 1234, 65535});
    // A fixed shuffle checks that the layout does not depend on the order of the cells in the
    // file.
    std::shuffle(cells.begin(), cells.end(), std::mt19937(3));
    // Degree 2 means nine coefficients per cell in the file.
    const AssetId id = load(write_grid("mixed.grid", cells, 2));
    ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
    const VoxelLightFieldOctree& o = octree(id);
    ASSERT_EQ(o.leaves.size(), cells.size());
    EXPECT_TRUE(log_lines().empty()) << log_text();

    // Children follow their parents' blocks in depth-first order, each block
    // only as long as its mask.
    u32 expectedFirst = 1;
    // Depth-first check: each inner node's first_child must equal the running count of nodes
    // placed so far, which then grows by the node's popcount.
    std::function<void(u32)> walk = [&](u32 node) {
        const OctreeNode& n = o.nodes.mData[node];
        if (n.is_leaf()) return;
        EXPECT_EQ(n.first_child(), expectedFirst) << node;
        expectedFirst += popcount(n.word1);
        for (u32 k = 0; k < popcount(n.word1); ++k) walk(n.first_child() + k);
    };
    walk(0);
    // The final count must equal the node count, so the array holds no unused slots.
    EXPECT_EQ(expectedFirst, o.nodes.size());

    // make_grid is deterministic for the same cells and degree, so this copy has the values the
    // loaded file was built from.
    SparseGrid* grid = make_grid(cells, 2);
    Vector<u32> indices(&heap());
    ASSERT_TRUE(build_corner_indices(*grid, indices));
    for (u32 i = 0; i < cells.size(); ++i) {
        const i64 node = find_leaf(o, cells[i]);
        ASSERT_GE(node, 0) << i;
        // Each loaded leaf must match, byte for byte, a leaf rebuilt from the grid with the
        // octree's own min and max.
        const VoxelLightFieldLeaf expected = make_voxel_leaf(*grid, i, indices, o.minValue, o.maxValue);
        EXPECT_EQ(std::memcmp(&o.leaves[o.nodes.mData[node].word1], &expected, sizeof(expected)), 0) << i;
    }
    SparseGrid::destroy(grid);
    db().release(id, true);
}

TEST_F(SparseGridTest, MalformedFilesFailWithoutReadingPastTheirArrays) {
    SparseGrid* good = make_grid({{1, 0, 0, 0}, {1, 1, 1, 1}}, 1);
    const std::string bytes = file_bytes(*good);
    auto patched = [&](size_t at, u32 value) {
        std::string b = bytes;
        std::memcpy(b.data() + at, &value, 4);
        return b;
    };
    // From the degree at byte 0 and the two codes at 28: the level count at 44, the corner count
    // after 2 level bytes at 50, and the coefficient count after 60 corner bytes at 114.
    const size_t levels = 28 + 16;         // count of levels
    const size_t corners = levels + 4 + 2;  // count of corner values
    const size_t coefficients = corners + 4 + 60;
    // Dropping one value leaves 14 against the 15 distinct corners, while the file stays well
    // formed.
    good->cornerValues.pop_back();
    const std::string short_corners = file_bytes(*good);
    std::string deepLevel = bytes;
    // The second cell's level byte is set to 17.
    deepLevel[levels + 4 + 1] = 17;
    struct Case {
        const char* name;
        std::string file;
        EAssetResult result;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"SH degree 4", patched(0, 4), EAssetResult::InvalidData, "the SH degree is above 3"},
        {"cell count too large", patched(24, 0x10000000), EAssetResult::InvalidData, "the cell codes run past the end of the file"},
        {"one level short", patched(levels, 1), EAssetResult::InvalidData, ""},
        {"level 17", deepLevel, EAssetResult::InvalidData, "a cell level is above 16"},
        {"corner count huge", patched(corners, 0xFFFFFFFFu), EAssetResult::InvalidData, "the corner values run past the end of the file"},
        {"too few coefficients", patched(coefficients, 7) + std::string(12, '\0'), EAssetResult::InvalidData, ""},
        {"no cell", std::string(bytes.data(), 24) + std::string(16, '\0'), EAssetResult::InvalidData, "the grid has no cell"},
        {"one corner value short", short_corners, EAssetResult::InvalidData,
         "the count of corner values differs from the distinct cell corners"},
        {"empty", "", EAssetResult::InvalidData, ""},
    };
    // Every truncation of a sound file.
    for (size_t n = 1; n < bytes.size(); n += 3) cases.push_back({"truncated", bytes.substr(0, n), EAssetResult::InvalidData, ""});

    // Every case must fail as InvalidData with no buffer, exactly one log line and no assertion
    // text. When a reason is given, it must appear in the log.
    for (const Case& c : cases) {
        clear_log();
        const std::string path = write_temp_file("bad.grid", c.file);
        const AssetId id = load(path);
        const AssetRecord record = db().get_record(id);
        EXPECT_EQ(record.status, EAssetStatus::Failed) << c.name << " " << c.file.size();
        EXPECT_EQ(record.result, c.result) << c.name;
        EXPECT_EQ(record.buffer.data, nullptr) << c.name;
        EXPECT_EQ(log_lines().size(), 1u) << c.name << "\n" << log_text();
        if (c.reason[0]) {
            EXPECT_NE(log_text().find(c.reason), std::string::npos) << c.name << "\n" << log_text();
        }
        EXPECT_EQ(log_text().find("ASSERT_FAILURE"), std::string::npos) << c.name << "\n" << log_text();
        db().release(id, true);
    }
    SparseGrid::destroy(good);

    clear_log();
    // A missing path fails as URINotFound, also with a single log line.
    const AssetId missing = load(temp_dir() + "/missing.grid");
    EXPECT_EQ(db().get_record(missing).result, EAssetResult::URINotFound);
    EXPECT_EQ(log_lines().size(), 1u) << log_text();
    db().release(missing, true);
}

TEST_F(SparseGridTest, NodeEstimateAndReserve) {
    EXPECT_EQ(octree_node_estimate(0), 0u);
    // 4096 cells give 4096 + 512 + 64 + 8 + 1 nodes, dividing by 8 at each level down to the root.
    EXPECT_EQ(octree_node_estimate(4096), 4096u + 512 + 64 + 8 + 1);
    EXPECT_EQ(octree_node_estimate(0xFFFFFFFFu), 0x7FFFFFFFu);
}

}  // namespace
