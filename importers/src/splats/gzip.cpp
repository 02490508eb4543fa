// gzip inflation with zlib, growing the output 1 MiB at a time (the new window
// is not cleared: inflate writes it, and the size is trimmed to what it wrote).
#define ZLIB_CONST
#include <zlib.h>

#include <new>

#include "importers/gaussian_splats.h"

namespace {
constexpr u32 kInflateStep = 1u << 20;
constexpr int kGzipWindowBits = 15 + 16;  // a gzip wrapper, nothing else
// Deflate codes at most 258 bytes in a length/distance pair of 2 bits: no
// stream inflates to more than 1032 times its size (plus a constant for the
// first literals and the block headers, generously).
constexpr u64 kDeflateMaxRatio = 1032;
constexpr u64 kDeflateRatioSlack = 4096;
}  // namespace

struct GzipStream::State {
    z_stream stream{};
};

GzipStream::GzipStream(const u8* data, u32 size) : mState(new (std::nothrow) State) {
    if (!mState) return;
    mState->stream.next_in = data;
    mState->stream.avail_in = data ? size : 0;
    if (inflateInit2(&mState->stream, kGzipWindowBits) != Z_OK) {
        delete mState;
        mState = nullptr;
    }
}

GzipStream::~GzipStream() {
    if (!mState) return;
    inflateEnd(&mState->stream);
    delete mState;
}

GzipStream::Result GzipStream::inflate_until(Vector<u8>& out, u64 size) {
    if (mFinished) return mLast;
    auto finish = [&](Result result) {
        mFinished = true;
        mLast = result;
        return result;
    };
    if (!mState) return finish(Result::Error);
    while (out.size() < size) {
        const u32 before = out.size();
        u64 step = size - before;
        if (step > kInflateStep) step = kInflateStep;
        if (before > 0xFFFFFFFFu - step || !out.resize_uninitialized(u32(before + step))) return finish(Result::Error);
        mState->stream.next_out = out.data() + before;
        mState->stream.avail_out = u32(step);
        const int result = inflate(&mState->stream, Z_NO_FLUSH);
        out.resize(u32(before + (step - mState->stream.avail_out)));
        if (result == Z_STREAM_END) return finish(Result::End);
        // Z_BUF_ERROR too: the input ended before the stream did.
        if (result != Z_OK) return finish(Result::Error);
    }
    return Result::More;
}

u64 gzip_max_inflated_size(u32 compressedSize) { return u64(compressedSize) * kDeflateMaxRatio + kDeflateRatioSlack; }

bool gzip_decompress(const u8* data, u32 size, Vector<u8>& out) {
    const u32 startSize = out.size();
    GzipStream stream(data, size);
    const bool ok = stream.inflate_until(out, ~u64(0)) == GzipStream::Result::End;
    if (!ok) out.resize(startSize);
    return ok;
}
