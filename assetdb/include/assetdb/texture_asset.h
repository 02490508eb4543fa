#pragma once
// TextureAsset: the CPU-side texels of a texture asset (the payload of texture,
// environment-map and LUT assets), as the image decoders fill it and the
// texture manager uploads it.
//
// Texel layout: texel (x, y, z) of level 0 is element x + (y + z * height) *
// width of `pixels`, each element of the format's texel size. The pixel bytes
// hold layers outer and mip levels inner, each level tightly packed with its
// own width and height; a volume (Tex3D) holds every slice of a level before
// the next level. A CPU mip chain (generate_texture_mips) stores level 1, 2, ...
// right after level 0.
//
// Texel access by format (load_f4, store and the bilinear samplers) knows four
// storage formats: RGBA8_UNorm, RGBA8_SRGB (converted to and from linear),
// RGBA16_Float and RGBA32_Float; see texture_pixels.h for the colour helpers.
#include "core/allocator.h"
#include "core/binary_serializer.h"
#include "core/math.h"
#include "core/types.h"
#include "core/vector.h"
#include "graphics/texture_format.h"

struct TextureAsset {
    Allocator* owner;  // gives the record back when it is destroyed
    ETextureFormat format = ETextureFormat::None;
    ETextureDimension dimension = ETextureDimension::Undefined;
    u32 width = 0;     // texels
    u32 height = 0;    // texels
    u32 depth = 0;     // 1 for 2D images; slices of a volume; layers of arrays (6 per cube)
    u32 mipCount = 0;  // 1 after decoding, unless the file carries its own levels
    Vector<u8> pixels; // all texels, on the owner allocator

    explicit TextureAsset(Allocator* allocator) : owner(allocator), pixels(allocator) {}
    TextureAsset(const TextureAsset&) = delete;
    TextureAsset& operator=(const TextureAsset&) = delete;

    // A new record from the allocator (alignment 8) with the initial values
    // above; null when the allocator has no room.
    static TextureAsset* create(Allocator* allocator) { return allocator_new<TextureAsset>(allocator, allocator); }

    // Frees the pixel storage, then gives the record back to its owner.
    void destroy() {
        pixels.release();
        allocator_delete(owner, this);
    }

    // Copies the format, dimension, the four sizes and every pixel byte. The
    // record keeps its own owner (it goes back to the allocator it came from).
    // False, with the record unchanged, when the pixels cannot grow.
    bool copy(const TextureAsset& source);

    // ---- cache form ------------------------------------------------------------
    // Little-endian, no padding: u32 width, height, depth, mipCount, format,
    // u16 dimension, u32 n, then the n pixel bytes (n + 26 bytes in all).
    u64 serialized_size() const { return u64(pixels.size()) + 26u; }
    // Writes the cache form at offset (advanced); false when it does not fit.
    bool serialize(BinarySerializer& serializer, u32& offset) const;
    // Reads the cache form at offset (advanced). Every field is bounds-checked
    // (the serializer reports a failed check); false when the bytes end early,
    // with the record partly filled.
    bool deserialize(const BinarySerializer& serializer, u32& offset);

    // ---- texel access (level 0) ---------------------------------------------------
    // The texel as a float4 in linear space (sRGB texels are converted). Other
    // formats report "Texture Asset: Unsupported texture format for load_f4."
    // and give zeros; a texel outside the pixels is reported and gives zeros.
    float4 load_f4(u32 x, u32 y, u32 z) const;
    // Writes the texel (sRGB formats encode the colour first). Other formats
    // report "Texture Asset: Unsupported texture format for store."; a texel
    // outside the pixels is reported; nothing is written in either case.
    void store(const float4& value, u32 x, u32 y, u32 z);
    // Bilinear sample of layer 0 with texel centres at half-integers; both axes
    // wrap. Zeros for a texture without texels.
    float4 sample_bilinear(const float2& uv) const;
    // Bilinear sample of layer 0 with texel corners at whole numbers, for
    // textures of at least 2 x 2 and uv in [0, 1). Outside that, the texels
    // read are kept inside the texture (the weights are not).
    float4 sample_bilinear_clamped(const float2& uv) const;
};
