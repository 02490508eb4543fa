// gzip inflation with zlib, growing the output 1 MiB at a time (the new window
// is not cleared: inflate writes it, and the size is trimmed to what it wrote).
#define ZLIB_CONST
#include <zlib.h>

#include "importers/gaussian_splats.h"

namespace {
constexpr u32 kInflateStep = 1u << 20;
constexpr int kGzipWindowBits = 15 + 16;  // a gzip wrapper, nothing else
}  // namespace

bool gzip_decompress(const u8* data, u32 size, Vector<u8>& out) {
    const u32 startSize = out.size();
    z_stream stream{};
    stream.next_in = data;
    stream.avail_in = data ? size : 0;
    if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return false;

    bool ok = false;
    while (true) {
        const u32 before = out.size();
        if (before > 0xFFFFFFFFu - kInflateStep || !out.resize_uninitialized(before + kInflateStep)) break;
        stream.next_out = out.data() + before;
        stream.avail_out = kInflateStep;
        const int result = inflate(&stream, Z_NO_FLUSH);
        out.resize(before + (kInflateStep - stream.avail_out));
        if (result == Z_STREAM_END) {
            ok = true;
            break;
        }
        // Z_BUF_ERROR too: the input ended before the stream did.
        if (result != Z_OK) break;
    }
    inflateEnd(&stream);
    if (!ok) out.resize(startSize);
    return ok;
}
