// BC6H block decoding: hand-made blocks with hand-computed halves, every mode's
// header written through an encoder of the test's own (from the format's
// bit-by-bit table) and read back, the 32 partitions with their anchors,
// reserved modes, and surfaces whose sides are not multiples of 4.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/math/half.h"
#include "importers/image_bc6h.h"

namespace {

using Block = std::array<u8, 16>;
using Texels = u16[16][4];

constexpr u16 kOne = 0x3C00;

Block bytes(std::initializer_list<u8> list) {
    Block b{};
    std::copy(list.begin(), list.end(), b.begin());
    return b;
}

// --- The test's encoder ------------------------------------------------------

// The values of a header: red, green, blue of endpoints 0 to 3, then the
// partition.
enum Value { R0, G0, B0, R1, G1, B1, R2, G2, B2, R3, G3, B3, PB, kValues };

struct ModeInfo {
    u32 number;
    u32 regions;
    bool transformed;
    u32 endpointBits;
    u32 deltaBits[3];
};
// The format's mode table.
constexpr ModeInfo kModeInfo[] = {
    {0, 2, true, 10, {5, 5, 5}},  {1, 2, true, 7, {6, 6, 6}},    {2, 2, true, 11, {5, 4, 4}},
    {6, 2, true, 11, {4, 5, 4}},  {10, 2, true, 11, {4, 4, 5}},  {14, 2, true, 9, {5, 5, 5}},
    {18, 2, true, 8, {6, 5, 5}},  {22, 2, true, 8, {5, 6, 5}},   {26, 2, true, 8, {5, 5, 6}},
    {30, 2, false, 6, {6, 6, 6}}, {3, 1, false, 10, {10, 10, 10}}, {7, 1, true, 11, {9, 9, 9}},
    {11, 1, true, 12, {8, 8, 8}}, {15, 1, true, 16, {4, 4, 4}},
};

// Bits 2 to 81 of the headers as the format's bit-by-bit table lists them:
// the bit (or a span of bits), what it holds in most modes ("R0.6" is bit 6 of
// R0, "M" a mode bit; over a span the bit number rises with the block bit),
// then "mode:value" for the modes where it differs. Bits from 65 on are
// indices in the one-region modes.
const char* const kHeaderBits[] = {
    "2 M 0:G2.4 1:G2.5", "3 M 0:B2.4 1:G3.4", "4 M 0:B3.4 1:G3.5", "5-10 R0.0",
    "11 R0.6 30:G3.4", "12 R0.7 1:B3.0 30:B3.0", "13 R0.8 1:B3.1 18:G3.4 22:B3.0 26:B3.1 30:B3.1",
    "14 R0.9 1:B2.4 14:B2.4 18:B2.4 22:B2.4 26:B2.4 30:B2.4", "15-20 G0.0", "21 G0.6 30:G2.5",
    "22 G0.7 1:B2.5 30:B2.5", "23 G0.8 1:B3.2 18:B3.2 22:G2.5 26:B2.5 30:B3.2",
    "24 G0.9 1:G2.4 14:G2.4 18:G2.4 22:G2.4 26:G2.4 30:G2.4", "25-30 B0.0", "31 B0.6 30:G3.5",
    "32 B0.7 1:B3.3 30:B3.3", "33 B0.8 1:B3.5 18:B3.3 22:G3.5 26:B3.5 30:B3.5",
    "34 B0.9 1:B3.4 14:B3.4 18:B3.4 22:B3.4 26:B3.4 30:B3.4", "35-38 R1.0", "39 R1.4 6:R0.10 10:R0.10 15:R0.15",
    "40 G3.4 1:R1.5 2:R0.10 10:B2.4 18:R1.5 30:R1.5 3:R1.5 7:R1.5 11:R1.5 15:R0.14",
    "41 G2.0 3:R1.6 7:R1.6 11:R1.6 15:R0.13", "42 G2.1 3:R1.7 7:R1.7 11:R1.7 15:R0.12",
    "43 G2.2 3:R1.8 7:R1.8 11:R0.11 15:R0.11", "44 G2.3 3:R1.9 7:R0.10 11:R0.10 15:R0.10", "45-48 G1.0",
    "49 G1.4 2:G0.10 10:G0.10 15:G0.15",
    "50 B3.0 1:G1.5 6:G0.10 22:G1.5 30:G1.5 3:G1.5 7:G1.5 11:G1.5 15:G0.14",
    "51 G3.0 3:G1.6 7:G1.6 11:G1.6 15:G0.13", "52 G3.1 3:G1.7 7:G1.7 11:G1.7 15:G0.12",
    "53 G3.2 3:G1.8 7:G1.8 11:G0.11 15:G0.11", "54 G3.3 3:G1.9 7:G0.10 11:G0.10 15:G0.10", "55-58 B1.0",
    "59 B1.4 2:B0.10 6:B0.10 15:B0.15",
    "60 B3.1 1:B1.5 10:B0.10 26:B1.5 30:B1.5 3:B1.5 7:B1.5 11:B1.5 15:B0.14",
    "61 B2.0 3:B1.6 7:B1.6 11:B1.6 15:B0.13", "62 B2.1 3:B1.7 7:B1.7 11:B1.7 15:B0.12",
    "63 B2.2 3:B1.8 7:B1.8 11:B0.11 15:B0.11", "64 B2.3 3:B1.9 7:B0.10 11:B0.10 15:B0.10", "65-68 R2.0",
    "69 R2.4 6:B3.0 10:B3.1", "70 B3.2 1:R2.5 18:R2.5 30:R2.5", "71-74 R3.0", "75 R3.4 6:G2.4 10:B3.4",
    "76 B3.3 1:R3.5 18:R3.5 30:R3.5", "77-81 PB.0",
};

// The 32 two-region partitions as pictures (rows top first, "1" in region 1)
// and region 1's anchor texel in each.
const char* const kPartitionPictures[32] = {
    "0011 0011 0011 0011", "0001 0001 0001 0001", "0111 0111 0111 0111", "0001 0011 0011 0111",
    "0000 0001 0001 0011", "0011 0111 0111 1111", "0001 0011 0111 1111", "0000 0001 0011 0111",
    "0000 0000 0001 0011", "0011 0111 1111 1111", "0000 0001 0111 1111", "0000 0000 0001 0111",
    "0001 0111 1111 1111", "0000 0000 1111 1111", "0000 1111 1111 1111", "0000 0000 0000 1111",
    "0000 1000 1110 1111", "0111 0001 0000 0000", "0000 0000 1000 1110", "0111 0011 0001 0000",
    "0011 0001 0000 0000", "0000 1000 1100 1110", "0000 0000 1000 1100", "0111 0011 0011 0001",
    "0011 0001 0001 0000", "0000 1000 1000 1100", "0110 0110 0110 0110", "0011 0110 0110 1100",
    "0001 0111 1110 1000", "0000 1111 1111 0000", "0111 0001 1000 1110", "0011 1001 1001 1100",
};
constexpr u32 kAnchor[32] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                             15, 2,  8,  2,  2,  8,  8,  15, 2,  8,  2,  2,  8,  8,  2,  2};
u32 region_of(u32 partition, u32 texel) { return kPartitionPictures[partition][texel + texel / 4] == '1' ? 1 : 0; }

// (value, bit) of a name like "B3.4".
std::pair<u32, u32> parse_bit(const std::string& name) {
    const u32 channel = name[0] == 'R' ? 0 : name[0] == 'G' ? 1 : 2;
    const size_t dot = name.find('.');
    const u32 bit = u32(std::stoul(name.substr(dot + 1)));
    if (name.rfind("PB", 0) == 0) return {PB, bit};
    return {u32(name[1] - '0') * 3 + channel, bit};
}

struct Encoder {
    Block block{};
    void put(u32 pos, u32 bit) {
        if (bit) block[pos / 8] |= u8(1u << (pos % 8));
    }
    // Mode, header values and one index per texel (texel 0 and region 1's
    // anchor must fit one bit less).
    static Block encode(const ModeInfo& mode, const u32 (&values)[kValues], const u32 (&indices)[16]) {
        Encoder e;
        const u32 modeBits = mode.number < 2 ? 2 : 5;
        for (u32 i = 0; i < modeBits; ++i) e.put(i, (mode.number >> i) & 1);
        const u32 headerEnd = mode.regions == 2 ? 82 : 65;
        for (const char* row : kHeaderBits) {
            std::vector<std::string> words;
            std::string text(row), w;
            for (char c : text + " ") {
                if (c == ' ') {
                    if (!w.empty()) words.push_back(w);
                    w.clear();
                } else {
                    w += c;
                }
            }
            const size_t dash = words[0].find('-');
            const u32 from = u32(std::stoul(words[0].substr(0, dash)));
            const u32 to = dash == std::string::npos ? from : u32(std::stoul(words[0].substr(dash + 1)));
            std::string holds = words[1];
            for (size_t k = 2; k < words.size(); ++k) {
                const size_t colon = words[k].find(':');
                if (u32(std::stoul(words[k].substr(0, colon))) == mode.number) holds = words[k].substr(colon + 1);
            }
            if (holds == "M" || from >= headerEnd) continue;
            const auto [value, bit] = parse_bit(holds);
            for (u32 pos = from; pos <= to; ++pos) e.put(pos, (values[value] >> (bit + pos - from)) & 1);
        }
        const u32 anchor = mode.regions == 2 ? kAnchor[values[PB]] : 0;
        const u32 indexBits = mode.regions == 2 ? 3 : 4;
        u32 pos = headerEnd;
        for (u32 t = 0; t < 16; ++t) {
            const u32 width = (t == 0 || (mode.regions == 2 && t == anchor)) ? indexBits - 1 : indexBits;
            EXPECT_LT(indices[t], 1u << width) << "texel " << t;
            for (u32 k = 0; k < width; ++k) e.put(pos++, (indices[t] >> k) & 1);
        }
        EXPECT_EQ(pos, 128u);
        return e.block;
    }
};

// --- What the format says the endpoints decode to ----------------------------

i64 sign_extend(u32 v, u32 bits) { return (v & (1u << (bits - 1))) ? i64(v) - (i64(1) << bits) : i64(v); }

// The half bits that endpoint k (0 to 3) of channel c shows in a texel whose
// weight selects it alone.
u16 expected_endpoint(const ModeInfo& mode, const u32 (&values)[kValues], u32 k, u32 c, bool isSigned) {
    const u32 bits = mode.endpointBits;
    const u32 mask = (1u << bits) - 1;
    i64 x;
    if (k == 0) {
        x = isSigned ? sign_extend(values[c], bits) : values[c];
    } else if (mode.transformed) {
        const u32 sum = u32(i64(values[c]) + sign_extend(values[3 * k + c], mode.deltaBits[c])) & mask;
        x = isSigned ? sign_extend(sum, bits) : sum;
    } else {
        x = isSigned ? sign_extend(values[3 * k + c], bits) : values[3 * k + c];
    }
    i64 q;
    if (!isSigned) {
        q = bits >= 15 ? x : x == 0 ? 0 : x == mask ? 0xFFFF : ((x << 15) + 0x4000) >> (bits - 1);
        return u16((q * 31) >> 6);
    }
    const i64 m = x < 0 ? -x : x;
    q = bits >= 16 ? m : m == 0 ? 0 : m >= (1 << (bits - 1)) - 1 ? 0x7FFF : ((m << 15) + 0x4000) >> (bits - 1);
    if (x < 0) return u16(((q * 31) >> 5) | 0x8000);
    return u16((q * 31) >> 5);
}

void decode(const Block& b, bool isSigned, Texels& out) { bc6h_decode_block(b.data(), isSigned, out); }

}  // namespace

TEST(Bc6h, HandMadeBlocksDecodeToHandComputedHalves) {
    // Mode 3 (one region, 10-bit endpoints as they are): every endpoint
    // 0x200 -> 0x200 << 6 | 0x20 = 0x8020 over 16 bits -> 0x8020 * 31 / 64 =
    // 0x3E0F (1.5146). The index bytes (all ones) cannot matter.
    struct Case {
        Block block;
        bool isSigned;
        u16 r, g, b;
    };
    const Block constant = bytes({0x03, 0x40, 0x00, 0x01, 0x04, 0x10, 0x40, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF});
    // Mode 3 with every endpoint bit set: the top of the range, 65504.
    Block white{};
    white.fill(0xFF);
    white[0] = 0xE3;  // mode 00011, R0 bits 0-2 set
    // Mode 3, endpoints R 0x300, G 0x200, B 0x0FF (both ends alike), indices 0.
    Block mixed{};
    {
        Encoder e;
        for (u32 i = 0; i < 5; ++i) e.put(i, (3u >> i) & 1);
        const u32 channels[3] = {0x300, 0x200, 0x0FF};
        for (u32 end = 0; end < 2; ++end)
            for (u32 c = 0; c < 3; ++c)
                for (u32 bit = 0; bit < 10; ++bit) e.put(5 + 30 * end + 10 * c + bit, (channels[c] >> bit) & 1);
        mixed = e.block;
    }
    const Case cases[] = {
        {constant, false, 0x3E0F, 0x3E0F, 0x3E0F},
        {white, false, 0x7BFF, 0x7BFF, 0x7BFF},
        // Unsigned: 0x300 -> 0xC020 -> 0x5D0F; 0x0FF -> 0x3FE0 -> 0x1EF0.
        {mixed, false, 0x5D0F, 0x3E0F, 0x1EF0},
        // Signed, the same bits: -256 -> -0x4020 -> -(0x4020 * 31 / 32) =
        // 0xBE1F (-1.53); -512, the most negative 10-bit value, -> -0x7FFF ->
        // 0xFBFF (-65504); 255 -> 0x3FE0 -> 0x3DE1 (1.47).
        {mixed, true, 0xBE1F, 0xFBFF, 0x3DE1},
    };
    for (const Case& c : cases) {
        Texels t;
        EXPECT_TRUE(bc6h_decode_block(c.block.data(), c.isSigned, t));
        for (u32 i = 0; i < 16; ++i) {
            EXPECT_EQ(t[i][0], c.r) << i;
            EXPECT_EQ(t[i][1], c.g) << i;
            EXPECT_EQ(t[i][2], c.b) << i;
            EXPECT_EQ(t[i][3], kOne) << i;
        }
    }
    EXPECT_NEAR(half_to_float(0xBE1F), -1.5303f, 1e-3f);
}

TEST(Bc6h, IndicesInterpolateBetweenTheEndpoints) {
    // Mode 3, endpoint 0 black and endpoint 1 at the top (0xFFFF before the
    // final scaling); texel t has index t (texel 0, the anchor, index 0).
    u32 values[kValues] = {};
    values[R1] = values[G1] = values[B1] = 0x3FF;
    u32 indices[16];
    for (u32 t = 0; t < 16; ++t) indices[t] = t;
    const Block b = Encoder::encode(kModeInfo[10], values, indices);
    Texels t;
    decode(b, false, t);
    // Weight w of 64: ((w * 0xFFFF + 32) >> 6) * 31 >> 6.
    const u32 weights[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
    for (u32 i = 0; i < 16; ++i) {
        const u32 expected = (((weights[i] * 0xFFFFu + 32) >> 6) * 31) >> 6;
        EXPECT_EQ(t[i][0], expected) << i;
        EXPECT_EQ(t[i][2], expected) << i;
    }
    EXPECT_EQ(t[8][1], 0x41DF);  // weight 34: 34815 -> 16863
    EXPECT_EQ(t[15][1], 0x7BFF);
}

TEST(Bc6h, EveryModeReadsItsEndpointsFromItsOwnBits) {
    // Random header values in every mode, unsigned and signed: with all
    // indices 0 each texel shows its region's first endpoint, with the
    // largest indices its second (the anchors, one bit short, show a mix).
    std::mt19937 random(1234);
    for (const ModeInfo& mode : kModeInfo) {
        for (bool isSigned : {false, true}) {
            for (u32 round = 0; round < 40; ++round) {
                SCOPED_TRACE(testing::Message() << "mode " << mode.number << (isSigned ? " signed" : "")
                                                << " round " << round);
                u32 values[kValues] = {};
                for (u32 v = 0; v < 3 * 2 * mode.regions; ++v) {
                    const u32 bits = v < 3 || !mode.transformed ? mode.endpointBits : mode.deltaBits[v % 3];
                    values[v] = random() & ((1u << bits) - 1);
                }
                if (mode.regions == 2) values[PB] = random() % 32;
                const u32 anchor = mode.regions == 2 ? kAnchor[values[PB]] : 0;
                const u32 top = mode.regions == 2 ? 7 : 15;
                u32 zero[16] = {}, high[16];
                for (u32 t = 0; t < 16; ++t)
                    high[t] = (t == 0 || (mode.regions == 2 && t == anchor)) ? top / 2 : top;

                Texels first, second;
                decode(Encoder::encode(mode, values, zero), isSigned, first);
                decode(Encoder::encode(mode, values, high), isSigned, second);
                for (u32 t = 0; t < 16; ++t) {
                    const u32 region = mode.regions == 2 ? region_of(values[PB], t) : 0;
                    for (u32 c = 0; c < 3; ++c) {
                        ASSERT_EQ(first[t][c], expected_endpoint(mode, values, 2 * region, c, isSigned))
                            << "texel " << t << " channel " << c;
                        if (t != 0 && t != anchor) {
                            ASSERT_EQ(second[t][c], expected_endpoint(mode, values, 2 * region + 1, c, isSigned))
                                << "texel " << t << " channel " << c;
                        }
                    }
                    ASSERT_EQ(first[t][3], kOne);
                }
            }
        }
    }
}

TEST(Bc6h, PartitionsAndTheirAnchors) {
    // Mode 0 with four distinct endpoints (0, 8, 15 and 4 on the 10-bit
    // scale) and indices alternating 0 and 7 past the anchors (which take
    // index 0): every texel shows one endpoint, chosen by its region and
    // index. An anchor read with a bit too many or too few shifts every later
    // index and shows.
    const ModeInfo& mode = kModeInfo[0];
    for (u32 p = 0; p < 32; ++p) {
        SCOPED_TRACE(p);
        u32 values[kValues] = {};
        values[R1] = values[G1] = values[B1] = 8;
        values[R2] = values[G2] = values[B2] = 15;
        values[R3] = values[G3] = values[B3] = 4;
        values[PB] = p;
        u32 indices[16];
        for (u32 t = 0; t < 16; ++t) indices[t] = (t == 0 || t == kAnchor[p]) ? 0 : (t % 2 ? 7 : 0);
        Texels t;
        decode(Encoder::encode(mode, values, indices), false, t);
        for (u32 i = 0; i < 16; ++i) {
            const u32 endpoint = 2 * region_of(p, i) + (indices[i] == 7 ? 1 : 0);
            EXPECT_EQ(t[i][0], expected_endpoint(mode, values, endpoint, 0, false)) << "texel " << i;
            EXPECT_EQ(t[i][2], expected_endpoint(mode, values, endpoint, 2, false)) << "texel " << i;
        }
    }
}

TEST(Bc6h, ReservedModesAndTheNegativeEnd) {
    // Modes 19, 23, 27 and 31 are reserved: (0, 0, 0, 1) whatever follows.
    for (u8 mode : {19, 23, 27, 31}) {
        Block b{};
        b.fill(0xA5);
        b[0] = u8((b[0] & ~31) | mode);
        Texels t;
        EXPECT_FALSE(bc6h_decode_block(b.data(), false, t)) << int(mode);
        EXPECT_FALSE(bc6h_decode_block(b.data(), true, t)) << int(mode);
        for (const auto& texel : t) {
            EXPECT_EQ(texel[0], 0);
            EXPECT_EQ(texel[2], 0);
            EXPECT_EQ(texel[3], kOne);
        }
    }
    // Mode 15 keeps 16-bit endpoints: signed 0x8000 is -32768, which the final
    // scaling maps to the half -infinity; unsigned it is 0x8000 -> 0x3E00.
    u32 values[kValues] = {};
    values[R0] = 0x8000;
    values[G0] = 0x7FFF;
    values[B0] = 0x0001;
    const u32 indices[16] = {};
    const Block b = Encoder::encode(kModeInfo[13], values, indices);
    Texels t;
    decode(b, true, t);
    EXPECT_EQ(t[5][0], 0xFC00);
    EXPECT_EQ(t[5][1], 0x7BFF);
    EXPECT_EQ(t[5][2], 0x0000);  // 1 * 31 >> 5
    decode(b, false, t);
    EXPECT_EQ(t[5][0], 0x3E00);
}

TEST(Bc6h, AnyBlockGivesNoNanOrPositiveInfinity) {
    // Random blocks in every mode number: no NaN, no +infinity, nothing
    // negative when unsigned, alpha 1.
    std::mt19937 random(99);
    for (u32 n = 0; n < 20000; ++n) {
        Block b;
        for (u8& byte : b) byte = u8(random());
        for (bool isSigned : {false, true}) {
            Texels t;
            bc6h_decode_block(b.data(), isSigned, t);
            for (const auto& texel : t) {
                for (u32 c = 0; c < 3; ++c) {
                    ASSERT_FALSE((texel[c] & 0x7C00) == 0x7C00 && texel[c] != 0xFC00) << std::hex << texel[c];
                    if (!isSigned) {
                        ASSERT_EQ(texel[c] & 0x8000, 0) << std::hex << texel[c];
                    }
                }
                ASSERT_EQ(texel[3], kOne);
            }
        }
    }
}

TEST(Bc6h, SurfacesDropTheTexelsPastTheirEdges) {
    // A 5 x 6 surface: 2 x 2 blocks, each a constant of its own (mode 3,
    // endpoints k * 100 + 1 for block k).
    std::vector<u8> blocks;
    u16 colour[4];
    for (u32 k = 0; k < 4; ++k) {
        u32 values[kValues] = {};
        for (u32 v = R0; v <= B1; ++v) values[v] = k * 100 + 1;
        const u32 indices[16] = {};
        const Block b = Encoder::encode(kModeInfo[10], values, indices);
        blocks.insert(blocks.end(), b.begin(), b.end());
        colour[k] = expected_endpoint(kModeInfo[10], values, 0, 0, false);
    }
    ASSERT_EQ(bc6h_surface_bytes(5, 6), blocks.size());
    EXPECT_EQ(bc6h_surface_bytes(1, 1), 16u);
    EXPECT_EQ(bc6h_surface_bytes(0, 7), 0u);
    std::vector<u8> out(5 * 6 * 8 + 8, 0xEE);  // one texel of guard
    bc6h_decode_surface(blocks.data(), 5, 6, false, out.data());
    for (u32 y = 0; y < 6; ++y)
        for (u32 x = 0; x < 5; ++x) {
            u16 texel[4];
            std::memcpy(texel, out.data() + (y * 5 + x) * 8, 8);
            const u32 block = (y / 4) * 2 + x / 4;
            EXPECT_EQ(texel[0], colour[block]) << x << "," << y;
            EXPECT_EQ(texel[3], kOne);
        }
    for (u32 i = 5 * 6 * 8; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "guard byte " << i;
}

TEST(Bc6h, LargeSurfacesDecodeAlikeOnEveryThread) {
    // 512 x 256 (8192 blocks, decoded in parallel) of random blocks: the same
    // texels as block-by-block decoding.
    const u32 w = 512, h = 256;
    std::mt19937 random(5);
    std::vector<u8> blocks(bc6h_surface_bytes(w, h));
    for (u8& byte : blocks) byte = u8(random());
    std::vector<u8> out(u64(w) * h * 8);
    bc6h_decode_surface(blocks.data(), w, h, true, out.data());
    for (u32 k : {0u, 1u, 127u, 4095u, 8191u}) {
        Texels t;
        bc6h_decode_block(blocks.data() + 16 * k, true, t);
        const u32 bx = k % (w / 4), by = k / (w / 4);
        for (u32 i = 0; i < 16; ++i)
            ASSERT_EQ(std::memcmp(out.data() + ((by * 4 + i / 4) * u64(w) + bx * 4 + i % 4) * 8, t[i], 8), 0)
                << k << " " << i;
    }
}
