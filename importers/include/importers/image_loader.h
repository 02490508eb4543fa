#pragma once
// Image loading: decodes an image file that is already in memory into a
// TextureAsset. PNG, JPEG, BMP and TGA (and whatever else stb_image recognises
// in the bytes) become 8-bit RGBA; Radiance HDR becomes 32-bit float RGBA; DDS
// and OpenEXR files go through their own readers (image_dds.h, image_exr.h).
//
// The file format only selects the path: stb_image recognises the content by
// itself, so a ".tga" file that holds PNG bytes decodes as PNG. Only PNG,
// JPEG, BMP, TGA and Radiance content is decoded (stb_image's GIF, PSD, PIC
// and PNM readers are left out), sides of more than 16384 texels are refused,
// and so are files that end before their texels do.
#include "asset_model/asset_enums.h"
#include "assetdb/texture_asset.h"
#include "core/allocator.h"
#include "core/types.h"

// Results of load_image_from_memory; the texture stage passes them on as its
// own result (they are asset result codes).
constexpr int kImageLoadSuccess = 0;
constexpr int kImageLoadOutOfMemory = 1;   // the pixel bytes could not be allocated
constexpr int kImageLoadInvalidData = 3;   // no data, no decoder for the format, a DDS or EXR file refused,
                                           // an image of 0 texels or of more than 2^32 - 1 pixel bytes
constexpr int kImageLoadDecodeFailed = 4;  // stb_image could not decode it (image_failure_reason says why)

// Fills the texture's format, dimension (2D unless a DDS file says otherwise),
// width, height, depth, mip count and pixel bytes (on the texture's owner
// allocator) from the file bytes:
//   PNG, JPG, BMP, TGA  -> RGBA8_SRGB when srgb is true, else RGBA8_UNorm
//   HDR                 -> RGBA32_Float; RGBA16_Float when the content is an
//                          image of 16 bits per channel (a 16-bit PNG)
//   DDS, EXR            -> the file's own format
// `allocator` (the caller's; the C heap when null) serves stb_image's own
// allocations during the call. The texture may be left partly filled on
// failure; the caller discards it.
int load_image_from_memory(EFileFormat fileFormat, const void* data, u64 size, bool srgb, TextureAsset* texture,
                           Allocator* allocator);

// Why the last stb_image decode on this thread failed ("unknown image type",
// "outofmem", ...); null when it has not failed.
const char* image_failure_reason();

// Converts count floats to IEEE half floats with the core conversion, in one
// parallel loop (OpenMP, static schedule) when OpenMP is available.
void convert_floats_to_half(const f32* src, u16* dst, u64 count);
