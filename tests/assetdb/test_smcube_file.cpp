// The ".smcube" reader: both data types, 1D, 2D and 3D tables, the byte-delta
// filter, the metadata chunks, loading by the name's suffix, and the files it
// refuses.
#include <cmath>
#include <cstring>
#include <vector>

#include "assetdb/lut_file.h"
#include "core/math/half.h"
#include "lut_test_support.h"
#include "test_support.h"

namespace {

class SmcubeFileTest : public LutParseTest {
protected:
    // Hands the string's bytes to parse_smcube_lut with the fixture's fresh_file() as the target,
    // so each call starts with an empty LutFile in mFile; error may stay null when a test expects
    // success.
    bool parse(const std::string& bytes, LutParseError* error = nullptr) {
        return parse_smcube_lut(reinterpret_cast<const u8*>(bytes.data()), bytes.size(), fresh_file(), error);
    }
};

// Runs twelve parses: data type 0 or 1, filter 0 or 1, and edge lengths 2, 4 and 33. Data type 1
// reads back as Float16 and 0 as Float32, and the filter must not change any value.
TEST_F(SmcubeFileTest, BothDataTypesWithAndWithoutTheFilter) {
    // 1/3 and 2/3 are not halves: the half tables come back rounded to them.
    for (const u32 dataType : {0u, 1u})
        for (const u32 filter : {0u, 1u})
            for (const u32 n : {2u, 4u, 33u}) {
                const SmTable source = identity_table(n, dataType, filter, 3, 2.0f);
                // The streamed values name the failing combination, because one loop covers all
                // twelve.
                ASSERT_TRUE(parse(smcube({source}, "Gain"))) << dataType << filter << n;
                ASSERT_EQ(mFile->tables.size(), 1u);
                EXPECT_STREQ(mFile->title.c_str(), "Gain");
                const LutTable& t = table(0);
                EXPECT_EQ(t.dimension, 3u);
                EXPECT_EQ(t.channels, 3u);
                EXPECT_EQ(t.dataType, dataType == 1 ? ELutDataType::Float16 : ELutDataType::Float32);
                EXPECT_EQ(t.size[0], n);
                EXPECT_EQ(t.size[1], n);
                EXPECT_EQ(t.size[2], n);
                EXPECT_EQ(t.domainMin[0], 0.0f);
                EXPECT_EQ(t.domainMax[2], 1.0f);
                ASSERT_EQ(t.data.size(), source.values.size());
                for (size_t i = 0; i < source.values.size(); ++i) {
                    // A half table is compared with the source value after a
                    // float-to-half-to-float round trip. The check can then use exact equality
                    // while still covering values such as 1/3.
                    const f32 expected =
                        dataType == 1 ? half_to_float(float_to_half(source.values[i])) : source.values[i];
                    ASSERT_EQ(t.data[u32(i)], expected) << i;
                }
            }
}

// Three tables written in one file come back in the same order. Axes a table does not use read
// back as 1 whatever the file held: the shaper's 7 and 0 and the plane's 9 all become 1.
TEST_F(SmcubeFileTest, OneTwoAndThreeDimensionalTablesInFileOrder) {
    SmTable shaper;
    shaper.dimension = 1;
    shaper.size[0] = 5;
    shaper.size[1] = 7;  // sizes of axes a table lacks mean nothing
    shaper.size[2] = 0;
    // Five entries of three channels each, all channels set to i * 0.25. Flat index 12 is entry 4,
    // channel 0, so it reads 4 * 0.25 = 1.0.
    for (u32 i = 0; i < 5; ++i)
        for (u32 c = 0; c < 3; ++c) shaper.values.push_back(f32(i) * 0.25f);
    SmTable plane;
    plane.dimension = 2;
    plane.channels = 1;
    plane.dataType = 1;
    plane.filter = 1;
    plane.size[0] = 3;
    plane.size[1] = 2;
    plane.size[2] = 9;
    // Every value here, including -2 and 4, is exact in half precision, so the filtered half plane
    // can be checked exactly.
    plane.values = {0.0f, 0.5f, 1.0f, -1.0f, -2.0f, 4.0f};
    // A 2x2x2 cube with four channels holds 8 * 4 = 32 floats. Index 4 * 7 + c is channel c of the
    // last entry, because channels are interleaved per entry.
    const SmTable cube = identity_table(2, 0, 1, 4);
    ASSERT_TRUE(parse(smcube({shaper, plane, cube})));
    ASSERT_EQ(mFile->tables.size(), 3u);
    EXPECT_EQ(table(0).dimension, 1u);
    EXPECT_EQ(table(0).size[0], 5u);
    EXPECT_EQ(table(0).size[1], 1u);
    EXPECT_EQ(table(0).size[2], 1u);
    EXPECT_EQ(table(0).data[12], 1.0f);
    EXPECT_EQ(table(1).dimension, 2u);
    EXPECT_EQ(table(1).channels, 1u);
    EXPECT_EQ(table(1).size[1], 2u);
    EXPECT_EQ(table(1).size[2], 1u);
    ASSERT_EQ(table(1).data.size(), 6u);
    EXPECT_EQ(table(1).data[5], 4.0f);
    EXPECT_EQ(table(2).channels, 4u);
    ASSERT_EQ(table(2).data.size(), 32u);
    EXPECT_EQ(table(2).data[4 * 7 + 0], 1.0f);
    EXPECT_EQ(table(2).data[4 * 7 + 3], 0.5f);
}

// Unknown chunks ("Comm", "Xtra") before the table are skipped. A "Domn" chunk after the table
// still sets that table's domain. Its six floats are read as min x, y, z and then max x, y, z. An
// empty "Titl" leaves an empty title.
TEST_F(SmcubeFileTest, MetadataChunksAndUnknownChunks) {
    std::string bytes = "SML1";
    put_chunk(bytes, "Comm", "made by hand");
    put_chunk(bytes, "Xtra", std::string(5, '\x7F'));
    std::string domain;
    put_u32(domain, 3);
    for (f32 v : {-1.0f, 0.0f, 0.25f, 2.0f, 4.0f, 0.75f}) domain.append(reinterpret_cast<const char*>(&v), 4);
    put_chunk(bytes, "ALut", table_body(identity_table(2, 0, 0)));
    put_chunk(bytes, "Domn", domain);
    put_chunk(bytes, "Titl", "");
    ASSERT_TRUE(parse(bytes));
    ASSERT_EQ(mFile->tables.size(), 1u);
    EXPECT_EQ(table(0).domainMin[0], -1.0f);
    EXPECT_EQ(table(0).domainMin[2], 0.25f);
    EXPECT_EQ(table(0).domainMax[1], 4.0f);
    EXPECT_EQ(mFile->title.length(), 0u);
    // A file of no chunks holds no table.
    ASSERT_TRUE(parse("SML1"));
    EXPECT_EQ(mFile->tables.size(), 0u);
}

// Every input in the list must fail, leave a non-empty message and add no table to mFile.
TEST_F(SmcubeFileTest, RefusedFiles) {
    const std::string good = smcube({identity_table(2, 0, 0)});
    // Copies the good file and overwrites one 4-byte field at the given offset, in the host's byte
    // order.
    auto with_field = [&](u32 offset, u32 value) {
        std::string bytes = good;
        std::memcpy(&bytes[offset], &value, 4);
        return bytes;
    };
    // The table's fields start after "SML1", the code and the length.
    constexpr u32 kFields = 16;
    std::string nan = good;
    const f32 notANumber = std::nanf("");
    // Past the seven 4-byte fields (28 bytes), 8 more bytes lands on the third data float, which
    // becomes NaN.
    std::memcpy(&nan[kFields + 28 + 8], &notANumber, 4);
    std::string longChunk = good;
    const u64 tooLong = 1ull << 40;
    // Bytes 8 to 15 are the first chunk's 64-bit length. It is set to 2^40, far beyond the file.
    std::memcpy(&longChunk[8], &tooLong, 8);
    std::string badDomain = "SML1";
    std::string domain;
    put_u32(domain, 3);
    // The y axis gets min 0 and max 0, a range of zero width.
    for (f32 v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f}) domain.append(reinterpret_cast<const char*>(&v), 4);
    put_chunk(badDomain, "Domn", domain);
    const std::vector<std::string> refused = {
        "",
        "SML",
        "SML2",
        good.substr(0, good.size() - 1),  // a chunk past the end
        good + "ALut",                    // a chunk header cut short
        longChunk,
        with_field(kFields + 0, 0),          // no channels
        with_field(kFields + 0, 5),          // five channels
        with_field(kFields + 4, 0),          // dimension 0
        with_field(kFields + 4, 4),          // dimension 4
        with_field(kFields + 8, 2),          // data type 2
        with_field(kFields + 12, 2),         // filter 2
        with_field(kFields + 16, 0),         // size 0
        with_field(kFields + 20, 65537),     // size beyond 65536
        with_field(kFields + 24, 3),         // more entries than data
        with_field(kFields + 8, 1),          // halves: half the data expected
        with_field(kFields + 0, 4),          // four channels: more data expected
        smcube({}) + "ALut" + std::string("\x08\0\0\0\0\0\0\0", 8) + std::string(8, '\0'),  // header cut short
        nan,
        badDomain,
        smcube({}, "a") + "Titl" + std::string("\x01\0\0\0\0\0\0\0", 8) + "b",  // two titles
    };
    // Each refused input is parsed with its own LutParseError. The index in the failure output
    // picks out the case.
    for (size_t i = 0; i < refused.size(); ++i) {
        LutParseError error;
        EXPECT_FALSE(parse(refused[i], &error)) << i;
        EXPECT_GT(std::strlen(error.message), 0u) << i;
        EXPECT_EQ(mFile->tables.size(), 0u) << i;
    }
    // Refusals are reported only through the error message, never through the log.
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

// Only the exact lowercase ".smcube" suffix selects the binary reader. ".cube" selects the text
// reader. An upper-case suffix, a suffix followed by ".bak", or a shortened suffix gets the
// generic "not a LUT" message.
TEST_F(SmcubeFileTest, LoadingByPathChoosesTheReaderBySuffix) {
    const std::string bytes = smcube({identity_table(3, 1, 1)});
    LutFile* lut = lut_file_load(write_temp_file("look.smcube", bytes).c_str(), heap());
    ASSERT_NE(lut, nullptr);
    ASSERT_EQ(lut->tables.size(), 1u);
    EXPECT_EQ(lut->tables.mData[0].dataType, ELutDataType::Float16);
    // The file that lut_file_load allocated from heap() is released through lut_file_free.
    lut_file_free(lut);

    LutParseError error;
    // A binary file under the text suffix is read as text, and refused.
    EXPECT_EQ(lut_file_load(write_temp_file("binary.cube", bytes).c_str(), heap(), &error), nullptr);
    for (const char* name : {"look.SMCUBE", "look.smcube.bak", "look.smcub"}) {
        EXPECT_EQ(lut_file_load(write_temp_file(name, bytes).c_str(), heap(), &error), nullptr) << name;
        EXPECT_STREQ(error.message, "The file is not a .cube or .smcube LUT.") << name;
    }
    EXPECT_EQ(lut_file_load(write_temp_file("empty.smcube", "").c_str(), heap(), &error), nullptr);
    // A path that does not exist fails to open, which gives a different message from an unknown
    // suffix.
    EXPECT_EQ(lut_file_load((temp_dir() + "/missing.smcube").c_str(), heap(), &error), nullptr);
    EXPECT_STREQ(error.message, "The file cannot be read.");
}

}  // namespace
