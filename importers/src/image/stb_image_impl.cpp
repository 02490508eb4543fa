// stb_image's implementation, built from the system's header with every
// function file-local (so that no other copy of stb_image in the same module
// can collide with it) and its allocations routed through StbAllocatorScope.
// Vertical flipping on load is never switched on. Its internal checks
// (assert) are compiled out in every build type alike.
#ifndef NDEBUG
#define NDEBUG
#endif
#include <climits>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "stb_bmp_input.h"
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

// What a JPEG scan leaves between its last block and the next marker (zero
// fill, fill holding a stuffed 0xFF 0x00, 0xFF fill before the marker) is
// skipped by newer stb_image versions, as by other decoders, while older ones
// take the first 0xFF in it, and the byte after it, for the marker and refuse
// the file ("unknown marker", "expected marker"). Where a scan ends shows
// only by decoding it: the scans are decoded once here, as stb_image decodes
// them, skipping what follows each as newer versions do. The copy returned
// (from the hook's allocator, `*copySize` bytes) holds the file without those
// bytes, and without the 0xFF fill before the marker that follows, which
// every version decodes to the same texels. Null when no scan leaves any or
// the scans do not decode.
u8* jpeg_without_scan_fill(const u8* data, int size, int* copySize) {
    std::vector<std::pair<int, int>> fill;  // [from, to) of each run left out
    stbi__context s;
    stbi__start_mem(&s, data, size);
    stbi__jpeg* j = static_cast<stbi__jpeg*>(stbi__malloc(sizeof(stbi__jpeg)));
    if (!j) return nullptr;
    std::memset(static_cast<void*>(j), 0, sizeof(stbi__jpeg));
    j->s = &s;
    stbi__setup_jpeg(j);
    s.img_n = 0;  // what stbi__cleanup_jpeg frees
    bool ok = stbi__decode_jpeg_header(j, STBI__SCAN_load) != 0;
    int m = ok ? stbi__get_marker(j) : 0;
    while (ok && !stbi__EOI(m)) {
        if (stbi__SOS(m)) {
            ok = stbi__process_scan_header(j) && stbi__parse_entropy_coded_data(j);
            if (ok && j->marker == STBI__MARKER_none) {
                // The scan's decoder has not met the marker: its bytes end here.
                const int from = int(s.img_buffer - s.img_buffer_original);
                int at = from, lead = -1;
                while (at < size && lead < 0) {
                    if (data[at++] != 0xFF) continue;
                    while (at < size && data[at] == 0xFF) ++at;
                    if (at < size && data[at] != 0x00) lead = at - 1;  // the marker's last 0xFF
                    ++at;
                }
                ok = lead >= 0;
                if (!ok) break;
                if (lead > from) fill.emplace_back(from, lead);
                s.img_buffer = s.img_buffer_original + lead;
            }
        } else if (stbi__DNL(m)) {
            const int length = stbi__get16be(&s);
            const stbi__uint32 lines = stbi__get16be(&s);
            ok = length == 4 && lines == s.img_y;
        } else {
            ok = stbi__process_marker(j, m) != 0;
        }
        if (ok) m = stbi__get_marker(j);
    }
    stbi__cleanup_jpeg(j);
    STBI_FREE(j);
    if (!ok || fill.empty()) return nullptr;

    int kept = size;
    for (const auto& [from, to] : fill) kept -= to - from;
    u8* copy = static_cast<u8*>(stbi__malloc(size_t(kept)));
    if (!copy) return nullptr;
    u8* out = copy;
    int at = 0;
    for (const auto& [from, to] : fill) {
        std::memcpy(out, data + at, size_t(from - at));
        out += from - at;
        at = to;
    }
    std::memcpy(out, data + at, size_t(size - at));
    *copySize = kept;
    return copy;
}

// Four channels of 8 bits (u8) or of floats (f32), as stb_image decodes them.
template <class Texel>
Texel* load(const u8* data, int size, int* width, int* height) {
    int channels = 0;
    if constexpr (std::is_same_v<Texel, u8>)
        return stbi_load_from_memory(data, size, width, height, &channels, 4);
    else
        return stbi_loadf_from_memory(data, size, width, height, &channels, 4);
}

// A BMP that stb_image would misread is decoded from a copy that it reads
// right (see stb_bmp_input.h). A JPEG that an older stb_image refuses for the
// bytes after a scan is decoded again without them. (The float load reports
// every failure of a file that is not Radiance as "unknown image type".)
template <class Texel>
Texel* decode(const u8* data, int size, int* width, int* height) {
    if (!passes_input_checks(data, size)) return nullptr;
    if (const u64 copySize = bmp_copy_size(data, u64(size))) {
        u8* copy = copySize <= u64(INT_MAX) ? static_cast<u8*>(stbi__malloc(size_t(copySize))) : nullptr;
        if (!copy) {
            stbi__err("outofmem", "outofmem");
            return nullptr;
        }
        write_bmp_copy(data, u64(size), copy);
        Texel* texels = load<Texel>(copy, int(copySize), width, height);
        STBI_FREE(copy);
        return texels;
    }
    Texel* texels = load<Texel>(data, size, width, height);
    const char* reason = texels ? nullptr : stbi_failure_reason();
    if (!reason || size < 2 || data[0] != 0xFF || data[1] != 0xD8 ||
        (std::strcmp(reason, "unknown marker") != 0 && std::strcmp(reason, "expected marker") != 0 &&
         std::strcmp(reason, "unknown image type") != 0))
        return texels;
    int copySize = 0;
    u8* copy = jpeg_without_scan_fill(data, size, &copySize);
    if (!copy) {
        stbi__err(reason, reason);  // the probe's own reasons are not the file's
        return nullptr;
    }
    texels = load<Texel>(copy, copySize, width, height);
    STBI_FREE(copy);
    return texels;
}

}  // namespace

StbAllocatorScope::StbAllocatorScope(Allocator* allocator) : mPrevious(tStbAllocator) { tStbAllocator = allocator; }

StbAllocatorScope::~StbAllocatorScope() { tStbAllocator = mPrevious; }

u8* stb_decode_rgba8(const u8* data, int size, int* width, int* height) {
    return decode<u8>(data, size, width, height);
}

f32* stb_decode_rgba_float(const u8* data, int size, int* width, int* height) {
    return decode<f32>(data, size, width, height);
}

bool stb_is_16_bit(const u8* data, int size) { return stbi_is_16_bit_from_memory(data, size) != 0; }

void stb_free_image(void* pixels) { stbi_image_free(pixels); }

const char* stb_failure_reason() { return stbi_failure_reason(); }

void stb_set_failure_reason(const char* reason) { stbi__err(reason, reason); }
