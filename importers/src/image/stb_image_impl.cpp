// stb_image's implementation, built from the system's header with every
// function file-local (so that no other copy of stb_image in the same module
// can collide with it) and its allocations routed through StbAllocatorScope.
// Vertical flipping on load is never switched on. Its internal checks
// (assert) are compiled out in every build type alike.
#ifndef NDEBUG
#define NDEBUG
#endif
#include <cstdlib>
#include <cstring>

#include "stb_decoder.h"
#include "stb_input_checks.h"

namespace {

// The allocator of the current scope on this thread; null = the C heap.
thread_local Allocator* tStbAllocator = nullptr;

// stb_image keeps its buffers at least 8-byte aligned; SIMD paths align their
// own blocks.
constexpr u32 kStbAlignment = 8;

// New blocks are zeroed. This stb_image version reads some of its own state
// before writing it when a file is malformed (the Huffman tables of a JPEG
// scan that names a table the file never defined) and leaves texels of cut
// rows unwritten; zeroed blocks make both decode to zeros, inside the blocks,
// instead of using whatever the memory held.
void* stb_hook_malloc(size_t size) {
    Allocator* allocator = tStbAllocator;
    if (!allocator) return std::calloc(1, size ? size : 1);
    // A zero-byte block is null for an Allocator; stb reads null as failure.
    const u64 bytes = size ? u64(size) : 1u;
    void* p = allocator->allocate(bytes, kStbAlignment);
    if (p) std::memset(p, 0, bytes);
    return p;
}

void* stb_hook_realloc(void* p, size_t size) {
    if (!p) return stb_hook_malloc(size);
    Allocator* allocator = tStbAllocator;
    if (!allocator) return std::realloc(p, size);
    return allocator->reallocate(p, size ? u64(size) : 1u, kStbAlignment);
}

void stb_hook_free(void* p) {
    Allocator* allocator = tStbAllocator;
    if (!allocator) {
        std::free(p);
        return;
    }
    allocator->deallocate(p);
}

}  // namespace

#define STBI_MALLOC(size) stb_hook_malloc(size)
#define STBI_REALLOC(p, size) stb_hook_realloc(p, size)
#define STBI_FREE(p) stb_hook_free(p)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
// The engine's image files are PNG, JPEG, BMP, TGA and Radiance HDR. The GIF,
// PSD, PIC and PNM readers of this stb_image version have known faults on
// crafted files (out-of-bounds reads and writes) and are left out.
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_HDR
// Sides beyond the largest texture the engine makes are refused before any
// pixel memory is taken (the DDS reader has the same limit).
#define STBI_MAX_DIMENSIONS kStbMaxSide
#include <stb/stb_image.h>

namespace {

// The checks of stb_input_checks.h; a refusal becomes stb_image's failure
// reason, as if it had refused the data itself.
bool passes_input_checks(const u8* data, int size) {
    const u64 bytes = size > 0 ? u64(size) : 0;
    const char* reason = check_jpeg_segments(data, bytes);
    if (!reason) reason = check_radiance_scanlines(data, bytes);
    if (!reason) reason = check_png_size(data, bytes);
    if (!reason) reason = check_png_chunks(data, bytes);
    if (!reason) reason = check_tga_data(data, bytes);
    if (!reason) reason = check_bmp_data(data, bytes);
    if (!reason && bytes >= 2 && data[0] == 0xFF) {
        // JPEG: no file holds more texels per byte than its coding allows (at
        // least one bit per 8 x 8 block). A file that claims more was cut
        // short, and decoding the missing part would only cost time.
        int width = 0, height = 0, channels = 0;
        if (stbi_info_from_memory(data, size, &width, &height, &channels) && width > 0 && height > 0 &&
            u64(width) * u64(height) > bytes * 512)
            reason = "image data too short";
    }
    if (reason) stbi__err(reason, reason);
    return reason == nullptr;
}

}  // namespace

StbAllocatorScope::StbAllocatorScope(Allocator* allocator) : mPrevious(tStbAllocator) { tStbAllocator = allocator; }

StbAllocatorScope::~StbAllocatorScope() { tStbAllocator = mPrevious; }

u8* stb_decode_rgba8(const u8* data, int size, int* width, int* height) {
    if (!passes_input_checks(data, size)) return nullptr;
    int channels = 0;
    return stbi_load_from_memory(data, size, width, height, &channels, 4);
}

f32* stb_decode_rgba_float(const u8* data, int size, int* width, int* height) {
    if (!passes_input_checks(data, size)) return nullptr;
    int channels = 0;
    return stbi_loadf_from_memory(data, size, width, height, &channels, 4);
}

bool stb_is_16_bit(const u8* data, int size) { return stbi_is_16_bit_from_memory(data, size) != 0; }

void stb_free_image(void* pixels) { stbi_image_free(pixels); }

const char* stb_failure_reason() { return stbi_failure_reason(); }

void stb_set_failure_reason(const char* reason) { stbi__err(reason, reason); }
