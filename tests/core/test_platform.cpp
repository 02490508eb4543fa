#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "core/allocator.h"
#include "core/platform.h"
#include "log_capture.h"

namespace {

std::string temp_dir() {
    char tmpl[] = "/tmp/kiv_platform_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "";
}

// Not a tail call: the capture must run inside this function's own frame.
__attribute__((noinline)) u16 capture_here(void** frames, u16 count) {
    volatile u16 n = capture_stack_trace(frames, count);
    return n;
}

TEST(Platform, CaptureStackTrace) {
    void* frames[16];
    EXPECT_EQ(capture_stack_trace(frames, 0), 0u);
    const u16 n = capture_here(frames, 16);
    ASSERT_GE(n, 2u);
    EXPECT_LE(n, 16u);
    // The first frame is the return address into capture_here.
    const auto f0 = reinterpret_cast<uintptr_t>(frames[0]);
    const auto fn = reinterpret_cast<uintptr_t>(&capture_here);
    EXPECT_GT(f0, fn);
    EXPECT_LT(f0, fn + 256);
    void* two[2];
    EXPECT_EQ(capture_here(two, 2), 2u);
}

TEST(Platform, PrintCallStackStopsAtZero) {
    CaptureLogger capture;
    void* frames[4];
    capture_here(frames, 4);
    const u64 list[4] = {reinterpret_cast<u64>(frames[0]), reinterpret_cast<u64>(frames[1]), 0,
                         reinterpret_cast<u64>(frames[2])};
    print_call_stack(list, 4, u8(LogLevel::Error));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("[ERROR][Callstack] [0] 0x", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("[ERROR][Callstack] [1] 0x", 0), 0u) << lines[1];
#if defined(__GNUC__) && !defined(__clang__)
    // With GCC's libbacktrace the innermost frame names the function it is in
    // (hidden symbols are invisible to dladdr alone).
    EXPECT_NE(lines[0].find("capture_here"), std::string::npos) << lines[0];
#endif
    // Exactly two line forms: "[i] address : name (file:line)" when the debug
    // information has the line, else "[i] address : name" with nothing after it.
    // (Demangled names may hold parentheses of their own.)
    const std::regex prefix(R"(\[ERROR\]\[Callstack\] \[[01]\] 0x[0-9a-f]+ : .+)");
    const std::regex withLine(R"(.* \([^() ]+:[0-9]+\))");
    const std::regex moduleOffset(R"(.* \([^() ]+\+0x[0-9a-f]+\))");
    auto is_with_line = [&](const std::string& l) { return std::regex_match(l, prefix) && std::regex_match(l, withLine); };
    auto is_bare = [&](const std::string& l) {
        return std::regex_match(l, prefix) && !std::regex_match(l, withLine) && !std::regex_match(l, moduleOffset);
    };
    for (const std::string& line : lines) EXPECT_TRUE(is_with_line(line) || is_bare(line)) << line;
#if defined(__GNUC__) && !defined(__clang__)
    EXPECT_TRUE(is_with_line(lines[0])) << lines[0];  // this file is built with -g
#endif

    // An address inside this program that has no source line (its data) gets
    // the short form, with no module or offset appended.
    capture.clear();
    static char marker[64];
    const u64 inData[2] = {reinterpret_cast<u64>(&marker[9]), 0};
    print_call_stack(inData, 2, u8(LogLevel::Error));
    ASSERT_EQ(capture.count(), 1u);
    EXPECT_TRUE(is_bare(capture.lines()[0])) << capture.lines()[0];

    capture.clear();
    const u64 bogus[2] = {0x10, 0};
    print_call_stack(bogus, 2, u8(LogLevel::Warning));
    ASSERT_EQ(capture.count(), 1u);
    EXPECT_EQ(capture.lines()[0], "[WARNING][Callstack] [0] 0x10 : <unknown>");
}

TEST(Platform, ModuleDirectory) {
    SystemAllocator a;
    String dir(&a);
    module_directory(dir);
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    *std::strrchr(exe, '/') = 0;
    char* real = realpath(exe, nullptr);
    EXPECT_STREQ(dir.c_str(), real);
    std::free(real);
    EXPECT_TRUE(is_directory(dir.c_str()));
}

TEST(Platform, DirectoryOfPath) {
    SystemAllocator a;
    String out(&a);
    const struct {
        const char* path;
        const char* dir;
    } cases[] = {
        {"C:\\x\\y\\mod.pyd", "C:\\x\\y"},
        {"/opt/kiv/kiv_py_renderer.so", "/opt/kiv"},
        {"mod.so", "."},
        {"", "."},
        {"/mod.so", ""},
        {"a/b\\c", "a/b"},
    };
    for (const auto& c : cases) {
        directory_of_path(c.path, out);
        EXPECT_STREQ(out.c_str(), c.dir) << c.path;
    }
    directory_of_path(nullptr, out);
    EXPECT_STREQ(out.c_str(), ".");
}

TEST(Platform, WorkingSet) { EXPECT_GT(process_working_set_size(), 1u << 20); }

// Fault: the type tests used raw mode bits; a socket (mode 0140000) carries
// both the directory bit and the regular-file bit. They must use the type field.
TEST(Platform, PathTypesFromTheFileTypeField) {
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string file = dir + "/file.bin";
    const std::string sock = dir + "/s.sock";
    const std::string link = dir + "/link";
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);

    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    struct stat st;
    ASSERT_EQ(stat(sock.c_str(), &st), 0);
    EXPECT_TRUE((st.st_mode & 0x4000) && (st.st_mode & 0x8000));  // why raw bits mislead

    EXPECT_TRUE(path_exists(dir.c_str()));
    EXPECT_TRUE(is_directory(dir.c_str()));
    EXPECT_FALSE(is_regular_file(dir.c_str()));
    EXPECT_TRUE(is_regular_file(file.c_str()));
    EXPECT_FALSE(is_directory(file.c_str()));
    EXPECT_TRUE(is_regular_file(link.c_str()));  // links are followed
    EXPECT_TRUE(path_exists(sock.c_str()));
    EXPECT_FALSE(is_directory(sock.c_str()));
    EXPECT_FALSE(is_regular_file(sock.c_str()));
    EXPECT_FALSE(is_directory("/dev/null"));
    EXPECT_FALSE(is_regular_file("/dev/null"));
    const std::string missing = dir + "/missing";
    EXPECT_FALSE(path_exists(missing.c_str()));
    EXPECT_FALSE(is_directory(missing.c_str()));
    EXPECT_FALSE(is_regular_file(missing.c_str()));
    EXPECT_FALSE(path_exists(nullptr));

    close(fd);
    unlink(sock.c_str());
    unlink(link.c_str());
    unlink(file.c_str());
    rmdir(dir.c_str());
}

}  // namespace
