// The blue-noise tables of the environment prefiltering: the renderer's
// rank-1 lattice, its 256-sample scrambling keys and its tile offsets (the
// same files, generator and layout), kept by the asset system itself.
#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assetdb/texture_processor.h"
#include "core/log.h"
#include "graphics/graphics_api.h"

namespace {

constexpr u32 kRank1Count = 4096 * 10;
constexpr u32 kKeyCount = 128 * 128 * 2;
constexpr u32 kOffsetCount = 128;
constexpr u32 kTileSize = 128;
constexpr u32 kOffsetSeed = 0x4C44424Eu;
constexpr const char* kRank1File = "/noise/rank1_sequence.bin";
constexpr const char* kKeyFile = "/noise/scrambling_key_256spp.bin";

// Reads exactly size bytes of resourcesPath + fileName into destination
// (zeros where the file is missing or short). Reported as the renderer's
// tables report it; true when the file was read whole and had that size.
bool read_table(const char* resourcesPath, const char* fileName, void* destination, u32 size) {
    std::memset(destination, 0, size);
    std::string path = resourcesPath ? resourcesPath : "";
    path += fileName;
    // Non-blocking, so that a pipe at the path is refused instead of waited on.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) close(fd);
        report_assertion("Failed to load ldbn data.");
        return false;
    }
    const u64 fileSize = u64(info.st_size);
    const u64 wanted = fileSize < size ? fileSize : size;
    u64 done = 0;
    while (done < wanted) {
        const ssize_t n = read(fd, static_cast<u8*>(destination) + done, size_t(wanted - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += u64(n);
    }
    close(fd);
    if (done != wanted) {
        std::memset(destination, 0, size);
        report_assertion("Failed to load ldbn data.");
        return false;
    }
    if (fileSize != size) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "LDBN: buffer had the wrong size %s.", fileName);
        return false;
    }
    return true;
}

}  // namespace

IblNoise::IblNoise(Allocator* allocator)
    : mAllocator(allocator), mRank1(allocator), mKeys(allocator), mOffsets(allocator) {}

IblNoise::~IblNoise() {
    mOffsets.release();
    mKeys.release();
    mRank1.release();
}

bool IblNoise::init(Device* device, const char* resourcesPath) {
    release();
    mDevice = device;
    if (!mRank1.resize(kRank1Count) || !mKeys.resize(kKeyCount) || !mOffsets.resize(kOffsetCount)) {
        report_assertion("TextureProcessor: Out of memory for the noise tables.");
        mRank1.release();
        mKeys.release();
        mOffsets.release();
        return false;
    }
    std::mt19937 generator(kOffsetSeed);
    for (u32 i = 0; i < kOffsetCount / 2; ++i) {
        mOffsets.mData[2 * i] = u32(generator()) & (kTileSize - 1);
        mOffsets.mData[2 * i + 1] = u32(generator()) & (kTileSize - 1);
    }
    bool ok = read_table(resourcesPath, kRank1File, mRank1.mData, kRank1Count * 4);
    // Lattice values outside [0, 1) (a corrupt file) would put NaNs into the
    // samples: such a table is cleared.
    for (const f32 v : mRank1) {
        if (!(v >= 0.0f && v < 1.0f)) {
            KIV_LOG_ERROR(KIV_ASSERT_TAG, "LDBN: buffer had invalid values %s.", kRank1File);
            for (f32& w : mRank1) w = 0.0f;
            ok = false;
            break;
        }
    }
    ok &= read_table(resourcesPath, kKeyFile, mKeys.mData, kKeyCount * 4);
    if (device) {
        mRank1Buffer = gfx::create_graphics_buffer(device, kRank1Count * 4, 4, EGraphicsBufferType::Default, 0,
                                                   "LDBN Rank1GPU");
        mKeyBuffer = gfx::create_graphics_buffer(device, kKeyCount * 4, 4, EGraphicsBufferType::Default, 0,
                                                 "LDBN ScrambleGPU");
        mOffsetsBuffer = gfx::create_graphics_buffer(device, kOffsetCount * 4, 4, EGraphicsBufferType::Default, 0,
                                                     "LDBN OffsetsGPU");
    }
    return ok && mRank1Buffer && mKeyBuffer && mOffsetsBuffer;
}

void IblNoise::upload(CommandQueue* queue, CommandBuffer* cmd) {
    if (!mDevice || !queue || !cmd || !mRank1Buffer || !mKeyBuffer || !mOffsetsBuffer) return;
    const u64 bytes = u64(kRank1Count + kKeyCount + kOffsetCount) * 4u;
    GraphicsBuffer* staging =
        gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Upload, 0, "LDBN Upload Buffer");
    if (!staging) return;  // reported by the graphics layer
    gfx::cmdb_reset(cmd);
    u64 offset = 0;
    auto block = [&](const void* data, u64 size, GraphicsBuffer* destination) {
        gfx::graphics_buffer_upload(staging, data, size, offset);
        gfx::cmdb_copy_graphics_buffer(cmd, staging, offset, destination, 0, size);
        offset += size;
    };
    block(mRank1.mData, u64(kRank1Count) * 4u, mRank1Buffer);
    block(mKeys.mData, u64(kKeyCount) * 4u, mKeyBuffer);
    block(mOffsets.mData, u64(kOffsetCount) * 4u, mOffsetsBuffer);
    gfx::cmdb_close(cmd);
    gfx::cmdq_submit(queue, cmd);
    gfx::cmdq_wait(queue);
    gfx::destroy_graphics_buffer(staging);
}

void IblNoise::release() {
    if (mRank1Buffer) gfx::destroy_graphics_buffer(mRank1Buffer);
    if (mKeyBuffer) gfx::destroy_graphics_buffer(mKeyBuffer);
    if (mOffsetsBuffer) gfx::destroy_graphics_buffer(mOffsetsBuffer);
    mRank1Buffer = mKeyBuffer = mOffsetsBuffer = nullptr;
}
