#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_utils.h"

namespace {

struct NormalCase
{
    const char* in;
    const char* out;
};

TEST(PathNormalForm, Table)
{
    const NormalCase cases[] = {
        {"a/./b/../c", "a/c"},
        {"a\\b\\..\\..\\..", ".."},
        {"/../x", "/x"},
        {"", ""},
        {"a/..", "."},
        {"x/../y/", "y/"},
        {".", "."},
        {"./", "."},
        {"a/.", "a/"},
        {"foo/./bar/..", "foo/"},
        {"../a/..", ".."},
        {"../../", "../.."},
        {"a//b///c", "a/b/c"},
        {"/", "/"},
        {"//", "/"},
        {"/..", "/"},
        {"/../../a/./b", "/a/b"},
        {"C:\\dir\\..\\file.txt", "C:/file.txt"},
        {"C:", "C:"},
        {"C:a\\..", "C:"},
        {"C:..\\x", "C:../x"},
        {"\\\\server\\share\\..\\y", "//server/y"},
        {"//server", "//server"},
        {"a\\b/c\\", "a/b/c/"},
        {"a/b/../../..", ".."},
        {"..", ".."},
        {"a/../../b/", "../b/"},
    };
    for (const NormalCase& c : cases)
        EXPECT_EQ(path_normal_form(c.in), c.out) << "input '" << c.in << "'";
}

TEST(PathHelpers, ExtensionLower)
{
    const NormalCase cases[] = {
        {"dir/Model.GLB", ".glb"},
        {"archive.tar.gz", ".gz"},
        {".gitignore", ""},
        {"..", ""},
        {".", ""},
        {"dir/", ""},
        {"name", ""},
        {"name.", "."},
        {"C:file.TXT", ".txt"},
        {"data.bin:stream", ".bin"},
        {"dir.d\\file", ""},
        {"dir\\Tex.PNG", ".png"},
        {"..foo", ".foo"},
        {".hidden.JSON", ".json"},
        {"//server", ""},
        {"", ""},
    };
    for (const NormalCase& c : cases)
        EXPECT_EQ(file_extension_lower(c.in), c.out) << "input '" << c.in << "'";
    EXPECT_EQ(file_extension_lower(nullptr), "");
}

TEST(PathHelpers, ParseHex)
{
    EXPECT_EQ(parse_hex_u64("00000000000000ff"), 255u);
    EXPECT_EQ(parse_hex_u64("00000000000000fg"), 0u);
    EXPECT_EQ(parse_hex_u64("000000000000fff"), 0u); // 15 characters
    EXPECT_EQ(parse_hex_u64("00000000000000ffXYZ"), 255u);
    EXPECT_EQ(parse_hex_u64("FEDCBA9876543210"), 0xFEDCBA9876543210ull);
    EXPECT_EQ(parse_hex_u64("0x00000000000010"), 0x10u); // the conversion's own prefix, all 16 consumed
    EXPECT_EQ(parse_hex_u64(std::string_view("00000000000000ff", 16)), 255u);
    EXPECT_EQ(parse_hex_u32("0000abcd"), 0xABCDu);
    EXPECT_EQ(parse_hex_u32("0000abc"), 0u);
    EXPECT_EQ(parse_hex_u32("ffffffff0"), 0xFFFFFFFFu);
    EXPECT_EQ(parse_hex_u32("0000 bcd"), 0u);
}

TEST(PathHelpers, RelativePathOffset)
{
    EXPECT_EQ(relative_path_offset("assets/shaders", "assets/shaders/pbr/lit.hlsl"), 15);
    EXPECT_EQ(relative_path_offset("assets\\shaders\\", "assets/./shaders/pbr/lit.hlsl"), 15);
    EXPECT_EQ(relative_path_offset("a/b", "a/bc"), 3); // a textual prefix test
    EXPECT_EQ(relative_path_offset("a/b", "a/b"), -1);
    EXPECT_EQ(relative_path_offset("x/y", "a/b/c"), -1);
    EXPECT_EQ(relative_path_offset("a/b/c", "a/b"), -1);
}

TEST(PathHelpers, FindNameSlot)
{
    char slots[3][kNameSlotSize] = {};
    std::strcpy(slots[0], "alpha");
    std::strcpy(slots[1], "beta");
    std::memset(slots[2], 'x', kNameSlotSize); // no terminator at all
    const char* first = slots[0];
    const char* last = first + sizeof slots;
    EXPECT_EQ(find_name_slot(first, last, "beta"), slots[1]);
    EXPECT_EQ(find_name_slot(first, last, "alpha"), slots[0]);
    EXPECT_EQ(find_name_slot(first, last, "alph"), last);
    EXPECT_EQ(find_name_slot(first, last, "gamma"), last);
    const std::string longKey(kNameSlotSize, 'x');
    EXPECT_EQ(find_name_slot(first, last, longKey.c_str()), last);
    EXPECT_EQ(find_name_slot(first, first, "alpha"), first);
}

// A fresh directory under the system temp directory, removed afterwards.
class TempDir : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kiv_file_utils_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mDir = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(mDir, ec);
    }
    std::string path(const char* name) const { return mDir + "/" + name; }
    void write_text(const std::string& p, const std::string& text) const
    {
        FILE* f = std::fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::string mDir;
};

using LastWriteTime = TempDir;

TEST_F(LastWriteTime, WindowsEpochAndUnit)
{
    const std::string p = path("stamp.bin");
    write_text(p, "x");
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = 1700000000; // 2023-11-14 22:13:20 UTC
    times[0].tv_nsec = times[1].tv_nsec = 123456789;
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    EXPECT_EQ(file_last_write_time(p.c_str()), (1700000000ull + 11644473600ull) * 10000000ull + 1234567ull);

    // Symbolic links are followed.
    const std::string link = path("link.bin");
    ASSERT_EQ(symlink(p.c_str(), link.c_str()), 0);
    EXPECT_EQ(file_last_write_time(link.c_str()), file_last_write_time(p.c_str()));

    EXPECT_EQ(file_last_write_time(path("missing").c_str()), 0u);
    EXPECT_NE(file_last_write_time(mDir.c_str()), 0u);
}

} // namespace
