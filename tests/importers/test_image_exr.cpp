// The OpenEXR reader: half and float RGB(A), channel selection, the warnings
// for channels it cannot take, tiled files, and damaged or oversized files.
#include <tinyexr.h>

#include <algorithm>
#include <cstring>

#include "core/math/half.h"
#include "importers/image_exr.h"
#include "importers/image_loader.h"
#include "test_image_support.h"

namespace {

// Whole warning lines the reader logs, compared with EXPECT_EQ against the single logged line, so
// the wording here and in the reader must match exactly.
constexpr const char* kMissing = "[WARNING][ImageLoader] EXR image is missing one of the required R, G, B channels.";
constexpr const char* kMixed = "[WARNING][ImageLoader] EXR image channels are of different types.";
// Only a prefix: starts_with_parse_error checks that the one logged line begins with it, so
// whatever follows the colon is never tested.
constexpr const char* kParseError = "[ERROR][ImageLoader] Failed to parse EXR header: ";

// A w x h plane whose value at texel i is base + i * step.
std::vector<float> plane(int w, int h, float base, float step) {
    std::vector<float> v(size_t(w * h));
    // For example plane(3, 2, 0.5f, 0.25f) yields 0.5, 0.75, 1.0, 1.25, 1.5, 1.75 in row-major
    // order.
    for (size_t i = 0; i < v.size(); ++i) v[i] = base + float(i) * step;
    return v;
}

class ExrTest : public ImageTest {
protected:
    // Returns the reader's code, which these tests expect to be 0 on success and 3 on refusal; the
    // result lands in the shared texture, so callers reset it between loads.
    int load(const Bytes& file) { return load_exr_from_memory(file.data(), file.size(), &texture()); }
    // Reads the pixel bytes as 16-bit values, four per texel; meaningful only after a load that
    // produced RGBA16_Float.
    const u16* halves() { return reinterpret_cast<const u16*>(texture().pixels.data()); }
    // As halves, but four 32-bit floats per texel, for RGBA32_Float results.
    const f32* floats() { return reinterpret_cast<const f32*>(texture().pixels.data()); }
    bool starts_with_parse_error() {
        // rfind starting at position 0 can only match at 0, so this is a starts-with test; any
        // second log line also makes it fail.
        return lines().size() == 1 && lines()[0].rfind(kParseError, 0) == 0;
    }
};

}  // namespace

TEST_F(ExrTest, HalfRgbBecomesHalfRgbaWithOpaqueAlpha) {
    constexpr int w = 3, h = 2;
    // Channels in the file's usual alphabetical order; the reader finds them by name.
    const std::vector<float> r = plane(w, h, 0.5f, 0.25f), g = plane(w, h, -1.0f, 2.0f), b = plane(w, h, 100.0f, -8.0f);
    // The same texels must come out for every compression value passed to write_exr; reset_texture
    // clears the previous pass's result.
    for (int compression : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(compression);
        reset_texture();
        // Each channel is {name, type, values}; in these tests type 1 is half, 2 is float and 0 is
        // the unsigned integer type the reader refuses.
        ASSERT_EQ(load(write_exr(w, h, {{"B", 1, b}, {"G", 1, g}, {"R", 1, r}}, compression)), 0) << all_lines();
        EXPECT_EQ(texture().format, ETextureFormat::RGBA16_Float);
        EXPECT_EQ(texture().dimension, ETextureDimension::Tex2D);
        EXPECT_EQ(texture().width, u32(w));
        EXPECT_EQ(texture().height, u32(h));
        EXPECT_EQ(texture().depth, 1u);
        EXPECT_EQ(texture().mipCount, 1u);
        // Eight bytes per texel, four halves: 3 x 2 texels give 48 bytes.
        ASSERT_EQ(texture().pixels.size(), u32(w * h * 8));
        for (int i = 0; i < w * h; ++i) {
            // Comparing against float_to_half of the input, because the file stores halves and the
            // reader must pass them through unchanged.
            EXPECT_EQ(halves()[4 * i + 0], float_to_half(r[size_t(i)]));
            EXPECT_EQ(halves()[4 * i + 1], float_to_half(g[size_t(i)]));
            EXPECT_EQ(halves()[4 * i + 2], float_to_half(b[size_t(i)]));
            // 0x3C00 is 1.0 in IEEE half precision, the alpha filled in when the file has no A
            // channel.
            EXPECT_EQ(halves()[4 * i + 3], 0x3C00);
        }
    }
    // Lines are not cleared inside the loop, so this covers all five loads.
    EXPECT_TRUE(lines().empty()) << all_lines();
}

TEST_F(ExrTest, FloatRgbaKeepsItsValuesAndOtherChannelsAreIgnored) {
    constexpr int w = 4, h = 3;
    const std::vector<float> r = plane(w, h, 1e-3f, 1.5f), g = plane(w, h, 7.0f, -0.125f);
    // Blue starts at 262016, four times the largest half, so only a float path keeps these values
    // exactly.
    const std::vector<float> b = plane(w, h, 65504.0f * 4, 3.0f), a = plane(w, h, 0.0f, 0.0625f);
    for (int compression : {0, 3}) {
        reset_texture();
        const Bytes file = write_exr(w, h,
                                     {{"A", 2, a}, {"B", 2, b}, {"G", 2, g}, {"R", 2, r},
                                      {"Z", 0, plane(w, h, 3, 1)}, {"diffuse.R", 1, plane(w, h, 9, 0)}},
                                     compression);
        // The unsigned Z channel and the layered diffuse.R are neither taken as colour nor warned
        // about: only the exact names R, G, B and A are used.
        ASSERT_EQ(load(file), 0) << all_lines();
        EXPECT_EQ(texture().format, ETextureFormat::RGBA32_Float);
        // Sixteen bytes per texel: 4 x 3 texels give 192 bytes.
        ASSERT_EQ(texture().pixels.size(), u32(w * h * 16));
        for (int i = 0; i < w * h; ++i) {
            EXPECT_EQ(floats()[4 * i + 0], r[size_t(i)]);
            EXPECT_EQ(floats()[4 * i + 1], g[size_t(i)]);
            EXPECT_EQ(floats()[4 * i + 2], b[size_t(i)]);
            EXPECT_EQ(floats()[4 * i + 3], a[size_t(i)]);
        }
    }
    // Without A, alpha is 1.
    reset_texture();
    ASSERT_EQ(load(write_exr(w, h, {{"B", 2, b}, {"G", 2, g}, {"R", 2, r}})), 0);
    for (int i = 0; i < w * h; ++i) EXPECT_EQ(floats()[4 * i + 3], 1.0f);
    EXPECT_TRUE(lines().empty()) << all_lines();
}

TEST_F(ExrTest, ALaterChannelOfTheSameNameWins) {
    // The second R (4) replaces the first (1), while G and B keep their single values.
    ASSERT_EQ(load(write_exr(1, 1, {{"R", 2, {1}}, {"G", 2, {2}}, {"B", 2, {3}}, {"R", 2, {4}}})), 0) << all_lines();
    EXPECT_EQ(floats()[0], 4.0f);
    EXPECT_EQ(floats()[1], 2.0f);
    EXPECT_EQ(floats()[2], 3.0f);
}

TEST_F(ExrTest, ChannelsItCannotTakeAreRefusedWithAWarning) {
    struct Case {
        const char* name;
        std::vector<ExrChannel> channels;
        std::string line;
    };
    const std::vector<float> v = plane(2, 2, 1, 1);
    const Case cases[] = {
        {"luminance only", {{"Y", 1, v}}, kMissing},
        {"no blue", {{"G", 1, v}, {"R", 1, v}}, kMissing},
        {"lower-case names", {{"b", 1, v}, {"g", 1, v}, {"r", 1, v}}, kMissing},
        {"half red, float green", {{"B", 1, v}, {"G", 2, v}, {"R", 1, v}}, kMixed},
        {"float alpha with half colour", {{"A", 2, v}, {"B", 1, v}, {"G", 1, v}, {"R", 1, v}}, kMixed},
        {"unsigned integers", {{"B", 0, v}, {"G", 0, v}, {"R", 0, v}},
         "[WARNING][ImageLoader] EXR image channels are of unsupported type. 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_texture();
        // Lines accumulate across loads; clearing them lets each case expect exactly one.
        clear_lines();
        // Every refusal returns 3, logs one line and leaves the format at None.
        EXPECT_EQ(load(write_exr(2, 2, c.channels)), 3);
        ASSERT_EQ(lines().size(), 1u) << all_lines();
        EXPECT_EQ(lines()[0], c.line);
        EXPECT_EQ(texture().format, ETextureFormat::None);
    }
}

TEST_F(ExrTest, TiledFilesAreAssembledFromTheirTiles) {
    constexpr int w = 5, h = 7;
    const std::vector<float> r = plane(w, h, 0, 1), g = plane(w, h, 100, -1), b = plane(w, h, 0.5f, 0.5f);
    // At tile size 4 the 5 x 7 image needs tiles 4 and 1 wide, 4 and 3 tall; sizes 2 and 3 also
    // leave partial edge tiles.
    for (int tile : {1, 2, 3, 4}) {  // edge tiles are cut at 5 x 7
        SCOPED_TRACE(tile);
        for (int compression : {0, 3}) {
            reset_texture();
            ASSERT_EQ(load(write_exr(w, h, {{"B", 1, b}, {"G", 1, g}, {"R", 1, r}}, compression, tile)), 0)
                << all_lines();
            ASSERT_EQ(texture().width, u32(w));
            ASSERT_EQ(texture().height, u32(h));
            for (int i = 0; i < w * h; ++i) {
                // ASSERT stops at the first wrong texel and streams its index, so one bad tile
                // does not flood the output.
                ASSERT_EQ(halves()[4 * i + 0], float_to_half(r[size_t(i)])) << i;
                ASSERT_EQ(halves()[4 * i + 1], float_to_half(g[size_t(i)])) << i;
                ASSERT_EQ(halves()[4 * i + 2], float_to_half(b[size_t(i)])) << i;
                ASSERT_EQ(halves()[4 * i + 3], 0x3C00) << i;
            }
        }
    }
}

TEST_F(ExrTest, DataThatIsNoExrFileIsRefusedSilently) {
    const Bytes file = write_exr(1, 1, {{"B", 1, {1}}, {"G", 1, {1}}, {"R", 1, {1}}});
    // Seven bytes, short of the eight-byte magic number and version.
    EXPECT_EQ(load(Bytes(file.begin(), file.begin() + 7)), 3);
    Bytes magic = file;
    magic[0] ^= 1;
    EXPECT_EQ(load(magic), 3);
    Bytes version = file;
    // Byte 4 holds the format version; any other value is refused.
    version[4] = 1;
    EXPECT_EQ(load(version), 3);
    // A null buffer is refused with 3 even though a size is given.
    EXPECT_EQ(load_exr_from_memory(nullptr, 100, &texture()), 3);
    // None of the four refusals may log anything.
    EXPECT_TRUE(lines().empty()) << all_lines();
}

TEST_F(ExrTest, HeadersThatDoNotParseAreReported) {
    // These eight bytes get past the checks the silent-refusal test trips, so the reader reaches
    // the header, where the 40 patterned bytes fail to parse and the failure is logged.
    Bytes junk = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
    for (int i = 0; i < 40; ++i) junk.push_back(u8(i * 37));
    EXPECT_EQ(load(junk), 3);
    EXPECT_TRUE(starts_with_parse_error()) << all_lines();
}

TEST_F(ExrTest, EveryCutAndManyCorruptionsOfValidFilesFailCleanly) {
    const std::vector<float> v = plane(9, 5, 0.25f, 0.75f);
    const Bytes files[] = {
        write_exr(9, 5, {{"A", 1, v}, {"B", 1, v}, {"G", 1, v}, {"R", 1, v}}, 3),
        write_exr(9, 5, {{"B", 2, v}, {"G", 2, v}, {"R", 2, v}}, 4),
        write_exr(9, 5, {{"B", 1, v}, {"G", 1, v}, {"R", 1, v}}, 1, 4),
    };
    u32 seed = 99;
    for (const Bytes& file : files) {
        reset_texture();
        ASSERT_EQ(load(file), 0) << all_lines();
        auto check = [&](const Bytes& bytes) {
            reset_texture();
            const int result = load(bytes);
            // A damaged file may still decode, but only ever to 0 or 3, never another code or a
            // fault.
            ASSERT_TRUE(result == 0 || result == 3);
            if (result == 0) {
                const u32 texel = texture().format == ETextureFormat::RGBA16_Float ? 8 : 16;
                // When accepted, the buffer must hold exactly width x height texels of the
                // reported format.
                ASSERT_EQ(texture().pixels.size(), texture().width * texture().height * texel);
            }
        };
        // Every truncation from just past the eight-byte magic and version up to one byte short of
        // the whole file.
        for (size_t n = 8; n < file.size(); ++n) check(Bytes(file.begin(), file.begin() + long(n)));
        for (int round = 0; round < 500; ++round) {
            Bytes bad = file;
            for (int k = 0; k < 3; ++k) {
                // A fixed seed keeps the 500 rounds of each file reproducible; the seed carries on
                // from one file to the next.
                seed = seed * 1664525u + 1013904223u;
                // The index skips the first eight bytes so the corruption reaches the header or
                // chunks; 1u << (seed % 8) flips a single bit, three per round.
                bad[8 + (seed >> 8) % (bad.size() - 8)] ^= u8(1u << (seed % 8));
            }
            check(bad);
        }
    }
}

TEST_F(ExrTest, ChunksThatDoNotMatchTheirPlaceAreRefused) {
    const std::vector<float> v = plane(6, 5, 0.5f, 0.25f);
    const std::vector<ExrChannel> rgb = {{"B", 1, v}, {"G", 1, v}, {"R", 1, v}};
    // The offset table follows the header (which ends with an empty name);
    // each entry points at a chunk: scanline y and length, or tile x, y,
    // level x, level y and length.
    auto first_chunk = [](const Bytes& file) {
        // Attributes start after the four-byte magic and four-byte version.
        size_t at = 8;
        // Skip attributes: name, type, 4-byte size, value, until the empty name.
        while (file[at] != 0) {
            // Two NUL-terminated strings, the attribute's name and then its type.
            at += std::strlen(reinterpret_cast<const char*>(&file[at])) + 1;
            at += std::strlen(reinterpret_cast<const char*>(&file[at])) + 1;
            u32 length;
            std::memcpy(&length, &file[at], 4);
            at += 4 + length;
        }
        u64 offset;
        // at + 1 steps over the empty name that ends the header; the first eight-byte offset-table
        // entry follows.
        std::memcpy(&offset, &file[at + 1], 8);
        return size_t(offset);
    };
    struct Case {
        const char* name;
        Bytes file;
        // 4 for scanlines after y; 16 for tiles after tile x, tile y, level x and level y.
        size_t lengthField;  // of the first chunk, after its coordinates
        size_t positionField;
    };
    const Bytes scan = write_exr(6, 5, rgb, 0), tiles = write_exr(6, 5, rgb, 0, 4);
    {
        // A PIZ chunk whose bit map claims all 8192 bytes at the very end of
        // the file: tinyexr copies them without looking at the chunk's length.
        const std::vector<float> flat(32 * 8, 0.5f);  // compresses, so the chunk is coded
        Bytes piz = write_exr(32, 8, {{"B", 1, flat}, {"G", 1, flat}, {"R", 1, flat}}, 4);
        ASSERT_EQ(load(piz), 0) << all_lines();
        const size_t chunk = first_chunk(piz);
        const u8 range[4] = {0, 0, 0xFF, 0x1F};
        // Writes the first four bytes of the coded data, just past the chunk's y and length
        // fields.
        std::memcpy(&piz[chunk + 8], range, 4);
        reset_texture();
        const int result = load(piz);
        // Either verdict is accepted; the case only demands a normal return.
        EXPECT_TRUE(result == 0 || result == 3) << result;
    }
    const Case cases[] = {
        {"uncompressed scanlines", scan, 4, 0},
        {"uncompressed tiles", tiles, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(load(c.file), 0) << all_lines();
        const size_t chunk = first_chunk(c.file);
        // Keeps the coordinate and length fields being edited inside the file.
        ASSERT_LT(chunk + 20, c.file.size());
        // A length one short of the chunk's texels: tinyexr would read past it.
        Bytes shorter = c.file;
        i32 length;
        std::memcpy(&length, &shorter[chunk + c.lengthField], 4);
        length -= 1;
        std::memcpy(&shorter[chunk + c.lengthField], &length, 4);
        // A chunk that names another place than its table entry.
        Bytes moved = c.file;
        // Adds one to the low byte of the chunk's first coordinate, so it no longer matches its
        // table entry.
        moved[chunk + c.positionField] += 1;
        for (const Bytes* bad : {&shorter, &moved}) {
            clear_lines();
            reset_texture();
            EXPECT_EQ(load(*bad), 3);
            // Both edits must be refused with a logged parse error, not merely a silent 3.
            EXPECT_TRUE(starts_with_parse_error()) << all_lines();
        }
    }
}

TEST_F(ExrTest, HeadersClaimingHugeImagesAreRefusedBeforeDecoding) {
    const Bytes file = write_exr(2, 2, {{"B", 2, plane(2, 2, 0, 1)}, {"G", 2, plane(2, 2, 0, 1)}, {"R", 2, plane(2, 2, 0, 1)}});
    // The data window attribute: name, type, size 16, then min x, min y, max x, max y.
    const std::string key("dataWindow\0box2i\0", 17);
    const auto at = std::search(file.begin(), file.end(), key.begin(), key.end());
    ASSERT_NE(at, file.end());
    // Skips the key and the four-byte attribute size; min x, min y, max x and max y follow at
    // offsets 0, 4, 8 and 12.
    const size_t window = size_t(at - file.begin()) + key.size() + 4;
    auto with_max = [&](i32 maxX, i32 maxY) {
        Bytes b = file;
        std::memcpy(&b[window + 8], &maxX, 4);
        std::memcpy(&b[window + 12], &maxY, 4);
        return b;
    };
    // 16385 x 16385 float texels need more than 32 bits of pixel bytes.
    EXPECT_EQ(load(with_max(16384, 16384)), 3);
    EXPECT_TRUE(starts_with_parse_error()) << all_lines();
    // So does a very wide or tall strip, one at tinyexr's own limit, and an
    // image that no coding could pack into the few hundred bytes of the file.
    for (auto [x, y] : {std::pair<i32, i32>{0x7FFFFFFE, 0}, {0, 0x7FFFFFFE}, {8 * 1024 * 1024 - 1, 1000}, {1999, 1999}}) {
        clear_lines();
        reset_texture();
        EXPECT_EQ(load(with_max(x, y)), 3);
        EXPECT_TRUE(starts_with_parse_error()) << all_lines();
    }
}

TEST_F(ExrTest, TheImageLoaderPassesExrFilesThrough) {
    const Bytes file = write_exr(2, 1, {{"B", 2, {1, 2}}, {"G", 2, {3, 4}}, {"R", 2, {5, 6}}});
    ASSERT_EQ(load_image_from_memory(EFileFormat::EXR, file.data(), file.size(), true, &texture(), &heap()), 0);
    EXPECT_EQ(texture().format, ETextureFormat::RGBA32_Float);
    // Index 4 is the second texel's red, the file's R value 6.
    EXPECT_EQ(floats()[4], 6.0f);
    reset_texture();
    // A file cut to seven bytes is refused through the general loader too.
    EXPECT_EQ(load_image_from_memory(EFileFormat::EXR, file.data(), 7, false, &texture(), &heap()), 3);
}
