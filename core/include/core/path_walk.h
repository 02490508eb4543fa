#pragma once
// The regular files that the prefixes of one path name, looked up in one walk
// of the path.
//
// A text of which many prefixes may each name a file (a file name followed by
// a comment, whose readings cut it at each " #") costs as many lookups as it
// has prefixes. Looking each one up as a whole path would cost their summed
// lengths, which grows with the square of the text's; here every folder on the
// way is entered once, from the folder before it, and each prefix costs the
// lookup of its last element alone.
#include <string>
#include <string_view>

#include "core/types.h"

class PathWalk {
public:
    // A file name of more bytes than this names no file on any file system
    // that Linux mounts: most take 255 bytes, FAT, exFAT and NTFS 255 UTF-16
    // units (at most 765 bytes of UTF-8), and FUSE refuses longer names.
    static constexpr size_t kLongestName = 1024;

    // The walk of `path` (without NUL bytes) as the system reads it: from the
    // root when it starts with '/', else from the working folder; only '/'
    // separates elements.
    explicit PathWalk(std::string path);
    ~PathWalk();
    PathWalk(const PathWalk&) = delete;
    PathWalk& operator=(const PathWalk&) = delete;

    const std::string& path() const { return mPath; }

    // Whether the first `end` bytes of the path, followed by `tail` (which
    // holds no '/'), name a regular file, links followed: what stat() says
    // of that path, except that the folders on the way are looked up one by
    // one (so a chain of more symbolic links than one lookup follows is
    // followed all the same) and that a last element longer than
    // kLongestName is not looked up. Each call costs the lookup of the
    // elements that the walk has not entered yet and of the last one; asked
    // with an end smaller than an earlier one, the walk starts again. Where
    // the process has no descriptor left to hold a folder, the path is looked
    // up whole (is_regular_file).
    bool regular_file(size_t end, std::string_view tail = {});

private:
    void restart();
    // Enters the folders of the path before `end` (the start of an element);
    // false where one of them names no folder.
    bool enter_up_to(size_t end);

    std::string mPath;
    bool mStarted = false;
    int mFolder = -1;     // the folder reached, or why there is none
    size_t mEntered = 0;  // the folders of the path before this were entered
    size_t mScanned = 0;  // the path was read up to here for its last '/'
    size_t mLast = 0;     // the start of the element that holds mScanned
    std::string mName;    // an element, as the system takes it
};
