// Gaussian splat importers: PLY property sets and formats, SPZ versions and
// degrees, the values each decodes to, and files that are cut short, corrupt,
// claim huge counts or lack properties.
#include <cmath>

#include "importers/gaussian_splats.h"
#include "splat_files.h"
#include "test_support.h"

namespace {

using SplatImportTest = ImportersTest;

// Reads one stored coefficient as a float: index 3 * triplet + channel, so triplet 0 is the base
// colour term and triplets 1 to 15 are the higher bands, each held as a half float.
float sh(const GaussianSplat& s, u32 triplet, u32 channel) { return half_to_float(s.sh[3 * triplet + channel]); }

// The half float nearest to v, as the importers store it.
float as_half(float v) { return half_to_float(float_to_half(v)); }

// Every rejected PLY file must log exactly this one line, compared character for character.
const char* kPlyWarning = "[WARNING][PLY Importer] The ply importer didn't found all the expected data.";

// Fields in order: position (1, 2, 3), base colour (0.25, -0.5, 1.0), no rest coefficients,
// opacity 0, log scales (0, ln 2, ln 4) and rotation (w, x, y, z) = (1, 0, 0, 0). Opacity 0 passes
// the sigmoid as 0.5, the scales exponentiate to (1, 2, 4) and the axis change makes them (2, 4,
// 1).
PlySplat example_splat(unsigned rest) {
    PlySplat s{{1, 2, 3}, {0.25, -0.5, 1.0}, {}, 0.0, {0, std::log(2.0), std::log(4.0)}, {1, 0, 0, 0}};
    // f_rest_j holds 0.01 * (j + 1), so each read coefficient can be predicted from its index in
    // the file.
    for (unsigned i = 0; i < rest; ++i) s.rest.push_back(0.01 * (i + 1));
    return s;
}

}  // namespace

// Three formats times two property types give six files, each with the same two splats.
TEST_F(SplatImportTest, PlyValuesInEveryFormat) {
    for (const char* format : {"ascii", "binary_little_endian", "binary_big_endian"}) {
        for (const char* type : {"float", "double"}) {
            SCOPED_TRACE(std::string(format) + " " + type);
            PlyFileLayout layout;
            layout.format = format;
            layout.type = type;
            layout.properties = splat_properties(0);
            PlySplat second = example_splat(0);
            // This quaternion is not unit length, so the normalisation is checked; opacity 2
            // checks the sigmoid away from its midpoint.
            second.rot[0] = 0.1, second.rot[1] = 0.2, second.rot[2] = 0.3, second.rot[3] = 0.4;
            second.opacity = 2.0;
            layout.rows = {example_splat(0).row(), second.row()};
            const std::string file = ply_file(layout);

            GaussianField field(&heap());
            ASSERT_TRUE(import_ply_gaussian_splats(bytes_of(file), u32(file.size()), field)) << log_text();
            ASSERT_EQ(field.splats.size(), 2u);
            const GaussianSplat& a = field.splats[0];
            // Z-up to Y-up: (x, y, z) -> (y, z, x); scales exponentiated.
            EXPECT_TRUE(nearly_equal(a.position, float3(2, 3, 1), 0.0f));
            EXPECT_TRUE(nearly_equal(a.scale, float3(2, 4, 1), 1e-6f));
            // The unit rotation (w first) must come out as the identity exactly, with zero
            // tolerance.
            EXPECT_TRUE(nearly_equal(float4(a.rotation.x, a.rotation.y, a.rotation.z, a.rotation.w),
                                     float4(0, 0, 0, 1), 0.0f));
            EXPECT_EQ(a.opacity, 0.5f);
            EXPECT_EQ(sh(a, 0, 0), 0.25f);
            EXPECT_EQ(sh(a, 0, 1), -0.5f);
            EXPECT_EQ(sh(a, 0, 2), 1.0f);
            // Without f_rest properties, indices 3 to 47 (the 45 higher-order halves) must hold
            // the zero bit pattern, compared as raw values.
            for (u32 i = 3; i < 48; ++i) EXPECT_EQ(a.sh[i], 0u);
            EXPECT_EQ(a.reserved, 0u);

            // rot (w, x, y, z) normalised, stored as (y, z, x, w).
            const GaussianSplat& b = field.splats[1];
            // The norm of (0.1, 0.2, 0.3, 0.4) is sqrt(0.30), about 0.5477; in stored order (y, z,
            // x, w) the expected values are (0.3, 0.4, 0.2, 0.1) divided by it.
            const float n = std::sqrt(0.01f + 0.04f + 0.09f + 0.16f);
            EXPECT_TRUE(nearly_equal(float4(b.rotation.x, b.rotation.y, b.rotation.z, b.rotation.w),
                                     float4(0.3f / n, 0.4f / n, 0.2f / n, 0.1f / n), 1e-6f));
            // 1 / (1 + e^-2) is about 0.881.
            EXPECT_NEAR(b.opacity, 1.0f / (1.0f + std::exp(-2.0f)), 1e-6f);
        }
    }
    // None of the six imports may have logged anything.
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

// Only full bands are read: 9 properties give 3 per channel, 24 give 8 and 45 give 15. Counts in
// between round down, so 23 reads 3 per channel and 44 reads 8; fewer than 9 read none.
TEST_F(SplatImportTest, PlyHigherOrderCoefficientsByCount) {
    const struct {
        unsigned rest;  // f_rest properties in the file
        u32 perChannel; // coefficients read per channel
    } cases[] = {{0, 0}, {8, 0}, {9, 3}, {23, 3}, {24, 8}, {30, 8}, {44, 8}, {45, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        PlyFileLayout layout;
        layout.properties = splat_properties(c.rest);
        layout.rows = {example_splat(c.rest).row()};
        const std::string file = ply_file(layout);
        GaussianField field(&heap());
        ASSERT_TRUE(import_ply_gaussian_splats(bytes_of(file), u32(file.size()), field));
        const GaussianSplat& s = field.splats[0];
        // Channel by channel in the file: coefficient k of channel c is
        // f_rest_(c U + k - 1). The axis change mixes the coefficients of a
        // band among themselves and keeps each band's length (it turns them);
        // the bands the file lacks stay zero.
        const u32 bandEnd[] = {4, 9, 16};
        // k starts at 1 and then takes the previous band's end, so the bands cover indices 1 to 3,
        // 4 to 8 and 9 to 15.
        for (u32 ch = 0; ch < 3; ++ch)
            for (u32 band = 0, k = 1; band < 3; k = bandEnd[band++]) {
                float read = 0.0f, written = 0.0f;
                for (u32 i = k; i < bandEnd[band]; ++i) {
                    // U is the count read per channel, not the file's count divided by three; with
                    // U = 3, channel 1 at i = 2 is f_rest_4, which holds 0.05.
                    const float file = i <= c.perChannel ? 0.01f * float(ch * c.perChannel + i) : 0.0f;
                    written += file * file;
                    read += sh(s, i, ch) * sh(s, i, ch);
                }
                // Band norms are compared rather than single values, because the axis change mixes
                // values within a band; the 0.2% relative tolerance absorbs half-float rounding.
                EXPECT_NEAR(std::sqrt(read), std::sqrt(written), 2e-3f * std::sqrt(written)) << band << " " << ch;
                // A band ending past what was read must be exactly zero, e.g. band 1 (indices up
                // to 8) when U is 3.
                if (bandEnd[band] - 1 > c.perChannel) {
                    EXPECT_EQ(read, 0.0f) << band << " " << ch;
                }
            }
    }

    // A gap in the numbering ends the count: f_rest_0..4 then f_rest_6...
    PlyFileLayout layout;
    // The properties run f_rest_0 to 4 and then 6 to 19; the count stops at the gap, and 5 is too
    // few for one band.
    layout.properties = splat_properties(0);
    layout.rows = {example_splat(0).row()};
    for (unsigned i = 0; i < 20; ++i)
        if (i != 5) {
            layout.properties.push_back("f_rest_" + std::to_string(i));
            layout.rows[0].push_back(1.0);
        }
    const std::string file = ply_file(layout);
    GaussianField field(&heap());
    ASSERT_TRUE(import_ply_gaussian_splats(bytes_of(file), u32(file.size()), field));
    // So no higher coefficient is read, even though 19 f_rest properties hold 1.0.
    for (u32 i = 3; i < 48; ++i) EXPECT_EQ(field.splats[0].sh[i], 0u);
}

TEST_F(SplatImportTest, PlyFilesWithoutTheDataFailWithOneLine) {
    // Drops one named property from the 9-coefficient layout and fills the one row with 0.5.
    const auto without = [](const std::string& name) {
        PlyFileLayout layout;
        for (const std::string& p : splat_properties(9))
            if (p != name) layout.properties.push_back(p);
        layout.rows = {std::vector<double>(layout.properties.size(), 0.5)};
        return ply_file(layout);
    };
    PlyFileLayout lists;
    lists.properties = splat_properties(0);
    lists.rows = {example_splat(0).row()};
    std::string listFile = ply_file(lists);
    // 22 is the length of "property float opacity"; the opacity becomes a list property while the
    // row stays as written.
    listFile.replace(listFile.find("property float opacity"), 22, "property list uchar float opacity");

    PlyFileLayout huge;
    huge.properties = splat_properties(0);
    huge.rows = {example_splat(0).row()};
    // The header claims 2^32 - 1 vertices while only one row follows.
    huge.vertexCount = "4294967295";

    PlyFileLayout cut;
    cut.properties = splat_properties(45);
    // Two rows with 45 rest coefficients; below, this file is cut by one byte, at half its length
    // and before end_header.
    cut.rows = {example_splat(45).row(), example_splat(45).row()};
    const std::string whole = ply_file(cut);

    // Twelve inputs: four lack a required property (f_dc_2 is missed even with f_rest present),
    // then empty input, plain text, a file with only a face element, a list property, a huge count
    // and three truncations.
    const std::string files[] = {
        without("opacity"), without("x"), without("rot_3"), without("f_dc_2"), "", "not a ply file", "ply\nformat ascii 1.0\nelement face 1\nproperty float x\nend_header\n1\n",
        listFile, ply_file(huge), whole.substr(0, whole.size() - 1), whole.substr(0, whole.size() / 2),
        whole.substr(0, whole.find("end_header")),
    };
    for (size_t i = 0; i < std::size(files); ++i) {
        const std::string& file = files[i];
        SCOPED_TRACE(i);
        // The log is cleared for each file, so the one expected line is checked per file.
        clear_log();
        GaussianField field(&heap());
        EXPECT_FALSE(import_ply_gaussian_splats(bytes_of(file), u32(file.size()), field));
        EXPECT_EQ(field.splats.size(), 0u);
        // A failure must release any reservation, including one that the huge vertex count could
        // have asked for.
        EXPECT_EQ(field.splats.capacity(), 0u);  // nothing held
        EXPECT_EQ(log_lines(), std::vector<std::string>{kPlyWarning});
    }

    // Zero vertices: an empty field.
    PlyFileLayout empty;
    // A header with no rows: the import succeeds, with an empty field and nothing logged.
    empty.properties = splat_properties(0);
    const std::string file = ply_file(empty);
    GaussianField field(&heap());
    clear_log();
    EXPECT_TRUE(import_ply_gaussian_splats(bytes_of(file), u32(file.size()), field));
    EXPECT_EQ(field.splats.size(), 0u);
    EXPECT_TRUE(log_lines().empty());
}

// With 8 fractional bits, each 24-bit signed position is divided by 256: 0x000100 gives 1.0,
// 0xFFFF00 gives -1.0, and 0x7FFFFF gives 32767.996, exact in a float.
TEST_F(SplatImportTest, SpzValuesOfBothVersions) {
    SpzPoint a;
    a.position[0] = 0x000100;
    a.position[1] = 0xFFFF00;  // -256
    a.position[2] = 0x7FFFFF;
    // Alpha maps 255 to opacity 1 and 0 to opacity 0.
    a.alpha = 255;
    // A colour byte c becomes (c / 255 - 0.5) / 0.15: 128 gives about 0.013, 0 about -3.33 and 255
    // about 3.33.
    a.color[0] = 128, a.color[1] = 0, a.color[2] = 255;
    // A scale byte s becomes exp(s / 16 - 10): 160 gives exp(0) = 1, 0 gives exp(-10) and 176
    // gives exp(1).
    a.scale[0] = 160, a.scale[1] = 0, a.scale[2] = 176;
    SpzPoint b = a;
    b.alpha = 0;
    b.position[2] = 0x800000;  // the most negative
    // Version 3: largest component y (1); w = 100, z = -200, x = 0 in 10-bit fields from index 3 down.
    const u32 word = 1u << 30 | (0u << 20) | ((200u | 512u) << 10) | 100u;
    // The word is stored least significant byte first.
    for (int i = 0; i < 4; ++i) b.rotation[i] = u8(word >> (8 * i));

    for (u32 version : {2u, 3u}) {
        SCOPED_TRACE(version);
        if (version == 2) {
            // x, y, z = byte / 127.5 - 1.
            a.rotation[0] = 255, a.rotation[1] = 128, a.rotation[2] = 0;
        } else {
            a.rotation[0] = a.rotation[1] = a.rotation[2] = 0;  // top bits 3 (w), all else 0
        }
        // Arguments: version, SH degree 0, 8 fractional bits and two points, gzipped as the
        // importer requires.
        const std::string file = gzip(spz_payload(version, 0, 8, {a, b}));
        GaussianField field(&heap());
        ASSERT_TRUE(import_spz_gaussian_splats(bytes_of(file), u32(file.size()), field)) << log_text();
        ASSERT_EQ(field.splats.size(), 2u);
        const GaussianSplat& s = field.splats[0];
        EXPECT_EQ(s.position.x, 1.0f);
        EXPECT_EQ(s.position.y, -1.0f);
        EXPECT_EQ(s.position.z, float(0x7FFFFF) / 256.0f);
        EXPECT_EQ(field.splats[1].position.z, -float(0x800000) / 256.0f);
        EXPECT_EQ(s.opacity, 1.0f);
        EXPECT_EQ(field.splats[1].opacity, 0.0f);
        // Compared with the half-float rounding, since the importer stores halves; the next check
        // confirms the size of the value.
        EXPECT_EQ(sh(s, 0, 0), as_half((128.0f / 255.0f - 0.5f) / 0.15f));
        EXPECT_NEAR(sh(s, 0, 0), 0.013f, 1e-3f);
        EXPECT_EQ(sh(s, 0, 1), as_half(-0.5f / 0.15f));
        EXPECT_EQ(sh(s, 0, 2), as_half(0.5f / 0.15f));
        EXPECT_EQ(s.scale.x, 1.0f);
        EXPECT_FLOAT_EQ(s.scale.y, std::exp(-10.0f));
        EXPECT_FLOAT_EQ(s.scale.z, std::exp(1.0f));
        for (u32 i = 3; i < 48; ++i) EXPECT_EQ(s.sh[i], 0u);
        if (version == 2) {
            // Version 2: x = 255 / 127.5 - 1 = 1, y is about 0.0039 and z = -1; their squares sum
            // past 1, so w is clamped to 0 and the vector is then normalised.
            const float x = 1.0f, y = 128.0f / 127.5f - 1.0f, z = -1.0f;
            const float w = std::sqrt(std::fmax(0.0f, 1.0f - x * x - y * y - z * z));
            const float n = std::sqrt(x * x + y * y + z * z + w * w);
            EXPECT_TRUE(nearly_equal(float4(s.rotation.x, s.rotation.y, s.rotation.z, s.rotation.w),
                                     float4(x / n, y / n, z / n, w / n), 1e-6f));
        } else {
            EXPECT_TRUE(nearly_equal(float4(s.rotation.x, s.rotation.y, s.rotation.z, s.rotation.w),
                                     float4(0, 0, 0, 1), 0.0f));
            // The 9 magnitude bits span 0 to 511, and the components other than the largest in a
            // unit quaternion are at most 1/√2. So w is about 0.1384, z about -0.2768, and y,
            // rebuilt as sqrt(1 - w² - z²), is about 0.951.
            const float k = 0.70710677f / 511.0f;
            const float w = 100 * k, z = -200 * k, y = std::sqrt(1 - w * w - z * z);
            const quaternion& r = field.splats[1].rotation;
            EXPECT_TRUE(nearly_equal(float4(r.x, r.y, r.z, r.w), float4(0, y, z, w), 1e-6f));
        }
    }
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(SplatImportTest, SpzCoefficientsByDegree) {
    for (u8 degree = 0; degree <= 3; ++degree) {
        SCOPED_TRACE(int(degree));
        // Coefficients per channel for degrees 0 to 3.
        const u32 perChannel = degree == 0 ? 0 : degree == 1 ? 3 : degree == 2 ? 8 : 15;
        SpzPoint p;
        // Byte i is i * 5, at most 220 for 45 bytes, so no value wraps.
        for (u32 i = 0; i < 3 * perChannel; ++i) p.sh.push_back(u8(i * 5));
        const std::string file = gzip(spz_payload(3, degree, 12, {p, p, p}));
        GaussianField field(&heap());
        ASSERT_TRUE(import_spz_gaussian_splats(bytes_of(file), u32(file.size()), field)) << log_text();
        const GaussianSplat& s = field.splats[2];
        // Interleaved by colour: byte 3k + c is coefficient k + 1 of channel c.
        for (u32 k = 1; k < 16; ++k)
            for (u32 c = 0; c < 3; ++c) {
                // A byte b becomes (b - 128) / 128 rounded to a half, so byte 0 (k = 1, c = 0)
                // gives -1.
                const float expected = k <= perChannel ? as_half((float(3 * (k - 1) + c) * 5 - 128) / 128) : 0.0f;
                EXPECT_EQ(sh(s, k, c), expected) << k << " " << c;
            }
    }
    // SH byte 128 is zero.
    SpzPoint p;
    // 9 bytes is degree 1; byte 128 must decode to the zero bit pattern exactly.
    p.sh.assign(9, 128);
    const std::string file = gzip(spz_payload(2, 1, 0, {p}));
    GaussianField field(&heap());
    ASSERT_TRUE(import_spz_gaussian_splats(bytes_of(file), u32(file.size()), field));
    for (u32 i = 3; i < 48; ++i) EXPECT_EQ(field.splats[0].sh[i], 0u);
}

TEST_F(SplatImportTest, SpzRotationsNeverComeOutInvalid) {
    // Every 10-bit field at its largest: the squares sum past 1.
    const u8 all[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    for (u32 top = 0; top < 4; ++top) {
        // The low six bits of byte 3 are kept, and `top` goes into bits 6 and 7 as the index of
        // the largest component.
        u8 bytes[4] = {all[0], all[1], all[2], u8((all[3] & 0x3F) | top << 6)};
        const quaternion q = decode_spz_rotation_v3(bytes, 0);
        EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w));
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
        // The component named by `top` (x, y, z, w in memory order) comes out as 0, because its
        // square root of 1 - sum is clamped.
        EXPECT_EQ((&q.x)[top], 0.0f);
    }
    // Index 1 picks the second 4-byte record; its last byte 0xC0 sets the top bits to 3 (w) with
    // all fields zero, which gives the identity.
    const u8 identity[8] = {0, 0, 0, 0, 0, 0, 0, 0xC0};
    const quaternion q = decode_spz_rotation_v3(identity, 1);
    EXPECT_EQ(q.w, 1.0f);
    EXPECT_EQ(q.x, 0.0f);
}

// Expected sizes include a 16-byte header. Version 2 at degree 0 needs 9 + 1 + 3 + 3 + 3 = 19
// bytes a point, so 35 for one; version 3 at degree 1 needs 9 + 1 + 3 + 3 + 4 + 9 = 29, so 45. At
// degree 3, version 2 needs 64 bytes a point, and 4294967294 * 64 + 16 = 274877906832.
TEST_F(SplatImportTest, SpzHeaderChecks) {
    const std::vector<SpzPoint> one(1);
    const std::string good = spz_payload(2, 0, 0, one);
    const struct {
        std::string payload;  // gzipped before the import
        const char* line;     // null: accepted
    } cases[] = {
        {"", "Decompressed data too small for header."},
        {good.substr(0, 15), "Decompressed data too small for header."},
        {spz_payload(2, 0, 0, one, 0xFFFFFFFFu, 0x5053474Fu), "Invalid SPZ magic number."},
        {spz_payload(1, 0, 0, one), "Unsupported SPZ version: 1"},
        {spz_payload(4, 0, 0, one), "Unsupported SPZ version: 4"},
        {spz_payload(3, 4, 0, one), "The importer only supports up to 3 bands of spherical harmonics: 4."},
        {spz_payload(3, 3, 24, one), "Invalid fractional bits: 24"},
        {spz_payload(3, 3, 23, one), nullptr},
        {good, nullptr},
        {good + "trailing bytes", nullptr},
        {good.substr(0, good.size() - 1), "Decompressed data too small: expected 35 bytes, got 34."},
        {spz_payload(3, 1, 0, one).substr(0, 16 + 28), "Decompressed data too small: expected 45 bytes, got 44."},
        // More points than the compressed bytes (%C) could ever inflate to.
        {spz_payload(2, 3, 0, one, 0xFFFFFFFEu),
         "The header's 4294967294 splats need 274877906832 bytes, more than %C compressed bytes can hold."},
        {spz_payload(2, 0, 0, {}, 0), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "accepted");
        clear_log();
        const std::string file = gzip(c.payload);
        GaussianField field(&heap());
        const bool ok = import_spz_gaussian_splats(bytes_of(file), u32(file.size()), field);
        if (!c.line) {
            EXPECT_TRUE(ok) << log_text();
            EXPECT_TRUE(log_lines().empty()) << log_text();
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(field.splats.size(), 0u);
        std::string line = c.line;
        // %C becomes the size of the gzipped file.
        if (const size_t at = line.find("%C"); at != std::string::npos) line.replace(at, 2, std::to_string(file.size()));
        EXPECT_EQ(log_lines(), std::vector<std::string>{"[WARNING][SPZ Importer] " + line});
    }
}

// A small file can inflate to gigabytes: the stream is inflated only as far as
// its header's points need, and one that runs on beyond that is refused.
TEST_F(SplatImportTest, SpzStreamsInflateOnlyAsFarAsTheHeaderNeeds) {
    // Two version 3 points at degree 1 give 16 + 2 * 29 = 74 bytes.
    const std::string good = spz_payload(3, 1, 0, std::vector<SpzPoint>(2));
    const std::string bomb = gzip(good + std::string(64u << 20, '\0'));
    // 64 MiB of zeros must gzip to under 1 MiB for this to test inflating only as far as needed.
    ASSERT_LT(bomb.size(), 1u << 20);
    clear_log();
    GaussianField field(&heap());
    EXPECT_FALSE(import_spz_gaussian_splats(bytes_of(bomb), u32(bomb.size()), field));
    EXPECT_EQ(field.splats.size(), 0u);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[WARNING][SPZ Importer] Decompressed data runs past the " +
                                                    std::to_string(good.size()) +
                                                    " bytes that 2 splats need by more than 1048576."});
    // Trailing bytes up to the limit are ignored.
    const std::string padded = gzip(good + std::string(kSpzTrailingBytesLimit, '\0'));
    clear_log();
    // The same field is reused after the refused import and ends up holding the two splats.
    EXPECT_TRUE(import_spz_gaussian_splats(bytes_of(padded), u32(padded.size()), field)) << log_text();
    EXPECT_EQ(field.splats.size(), 2u);

    // The stream stops where it is asked to, and goes on from there.
    GzipStream stream(bytes_of(bomb), u32(bomb.size()));
    Vector<u8> out(&heap());
    // inflate_until grows `out` to the requested size and returns More while output remains.
    EXPECT_EQ(stream.inflate_until(out, 16), GzipStream::Result::More);
    EXPECT_EQ(out.size(), 16u);
    EXPECT_EQ(std::memcmp(out.data(), good.data(), 16), 0);
    EXPECT_EQ(stream.inflate_until(out, 3u << 20), GzipStream::Result::More);
    EXPECT_EQ(out.size(), 3u << 20);
    // End comes once the stream is finished; by then all 74 + 64 MiB bytes are out, and a later
    // call still returns End.
    EXPECT_EQ(stream.inflate_until(out, ~u64(0)), GzipStream::Result::End);
    EXPECT_EQ(out.size(), good.size() + (64u << 20));
    EXPECT_EQ(stream.inflate_until(out, ~u64(0)), GzipStream::Result::End);
}

TEST_F(SplatImportTest, SpzOnlyFromAGzipStream) {
    const std::string payload = spz_payload(3, 2, 4, std::vector<SpzPoint>(3));
    const std::string wrapped = gzip(payload);
    std::string badCrc = wrapped;
    // A gzip file ends with 4 bytes of CRC-32 and then 4 bytes of length, so size - 6 lies inside
    // the CRC.
    badCrc[badCrc.size() - 6] ^= 0x55;
    const std::string files[] = {
        payload,                                 // not compressed
        deflate_stream(payload, 15),             // zlib wrapper
        deflate_stream(payload, -15),            // raw deflate
        wrapped.substr(0, wrapped.size() - 1),   // cut short
        wrapped.substr(0, wrapped.size() / 2),
        badCrc,
    };
    for (const std::string& file : files) {
        clear_log();
        GaussianField field(&heap());
        EXPECT_FALSE(import_spz_gaussian_splats(bytes_of(file), u32(file.size()), field));
        EXPECT_EQ(field.splats.size(), 0u);
        EXPECT_EQ(log_lines(), std::vector<std::string>{"[WARNING][SPZ Importer] Failed to decompress gzip data."});
    }
    GaussianField field(&heap());
    // Null input with zero length fails as well.
    EXPECT_FALSE(import_spz_gaussian_splats(nullptr, 0, field));
    // Only the first member is read: a second one after it is ignored.
    const std::string two = wrapped + gzip("more");
    EXPECT_TRUE(import_spz_gaussian_splats(bytes_of(two), u32(two.size()), field));
    EXPECT_EQ(field.splats.size(), 3u);
}

TEST_F(SplatImportTest, GzipDecompressAppendsInSteps) {
    // Several MiB of output, appended after what the vector holds.
    std::string big(3 * 1048576 + 12345, '\0');
    // The bytes vary with the index, so the data is not one long run and the output comes in
    // several steps.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 13);
    const std::string compressed = gzip(big);
    Vector<u8> out(&heap());
    // The byte already held must survive, because decompression appends after it.
    out.push_back(7);
    ASSERT_TRUE(gzip_decompress(bytes_of(compressed), u32(compressed.size()), out));
    ASSERT_EQ(out.size(), big.size() + 1);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(std::memcmp(out.data() + 1, big.data(), big.size()), 0);
    // A failure leaves the vector as it was.
    EXPECT_FALSE(gzip_decompress(bytes_of(compressed), u32(compressed.size() - 9), out));
    EXPECT_EQ(out.size(), big.size() + 1);
}

TEST_F(SplatImportTest, ManySplatsDecodeInParallelLikeOne) {
    std::vector<SpzPoint> points(5000);
    for (size_t i = 0; i < points.size(); ++i) {
        // Offsets up to about 4.78 million keep every position within the signed 24-bit range.
        points[i].position[0] = i32(i * 977) - 100000;
        points[i].alpha = u8(i);
        points[i].scale[1] = u8(i >> 3);
        // 24 bytes is 8 coefficients per channel, which matches degree 2.
        points[i].sh.assign(24, u8(i * 7));
    }
    const std::string file = gzip(spz_payload(3, 2, 10, points));
    GaussianField field(&heap());
    ASSERT_TRUE(import_spz_gaussian_splats(bytes_of(file), u32(file.size()), field));
    ASSERT_EQ(field.splats.size(), points.size());
    // Every 499th point (11 of them) must equal its own single-point import byte for byte, so
    // splitting the decode across threads must not change any output byte.
    for (size_t i = 0; i < points.size(); i += 499) {
        const std::string single = gzip(spz_payload(3, 2, 10, {points[i]}));
        GaussianField one(&heap());
        ASSERT_TRUE(import_spz_gaussian_splats(bytes_of(single), u32(single.size()), one));
        EXPECT_EQ(std::memcmp(&one.splats[0], &field.splats[u32(i)], sizeof(GaussianSplat)), 0) << i;
    }
}
