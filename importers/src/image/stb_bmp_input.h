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
    // The colour masks (red, green, blue, alpha) stb_image decodes texels of
    // 16 bits and more with: those after a 40- or 56-byte header with bit
    // fields, those of a 108- or 124-byte header, the defaults of 16 and 32
    // bits without compression in their place; none in OS/2 files and at
    // other depths after a 40- or 56-byte header.
    u32 masks[4] = {};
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

// Why stb_image refuses a file whose header it reads once it has allocated
// the texels of the size the header declares (up to 1 GiB), or null when it
// decodes the file: palette indices with no palette entry or more than 256
// before the pixels ("invalid"), a depth below 16 bits other than 1, 4 and 8
// ("bad bpp"), texels of 16 bits or more other than 24 whose colour masks
// are missing or hold more than 8 bits ("bad masks"). Where it counts no
// palette entry before pixels that do not follow the header, this stb_image
// version refuses such a file before it allocates ("bad offset"), while
// newer ones skip a gap of up to 1 KiB and refuse it after: that reason is
// given then. OS/2 files of palette indices, which stb_image decodes from a
// copy, give null.
const char* stb_bmp_refusal(const BmpHeader& header);

// The bytes stb_image reads for one row's texels: whole bytes of palette
// indices, 2 per texel at 16 bits, 3 at 24 and 4 at every other depth (which
// it reads as 32 bits); and with the row's padding to 4 bytes.
u64 bmp_row_bytes(const BmpHeader& header);
u64 bmp_row_stride(const BmpHeader& header);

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
