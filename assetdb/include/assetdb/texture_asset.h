#pragma once
// TextureAsset: the CPU-side texels of a texture asset (the payload of texture,
// environment-map and LUT assets), as the image decoders fill it and the
// texture manager uploads it.
//
// Texel layout: texel (x, y, z) of level 0 is element x + (y + z * height) *
// width of `pixels`, each element of the format's texel size. The pixel bytes
// hold layers outer and mip levels inner, each level tightly packed with its
// own width and height; a volume (Tex3D) holds every slice of a level before
// the next level.
#include "core/allocator.h"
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
};
