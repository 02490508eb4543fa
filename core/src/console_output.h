#pragma once
// Standard output as the console logger writes its lines to it.
#include <cstddef>

#include "core/log.h"
#include "core/types.h"

// Writes out what C code left in stdout's buffer, then the bytes, in one
// write(2) where the system takes them so, going on after a partial write or
// an interruption and waiting for room. An error (a closed pipe, a full disk)
// drops the rest: a log line has nowhere else to go.
void write_stdout(const char* data, size_t size);

// Standard output for a thread that must not wait on it. Made with the turn to
// write held, it looks at what file descriptor 1 is now (a host may put
// another file there at any time) and how that takes bytes without waiting:
// - a file that can seek (a regular file, a block device, /dev/null), or no
//   file: as write_stdout, since these wait for no reader;
// - a pipe or a socket: a write that does not wait (RWF_NOWAIT), on
//   descriptor 1 itself, whose flags are shared with other processes and stay
//   as they are;
// - a terminal, or a pipe where the kernel has no such write: the spare, a
//   second descriptor of the same file opened non-blocking through
//   /proc/self/fd/1, kept while descriptor 1 is that file;
// - where none serves, or C code left bytes in stdout's buffer (flushing them
//   could wait), nothing is written.
// A pipe takes a write of at most PIPE_BUF bytes whole or not at all; a longer
// one, like any write to a terminal or a stream socket, may go out in part.
class StdoutWithoutWaiting {
public:
    explicit StdoutWithoutWaiting(StdoutSpare& spare);
    StdoutWithoutWaiting(const StdoutWithoutWaiting&) = delete;
    StdoutWithoutWaiting& operator=(const StdoutWithoutWaiting&) = delete;

    // Writes what standard output takes of the bytes now: returns how many it
    // took, all of them also where an error dropped them; fewer where the rest
    // would wait.
    size_t write(const char* data, size_t size);

private:
    enum class Way : u8 { AsIs, NoWaitFlag, Spare, None };
    void open_spare();

    StdoutSpare& mSpare;
    Way mWay = Way::None;
};

// Closes the spare, if one is open; with the turn to write held (or in a child
// of fork(), where no other thread writes).
void close_stdout_spare(StdoutSpare& spare);
