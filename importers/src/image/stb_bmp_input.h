#pragma once
// BMP files as stb_image reads them, and the copies it is given in place of
// the files it would misread.
//
// stb_image's BMP reader builds the palette in an array on its stack and
// fills only the entries it counts in the gap between the header and the
// pixels: indices past them read whatever the stack held. And it counts the
// entries of an OS/2 file (the 12-byte header, 3-byte entries) four short,
// so that files of a 1-bit or a short palette read none at all and the others
// lose their last four. Such files are decoded from a copy in the form of the
// 40-byte header with a palette of all 256 entries: the file's own, then
// black ones, which is what indices past a palette show. OS/2 files of 24
// bits whose pixels do not follow the header directly go through the same
// copy, so that their pixels start where the file says under every
// stb_image version.
#include "core/types.h"

// The header fields of a BMP file, read as stb_image reads them (zeros past
// the end of the data).
struct BmpHeader {
    i64 offset = 0;        // where the pixels start
    u32 headerSize = 0;    // 12 (OS/2 1.x), 40, 56, 108 or 124
    u64 width = 0;
    u64 height = 0;        // without its sign
    i32 signedHeight = 0;  // negative for rows stored top first (not in OS/2 files)
    u32 planes = 0;
    u32 bits = 0;
    u32 compression = 0;   // 0 in OS/2 files; 3 bit fields
    // Bytes stb_image has read when it comes to the palette or the pixels:
    // the headers, and the three colour masks that follow a 40- or 56-byte
    // header of 16 or 32 bits with bit fields.
    u64 headerEnd = 0;
    u32 masks[3] = {};  // those three masks (red, green, blue), when there
    bool os2() const { return headerSize == 12; }
};

// False when the data is no BMP to stb_image (another signature or header
// size); the fields are then not all read.
bool read_bmp_header(const u8* data, u64 size, BmpHeader* header);

// True when stb_image reads the header without refusing the file: one
// plane; no run-length or other compression it refuses (a compression field
// that is negative as an int it reads as none, but not for 16 or 32 bits
// after a 40- or 56-byte header); bit fields only at 16 or 32 bits, and not
// three equal masks after the header; sides it takes. Palette indices it then
// reads as uncompressed.
bool stb_reads_bmp_header(const BmpHeader& header);

// The palette entries in front of the pixels of a BMP of 1, 4 or 8 bits:
// for an OS/2 file as the format defines them (3 bytes each, as many as the
// gap before the pixels holds, at most 2^bits), for the others as stb_image
// counts them (4 bytes each, the gap's size / 4). 0 or less: none.
i64 bmp_palette_entries(const BmpHeader& header);

// The size of the copy stb_image must decode in place of the data (which
// has passed check_bmp_data), or 0 when it reads the data right as it is.
u64 bmp_copy_size(const u8* data, u64 size);
// Writes that copy: bmp_copy_size(data, size) bytes.
void write_bmp_copy(const u8* data, u64 size, u8* copy);
