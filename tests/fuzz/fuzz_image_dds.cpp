// Fuzzes the DDS reader: any input is refused or loads whole. A loaded file
// has a known format, sides of at least 1 texel, 1 to 15 levels, and pixel
// bytes that are exactly the file's surfaces, byte for byte, as the surface
// sizes of its layout add up; nothing is read past the data and every block
// goes back to the allocator.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "assetdb/texture_asset.h"
#include "core/allocator.h"
#include "image_fuzz_support.h"
#include "importers/image_dds.h"

namespace {

// The bytes of every surface of the layout, counted level by level with the
// reader's own surface sizes, in 128 bits.
unsigned __int128 expected_bytes(const DdsSurfaceLayout& layout) {
    const bool volume = layout.dimension == ETextureDimension::Tex3D;
    unsigned __int128 chain = 0;
    u32 w = layout.width, h = layout.height, d = layout.depth;
    for (u32 mip = 0; mip < layout.mipCount; ++mip) {
        chain += (unsigned __int128)dds_surface_size(w, h, layout.dxgiFormat) * (volume ? d : 1);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
        d = d > 1 ? d / 2 : 1;
    }
    return chain * (volume ? 1 : layout.depth);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static ImageFuzzLogger logger;
    log_globals::override_logger(&logger);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TrackingAllocator heap;
    TextureAsset* texture = TextureAsset::create(&heap);
    if (!texture) __builtin_trap();
    const bool loaded = load_dds_from_memory(data, size, texture);

    DdsSurfaceLayout layout;
    const bool parsed = parse_dds_surfaces(data, size, &layout);
    if (loaded && !parsed) __builtin_trap();
    if (loaded) {
        if (texture->format == ETextureFormat::None || texture->format != layout.format) __builtin_trap();
        if (texture->width == 0 || texture->height == 0 || texture->depth == 0) __builtin_trap();
        if (texture->mipCount < 1 || texture->mipCount > kDdsMaxMipCount) __builtin_trap();
        if (texture->width != layout.width || texture->height != layout.height || texture->depth != layout.depth ||
            texture->mipCount != layout.mipCount || texture->dimension != layout.dimension)
            __builtin_trap();
        if (expected_bytes(layout) != texture->pixels.size()) __builtin_trap();
        if (layout.dataOffset + u64(texture->pixels.size()) > size) __builtin_trap();
        if (texture->pixels.size() &&
            std::memcmp(texture->pixels.data(), data + layout.dataOffset, texture->pixels.size()) != 0)
            __builtin_trap();
    } else if (parsed) {
        // Refused after the headers: the surfaces do not fit the data.
        const unsigned __int128 total = expected_bytes(layout);
        if (total <= size - layout.dataOffset && total <= 0xFFFFFFFFu) __builtin_trap();
    }
    texture->destroy();
    if (heap.live_blocks() != 0) __builtin_trap();
    return 0;
}
