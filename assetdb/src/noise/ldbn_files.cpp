// Reading the blue-noise table files and the values derived beside them.
#include "assetdb/ldbn_files.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.h"

// The path is a plain concatenation, so resourcesPath must end with its separator ("res/" +
// "x.bin"). The destination is zeroed first, so a failed open leaves only zeros.
bool load_ldbn_file(const char* resourcesPath, const char* fileName, void* destination, u32 size) {
    std::memset(destination, 0, size);
    std::string path = resourcesPath ? resourcesPath : "";
    path += fileName ? fileName : "";

    // Non-blocking, so that a pipe at the path is refused instead of waited on.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    // A failed open, a failed fstat, and a path that is not a regular file (a directory, pipe or
    // device) all end in the same assertion.
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) close(fd);
        report_assertion("Failed to load ldbn data.");
        return false;
    }
    // Only the expected bytes are read, however long the file is.
    const u64 fileSize = u64(info.st_size);
    // The read stops at the smaller of the two sizes, so a short file leaves the tail zeroed and a
    // long file is cut off.
    const u64 wanted = fileSize < size ? fileSize : size;
    u64 done = 0;
    bool readFailed = false;
    while (done < wanted) {
        const ssize_t n = read(fd, static_cast<u8*>(destination) + done, size_t(wanted - done));
        // A read interrupted by a signal is retried; an early end of file (n == 0) or any other
        // error ends the read as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            readFailed = true;
            break;
        }
        done += u64(n);
    }
    close(fd);
    if (readFailed) {
        // Partial bytes from a failed read are discarded so that no half-filled table remains.
        std::memset(destination, 0, size);
        report_assertion("Failed to load ldbn data.");
        return false;
    }
    // A size mismatch after a successful read still returns false, but the bytes that were read
    // stay in the destination.
    if (fileSize != size) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "LDBN: buffer had the wrong size %s.", fileName ? fileName : "");
        return false;
    }
    return true;
}

bool check_ldbn_rank1_values(f32* values, u32 count, const char* fileName) {
    for (u32 i = 0; i < count; ++i) {
        // The range is [0, 1); a NaN fails too, because both comparisons are false. The first bad
        // value zeroes the whole array.
        if (!(values[i] >= 0.0f && values[i] < 1.0f)) {
            KIV_LOG_ERROR(KIV_ASSERT_TAG, "LDBN: buffer had invalid values %s.", fileName ? fileName : "");
            std::memset(values, 0, size_t(count) * sizeof(f32));
            return false;
        }
    }
    return true;
}

// The same seed always gives the same offsets. Masking with tileSize - 1 keeps values in [0,
// tileSize) only when tileSize is a power of two; for example, 64 gives a mask of 63. Offsets are
// written in pairs, so with an odd count the last element is left untouched.
void make_ldbn_offsets(u32* offsets, u32 count, u32 tileSize, u32 seed) {
    std::mt19937 generator(seed);
    for (u32 i = 0; i < count / 2; ++i) {
        offsets[2 * i] = u32(generator()) & (tileSize - 1);
        offsets[2 * i + 1] = u32(generator()) & (tileSize - 1);
    }
}
