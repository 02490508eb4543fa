#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_utils.h"
#include "files/path_text.h"

namespace {

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : mFd(fd) {}
    ~FileDescriptor()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return mFd; }
    // Closes now and reports whether the close succeeded.
    bool close()
    {
        const int fd = mFd;
        mFd = -1;
        return ::close(fd) == 0;
    }

private:
    int mFd;
};

// Opens path for reading and finds its size by seeking to the end.
FileResult open_for_reading(const char* path, int& fdOut, u64& sizeOut)
{
    if (!path)
        return FileResult::OpenFailed;
    // Without O_NONBLOCK, opening a pipe would wait for a writer; a pipe has no
    // size, so it is refused below right after the open.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return FileResult::OpenFailed;
    struct stat st;
    if (::fstat(fd, &st) != 0)
    {
        ::close(fd);
        return FileResult::ReadFailed;
    }
    if (S_ISDIR(st.st_mode))
    {
        ::close(fd);
        errno = EISDIR;
        return FileResult::OpenFailed;
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
    {
        ::close(fd);
        errno = ESPIPE;
        return FileResult::ReadFailed;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        ::close(fd);
        return FileResult::ReadFailed;
    }
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0 || ::lseek(fd, 0, SEEK_SET) != 0)
    {
        ::close(fd);
        return FileResult::ReadFailed;
    }
    fdOut = fd;
    sizeOut = u64(end);
    return FileResult::Ok;
}

// Reads exactly n bytes; false on an error or an early end of file.
bool read_exact(int fd, u8* dst, u64 n)
{
    while (n > 0)
    {
        const size_t chunk = n > (u64(1) << 30) ? size_t(1) << 30 : size_t(n);
        const ssize_t got = ::read(fd, dst, chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        dst += got;
        n -= u64(got);
    }
    return true;
}

bool write_all(int fd, const u8* src, u64 n)
{
    while (n > 0)
    {
        const size_t chunk = n > (u64(1) << 30) ? size_t(1) << 30 : size_t(n);
        const ssize_t put = ::write(fd, src, chunk);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        src += put;
        n -= u64(put);
    }
    return true;
}

std::atomic<u64> gTempCounter{0};

// The file that writing to path reaches, as open() finds it: symbolic links
// followed to the end of their chain, also to a file that does not exist yet
// (a link's relative text counts from the link's directory). False with errno
// set when a link cannot be read or the chain does not end (ELOOP).
bool write_target(const char* path, std::string& target)
{
    target = path;
    for (int links = 0; links < 40; ++links)
    {
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        std::vector<char> text(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t length = ::readlink(target.c_str(), text.data(), text.size());
        if (length < 0)
            return false;
        if (size_t(length) >= text.size())
        {
            // The link changed under us: read it again.
            continue;
        }
        const std::string next(text.data(), size_t(length));
        const size_t slash = target.rfind('/');
        if (next.empty() || next[0] == '/' || slash == std::string::npos)
            target = next;
        else
            target = target.substr(0, slash + 1) + next;
    }
    errno = ELOOP;
    return false;
}



} // namespace

FileResult read_file(const char* path, Blob& out, Allocator& allocator)
{
    int rawFd = -1;
    u64 size = 0;
    const FileResult opened = open_for_reading(path, rawFd, size);
    if (opened != FileResult::Ok)
        return opened;
    FileDescriptor fd(rawFd);
    if (size == 0)
        return FileResult::EmptyFile;
    if (size > 0xFFFFFFFFull) // a Blob's size is 32 bits
        return FileResult::ReadFailed;
    u8* block = static_cast<u8*>(allocator.allocate(size, 8));
    if (!block)
        return FileResult::AllocationFailed;
    if (!read_exact(fd.get(), block, size))
    {
        allocator.deallocate(block);
        return FileResult::ReadFailed;
    }
    out.data = block;
    out.size = u32(size);
    return FileResult::Ok;
}

FileResult read_file_to_vector(const char* path, Vector<u8>& out, bool nulTerminate)
{
    int rawFd = -1;
    u64 size = 0;
    const FileResult opened = open_for_reading(path, rawFd, size);
    if (opened != FileResult::Ok)
        return opened;
    FileDescriptor fd(rawFd);
    const u64 total = size + (nulTerminate ? 1 : 0);
    if (total > 0xFFFFFFFFull) // a Vector's size is 32 bits
        return FileResult::ReadFailed;

    // An empty vector is read into directly (and emptied again on failure);
    // one with contents only changes when the whole file has arrived.
    Vector<u8> staging(out.allocator());
    Vector<u8>& target = out.mSize == 0 ? out : staging;
    if (!target.resize_uninitialized(u32(total)))
        return FileResult::AllocationFailed;
    if (!read_exact(fd.get(), target.mData, size))
    {
        target.resize_uninitialized(0);
        return FileResult::ReadFailed;
    }
    if (nulTerminate)
        target.mData[size] = 0;
    if (&target == &staging)
        out.swap(staging);
    return FileResult::Ok;
}

FileResult read_text_file(const char* path, Vector<u8>& out) { return read_file_to_vector(path, out, true); }

FileResult write_file(const char* path, const Blob& blob)
{
    if (!path || !*path)
    {
        errno = ENOENT;
        return FileResult::OpenFailed;
    }
    if (blob.size > 0 && !blob.data)
    {
        errno = EINVAL;
        return FileResult::ReadFailed;
    }

    // Replace what a symbolic link points to, not the link itself; a link to
    // a file that does not exist yet creates that file.
    std::string target;
    if (!write_target(path, target))
        return FileResult::OpenFailed;
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
    {
        errno = EISDIR;
        return FileResult::OpenFailed;
    }
    // A write-protected file stays protected, as it would against truncation.
    if (exists && ::access(target.c_str(), W_OK) != 0)
        return FileResult::OpenFailed;
    if (exists && !S_ISREG(st.st_mode))
    {
        // A device or a pipe cannot be replaced by renaming: write it in place.
        // Opening a pipe that nobody reads would wait for a reader without end:
        // the open does not wait (it fails with ENXIO then), and the writes
        // that follow wait for the reader as usual.
        const int deviceFd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
        if (deviceFd < 0)
            return FileResult::OpenFailed;
        FileDescriptor device(deviceFd);
        const int flags = ::fcntl(deviceFd, F_GETFL);
        if (flags < 0 || ::fcntl(deviceFd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            return FileResult::ReadFailed;
        const bool written = write_all(device.get(), blob.data, blob.size);
        return device.close() && written ? FileResult::Ok : FileResult::ReadFailed;
    }

    // The temporary lives in the target's directory so the rename stays on one
    // file system and is atomic.
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string temp;
    int rawFd = -1;
    for (int attempt = 0; attempt < 16 && rawFd < 0; ++attempt)
    {
        temp = dir + ".kiv-write-" + std::to_string(::getpid()) + "-" +
               std::to_string(gTempCounter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
        rawFd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (rawFd < 0 && errno != EEXIST)
            break;
    }
    if (rawFd < 0)
        return FileResult::OpenFailed;
    FileDescriptor fd(rawFd);
    if (exists)
        (void)::fchmod(fd.get(), st.st_mode & 07777); // keep the file's permissions

    const bool written = write_all(fd.get(), blob.data, blob.size);
    const bool closed = fd.close();
    if (!written || !closed || ::rename(temp.c_str(), target.c_str()) != 0)
    {
        const int why = errno;
        ::unlink(temp.c_str());
        errno = why;
        return FileResult::ReadFailed;
    }
    return FileResult::Ok;
}

FileResult write_file_from_vector(const char* path, const Vector<u8>& bytes)
{
    Blob blob;
    blob.size = bytes.mSize;
    blob.data = bytes.mData;
    return write_file(path, blob);
}

bool list_directory_files(const char* directory, Vector<String>& out, const char* extension)
{
    struct stat st;
    if (!directory || ::stat(directory, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    DIR* dir = ::opendir(directory);
    if (!dir)
        return false;
    std::vector<std::string> names;
    bool ok = true;
    for (;;)
    {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry)
        {
            ok = errno == 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());

    std::string prefix = directory;
    if (!prefix.empty() && !path_text::is_separator(prefix.back()))
        prefix += '/';
    for (const std::string& name : names)
    {
        if (extension && path_text::extension_of_file_name(path_text::file_name(name)) != extension)
            continue;
        const std::string full = prefix + name;
        if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (!out.push_back(String(out.allocator(), full.c_str(), u32(full.size()))))
            return false;
    }
    return ok;
}

// ---- string codec ---------------------------------------------------------------

bool write_bytes(Vector<u8>& buffer, u32 n, const void* src)
{
    if (n == 0)
        return true;
    return buffer.append(static_cast<const u8*>(src), n);
}

bool write_string(Vector<u8>& buffer, const String& s)
{
    const u32 n = s.length();
    u8 count[4];
    std::memcpy(count, &n, 4);
    return write_bytes(buffer, 4, count) && write_bytes(buffer, n, s.c_str());
}

u32 serialized_string_size(const String& s) { return 4 + s.length(); }

bool read_bytes(const u8*& cursor, const u8* end, u32 n, void* dst)
{
    if (n == 0)
        return true;
    if (!cursor || end < cursor || u64(end - cursor) < n)
        return false;
    std::memcpy(dst, cursor, n);
    cursor += n;
    return true;
}

void read_bytes(const u8*& cursor, u32 n, void* dst)
{
    if (n == 0)
        return;
    std::memcpy(dst, cursor, n);
    cursor += n;
}

bool read_string(const u8*& cursor, const u8* end, String& out)
{
    if (!cursor || end < cursor || end - cursor < 4)
        return false;
    u32 n;
    std::memcpy(&n, cursor, 4);
    if (u64(end - cursor) - 4 < n || n == 0xFFFFFFFFu) // a String holds n + 1 characters
        return false;
    if (!out.assign(reinterpret_cast<const char*>(cursor + 4), n))
        return false;
    cursor += 4 + u64(n);
    return true;
}

// ---- String ---------------------------------------------------------------------

void String::normalize_path()
{
    if (length() == 0)
        return;
    const std::string normal = path_text::normal_form(std::string_view(c_str(), length()));
    assign(normal.c_str(), u32(normal.size()));
}
