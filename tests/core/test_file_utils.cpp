#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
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

// ---- whole files ------------------------------------------------------------------

namespace {

// Counts blocks and can refuse every request.
class CountingAllocator : public Allocator
{
public:
    void* allocate(u64 size, u32 alignment) override
    {
        ++allocations;
        if (refuse || size == 0)
            return nullptr;
        ++live;
        return mSystem.allocate(size, alignment);
    }
    void* reallocate(void* p, u64 size, u32 alignment) override { return mSystem.reallocate(p, size, alignment); }
    void deallocate(void* p) override
    {
        if (p)
            --live;
        mSystem.deallocate(p);
    }
    u64 allocation_size(void* p) override { return mSystem.allocation_size(p); }

    bool refuse = false;
    int allocations = 0;
    int live = 0;

private:
    SystemAllocator mSystem;
};

std::string read_all(const std::string& p)
{
    std::string s;
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f)
        return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

Blob blob_of(const std::string& s)
{
    Blob b;
    b.size = u32(s.size());
    b.data = reinterpret_cast<u8*>(const_cast<char*>(s.data()));
    return b;
}

std::vector<std::string> directory_entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

using WholeFiles = TempDir;

TEST_F(WholeFiles, ReadFileRoundTripAndErrors)
{
    CountingAllocator alloc;
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + 3);
    const std::string p = path("data.bin");
    ASSERT_EQ(write_file(p.c_str(), blob_of(bytes)), FileResult::Ok);

    Blob out;
    ASSERT_EQ(read_file(p.c_str(), out, alloc), FileResult::Ok);
    ASSERT_EQ(out.size, bytes.size());
    EXPECT_EQ(std::memcmp(out.data, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(out.data) % 8, 0u);
    alloc.deallocate(out.data);

    // Failures leave out as it was.
    u8 sentinel = 0;
    const Blob untouched{7, &sentinel};
    write_text(path("empty.bin"), "");
    Blob b = untouched;
    EXPECT_EQ(read_file(path("empty.bin").c_str(), b, alloc), FileResult::EmptyFile);
    EXPECT_EQ(read_file(path("missing.bin").c_str(), b, alloc), FileResult::OpenFailed);
    EXPECT_EQ(read_file(mDir.c_str(), b, alloc), FileResult::OpenFailed);
    EXPECT_EQ(read_file(nullptr, b, alloc), FileResult::OpenFailed);
    alloc.refuse = true;
    EXPECT_EQ(read_file(p.c_str(), b, alloc), FileResult::AllocationFailed);
    EXPECT_TRUE(b.size == untouched.size && b.data == untouched.data);
    EXPECT_EQ(alloc.live, 0);
}

// A Blob and a Vector hold 32-bit sizes: a file of 4 GiB or more must be
// refused, not read as its size modulo 2^32, and before anything is allocated.
TEST_F(WholeFiles, FilesTooLargeForA32BitSizeAreReadFailures)
{
    const std::string big = path("big.bin");
    {
        FILE* f = std::fopen(big.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    ASSERT_EQ(truncate(big.c_str(), off_t(0x100000000ll) + 5), 0); // sparse: 4 GiB + 5 bytes

    CountingAllocator alloc;
    Blob b;
    EXPECT_EQ(read_file(big.c_str(), b, alloc), FileResult::ReadFailed);
    EXPECT_EQ(b.data, nullptr);
    Vector<u8> v(&alloc);
    EXPECT_EQ(read_file_to_vector(big.c_str(), v, false), FileResult::ReadFailed);
    EXPECT_EQ(v.mSize, 0u);
    EXPECT_EQ(alloc.allocations, 0);

    // 0xFFFFFFFF bytes fit a Vector, but not with the terminator after them.
    ASSERT_EQ(truncate(big.c_str(), off_t(0xFFFFFFFFll)), 0);
    EXPECT_EQ(read_text_file(big.c_str(), v), FileResult::ReadFailed);
    EXPECT_EQ(alloc.allocations, 0);
}

// A file that delivers fewer bytes than its size: sysfs attributes report 4096
// bytes and hold a few. The read is a failure, not a success with stale bytes.
TEST_F(WholeFiles, ShortReadIsAFailure)
{
    const char* attr = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat st;
    if (stat(attr, &st) != 0 || st.st_size != 4096)
        GTEST_SKIP() << "no sysfs attribute to read";
    CountingAllocator alloc;
    Blob b;
    EXPECT_EQ(read_file(attr, b, alloc), FileResult::ReadFailed);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(alloc.live, 0);

    Vector<u8> v(&alloc);
    const u8 keep[3] = {1, 2, 3};
    v.append(keep, 3);
    EXPECT_EQ(read_file_to_vector(attr, v, false), FileResult::ReadFailed);
    ASSERT_EQ(v.mSize, 3u);
    EXPECT_EQ(v[2], 3);
    Vector<u8> empty(&alloc);
    EXPECT_EQ(read_text_file(attr, empty), FileResult::ReadFailed);
    EXPECT_EQ(empty.mSize, 0u);
}

// Fault: a path naming a pipe (a scene can name any path) blocked the reader
// in open() until some other process wrote to it. A pipe has no size: it is
// a read failure at once.
TEST_F(WholeFiles, PipesAreReadFailuresWithoutWaiting)
{
    const std::string fifo = path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto read_both = [fifo] {
        CountingAllocator alloc;
        Blob b;
        Vector<u8> v(&alloc);
        const FileResult r1 = read_file(fifo.c_str(), b, alloc);
        const FileResult r2 = read_text_file(fifo.c_str(), v);
        return std::make_pair(r1, r2) == std::make_pair(FileResult::ReadFailed, FileResult::ReadFailed) &&
               b.data == nullptr && v.mSize == 0 && alloc.allocations == 0;
    };
    auto result = std::async(std::launch::async, read_both);
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    {
        // Release the blocked reader (twice: one open per read) before failing.
        for (int i = 0; i < 2 && result.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready; ++i)
        {
            const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0)
                ::close(w);
        }
        result.wait();
        FAIL() << "reading a pipe blocked";
    }
    EXPECT_TRUE(result.get());
}

// Fault: writing onto a pipe that nobody reads blocked in open() for as long
// as no reader came. It fails at once (ENXIO); with a reader the bytes arrive
// through the pipe, which stays a pipe.
TEST_F(WholeFiles, PipesWithoutAReaderAreWriteFailuresWithoutWaiting)
{
    const std::string fifo = path("out.pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto result = std::async(std::launch::async, [fifo] {
        errno = 0;
        const FileResult r = write_file(fifo.c_str(), blob_of("nobody"));
        return std::make_pair(r, errno);
    });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    {
        const int r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); // release the blocked writer
        result.wait();
        if (r >= 0)
            ::close(r);
        FAIL() << "writing a pipe without a reader blocked";
    }
    const auto [r, error] = result.get();
    EXPECT_EQ(r, FileResult::OpenFailed);
    EXPECT_EQ(error, ENXIO);

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(write_file(fifo.c_str(), blob_of("through the pipe")), FileResult::Ok);
    char got[32] = {};
    EXPECT_EQ(::read(reader, got, sizeof(got)), 16);
    EXPECT_STREQ(got, "through the pipe");
    ::close(reader);
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(WholeFiles, ReadIntoVector)
{
    CountingAllocator alloc;
    write_text(path("five.txt"), "hello");
    Vector<u8> v(&alloc);
    ASSERT_EQ(read_text_file(path("five.txt").c_str(), v), FileResult::Ok);
    ASSERT_EQ(v.mSize, 6u);
    EXPECT_EQ(std::memcmp(v.mData, "hello", 6), 0); // ends in 0

    // A vector with contents is replaced on success and kept on failure.
    ASSERT_EQ(read_file_to_vector(path("five.txt").c_str(), v, false), FileResult::Ok);
    EXPECT_EQ(v.mSize, 5u);
    EXPECT_EQ(read_file_to_vector(path("missing").c_str(), v, true), FileResult::OpenFailed);
    EXPECT_EQ(read_file_to_vector(mDir.c_str(), v, true), FileResult::OpenFailed);
    EXPECT_EQ(v.mSize, 5u);

    write_text(path("empty.txt"), "");
    Vector<u8> e(&alloc);
    EXPECT_EQ(read_file_to_vector(path("empty.txt").c_str(), e, false), FileResult::Ok);
    EXPECT_EQ(e.mSize, 0u);
    EXPECT_EQ(read_text_file(path("empty.txt").c_str(), e), FileResult::Ok);
    ASSERT_EQ(e.mSize, 1u);
    EXPECT_EQ(e[0], 0);
}

TEST_F(WholeFiles, WriteFileReplacesAndCreates)
{
    const std::string p = path("out.bin");
    EXPECT_EQ(write_file(p.c_str(), blob_of("first version")), FileResult::Ok);
    EXPECT_EQ(read_all(p), "first version");
    ASSERT_EQ(chmod(p.c_str(), 0640), 0);
    EXPECT_EQ(write_file(p.c_str(), blob_of("2nd")), FileResult::Ok);
    EXPECT_EQ(read_all(p), "2nd");
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u); // permissions kept
    EXPECT_EQ(write_file(p.c_str(), Blob{}), FileResult::Ok);
    EXPECT_EQ(read_all(p), "");

    CountingAllocator alloc;
    Vector<u8> bytes(&alloc);
    bytes.append(reinterpret_cast<const u8*>("vec"), 3);
    EXPECT_EQ(write_file_from_vector(p.c_str(), bytes), FileResult::Ok);
    EXPECT_EQ(read_all(p), "vec");

    // A symbolic link keeps pointing at the file, which receives the bytes.
    const std::string link = path("link.bin");
    ASSERT_EQ(symlink(p.c_str(), link.c_str()), 0);
    EXPECT_EQ(write_file(link.c_str(), blob_of("through")), FileResult::Ok);
    EXPECT_EQ(read_all(p), "through");
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    EXPECT_EQ(write_file(path("no/such/dir/x.bin").c_str(), blob_of("x")), FileResult::OpenFailed);
    EXPECT_EQ(write_file(mDir.c_str(), blob_of("x")), FileResult::OpenFailed);
    EXPECT_EQ(write_file(nullptr, blob_of("x")), FileResult::OpenFailed);
    // Nothing but the files written above is left in the directory.
    EXPECT_EQ(directory_entries(mDir), (std::vector<std::string>{"link.bin", "out.bin"}));

    // A write-protected file is not replaced (root may write anything).
    if (geteuid() != 0)
    {
        const std::string ro = path("readonly.bin");
        write_text(ro, "protected");
        ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
        EXPECT_EQ(write_file(ro.c_str(), blob_of("x")), FileResult::OpenFailed);
        EXPECT_EQ(read_all(ro), "protected");
        std::filesystem::remove(ro);
    }

    // A character device is written in place, never replaced.
    EXPECT_EQ(write_file("/dev/null", blob_of("discarded")), FileResult::Ok);
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Fault: a link whose target did not exist yet was replaced by a regular file,
// so the write landed beside the file the link names. Writes go through links
// as open() does: to the end of the chain, creating the named file.
TEST_F(WholeFiles, WritesGoThroughLinksToFilesThatDoNotExistYet)
{
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub/made.json", path("relative.json").c_str()), 0);
    ASSERT_EQ(symlink(path("relative.json").c_str(), path("chain.json").c_str()), 0);
    ASSERT_EQ(symlink(path("no/such/dir/x.json").c_str(), path("nowhere.json").c_str()), 0);
    ASSERT_EQ(symlink("loop.json", path("loop.json").c_str()), 0);

    EXPECT_EQ(write_file(path("chain.json").c_str(), blob_of("through")), FileResult::Ok);
    EXPECT_EQ(read_all(path("sub/made.json")), "through");
    struct stat st;
    for (const char* link : {"relative.json", "chain.json"})
    {
        ASSERT_EQ(lstat(path(link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
    EXPECT_EQ(directory_entries(path("sub")), std::vector<std::string>{"made.json"}); // no temporary left

    errno = 0;
    EXPECT_EQ(write_file(path("nowhere.json").c_str(), blob_of("x")), FileResult::OpenFailed);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(write_file(path("loop.json").c_str(), blob_of("x")), FileResult::OpenFailed);
    EXPECT_EQ(errno, ELOOP);
    for (const char* link : {"nowhere.json", "loop.json"})
    {
        ASSERT_EQ(lstat(path(link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
}

// A write that fails part way (here: over the file-size limit) must leave the
// previous file intact and report the failure.
TEST_F(WholeFiles, FailedWriteKeepsThePreviousFile)
{
    const std::string p = path("scene.json");
    write_text(p, "previous contents");
    const std::string big(1 << 20, 'x');

    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit oldLimit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    struct rlimit small = oldLimit;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const FileResult r = write_file(p.c_str(), blob_of(big));
    setrlimit(RLIMIT_FSIZE, &oldLimit);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(r, FileResult::ReadFailed);
    EXPECT_EQ(read_all(p), "previous contents");
    EXPECT_EQ(directory_entries(mDir), std::vector<std::string>{"scene.json"}); // no temporary left
}

TEST_F(WholeFiles, ListDirectoryFiles)
{
    write_text(path("scene.json"), "{}");
    write_text(path("scene.JSON"), "{}");
    write_text(path("notes.txt"), "");
    ASSERT_TRUE(std::filesystem::create_directory(path("sub.json")));
    ASSERT_EQ(symlink(path("scene.json").c_str(), path("alias.json").c_str()), 0);
    ASSERT_EQ(symlink(path("missing").c_str(), path("dangling.json").c_str()), 0);

    CountingAllocator alloc;
    {
        Vector<String> out(&alloc);
        ASSERT_TRUE(list_directory_files(mDir.c_str(), out, ".json"));
        ASSERT_EQ(out.mSize, 2u);
        EXPECT_STREQ(out[0].c_str(), (mDir + "/alias.json").c_str());
        EXPECT_STREQ(out[1].c_str(), (mDir + "/scene.json").c_str());
        EXPECT_EQ(out[0].allocator(), &alloc);

        Vector<String> all(&alloc);
        ASSERT_TRUE(list_directory_files((mDir + "/").c_str(), all, nullptr));
        ASSERT_EQ(all.mSize, 4u);
        EXPECT_STREQ(all[1].c_str(), (mDir + "/notes.txt").c_str()); // no doubled separator

        Vector<String> none(&alloc);
        EXPECT_FALSE(list_directory_files(path("missing").c_str(), none, nullptr));
        EXPECT_FALSE(list_directory_files(path("notes.txt").c_str(), none, nullptr));
        EXPECT_FALSE(list_directory_files(nullptr, none, nullptr));
        EXPECT_EQ(none.mSize, 0u);
    }
    EXPECT_EQ(alloc.live, 0);
}

// ---- string codec and String::normalize_path ------------------------------------------

TEST(StringCodec, RoundTripAndBounds)
{
    CountingAllocator alloc;
    {
        Vector<u8> buf(&alloc);
        String empty(&alloc);
        String text(&alloc, "shaders/pbr");
        ASSERT_TRUE(write_string(buf, empty));
        ASSERT_EQ(buf.mSize, 4u);
        EXPECT_EQ(buf[0] | buf[1] | buf[2] | buf[3], 0);
        ASSERT_TRUE(write_string(buf, text));
        const u32 raw = 0xA1B2C3D4;
        ASSERT_TRUE(write_bytes(buf, 4, &raw));
        ASSERT_TRUE(write_bytes(buf, 0, nullptr));
        EXPECT_EQ(buf.mSize, serialized_string_size(empty) + serialized_string_size(text) + 4);
        EXPECT_EQ(buf[4], 11); // little-endian count

        const u8* cursor = buf.mData;
        const u8* end = buf.mData + buf.mSize;
        String a(&alloc, "stale"), b(&alloc);
        ASSERT_TRUE(read_string(cursor, end, a));
        EXPECT_EQ(a.length(), 0u);
        EXPECT_STREQ(a.c_str(), "");
        ASSERT_TRUE(read_string(cursor, end, b));
        EXPECT_STREQ(b.c_str(), "shaders/pbr");
        u32 back = 0;
        ASSERT_TRUE(read_bytes(cursor, end, 4, &back));
        EXPECT_EQ(back, raw);
        EXPECT_EQ(cursor, end);
        EXPECT_FALSE(read_bytes(cursor, end, 1, &back));
        EXPECT_TRUE(read_bytes(cursor, end, 0, &back));

        // Truncated: the count promises more than is there.
        const u8* start = buf.mData + 4;
        const u8* cut = start + 8;
        String c(&alloc, "kept");
        EXPECT_FALSE(read_string(start, cut, c));
        EXPECT_EQ(start, buf.mData + 4);
        EXPECT_STREQ(c.c_str(), "kept");
        const u8* three = buf.mData;
        EXPECT_FALSE(read_string(three, buf.mData + 3, c));

        // A corrupt count never sizes an allocation.
        const u8 huge[6] = {0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'};
        const u8* h = huge;
        const int before = alloc.allocations;
        String d(&alloc);
        EXPECT_FALSE(read_string(h, huge + sizeof huge, d));
        EXPECT_EQ(alloc.allocations, before);

        u32 unchecked = 0;
        const u8* u = buf.mData + buf.mSize - 4;
        read_bytes(u, 4, &unchecked);
        EXPECT_EQ(unchecked, raw);
    }
    EXPECT_EQ(alloc.live, 0);
}

TEST(StringCodec, NormalizePathInPlace)
{
    CountingAllocator alloc;
    {
        String s(&alloc, "assets\\textures\\..\\shaders\\.\\lit.glsl");
        s.normalize_path();
        EXPECT_STREQ(s.c_str(), "assets/shaders/lit.glsl");
        String up(&alloc, "a/..");
        up.normalize_path();
        EXPECT_STREQ(up.c_str(), ".");
        String empty(&alloc);
        empty.normalize_path();
        EXPECT_EQ(empty.length(), 0u);
        EXPECT_EQ(empty.mChars.mCapacity, 0u);
    }
    EXPECT_EQ(alloc.live, 0);
}
