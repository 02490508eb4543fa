#pragma once
// Checks run on the bytes before stb_image decodes them, each for a fault of
// the stb_image version the system provides that a crafted file can reach.
// Each returns null when the data may go to stb_image, else the failure
// reason to report in stb_image's own words.
#include "core/types.h"

// The longest side stb_image takes (it refuses longer ones itself, as "too
// large"): the largest texture the engine makes.
constexpr u32 kStbMaxSide = 16384;

// JPEG: the segments as stb_image walks them, from the start-of-image marker
// to the end-of-image marker (what follows it is never read):
// - a Huffman table whose code counts add up to more than 256 symbols
//   overruns older versions' table arrays;
// - newer versions take the end of the data for the end of the image and
//   decode a file cut short (the missing blocks as zeros), where older ones
//   refuse it: data without an end-of-image marker after its segments and
//   scans (baseline or progressive) is refused as cut short;
// - after the frame header, older versions refuse a segment they cannot read
//   (a length that its tables do not fill, an unknown marker, a second
//   image's start, bytes between segments) and restart markers that the scan
//   does not have in its place, where newer ones keep what they have decoded
//   so far: such files are refused.
// Only the segments stb_image reads are looked at: application data and
// comments are skipped by their lengths.
const char* check_jpeg_segments(const u8* data, u64 size);

// Radiance HDR: a run-length encoded scanline that the data ends inside makes
// stb_image read zero-length runs at the end of the data for ever; flat data
// that ends early leaves texels unwritten. Files shorter than their texels
// are refused.
const char* check_radiance_scanlines(const u8* data, u64 size);

// TGA and BMP: stb_image fills texels past the end of the data with zeros (or,
// for uncompressed TGA rows, leaves them unwritten). Files shorter than their
// texels are refused, and BMP files shorter than their header. A BMP of
// palette indices whose pixels start before any palette entry would be
// decoded through a palette stb_image never fills: such files are refused
// ("invalid"), and so are OS/2 files of 24 bits whose pixels start inside the
// header ("bad offset"). Other BMP files without a palette entry before their
// pixels (16 to 32 bits) are refused when their pixels do not follow the
// header directly ("bad offset"), as this stb_image version does, where newer
// ones skip a gap of up to 1 KiB. And a BMP that stb_image would refuse only
// after allocating the texels its header declares (a depth or colour masks
// it has no reader for, indices without a palette of 1 to 256 entries) is
// refused first, in its words, however short the file (see stb_bmp_refusal).
const char* check_tga_data(const u8* data, u64 size);
const char* check_bmp_data(const u8* data, u64 size);

// PNG: a 16-bit image is widened to four channels in a buffer whose size
// stb_image computes in 32-bit ints; images for which that wraps are refused.
const char* check_png_size(const u8* data, u64 size);

// PNG: the chunks as stb_image walks them, up to the end chunk. It sizes its
// buffer of coded data from each data chunk's declared length before it reads
// the chunk: a data chunk longer than the rest of the file is refused. And a
// header that declares more texels than the file could code (deflate expands
// a byte to at most 1032, at the header's bits per texel) is refused, since
// stb_image sizes its buffers from the header before it inflates anything.
const char* check_png_chunks(const u8* data, u64 size);
