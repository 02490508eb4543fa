#include "console_output.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

void write_whole(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= size_t(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd room{fd, POLLOUT, 0};
            if (::poll(&room, 1, -1) < 0 && errno != EINTR) return;
        } else {
            return;
        }
    }
}

// The file a descriptor is open on: its device and inode, or false. Only they
// are asked for: a question that takes in a file's times would have its next
// write store a finer time of its own, at a cost.
bool identify(int fd, StdoutSpare& file) {
    struct statx about;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO, &about) != 0) return false;
    file.deviceMajor = about.stx_dev_major;
    file.deviceMinor = about.stx_dev_minor;
    file.inode = about.stx_ino;
    return true;
}

}  // namespace

// The stream is flushed only when it holds something: a flush takes the
// stream's locks (and those of a sanitizer's interceptors), which a thread of
// the parent that writes a line may hold as fork() copies it.
void write_stdout(const char* data, size_t size) {
    if (__fpending(stdout) != 0) std::fflush(stdout);
    write_whole(STDOUT_FILENO, data, size);
}

void close_stdout_spare(StdoutSpare& spare) {
    const int fd = spare.fd.exchange(-1);
    if (fd >= 0) ::close(fd);
}

StdoutWithoutWaiting::StdoutWithoutWaiting(StdoutSpare& spare) : mSpare(spare) {
    if (mSpare.fd.load() >= 0) {
        StdoutSpare now;
        if (identify(STDOUT_FILENO, now) && now.deviceMajor == mSpare.deviceMajor &&
            now.deviceMinor == mSpare.deviceMinor && now.inode == mSpare.inode) {
            mWay = Way::Spare;
            return;
        }
        close_stdout_spare(mSpare);
    }
    mWay = ::lseek(STDOUT_FILENO, 0, SEEK_CUR) >= 0 || errno != ESPIPE ? Way::AsIs : Way::NoWaitFlag;
}

void StdoutWithoutWaiting::open_spare() {
    close_stdout_spare(mSpare);
    const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && identify(fd, mSpare)) {
        mSpare.fd.store(fd);
        mWay = Way::Spare;
    } else {
        if (fd >= 0) ::close(fd);
        mWay = Way::None;
    }
}

size_t StdoutWithoutWaiting::write(const char* data, size_t size) {
    if (mWay == Way::AsIs) {
        write_stdout(data, size);
        return size;
    }
    if (mWay == Way::None || __fpending(stdout) != 0) return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t written;
        if (mWay == Way::NoWaitFlag) {
            iovec rest{const_cast<char*>(data + done), size - done};
            written = ::pwritev2(STDOUT_FILENO, &rest, 1, -1, RWF_NOWAIT);
        } else {
            written = ::write(mSpare.fd.load(), data + done, size - done);
        }
        if (written > 0) {
            done += size_t(written);
        } else if (written == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            return done;
        } else if (errno == EINTR) {
            continue;
        } else if (mWay == Way::NoWaitFlag && (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS)) {
            // A terminal, or a kernel without the flag for this file.
            open_spare();
            if (mWay == Way::None) return done;
        } else {
            return size;
        }
    }
    return size;
}
