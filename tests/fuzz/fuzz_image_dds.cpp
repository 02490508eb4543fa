// Fuzzes the DDS reader: any input is refused or loads whole. A loaded file
// has a known format, sides of at least 1 texel, 1 to 15 levels, and pixel
// bytes that are exactly the file's surfaces, byte for byte, as the surface
// sizes of its layout add up; BC6H files instead hold 8 bytes of halves per
// texel of every surface, none of them NaN or +infinity, none negative when
// unsigned, alpha 1. Nothing is read past the data and every block goes back
// to the allocator.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "assetdb/texture_asset.h"
#include "core/allocator.h"
#include "image_fuzz_support.h"
#include "importers/image_dds.h"

namespace {

bool is_bc6h(const DdsSurfaceLayout& layout) { return layout.dxgiFormat == 95 || layout.dxgiFormat == 96; }

// The bytes of every surface of the layout, counted level by level with the
// reader's own surface sizes (the file's when `decoded` is false, 8 per texel
// for decoded BC6H), in 128 bits.
unsigned __int128 expected_bytes(const DdsSurfaceLayout& layout, bool decoded) {
    const bool volume = layout.dimension == ETextureDimension::Tex3D;
    unsigned __int128 chain = 0;
    u32 w = layout.width, h = layout.height, d = layout.depth;
    for (u32 mip = 0; mip < layout.mipCount; ++mip) {
        const unsigned __int128 surface =
            decoded ? (unsigned __int128)w * h * 8 : (unsigned __int128)dds_surface_size(w, h, layout.dxgiFormat);
        chain += surface * (volume ? d : 1);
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
        const bool bc6h = is_bc6h(layout);
        if (expected_bytes(layout, bc6h) != texture->pixels.size()) __builtin_trap();
        if (layout.dataOffset + expected_bytes(layout, false) > size) __builtin_trap();
        if (bc6h) {
            if (texture->format != ETextureFormat::RGBA16_Float) __builtin_trap();
            const u8* p = texture->pixels.data();
            for (u64 i = 0; i < texture->pixels.size() / 2; ++i) {
                u16 h;
                std::memcpy(&h, p + 2 * i, 2);
                if (i % 4 == 3) {
                    if (h != 0x3C00) __builtin_trap();
                } else if (((h & 0x7C00) == 0x7C00 && h != 0xFC00) || (layout.dxgiFormat == 95 && (h & 0x8000))) {
                    __builtin_trap();
                }
            }
        } else if (texture->pixels.size() &&
                   std::memcmp(texture->pixels.data(), data + layout.dataOffset, texture->pixels.size()) != 0) {
            __builtin_trap();
        }
    } else if (parsed) {
        // Refused after the headers: the surfaces do not fit the data, or
        // their pixel bytes would not fit 32 bits.
        const unsigned __int128 total = expected_bytes(layout, false);
        const unsigned __int128 pixels = expected_bytes(layout, is_bc6h(layout));
        if (total <= size - layout.dataOffset && pixels <= 0xFFFFFFFFu) __builtin_trap();
    }
    texture->destroy();
    if (heap.live_blocks() != 0) __builtin_trap();
    return 0;
}
