// PathWalk: the regular files that the prefixes of one path name, as stat()
// finds them, at the cost of one walk of the path.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/path_walk.h"
#include "core/platform.h"

namespace {

class PathWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kiv_path_walk_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        std::filesystem::create_directories(mDir + "/sub");
        for (const char* file : {"/f", "/f #1", "/sub/g"}) std::ofstream(mDir + file) << "x";
        std::filesystem::create_symlink(mDir + "/f", mDir + "/link");
        std::filesystem::create_directory_symlink(mDir + "/sub", mDir + "/dlink");
    }
    void TearDown() override { std::filesystem::remove_all(mDir); }

    std::string mDir;
};

std::string repeat(const std::string& text, int count) {
    std::string out;
    for (int k = 0; k < count; ++k) out += text;
    return out;
}

}  // namespace

// Every prefix of each path, in order, then backwards (the walk starts
// again), and with a tail, is a regular file where stat() says so.
TEST_F(PathWalkTest, EveryPrefixIsAFileWhereStatSaysSo) {
    const std::string relative = std::filesystem::relative(mDir).string();
    const std::vector<std::string> paths = {
        mDir + "/f #1",
        mDir + "/sub/g",
        mDir + "//sub/./g",
        mDir + "/sub/../f",
        mDir + "/link",
        mDir + "/dlink/g",
        mDir + "/f/x",
        mDir + "/f/.",
        mDir + "/sub/",
        mDir + "/missing/f",
        relative + "/sub/g",
        mDir + "/" + std::string(2000, 'f'),
        // Past PATH_MAX the system looks nothing up.
        mDir + "/" + repeat("./", 2100) + "f",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path.size() > 200 ? path.substr(0, 200) + "..." : path);
        PathWalk forward(path);
        for (size_t end = 0; end <= path.size(); ++end)
            ASSERT_EQ(forward.regular_file(end), is_regular_file(path.substr(0, end).c_str())) << end;
        PathWalk backward(path);
        for (size_t end = path.size() + 1; end-- > 0;)
            ASSERT_EQ(backward.regular_file(end), is_regular_file(path.substr(0, end).c_str())) << end;
        PathWalk tailed(path);
        for (const std::string tail : {"f", "1", "g"})
            for (size_t end = 0; end <= path.size(); end += 7)
                ASSERT_EQ(tailed.regular_file(end, tail), is_regular_file((path.substr(0, end) + tail).c_str()))
                    << end << " " << tail;
    }
}

// With no descriptor left to hold a folder, each prefix is looked up whole.
TEST_F(PathWalkTest, WithoutDescriptorsEachPrefixIsLookedUpWhole) {
    const std::vector<std::string> paths = {mDir + "/sub/g", mDir + "/f #1", mDir + "/f/x"};
    auto withoutDescriptors = [&] {
        const rlimit few{64, 64};
        if (setrlimit(RLIMIT_NOFILE, &few) != 0) std::_Exit(2);
        while (dup(0) >= 0) {
        }
        bool same = true;
        for (const std::string& path : paths) {
            PathWalk walk(path);
            for (size_t end = 0; end <= path.size(); ++end)
                same = same && walk.regular_file(end) == is_regular_file(path.substr(0, end).c_str());
        }
        std::_Exit(same ? 0 : 1);
    };
    EXPECT_EXIT(withoutDescriptors(), ::testing::ExitedWithCode(0), "");
}

// Each folder on the way is looked up once and each prefix costs its last
// element: a path four times as long costs at most four times the lookups,
// where looking up each prefix whole would cost sixteen times.
TEST_F(PathWalkTest, PrefixesCostAsMuchAsThePath) {
    auto cost = [&](int count) {
        // A folder whose elements "." stay in it, then a name followed by many
        // " #" and a chain of folders that do not exist.
        const std::string path =
            mDir + "/sub" + repeat("/.", count) + "/g" + repeat(" #", count) + repeat("/x #", count);
        PathWalk walk(path);
        const u64 before = file_lookup_testing::bytes_looked_up();
        for (size_t end = 1; end <= path.size(); ++end) walk.regular_file(end);
        return file_lookup_testing::bytes_looked_up() - before;
    };
    const u64 small = cost(1000);
    EXPECT_LE(cost(4000), 4 * small) << small;
}
