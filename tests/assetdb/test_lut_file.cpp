// The ".cube" reader: tables of several sizes and domains, the lexical forms
// the format allows, and the texts it refuses.
#include <cstdio>

#include "assetdb/lut_file.h"
#include "lut_test_support.h"
#include "test_support.h"

namespace {

// A 3D table of size n whose entry (r, g, b) is (r, g, b) / (n - 1) scaled by
// `gain`, red fastest.
std::string cube_text(u32 n, f32 gain = 1.0f, const std::string& header = "") {
    // The optional header lines come before the size line, so keywords such as TITLE and
    // DOMAIN_MIN precede the data.
    std::string text = header + "LUT_3D_SIZE " + std::to_string(n) + "\n";
    // Three %.9g values with spaces and a line break fit well within 96 characters.
    char line[96];
    // Blue is the outer loop and red the inner one, so red varies fastest from row to row. n must
    // be at least 2, since every value is divided by n - 1.
    for (u32 b = 0; b < n; ++b)
        for (u32 g = 0; g < n; ++g)
            for (u32 r = 0; r < n; ++r) {
                // Nine significant digits are enough for a float to read back exactly, so the
                // tests can compare parsed values with EXPECT_EQ.
                std::snprintf(line, sizeof(line), "%.9g %.9g %.9g\n", double(gain * f32(r) / f32(n - 1)),
                              double(gain * f32(g) / f32(n - 1)), double(gain * f32(b) / f32(n - 1)));
                text += line;
            }
    return text;
}

class LutFileTest : public LutParseTest {
protected:
    // The text is passed as a pointer and a length, so a string holding a NUL byte reaches the
    // parser whole.
    bool parse(const std::string& text, LutParseError* error = nullptr) {
        return parse_cube_lut(text.data(), text.size(), fresh_file(), error);
    }
};

TEST_F(LutFileTest, ThreeDimensionalTablesOfSeveralSizes) {
    for (const u32 n : {2u, 3u, 17u, 33u}) {
        ASSERT_TRUE(parse(cube_text(n, 2.0f, "TITLE \"Gain\"\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\n"))) << n;
        ASSERT_EQ(mFile->tables.size(), 1u);
        EXPECT_STREQ(mFile->title.c_str(), "Gain");
        const LutTable& t = table(0);
        EXPECT_EQ(t.dimension, 3u);
        EXPECT_EQ(t.channels, 3u);
        EXPECT_EQ(t.dataType, ELutDataType::Float32);
        EXPECT_EQ(t.size[0], n);
        EXPECT_EQ(t.size[1], n);
        EXPECT_EQ(t.size[2], n);
        EXPECT_EQ(t.domainMax[1], 2.0f);
        // Three channels per entry: for n = 33 that is 35937 entries and 107811 floats.
        ASSERT_EQ(t.data.size(), n * n * n * 3);
        // Entry (r, g, b) sits at r + n (g + n b).
        const u32 r = n - 1, g = 0, b = n / 2;
        // For n = 3: r = 2, g = 0, b = 1 gives index 3 * (2 + 3 * (0 + 3 * 1)) = 33, and the
        // expected blue is 2 * 1 / 2 = 1.
        const f32* e = t.data.data() + 3 * (r + n * (g + n * b));
        EXPECT_FLOAT_EQ(e[0], 2.0f);
        EXPECT_FLOAT_EQ(e[1], 0.0f);
        EXPECT_FLOAT_EQ(e[2], 2.0f * f32(b) / f32(n - 1));
    }
}

TEST_F(LutFileTest, DomainsAndInputRanges) {
    // With no DOMAIN or INPUT_RANGE lines, the domain is 0 to 1 on every channel.
    ASSERT_TRUE(parse(cube_text(2)));
    EXPECT_EQ(table(0).domainMin[0], 0.0f);
    EXPECT_EQ(table(0).domainMax[2], 1.0f);

    // A leading plus sign and an exponent ("+4e0") are accepted in domain values.
    ASSERT_TRUE(parse(cube_text(2, 1, "DOMAIN_MIN -0.125 0 -4\nDOMAIN_MAX 1.5 8 +4e0\n")));
    EXPECT_EQ(table(0).domainMin[0], -0.125f);
    EXPECT_EQ(table(0).domainMin[2], -4.0f);
    EXPECT_EQ(table(0).domainMax[1], 8.0f);
    EXPECT_EQ(table(0).domainMax[2], 4.0f);

    // A single LUT_3D_INPUT_RANGE sets the same min and max on all three channels.
    ASSERT_TRUE(parse(cube_text(2, 1, "LUT_3D_INPUT_RANGE -1 3\n")));
    for (u32 c = 0; c < 3; ++c) {
        EXPECT_EQ(table(0).domainMin[c], -1.0f);
        EXPECT_EQ(table(0).domainMax[c], 3.0f);
    }
}

TEST_F(LutFileTest, ShaperBeforeTheCubeMakesTwoTablesOneDimensionalFirst) {
    std::string text = "LUT_1D_SIZE 4\nLUT_3D_SIZE 2\nLUT_1D_INPUT_RANGE 0 16\n";
    for (int i = 0; i < 4; ++i) text += std::to_string(i) + " " + std::to_string(i) + " " + std::to_string(i) + "\n";
    // The cube's own size line is cut off, so LUT_3D_SIZE appears only once, above the shaper
    // rows.
    text += cube_text(2).substr(std::string("LUT_3D_SIZE 2\n").size());
    ASSERT_TRUE(parse(text));
    ASSERT_EQ(mFile->tables.size(), 2u);
    EXPECT_EQ(table(0).dimension, 1u);
    EXPECT_EQ(table(0).size[0], 4u);
    EXPECT_EQ(table(0).size[1], 1u);
    // LUT_1D_INPUT_RANGE applies only to the 1D table; table(1) below keeps its default maximum of
    // 1.
    EXPECT_EQ(table(0).domainMax[0], 16.0f);
    // Index 9 is the red value of shaper entry 3, which proves the first four rows went to the 1D
    // table.
    EXPECT_EQ(table(0).data[9], 3.0f);
    EXPECT_EQ(table(1).dimension, 3u);
    EXPECT_EQ(table(1).domainMax[0], 1.0f);
    // Index 21 is red of entry 7, the corner (1, 1, 1) of the 2-cube.
    EXPECT_EQ(table(1).data[3 * 7], 1.0f);
}

TEST_F(LutFileTest, LexicalFormsOfTheFormat) {
    // The eight corners of a size-2 cube, red fastest.
    const std::string body = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    std::string crlf;
    for (const char c : "# comment\nTITLE \"a # b\" # trailing\nLUT_3D_SIZE 2\n" + body)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string cr = crlf;
    // Each pass removes the LF after the first remaining CR LF, leaving CR-only line breaks.
    for (size_t at; (at = cr.find("\r\n")) != std::string::npos;) cr.erase(at + 1, 1);
    const std::string texts[] = {
        "LUT_3D_SIZE 2\n" + body,
        "\xEF\xBB\xBFLUT_3D_SIZE 2\n" + body,                                 // byte-order mark
        crlf.substr(0, crlf.size() - 1),                                      // CR LF, last break cut short
        cr,                                                                   // CR alone
        "  \t# indented comment\n\nLUT_3D_SIZE\t2  \n\n" + body + "\n\n# end\n",  // blank lines, tabs
        "LUT_3D_SIZE 2\nVENDOR_KEYWORD 7 x\n" + body,                         // another tool's keyword
        "LUT_3D_SIZE 2\n" + body.substr(0, body.size() - 1),                  // no final line break
        "LUT_3D_SIZE 2\n0.0e0 .0 -0\n1. 0 0 # first\n0 1.0000 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1e0 1E+0 1\n",
    };
    for (const std::string& text : texts) {
        LutParseError error;
        ASSERT_TRUE(parse(text, &error)) << text << "\nline " << error.line << ": " << error.message;
        ASSERT_EQ(mFile->tables.size(), 1u);
        // Every form must give the same table: entry 7 red is 1, and entry 1 is (1, 0, ...).
        EXPECT_EQ(table(0).data[21], 1.0f);
        EXPECT_EQ(table(0).data[3], 1.0f);
        EXPECT_EQ(table(0).data[4], 0.0f);
    }
    // mFile holds the last text's result, which has no TITLE, so the title is empty.
    EXPECT_STREQ(mFile->title.c_str(), "");
    ASSERT_TRUE(parse(crlf));
    // A '#' inside the quotes is part of the title, while the one after the closing quote starts a
    // comment.
    EXPECT_STREQ(mFile->title.c_str(), "a # b");

    // Nothing but comments: a file without tables.
    ASSERT_TRUE(parse("# nothing here\n"));
    EXPECT_EQ(mFile->tables.size(), 0u);
    // Empty text succeeds with no tables rather than failing.
    ASSERT_TRUE(parse(""));
    EXPECT_EQ(mFile->tables.size(), 0u);
}

TEST_F(LutFileTest, MalformedTextsAreRefusedAtTheirLine) {
    const std::string body = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    struct Case {
        std::string text;
        u32 line;
    };
    // Each line number is where the error must be reported. Short data is reported on its last
    // data line, an extra entry on its own line, and a size with no data on the size line.
    const Case cases[] = {
        {"0 0 0\n", 1},                                                      // data without a size
        {"LUT_3D_SIZE 2\n" + body.substr(0, body.size() - 6), 8},            // an entry short
        {"LUT_3D_SIZE 2\n" + body + "1 1 1\n", 10},                          // an entry too many
        {"LUT_3D_SIZE 2\n", 1},                                              // a size but no data
        {"LUT_3D_SIZE 1\n0 0 0\n", 1},                                       // size out of range
        {"LUT_3D_SIZE 257\n", 1},
        {"LUT_1D_SIZE 65537\n", 1},
        {"LUT_3D_SIZE -2\n", 1},
        {"LUT_3D_SIZE 2.0\n", 1},
        {"LUT_3D_SIZE 2 2\n", 1},
        {"LUT_3D_SIZE\n", 1},
        {"LUT_3D_SIZE 99999999999\n", 1},
        {"LUT_3D_SIZE 2\nLUT_3D_SIZE 2\n" + body, 2},                        // twice
        {"TITLE \"a\"\nTITLE \"b\"\n", 2},
        {"TITLE \"open\nLUT_3D_SIZE 2\n" + body, 1},
        {"TITLE bare\n", 1},
        {"TITLE \"a\" b\n", 1},
        {"LUT_3D_SIZE 2\nDOMAIN_MIN 0 0\n" + body, 2},
        {"LUT_3D_SIZE 2\nDOMAIN_MAX 1 1 1 1\n" + body, 2},
        {"LUT_3D_SIZE 2\nDOMAIN_MIN 0 1 0\nDOMAIN_MAX 1 1 1\n" + body, 4},  // min not below max
        {"LUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE 1 1\n" + body, 2},
        {"LUT_3D_SIZE 2\n" + body.substr(0, 12) + "LUT_1D_SIZE 2\n", 4},     // keyword after data
        {"LUT_3D_SIZE 2\n0 0\n", 2},                                         // two numbers
        {"LUT_3D_SIZE 2\n0 0 0 0\n", 2},                                     // four numbers
        {"LUT_3D_SIZE 2\n0 0 x\n", 2},
        {"LUT_3D_SIZE 2\n0 0 0x1\n", 2},
        {"LUT_3D_SIZE 2\n0,0,0\n", 2},
        {"LUT_3D_SIZE 2\n0 0 nan\n", 2},
        {"LUT_3D_SIZE 2\n0 0 inf\n", 2},
        {"LUT_3D_SIZE 2\n0 0 1e50\n", 2},
        {"LUT_3D_SIZE 2\n0 0 +-1\n", 2},
        {"LUT_3D_SIZE 2\n0 0 ++1\n", 2},
        {"LUT_3D_SIZE 2\n0 0 +\n", 2},
        {std::string("LUT_3D_SIZE 2\n0 0\0 0\n", 21) + body, 2},
        {"LUT_3D_SIZE 256\n0 0 0\n", 2},                                     // far too short for its table
    };
    // Every refusal must give a nonempty message, leave no tables in the file and, as checked
    // after the loop, write nothing to the log.
    for (const Case& c : cases) {
        LutParseError error;
        EXPECT_FALSE(parse(c.text, &error)) << c.text;
        EXPECT_EQ(error.line, c.line) << c.text << "\n" << error.message;
        EXPECT_GT(std::strlen(error.message), 0u);
        EXPECT_EQ(mFile->tables.size(), 0u);
    }
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(LutFileTest, LoadingByPathKnowsOnlyCubeFiles) {
    const std::string text = cube_text(3);
    const std::string good = write_temp_file("look.cube", text);
    // The path must end in ".cube" exactly for loading to go ahead.
    LutFile* lut = lut_file_load(good.c_str(), heap());
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(lut->tables.size(), 1u);
    lut_file_free(lut);
    // Freeing a null pointer is allowed.
    lut_file_free(nullptr);

    // The extension check is case-sensitive and looks only at the final suffix, so "look.CUBE" and
    // "look.cube.txt" are refused like "look.png" and a bare name.
    for (const char* name : {"look.CUBE", "look.png", "look.cube.txt", "cube"}) {
        const std::string path = write_temp_file(name, text);
        LutParseError error;
        EXPECT_EQ(lut_file_load(path.c_str(), heap(), &error), nullptr) << name;
        EXPECT_STREQ(error.message, "The file is not a .cube or .smcube LUT.") << name;
    }
    LutParseError error;
    // A path that cannot be opened gives its own message, separate from the extension message.
    EXPECT_EQ(lut_file_load((temp_dir() + "/missing.cube").c_str(), heap(), &error), nullptr);
    EXPECT_STREQ(error.message, "The file cannot be read.");
    // Parse errors reached through a path still report the failing line.
    EXPECT_EQ(lut_file_load(write_temp_file("bad.cube", "LUT_3D_SIZE 2\n1 2\n").c_str(), heap(), &error), nullptr);
    EXPECT_EQ(error.line, 2u);
    // An empty file is a file without tables.
    lut = lut_file_load(write_temp_file("empty.cube", "").c_str(), heap());
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(lut->tables.size(), 0u);
    lut_file_free(lut);
}

}  // namespace
