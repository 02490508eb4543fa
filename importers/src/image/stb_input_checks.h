#pragma once
// Checks run on the bytes before stb_image decodes them, each for a fault of
// the stb_image version the system provides that a crafted file can reach.
// Each returns null when the data may go to stb_image, else the failure
// reason to report in stb_image's own words.
#include "core/types.h"

// JPEG: a Huffman table whose code counts add up to more than 256 symbols
// overruns stb_image's table arrays. Every table that stb_image could read (at
// any 0xFF 0xC4 pair of the file) is checked.
const char* check_jpeg_huffman_tables(const u8* data, u64 size);

// JPEG: newer stb_image versions take the end of the data for the end of the
// image and decode a file cut short (the missing blocks as zeros), where older
// ones refuse it. Data without an end-of-image marker after its segments and
// scans (baseline or progressive) is refused as cut short, by every version.
const char* check_jpeg_end(const u8* data, u64 size);

// Radiance HDR: a run-length encoded scanline that the data ends inside makes
// stb_image read zero-length runs at the end of the data for ever; flat data
// that ends early leaves texels unwritten. Files shorter than their texels
// are refused.
const char* check_radiance_scanlines(const u8* data, u64 size);

// TGA and BMP: stb_image fills texels past the end of the data with zeros (or,
// for uncompressed TGA rows, leaves them unwritten). Files shorter than their
// texels are refused.
const char* check_tga_data(const u8* data, u64 size);
const char* check_bmp_data(const u8* data, u64 size);

// PNG: a 16-bit image is widened to four channels in a buffer whose size
// stb_image computes in 32-bit ints; images for which that wraps are refused.
const char* check_png_size(const u8* data, u64 size);
