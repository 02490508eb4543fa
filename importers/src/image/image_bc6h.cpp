// BC6H block decoding: modes, endpoint fields, the transform of the delta
// modes, unquantization, partitions, anchors and interpolation.
#include "importers/image_bc6h.h"

#include <cstring>

namespace {

// The values a block's header fills: red, green and blue of endpoints 0 to 3
// (endpoints 0 and 1 are region 0's, 2 and 3 region 1's) and the partition.
enum : u8 { R0, G0, B0, R1, G1, B1, R2, G2, B2, R3, G3, B3, PB };

// A run of header bits, v[a..b] as the format's tables write it: the run's
// lowest block bit goes to bit b of the value v and each next block bit to the
// neighbouring bit towards a. {R0, 9, 0} is bits 0 to 9 of R0 in their order;
// {R0, 10, 11} is bit 11 and then bit 10.
struct Field {
    u8 value;
    u8 a;
    u8 b;
};

struct Mode {
    u8 number;        // the mode bits' value
    u8 modeBits;      // 2 or 5
    u8 regions;       // 1 or 2
    bool transformed; // endpoints 1 to 3 are offsets from endpoint 0
    u8 endpointBits;  // of endpoint 0 (of all endpoints when not transformed)
    u8 deltaBits[3];  // of the offsets, red, green, blue
    u8 fieldCount;
    Field fields[24];
};

// The 14 modes with their header layouts, lowest bits first after the mode
// bits. Two-region headers end at bit 82 and one-region headers at bit 65
// (checked below); every bit of every value is filled exactly once.
constexpr Mode kModes[] = {
    {0, 2, 2, true, 10, {5, 5, 5}, 20,
     {{G2, 4, 4}, {B2, 4, 4}, {B3, 4, 4}, {R0, 9, 0}, {G0, 9, 0}, {B0, 9, 0}, {R1, 4, 0}, {G3, 4, 4}, {G2, 3, 0},
      {G1, 4, 0}, {B3, 0, 0}, {G3, 3, 0}, {B1, 4, 0}, {B3, 1, 1}, {B2, 3, 0}, {R2, 4, 0}, {B3, 2, 2}, {R3, 4, 0},
      {B3, 3, 3}, {PB, 4, 0}}},
    {1, 2, 2, true, 7, {6, 6, 6}, 24,
     {{G2, 5, 5}, {G3, 4, 4}, {G3, 5, 5}, {R0, 6, 0}, {B3, 0, 0}, {B3, 1, 1}, {B2, 4, 4}, {G0, 6, 0}, {B2, 5, 5},
      {B3, 2, 2}, {G2, 4, 4}, {B0, 6, 0}, {B3, 3, 3}, {B3, 5, 5}, {B3, 4, 4}, {R1, 5, 0}, {G2, 3, 0}, {G1, 5, 0},
      {G3, 3, 0}, {B1, 5, 0}, {B2, 3, 0}, {R2, 5, 0}, {R3, 5, 0}, {PB, 4, 0}}},
    {2, 5, 2, true, 11, {5, 4, 4}, 19,
     {{R0, 9, 0}, {G0, 9, 0}, {B0, 9, 0}, {R1, 4, 0}, {R0, 10, 10}, {G2, 3, 0}, {G1, 3, 0}, {G0, 10, 10}, {B3, 0, 0},
      {G3, 3, 0}, {B1, 3, 0}, {B0, 10, 10}, {B3, 1, 1}, {B2, 3, 0}, {R2, 4, 0}, {B3, 2, 2}, {R3, 4, 0}, {B3, 3, 3},
      {PB, 4, 0}}},
    {6, 5, 2, true, 11, {4, 5, 4}, 21,
     {{R0, 9, 0}, {G0, 9, 0}, {B0, 9, 0}, {R1, 3, 0}, {R0, 10, 10}, {G3, 4, 4}, {G2, 3, 0}, {G1, 4, 0}, {G0, 10, 10},
      {G3, 3, 0}, {B1, 3, 0}, {B0, 10, 10}, {B3, 1, 1}, {B2, 3, 0}, {R2, 3, 0}, {B3, 0, 0}, {B3, 2, 2}, {R3, 3, 0},
      {G2, 4, 4}, {B3, 3, 3}, {PB, 4, 0}}},
    {10, 5, 2, true, 11, {4, 4, 5}, 21,
     {{R0, 9, 0}, {G0, 9, 0}, {B0, 9, 0}, {R1, 3, 0}, {R0, 10, 10}, {B2, 4, 4}, {G2, 3, 0}, {G1, 3, 0}, {G0, 10, 10},
      {B3, 0, 0}, {G3, 3, 0}, {B1, 4, 0}, {B0, 10, 10}, {B2, 3, 0}, {R2, 3, 0}, {B3, 1, 1}, {B3, 2, 2}, {R3, 3, 0},
      {B3, 4, 4}, {B3, 3, 3}, {PB, 4, 0}}},
    {14, 5, 2, true, 9, {5, 5, 5}, 20,
     {{R0, 8, 0}, {B2, 4, 4}, {G0, 8, 0}, {G2, 4, 4}, {B0, 8, 0}, {B3, 4, 4}, {R1, 4, 0}, {G3, 4, 4}, {G2, 3, 0},
      {G1, 4, 0}, {B3, 0, 0}, {G3, 3, 0}, {B1, 4, 0}, {B3, 1, 1}, {B2, 3, 0}, {R2, 4, 0}, {B3, 2, 2}, {R3, 4, 0},
      {B3, 3, 3}, {PB, 4, 0}}},
    {18, 5, 2, true, 8, {6, 5, 5}, 20,
     {{R0, 7, 0}, {G3, 4, 4}, {B2, 4, 4}, {G0, 7, 0}, {B3, 2, 2}, {G2, 4, 4}, {B0, 7, 0}, {B3, 3, 3}, {B3, 4, 4},
      {R1, 5, 0}, {G2, 3, 0}, {G1, 4, 0}, {B3, 0, 0}, {G3, 3, 0}, {B1, 4, 0}, {B3, 1, 1}, {B2, 3, 0}, {R2, 5, 0},
      {R3, 5, 0}, {PB, 4, 0}}},
    {22, 5, 2, true, 8, {5, 6, 5}, 22,
     {{R0, 7, 0}, {B3, 0, 0}, {B2, 4, 4}, {G0, 7, 0}, {G2, 5, 5}, {G2, 4, 4}, {B0, 7, 0}, {G3, 5, 5}, {B3, 4, 4},
      {R1, 4, 0}, {G3, 4, 4}, {G2, 3, 0}, {G1, 5, 0}, {G3, 3, 0}, {B1, 4, 0}, {B3, 1, 1}, {B2, 3, 0}, {R2, 4, 0},
      {B3, 2, 2}, {R3, 4, 0}, {B3, 3, 3}, {PB, 4, 0}}},
    {26, 5, 2, true, 8, {5, 5, 6}, 22,
     {{R0, 7, 0}, {B3, 1, 1}, {B2, 4, 4}, {G0, 7, 0}, {B2, 5, 5}, {G2, 4, 4}, {B0, 7, 0}, {B3, 5, 5}, {B3, 4, 4},
      {R1, 4, 0}, {G3, 4, 4}, {G2, 3, 0}, {G1, 4, 0}, {B3, 0, 0}, {G3, 3, 0}, {B1, 5, 0}, {B2, 3, 0}, {R2, 4, 0},
      {B3, 2, 2}, {R3, 4, 0}, {B3, 3, 3}, {PB, 4, 0}}},
    {30, 5, 2, false, 6, {6, 6, 6}, 24,
     {{R0, 5, 0}, {G3, 4, 4}, {B3, 0, 0}, {B3, 1, 1}, {B2, 4, 4}, {G0, 5, 0}, {G2, 5, 5}, {B2, 5, 5}, {B3, 2, 2},
      {G2, 4, 4}, {B0, 5, 0}, {G3, 5, 5}, {B3, 3, 3}, {B3, 5, 5}, {B3, 4, 4}, {R1, 5, 0}, {G2, 3, 0}, {G1, 5, 0},
      {G3, 3, 0}, {B1, 5, 0}, {B2, 3, 0}, {R2, 5, 0}, {R3, 5, 0}, {PB, 4, 0}}},
    {3, 5, 1, false, 10, {10, 10, 10}, 6, {{R0, 9, 0}, {G0, 9, 0}, {B0, 9, 0}, {R1, 9, 0}, {G1, 9, 0}, {B1, 9, 0}}},
    {7, 5, 1, true, 11, {9, 9, 9}, 9,
     {{R0, 9, 0}, {G0, 9, 0}, {B0, 9, 0}, {R1, 8, 0}, {R0, 10, 10}, {G1, 8, 0}, {G0, 10, 10}, {B1, 8, 0},
      {B0, 10, 10}}},
    {11, 5, 1, true, 12, {8, 8, 8}, 9,
     {{R0, 9, 0}, {G0, 9, 0}, {B0, 9, 0}, {R1, 7, 0}, {R0, 10, 11}, {G1, 7, 0}, {G0, 10, 11}, {B1, 7, 0},
      {B0, 10, 11}}},
    {15, 5, 1, true, 16, {4, 4, 4}, 9,
     {{R0, 9, 0}, {G0, 9, 0}, {B0, 9, 0}, {R1, 3, 0}, {R0, 10, 15}, {G1, 3, 0}, {G0, 10, 15}, {B1, 3, 0},
      {B0, 10, 15}}},
};
constexpr u32 kModeCount = sizeof(kModes) / sizeof(kModes[0]);

constexpr u32 field_width(const Field& f) { return (f.a > f.b ? f.a - f.b : f.b - f.a) + 1u; }
constexpr u32 header_bits(const Mode& m) {
    u32 bits = m.modeBits;
    for (u32 i = 0; i < m.fieldCount; ++i) bits += field_width(m.fields[i]);
    return bits;
}
// Where the indices start; the headers must end exactly there for the
// indices to fill the block's last bit and no further.
constexpr u32 kIndexStart[3] = {0, 65, 82};
constexpr bool headers_fit() {
    for (const Mode& m : kModes)
        if (header_bits(m) != kIndexStart[m.regions]) return false;
    return true;
}
static_assert(kModeCount == 14 && headers_fit(), "every BC6H header ends where its indices start");
// Each value's bits are filled once each, as many as the mode gives it.
constexpr u32 value_width(const Mode& m, u32 value) {
    if (value == PB) return m.regions == 2 ? 5 : 0;
    if (value >= 6u * m.regions) return 0;
    if (value < 3) return m.endpointBits;
    return m.transformed ? m.deltaBits[value % 3] : m.endpointBits;
}
constexpr bool fields_fill_values() {
    for (const Mode& m : kModes) {
        u32 filled[13] = {};
        for (u32 i = 0; i < m.fieldCount; ++i) {
            const Field& f = m.fields[i];
            const u32 low = f.a < f.b ? f.a : f.b;
            for (u32 k = 0; k < field_width(f); ++k) {
                const u32 bit = 1u << (low + k);
                if (filled[f.value] & bit) return false;
                filled[f.value] |= bit;
            }
        }
        for (u32 v = 0; v < 13; ++v)
            if (filled[v] != (1u << value_width(m, v)) - 1) return false;
    }
    return true;
}
static_assert(fields_fill_values(), "every value of every mode is filled bit for bit");

// Mode number (the low 2 bits when they are 0 or 1, else the low 5 bits) to
// its position in kModes; -1 for the reserved numbers 19, 23, 27 and 31. The
// 5-bit values ending in 00 or 01 never index it.
constexpr i8 kModeIndex[32] = {0,  1, 2,  10, -1, -1, 3,  11, -1, -1, 4,  12, -1, -1, 5,  13,
                               -1, -1, 6, -1, -1, -1, 7,  -1, -1, -1, 8,  -1, -1, -1, 9,  -1};
constexpr bool mode_index_matches() {
    for (u32 n = 0; n < 32; ++n)
        if (kModeIndex[n] >= 0 && kModes[kModeIndex[n]].number != n) return false;
    return true;
}
static_assert(mode_index_matches(), "each mode number finds its own mode");

// The 32 two-region partitions: bit t set when texel t (x + 4 y) is in
// region 1.
constexpr u16 kPartitions[32] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80,
    0xE800, 0xFFE8, 0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310,
    0x3100, 0x8CCE, 0x088C, 0x3110, 0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C,
};
// The anchor texel of region 1 in each partition (region 0's is texel 0).
constexpr u8 kAnchors[32] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                             15, 2,  8,  2,  2,  8,  8,  15, 2,  8,  2,  2,  8,  8,  2,  2};
constexpr bool anchors_in_region_one() {
    for (u32 p = 0; p < 32; ++p)
        if (!((kPartitions[p] >> kAnchors[p]) & 1u) || (kPartitions[p] & 1u)) return false;
    return true;
}
static_assert(anchors_in_region_one(), "texel 0 is in region 0 and each anchor in region 1");

// Interpolation weights (out of 64) of 3- and 4-bit indices.
constexpr u8 kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr u8 kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

constexpr u16 kHalfOne = 0x3C00;

// The 128 bits of a block.
struct BlockBits {
    u64 lo;
    u64 hi;
    // `count` (1 to 16) bits from bit `pos`; pos + count is at most 128.
    u32 read(u32 pos, u32 count) const {
        u64 v;
        if (pos >= 64)
            v = hi >> (pos - 64);
        else if (pos == 0)
            v = lo;
        else
            v = (lo >> pos) | (hi << (64 - pos));
        return u32(v & ((u64(1) << count) - 1));
    }
};

// Two's complement value of the low `bits` bits of v (bits 1 to 16).
i32 sign_extend(u32 v, u32 bits) {
    const u32 sign = 1u << (bits - 1);
    const u32 low = v & ((sign << 1) - 1);
    return i32(low ^ sign) - i32(sign);
}

// An endpoint of `bits` bits spread over the 16-bit range that interpolation
// works in.
i32 unquantize_unsigned(i32 x, u32 bits) {
    if (bits >= 15) return x;
    if (x == 0) return 0;
    if (x == i32((1u << bits) - 1)) return 0xFFFF;
    return ((x << 15) + 0x4000) >> (bits - 1);
}
i32 unquantize_signed(i32 x, u32 bits) {
    if (bits >= 16) return x;
    const bool negative = x < 0;
    if (negative) x = -x;
    i32 q;
    if (x == 0)
        q = 0;
    else if (x >= i32((1u << (bits - 1)) - 1))
        q = 0x7FFF;
    else
        q = ((x << 15) + 0x4000) >> (bits - 1);
    return negative ? -q : q;
}

// The interpolated value as the bits of a half float: the unsigned range
// 0..0xFFFF scaled to 0..0x7BFF (65504), the signed range to -0x7FFF..0x7FFF
// with the sign in bit 15.
u16 finish(i32 v, bool isSigned) {
    if (!isSigned) return u16((v * 31) >> 6);
    return v < 0 ? u16((((-v) * 31) >> 5) | 0x8000) : u16((v * 31) >> 5);
}

}  // namespace

bool bc6h_decode_block(const u8* block, bool isSigned, u16 (&texels)[16][4]) {
    BlockBits bits{};
    std::memcpy(&bits.lo, block, 8);
    std::memcpy(&bits.hi, block + 8, 8);
    // The block is little-endian; so is every machine the engine runs on.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "blocks are read as little-endian words");

    const u32 low2 = bits.read(0, 2);
    const i8 index = kModeIndex[low2 < 2 ? low2 : bits.read(0, 5)];
    if (index < 0) {
        for (auto& t : texels) {
            t[0] = t[1] = t[2] = 0;
            t[3] = kHalfOne;
        }
        return false;
    }
    const Mode& mode = kModes[index];

    // The header's values.
    u32 raw[13] = {};
    u32 pos = mode.modeBits;
    for (u32 i = 0; i < mode.fieldCount; ++i) {
        const Field& f = mode.fields[i];
        const u32 width = field_width(f);
        const u32 v = bits.read(pos, width);
        pos += width;
        if (f.a >= f.b) {
            raw[f.value] |= v << f.b;
        } else {
            for (u32 k = 0; k < width; ++k) raw[f.value] |= ((v >> k) & 1u) << (f.b - k);
        }
    }

    // Endpoints in the interpolation range.
    const u32 endpoints = 2u * mode.regions;
    const u32 epb = mode.endpointBits;
    i32 e[4][3];
    for (u32 c = 0; c < 3; ++c) {
        const u32 base = raw[c];
        e[0][c] = isSigned ? sign_extend(base, epb) : i32(base);
        for (u32 k = 1; k < endpoints; ++k) {
            const u32 v = raw[3 * k + c];
            i32 x;
            if (mode.transformed) {
                // An offset from endpoint 0, wrapped at the endpoint width.
                const u32 sum = (base + u32(sign_extend(v, mode.deltaBits[c]))) & ((1u << epb) - 1);
                x = isSigned ? sign_extend(sum, epb) : i32(sum);
            } else {
                x = isSigned ? sign_extend(v, epb) : i32(v);
            }
            e[k][c] = x;
        }
        for (u32 k = 0; k < endpoints; ++k)
            e[k][c] = isSigned ? unquantize_signed(e[k][c], epb) : unquantize_unsigned(e[k][c], epb);
    }

    // Indices: texel 0 and region 1's anchor have one bit less.
    const u32 partition = mode.regions == 2 ? raw[PB] & 31u : 0u;
    const u32 regionMask = mode.regions == 2 ? kPartitions[partition] : 0u;
    const u32 anchor = mode.regions == 2 ? kAnchors[partition] : 0u;
    const u32 indexBits = mode.regions == 2 ? 3u : 4u;
    const u8* weights = mode.regions == 2 ? kWeights3 : kWeights4;
    pos = kIndexStart[mode.regions];
    for (u32 t = 0; t < 16; ++t) {
        const u32 width = (t == 0 || (mode.regions == 2 && t == anchor)) ? indexBits - 1 : indexBits;
        const u32 w = weights[bits.read(pos, width)];
        pos += width;
        const u32 region = (regionMask >> t) & 1u;
        const i32* a = e[2 * region];
        const i32* b = e[2 * region + 1];
        for (u32 c = 0; c < 3; ++c)
            texels[t][c] = finish((i32(64 - w) * a[c] + i32(w) * b[c] + 32) >> 6, isSigned);
        texels[t][3] = kHalfOne;
    }
    return true;
}

u64 bc6h_surface_bytes(u32 width, u32 height) {
    const u64 across = width > 0 ? (u64(width) + 3) / 4 : 0;
    const u64 down = height > 0 ? (u64(height) + 3) / 4 : 0;
    return across * down * kBc6hBlockBytes;
}

void bc6h_decode_surface(const u8* blocks, u32 width, u32 height, bool isSigned, u8* out) {
    const i64 across = (i64(width) + 3) / 4;
    const i64 down = (i64(height) + 3) / 4;
    // Each block row writes its own four texel rows.
#pragma omp parallel for schedule(static) if (across * down >= 4096)
    for (i64 by = 0; by < down; ++by) {
        for (i64 bx = 0; bx < across; ++bx) {
            u16 texels[16][4];
            bc6h_decode_block(blocks + (by * across + bx) * kBc6hBlockBytes, isSigned, texels);
            const u64 x0 = u64(bx) * 4, y0 = u64(by) * 4;
            const u64 columns = width - x0 < 4 ? width - x0 : 4;
            for (u64 row = 0; row < 4 && y0 + row < height; ++row)
                std::memcpy(out + ((y0 + row) * width + x0) * 8, texels[row * 4], columns * 8);
        }
    }
}
