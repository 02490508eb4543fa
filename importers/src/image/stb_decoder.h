#pragma once
// The image loader's window on stb_image, whose implementation is compiled
// (with file-local symbols) in stb_image_impl.cpp only.
//
// stb_image's allocations go through a hook: while a StbAllocatorScope is
// alive on a thread, every allocation, reallocation and free that stb makes
// on that thread goes to its allocator; otherwise to the C heap. Buffers that
// stb hands out must be freed with stb_free_image before the scope ends.
#include "core/allocator.h"
#include "core/types.h"

class StbAllocatorScope {
public:
    explicit StbAllocatorScope(Allocator* allocator);
    ~StbAllocatorScope();
    StbAllocatorScope(const StbAllocatorScope&) = delete;
    StbAllocatorScope& operator=(const StbAllocatorScope&) = delete;

private:
    Allocator* mPrevious;
};

// 4 channels of 8 bits per texel (16-bit sources reduced); null on failure.
u8* stb_decode_rgba8(const u8* data, int size, int* width, int* height);
// 4 float channels per texel: Radiance files as they are, other images
// widened (colour (c / 255)^2.2, alpha c / 255); null on failure.
f32* stb_decode_rgba_float(const u8* data, int size, int* width, int* height);
// True when the data is an image of 16 bits per channel (PNG, PSD, PNM).
bool stb_is_16_bit(const u8* data, int size);
void stb_free_image(void* pixels);
const char* stb_failure_reason();
// Makes `reason` (a string that outlives every later call) the reason the
// next stb_failure_reason gives, as when stb_image itself fails.
void stb_set_failure_reason(const char* reason);
