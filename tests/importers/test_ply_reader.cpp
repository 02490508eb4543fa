// The PLY reader: headers, every value type in every body format, lists walked
// over, and bodies that are cut short or claim more rows than they hold.
#include <cmath>
#include <limits>

#include "importers/ply_reader.h"
#include "splat_files.h"
#include "test_support.h"

namespace {

// Gathers what a read hands to its sink. `width` is how many floats each row callback copies, so
// it must equal the number of requested properties before the read. `begun` stays at -1 until
// begin is called, which lets the tests tell a read refused before begin from one refused later.
struct Rows {
    std::vector<std::vector<float>> values;
    u32 width = 0;
    i64 begun = -1;  // the count given to begin
};

// The callbacks get no Rows directly: each casts `user` back to the Rows given here, so that Rows
// must outlive the read. begin records the count and always accepts, and row stores a copy of each
// row's values.
PlyRowSink sink_of(Rows& rows) {
    PlyRowSink sink;
    sink.begin = [](void* user, u32 count) {
        static_cast<Rows*>(user)->begun = count;
        return true;
    };
    sink.row = [](void* user, u32 row, const float* values) {
        Rows& r = *static_cast<Rows*>(user);
        // Rows must arrive numbered 0, 1, 2 and so on, with none skipped or repeated, since each
        // row number is compared with how many rows are already stored.
        EXPECT_EQ(row, r.values.size());
        // Copies exactly `r.width` floats from the reader's buffer. A width larger than the
        // request would read past the values handed over.
        r.values.emplace_back(values, values + r.width);
    };
    sink.user = &rows;
    return sink;
}

// Reads the named properties of an element; false on failure.
bool read(PlyFile& file, const std::string& text, const char* element, const std::vector<std::string>& names,
          Rows& rows) {
    // The header is parsed again on every call, so one PlyFile can be reused for several reads of
    // the same or of different text. Each later step returns false before any row is read.
    if (!file.parse_header(bytes_of(text), text.size())) return false;
    const i32 e = file.find_element(element);
    if (e < 0) return false;
    std::vector<u32> indices;
    for (const std::string& n : names) {
        const i32 p = file.find_property(u32(e), n.c_str());
        if (p < 0) return false;
        indices.push_back(u32(p));
    }
    // Counts duplicates too: asking for one name twice gives a row one value wider.
    rows.width = u32(names.size());
    return file.read_element(u32(e), indices.data(), u32(indices.size()), sink_of(rows));
}

}  // namespace

// Shows that CRLF line ends, comment and obj_info lines, a blank line, doubled spaces and a tab
// are all accepted. Elements keep their header order, and a list records its length type apart
// from its item type.
TEST(PlyReaderTest, HeadersParseIntoElementsAndProperties) {
    const std::string text =
        "ply\r\nformat binary_big_endian 1.0\r\ncomment any text\r\nobj_info more\r\n\r\n"
        "element face 2\r\nproperty list uchar int vertex_indices\r\n"
        "element vertex 3\r\nproperty  float\tx\r\nproperty double y\r\nproperty uint8 z\r\nend_header\r\n";
    PlyFile file;
    ASSERT_TRUE(file.parse_header(bytes_of(text), text.size())) << file.error();
    EXPECT_EQ(file.format(), PlyFormat::BinaryBigEndian);
    ASSERT_EQ(file.elements().size(), 2u);
    const PlyElement& face = file.elements()[0];
    EXPECT_EQ(face.name, "face");
    EXPECT_EQ(face.count, 2u);
    ASSERT_EQ(face.properties.size(), 1u);
    EXPECT_TRUE(face.properties[0].is_list());
    EXPECT_EQ(face.properties[0].countType, PlyType::UInt8);
    EXPECT_EQ(face.properties[0].type, PlyType::Int32);
    EXPECT_EQ(file.find_element("vertex"), 1);
    // Property indices count within their element: y is second among vertex's x, y and z.
    EXPECT_EQ(file.find_property(1, "y"), 1);
    EXPECT_EQ(file.elements()[1].properties[2].type, PlyType::UInt8);
    EXPECT_EQ(file.find_property(1, "w"), -1);
    // An element index past the two elements gives -1, not an error or a crash.
    EXPECT_EQ(file.find_property(7, "x"), -1);
    EXPECT_EQ(file.find_element("edge"), -1);
    // The free function finds a property by element and property name, and fails when the property
    // belongs to a different element.
    EXPECT_TRUE(ply_find_property(file, "vertex", "z"));
    EXPECT_FALSE(ply_find_property(file, "face", "z"));
}

// Each header is paired with the exact message the parser must report. For example, the magic line
// must be "ply" alone and in lower case, a second format line counts as malformed, 4294967296 is
// one past the largest u32 count, and a file whose end_header lacks its newline has no end_header.
TEST(PlyReaderTest, MalformedHeadersAreRefused) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "empty file"},
        {"plyx\nformat ascii 1.0\nend_header\n", "not a PLY file"},
        {"PLY\nformat ascii 1.0\nend_header\n", "not a PLY file"},
        {"ply\nend_header\n", "header without a format line"},
        {"ply\nformat ascii 1.0\nformat ascii 1.0\nend_header\n", "malformed format line"},
        {"ply\nformat binary_middle_endian 1.0\nend_header\n", "unknown PLY format"},
        {"ply\nformat ascii 1.0\nproperty float x\nend_header\n", "property outside an element"},
        {"ply\nformat ascii 1.0\nelement v 1\nproperty float16 x\nend_header\n", "unknown property type"},
        {"ply\nformat ascii 1.0\nelement v 1\nproperty list float int i\nend_header\n",
         "list length of a non-integer type"},
        {"ply\nformat ascii 1.0\nelement v 1\nproperty float\nend_header\n", "malformed property line"},
        {"ply\nformat ascii 1.0\nelement v 4294967296\nend_header\n", "element count too large"},
        {"ply\nformat ascii 1.0\nelement v -1\nend_header\n", "malformed element line"},
        {"ply\nformat ascii 1.0\nelement v 1\nproperty float x\n", "header without end_header"},
        {"ply\nformat ascii 1.0\nelement v 1\nend_header", "header without end_header"},
        {"ply\nformat ascii 1.0\nvertex 1\nend_header\n", "unknown header keyword"},
        {"ply\nformat ascii 1.0\nend_header now\n", "malformed end_header line"},
    };
    for (const auto& c : cases) {
        PlyFile file;
        EXPECT_FALSE(file.parse_header(bytes_of(c.text), c.text.size())) << c.text;
        EXPECT_STREQ(file.error(), c.error) << c.text;
        // Nothing can be read after a failed header.
        Rows rows;
        const u32 property = 0;
        // After a failed header, even element 0 must be unreadable, so no part of the refused
        // header survives to be read.
        EXPECT_FALSE(file.read_element(0, &property, 1, sink_of(rows)));
    }
    PlyFile file;
    // A null buffer is refused even when it claims a nonzero size.
    EXPECT_FALSE(file.parse_header(nullptr, 100));
}

// For each format, a face element with lists comes first, and each vertex row ends in a list of
// two items. Reading vertex therefore has to walk over both kinds of list. Row 0 holds one sample
// value per type and row 1 is all zeros, so a misplaced offset shows up as a wrong or nonzero
// value.
TEST(PlyReaderTest, EveryTypeReadsAsFloatInEveryFormat) {
    const std::vector<std::pair<std::string, double>> values = {
        {"char", -5},      {"uchar", 250},        {"short", -300},  {"ushort", 60000},
        {"int", -70000},   {"uint", 4000000000.0}, {"float", 1.5},   {"double", -2.25},
    };
    for (const char* format : {"ascii", "binary_little_endian", "binary_big_endian"}) {
        SCOPED_TRACE(format);
        const bool ascii = std::string(format) == "ascii";
        const bool big = std::string(format) == "binary_big_endian";
        // An element with lists before, and a list inside the vertex rows.
        std::string text = std::string("ply\nformat ") + format +
                           " 1.0\nelement face 2\nproperty list uchar int idx\nproperty float q\n"
                           "element vertex 2\n";
        for (const auto& [type, v] : values) text += "property " + type + " p_" + type + "\n";
        text += "property list ushort uchar skipme\nend_header\n";
        std::string body;
        for (int f = 0; f < 2; ++f) {
            if (ascii) {
                // The ASCII face rows are "3 indices then q=0.5" and "no indices then q=9". The
                // binary rows instead give both faces q=0.5, which is why the face check later
                // expects 9 only for ASCII.
                body += f == 0 ? "3 1 2 3 0.5\n" : "0 9\n";
            } else {
                append_binary(body, "uchar", f == 0 ? 3 : 0, big);
                for (int i = 0; f == 0 && i < 3; ++i) append_binary(body, "int", i, big);
                append_binary(body, "float", 0.5, big);
            }
        }
        for (int row = 0; row < 2; ++row) {
            for (const auto& [type, v] : values) {
                // Only row 0 carries the sample values; row 1 writes 0 in every column.
                const double value = row == 0 ? v : 0;
                if (ascii) {
                    char number[64];
                    std::snprintf(number, sizeof(number), "%.10g ", value);
                    body += number;
                } else {
                    append_binary(body, type, value, big);
                }
            }
            if (ascii) {
                // The trailing list is a length of 2 followed by the items 7 and 8. No request
                // names it, so it must only be skipped.
                body += "2 7 8\n";
            } else {
                append_binary(body, "ushort", 2, big);
                append_binary(body, "uchar", 7, big);
                append_binary(body, "uchar", 8, big);
            }
        }
        text += body;

        std::vector<std::string> names;
        for (const auto& [type, v] : values) names.push_back("p_" + type);
        names.push_back("p_float");  // asked twice
        PlyFile file;
        Rows rows;
        ASSERT_TRUE(read(file, text, "vertex", names, rows)) << file.error();
        EXPECT_EQ(rows.begun, 2);
        ASSERT_EQ(rows.values.size(), 2u);
        for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(rows.values[0][i], float(values[i].second)) << names[i];
        // The ninth requested value is the second p_float: a duplicate request yields the same
        // value again at its own position.
        EXPECT_EQ(rows.values[0][values.size()], 1.5f);
        for (float v : rows.values[1]) EXPECT_EQ(v, 0.0f);

        // The element before it reads too.
        Rows faces;
        // Reading the earlier element after the later one shows reads do not depend on order
        // within one file.
        ASSERT_TRUE(read(file, text, "face", {"q"}, faces)) << file.error();
        EXPECT_EQ(faces.values, (std::vector<std::vector<float>>{{0.5f}, {ascii ? 9.0f : 0.5f}}));
    }
}

TEST(PlyReaderTest, AsciiNumbersAndTheirFaults) {
    // Wraps a body into a one-double-property ASCII file and returns the single value read, or
    // false if reading failed.
    const auto read_x = [](const std::string& body, float* out) {
        const std::string text = "ply\nformat ascii 1.0\nelement vertex 1\nproperty double x\nend_header\n" + body;
        PlyFile file;
        Rows rows;
        if (!read(file, text, "vertex", {"x"}, rows)) return false;
        *out = rows.values[0][0];
        return true;
    };
    float v = 0;
    ASSERT_TRUE(read_x("+1.5", &v));  // no separator after the last number
    EXPECT_EQ(v, 1.5f);
    ASSERT_TRUE(read_x("\n\t -2e3 \r\n", &v));
    EXPECT_EQ(v, -2000.0f);
    // 1e300 fits a double but not a float: it is accepted and narrows to infinity. 1e999 exceeds
    // even a double and is refused below.
    ASSERT_TRUE(read_x("1e300", &v));  // beyond float: infinity
    EXPECT_EQ(v, std::numeric_limits<float>::infinity());
    ASSERT_TRUE(read_x("nan", &v));
    EXPECT_TRUE(std::isnan(v));
    // Refused: no number at all, trailing junk after a number, doubled signs, and a value beyond
    // double range.
    for (const char* bad : {"", "  ", "1.0x", "x", "+-1", "1e999", "--1"}) EXPECT_FALSE(read_x(bad, &v)) << bad;

    // A list length that is not a non-negative integer.
    for (const char* bad : {"-1 5", "1.5 5 5", "x"}) {
        // The list comes before x, so a bad length must fail the row even though only x is
        // requested. Each body ends with " 2" so that the list would otherwise have an item.
        const std::string text = std::string("ply\nformat ascii 1.0\nelement vertex 1\nproperty list int int l\n"
                                             "property float x\nend_header\n") + bad + " 2";
        PlyFile file;
        Rows rows;
        EXPECT_FALSE(read(file, text, "vertex", {"x"}, rows)) << bad;
    }
}

TEST(PlyReaderTest, CutShortBodiesFailAtEveryLength) {
    PlyFileLayout layout;
    layout.properties = {"x", "y", "z"};
    layout.rows = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    layout.before = "element face 2\nproperty list uchar uint idx\n";
    for (const char* format : {"ascii", "binary_little_endian"}) {
        SCOPED_TRACE(format);
        layout.format = format;
        // The binary bytes are the same two faces as the ASCII text: a uchar count and uint
        // indices, 14 bytes in all.
        layout.beforeBody = layout.format == "ascii" ? std::string("2 5 6\n1 4\n")
                                                  : std::string("\x02\x05\0\0\0\x06\0\0\0\x01\x04\0\0\0", 14);
        const std::string whole = ply_file(layout);
        // 11 is the length of "end_header\n", so `body` is the offset of the first body byte.
        // Every cut from there up to one byte short is tried.
        const size_t body = whole.find("end_header\n") + 11;
        for (size_t size = body; size < whole.size(); ++size) {
            // A separate copy of the bytes, so that reading past them is caught.
            const std::vector<u8> bytes(whole.begin(), whole.begin() + size);
            PlyFile file;
            ASSERT_TRUE(file.parse_header(bytes.data(), bytes.size()));
            Rows rows;
            rows.width = 3;
            const u32 props[3] = {0, 1, 2};
            // Element 1 is vertex, read after the face element, so cuts inside the face lists are
            // covered too.
            const bool ok = file.read_element(1, props, 3, sink_of(rows));
            // ASCII may end inside the last number, which then reads shorter.
            if (layout.format == "ascii" && size >= whole.size() - 1) continue;
            EXPECT_FALSE(ok) << size;
            // Some rows may have reached the sink before the failure, but never all three.
            EXPECT_LT(rows.values.size(), 3u);
        }
        PlyFile file;
        Rows rows;
        // Values come back in request order, not file order: {"z","x"} gives {3,1} for the first
        // row.
        ASSERT_TRUE(read(file, whole, "vertex", {"z", "x"}, rows)) << file.error();
        EXPECT_EQ(rows.values, (std::vector<std::vector<float>>{{3, 1}, {6, 4}, {9, 7}}));
    }
}

// A count of 4000000000 fits a u32, so the header accepts it. Only the body check can refuse it,
// and it must do so before begin, so that no sink is asked to prepare for that many rows.
TEST(PlyReaderTest, RowCountsBeyondTheBodyNeverReachTheSink) {
    // Four billion rows claimed, one present: refused before begin.
    for (const char* format : {"ascii", "binary_little_endian", "binary_big_endian"}) {
        PlyFileLayout layout;
        layout.format = format;
        layout.properties = {"x", "y"};
        layout.rows = {{1, 2}};
        layout.vertexCount = "4000000000";
        const std::string text = ply_file(layout);
        PlyFile file;
        Rows rows;
        EXPECT_FALSE(read(file, text, "vertex", {"x"}, rows)) << format;
        EXPECT_EQ(rows.begun, -1) << format;
        EXPECT_STREQ(file.error(), "body cut short");
    }
    // Likewise an element before it whose rows the body cannot hold.
    PlyFileLayout layout;
    layout.properties = {"x"};
    layout.rows = {{1}};
    // Four billion doubles would need far more bytes than the body has, so the later vertex
    // element is never reached.
    layout.before = "element junk 4000000000\nproperty double a\n";
    PlyFile file;
    Rows rows;
    EXPECT_FALSE(read(file, ply_file(layout), "vertex", {"x"}, rows));
    EXPECT_EQ(rows.begun, -1);
    // And a list that claims more items than the body holds.
    layout.before = "element junk 1\nproperty list uint double a\n";
    // A list length with all bits set, which is 4294967295 as a uint whatever the byte order.
    layout.beforeBody = std::string("\xff\xff\xff\xff", 4);
    EXPECT_FALSE(read(file, ply_file(layout), "vertex", {"x"}, rows));
    layout.format = "binary_big_endian";
    layout.before = "element junk 1\nproperty list int double a\n";
    layout.beforeBody = std::string("\xff\xff\xff\xfe", 4);  // -2
    EXPECT_FALSE(read(file, ply_file(layout), "vertex", {"x"}, rows));
    EXPECT_STREQ(file.error(), "negative list length");
    // An element without properties, whose rows take no room: refused
    // before begin, however few rows it claims, and the rest still reads.
    layout = PlyFileLayout();
    layout.properties = {"x"};
    layout.rows = {{1}};
    layout.before = "element empty 2\n";
    const std::string text = ply_file(layout);
    ASSERT_TRUE(file.parse_header(bytes_of(text), text.size()));
    Rows empty;
    // An element with no properties takes no bytes per row, so no body length could refute its
    // count; it is refused outright.
    EXPECT_FALSE(file.read_element(u32(file.find_element("empty")), nullptr, 0, sink_of(empty)));
    EXPECT_STREQ(file.error(), "the element has no properties");
    EXPECT_EQ(empty.begun, -1);
    // The same PlyFile re-parses and still reads the element that follows the empty one.
    EXPECT_TRUE(read(file, text, "vertex", {"x"}, rows));
    EXPECT_EQ(rows.values.back(), std::vector<float>{1.0f});
}

TEST(PlyReaderTest, RequestsAreChecked) {
    const std::string text =
        "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty list uchar float l\nproperty float x\n"
        "end_header\n" + std::string("\x00\x00\x00\x80\x3f", 5);
    PlyFile file;
    ASSERT_TRUE(file.parse_header(bytes_of(text), text.size()));
    Rows rows;
    rows.width = 1;
    const u32 list = 0, x = 1, missing = 2;
    // Index 0 names the list, which cannot be read as a single float value.
    EXPECT_FALSE(file.read_element(0, &list, 1, sink_of(rows)));
    EXPECT_STREQ(file.error(), "a list property was requested");
    EXPECT_FALSE(file.read_element(0, &missing, 1, sink_of(rows)));
    // Element index 1 is past the file's only element.
    EXPECT_FALSE(file.read_element(1, &x, 1, sink_of(rows)));
    std::vector<u32> many(300, x);
    // A request of 300 indices is refused, even though every index is the valid x.
    EXPECT_FALSE(file.read_element(0, many.data(), u32(many.size()), sink_of(rows)));
    // A sink that refuses the rows stops the read.
    PlyRowSink refusing = sink_of(rows);
    refusing.begin = [](void*, u32) { return false; };
    // When begin refuses, the read fails and no row callback runs.
    EXPECT_FALSE(file.read_element(0, &x, 1, refusing));
    EXPECT_TRUE(rows.values.empty());
    // The earlier refusals leave the file readable: the same request then succeeds.
    ASSERT_TRUE(file.read_element(0, &x, 1, sink_of(rows)));
    EXPECT_EQ(rows.values, std::vector<std::vector<float>>{{1.0f}});
}
