#pragma once
// OpenEXR reader (through tinyexr): the R, G and B channels (and A when
// present), all of one pixel type, become RGBA16_Float (half) or RGBA32_Float
// (float) texels; a missing A reads as 1. Scanline and tiled single-part files
// are taken; of a tiled file with several resolution levels only the first
// level is read. Messages go out under the tag "ImageLoader".
#include "assetdb/texture_asset.h"
#include "core/types.h"

// 0 on success; 3 for data that is not an OpenEXR file, a file that does not
// parse or decode, or channels the engine cannot take.
int load_exr_from_memory(const u8* data, u64 size, TextureAsset* texture);
