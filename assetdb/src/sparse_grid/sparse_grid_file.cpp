// The sparse-grid file: reading, writing and cell geometry.
#include "assetdb/sparse_grid.h"

namespace {

// Bytes left from offset on.
u64 remaining(const BinarySerializer& serializer, u32 offset) {
    // Returns 0 rather than wrapping when offset is at or past the end, so a bad offset reads as
    // "no bytes left".
    return offset < serializer.mBuff.size ? u64(serializer.mBuff.size - offset) : 0;
}

// A counted array, its count and body checked against the bytes left before
// the serializer (whose own checks then always pass) sizes anything.
template <class T>
bool read_array(const BinarySerializer& serializer, u32& offset, Vector<T>& out) {
    // The 4 bytes are the u32 count prefix; the peek copy reads the count without moving offset,
    // so read_vector later reads the same prefix itself.
    if (remaining(serializer, offset) < 4) return false;
    u32 count = 0;
    u32 peek = offset;
    serializer.read(peek, count);
    // The product cannot overflow in u64 because the count is below 2^32. For example, 3 u64 cell
    // codes need 24 bytes after the prefix.
    if (remaining(serializer, peek) < u64(count) * sizeof(T)) return false;
    if (count == 0) {
        // The serializer refuses a body check at the very end of the buffer,
        // even for an empty array.
        offset = peek;
        // Only the 4-byte prefix is consumed, leaving offset just past it as read_vector would.
        out.clear();
        return true;
    }
    return serializer.read_vector(offset, out);
}

// Returns false so callers can write "return fail(...)"; reason may be null when the caller wants
// no text.
bool fail(const char** reason, const char* text) {
    if (reason) *reason = text;
    return false;
}

}  // namespace

void SparseGrid::destroy(SparseGrid* grid) {
    // The grid is freed through the allocator it records as its owner, not the one the caller
    // happens to hold.
    if (grid) allocator_delete(grid->owner, grid);
}

u64 sparse_grid_serialized_size(const SparseGrid& grid) {
    // 40 bytes is the 24-byte header read at once below plus four 4-byte counts; then 8 per u64
    // code, 1 per level, 4 per f32 corner value and 12 per float3 coefficient. For 1 cell of
    // degree 0 with 8 corners: 40 + 8 + 1 + 32 + 12 = 93.
    return 40 + 8 * u64(grid.cellCodes.size()) + u64(grid.cellLevels.size()) + 4 * u64(grid.cornerValues.size()) +
           12 * u64(grid.shCoefficients.size());
}

bool read_sparse_grid(const BinarySerializer& serializer, u32& offset, SparseGrid& grid, const char** reason) {
    // One check covers all four header fields, so the reads that follow are not checked one by
    // one.
    if (remaining(serializer, offset) < 24) return fail(reason, "the file ends inside its header");
    serializer.read(offset, grid.shDegree);
    serializer.read(offset, grid.center);
    serializer.read(offset, grid.lightFieldParameter);
    serializer.read(offset, grid.extent);
    if (!read_array(serializer, offset, grid.cellCodes)) return fail(reason, "the cell codes run past the end of the file");
    if (!read_array(serializer, offset, grid.cellLevels))
        return fail(reason, "the cell levels run past the end of the file");
    if (!read_array(serializer, offset, grid.cornerValues))
        return fail(reason, "the corner values run past the end of the file");
    if (!read_array(serializer, offset, grid.shCoefficients))
        return fail(reason, "the colour coefficients run past the end of the file");

    // The contents are validated only after every array is read. The corner value count is checked
    // later, against the distinct cell corners, when the octree is built.
    if (grid.shDegree > kSparseGridMaxShDegree) return fail(reason, "the SH degree is above 3");
    const u32 cells = grid.cellCodes.size();
    if (cells == 0) return fail(reason, "the grid has no cell");
    if (grid.cellLevels.size() != cells) return fail(reason, "the grid has not one level per cell");
    for (const u8 level : grid.cellLevels)
        if (level > kSparseGridMaxLevel) return fail(reason, "a cell level is above 16");
    // Worked example: degree 2 gives 9 coefficients per cell, so 10 cells need 90.
    const u64 perCell = u64(grid.shDegree + 1) * (grid.shDegree + 1);
    if (u64(grid.shCoefficients.size()) != perCell * cells)
        return fail(reason, "the grid has not (shDegree + 1)^2 colour coefficients per cell");
    return true;
}

bool write_sparse_grid(BinarySerializer& serializer, u32& offset, const SparseGrid& grid) {
    // Fields are written in the order read_sparse_grid reads them, and the chain stops at the
    // first write that fails.
    return serializer.write(offset, grid.shDegree) && serializer.write(offset, grid.center) &&
           serializer.write(offset, grid.lightFieldParameter) && serializer.write(offset, grid.extent) &&
           serializer.write_vector(offset, grid.cellCodes) && serializer.write_vector(offset, grid.cellLevels) &&
           serializer.write_vector(offset, grid.cornerValues) && serializer.write_vector(offset, grid.shCoefficients);
}

bool write_sparse_grid(Vector<u8>& out, const SparseGrid& grid) {
    // The whole file must fit a 32-bit buffer size, which makes the u32 cast safe. Space for it is
    // reserved before anything is appended.
    if (u64(out.size()) + sparse_grid_serialized_size(grid) > 0xFFFFFFFFull || !out.reserve(out.size() + u32(sparse_grid_serialized_size(grid))))
        return false;
    return write_value(out, grid.shDegree) && write_value(out, grid.center) &&
           write_value(out, grid.lightFieldParameter) && write_value(out, grid.extent) &&
           write_values(out, grid.cellCodes) && write_values(out, grid.cellLevels) &&
           write_values(out, grid.cornerValues) && write_values(out, grid.shCoefficients);
}

// The code holds 3 bits per level in its top 48 bits, the shallowest level highest. The shift
// brings the cell's own level to the bottom, and each triple gives x, y and z from bits 2, 1 and
// 0. Example: level 1, code 5 << 45 shifts down to 5, giving (1, 0, 1).
CellCoordinates decode_cell_coordinates(u64 code, u32 level) {
    CellCoordinates cell{0, 0, 0};
    if (level == 0) return cell;
    // Levels above the maximum are clamped, which keeps the shift at 0 or more (16 levels use all
    // 48 bits).
    if (level > kSparseGridMaxLevel) level = kSparseGridMaxLevel;
    code >>= 48 - 3 * level;
    for (u32 i = 0; i < level; ++i) {
        cell.x |= u32((code >> 2) & 1) << i;
        cell.y |= u32((code >> 1) & 1) << i;
        cell.z |= u32(code & 1) << i;
        code >>= 3;
    }
    return cell;
}

void cell_bounds(const SparseGrid& grid, u32 cell, float3* center, f32* edge) {
    // An index past either array falls back to level 0 and code 0, which is the whole grid's cube.
    const u32 level = cell < grid.cellLevels.size() ? grid.cellLevels.mData[cell] : 0;
    const u64 code = cell < grid.cellCodes.size() ? grid.cellCodes.mData[cell] : 0;
    const CellCoordinates c = decode_cell_coordinates(code, level);
    // The grid's cube spans center ± extent/2, and a level-L cell has edge extent / 2^L. Example:
    // extent 8 and level 2 give edge 2, so c.x = 1 puts the center's x at center.x - 4 + 1.5 * 2 =
    // center.x - 1.
    const f32 size = grid.extent / f32(1u << (level > kSparseGridMaxLevel ? kSparseGridMaxLevel : level));
    const f32 half = grid.extent * 0.5f;
    if (edge) *edge = size;
    if (center)
        *center = float3(grid.center.x - half + (f32(c.x) + 0.5f) * size, grid.center.y - half + (f32(c.y) + 0.5f) * size,
                         grid.center.z - half + (f32(c.z) + 0.5f) * size);
}
