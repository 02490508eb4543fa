// One walk of a path for the regular files its prefixes name (see path_walk.h).
#include "core/path_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "core/platform.h"
#include "file_lookups.h"

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
// The walk's folder where it has none: an element named no folder, or no
// descriptor could be had to hold one (the path is then looked up whole).
constexpr int kLost = -1;
constexpr int kUnwalkable = -2;

int folder_or_why_not(int descriptor) {
    if (descriptor >= 0) return descriptor;
    return errno == EMFILE || errno == ENFILE || errno == ENOMEM ? kUnwalkable : kLost;
}

}  // namespace

PathWalk::PathWalk(std::string path) : mPath(std::move(path)) {}

PathWalk::~PathWalk() {
    if (mFolder >= 0) close(mFolder);
}

void PathWalk::restart() {
    if (mFolder >= 0) close(mFolder);
    const bool absolute = !mPath.empty() && mPath[0] == '/';
    count_file_lookup(1);
    mFolder = folder_or_why_not(open(absolute ? "/" : ".", kFolderFlags));
    mEntered = absolute ? 1 : 0;
    mScanned = 0;
    mLast = 0;
    mStarted = true;
}

bool PathWalk::enter_up_to(size_t end) {
    while (mFolder >= 0 && mEntered < end) {
        const size_t slash = mPath.find('/', mEntered);
        const std::string_view element(mPath.data() + mEntered, slash - mEntered);
        mEntered = slash + 1;
        // "a//b" and "a/./b" stay in a; ".." goes up as the system takes it.
        if (element.empty() || element == ".") continue;
        mName.assign(element);
        count_file_lookup(element.size());
        const int next = folder_or_why_not(openat(mFolder, mName.c_str(), kFolderFlags));
        close(mFolder);
        mFolder = next;
    }
    return mFolder >= 0;
}

bool PathWalk::regular_file(size_t end, std::string_view tail) {
    if (end > mPath.size()) end = mPath.size();
    // The system refuses a path that does not fit PATH_MAX with its NUL.
    if (end + tail.size() >= size_t(PATH_MAX)) return false;
    if (!mStarted || end < mScanned) restart();
    // The start of the last element: after the last '/' before `end`.
    for (; mScanned < end; ++mScanned)
        if (mPath[mScanned] == '/') mLast = mScanned + 1;
    const size_t length = end - mLast + tail.size();
    if (length == 0 || length > kLongestName) return false;
    // The path before `end` starts at the root only where it holds a byte.
    int folder = AT_FDCWD;
    if (end > 0) {
        if (!enter_up_to(mLast)) {
            if (mFolder == kLost) return false;
            std::string whole = mPath.substr(0, end);
            whole += tail;
            return is_regular_file(whole.c_str());
        }
        folder = mFolder;
    }
    mName.assign(mPath, mLast, end - mLast);
    mName += tail;
    // A path that ends in "." or ".." names a folder.
    if (mName == "." || mName == "..") return false;
    count_file_lookup(mName.size());
    struct stat st;
    return fstatat(folder, mName.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}
