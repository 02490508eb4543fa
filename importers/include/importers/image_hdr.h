#pragma once
// Radiance HDR (RGBE) files read row by row at a reduced size: each texel of
// the result is the mean of the file's texels under its area, so a file far
// larger than the result (a 16384 x 8192 environment map) never needs more
// memory than the result and one row of the file. The layouts taken are
// those the full decoder (stb_image, image_loader.h) takes: the "#?RADIANCE"
// or "#?RGBE" header with "FORMAT=32-bit_rle_rgbe", the resolution line
// "-Y <height> +X <width>", then flat or run-length encoded scanlines.
#include "assetdb/texture_asset.h"
#include "core/types.h"

// The file's width and height from its header; false when the bytes are not
// a Radiance file of that layout or its sides are 0 or above 16384.
bool radiance_hdr_size(const u8* data, u64 size, u32& width, u32& height);

// Decodes the file into width x height texels of RGBA32_Float (alpha 1),
// neither side above the file's nor 0. Returns an image load result
// (image_loader.h): 0; 1 when the texels cannot be allocated; 4 when the file
// is not one of the layouts above or ends or breaks before its last texel
// (image_failure_reason says why, in stb_image's words); 3 for sizes it cannot
// make. The texture may be left partly filled on failure.
int load_radiance_hdr_resampled(const u8* data, u64 size, u32 width, u32 height, TextureAsset* texture);
