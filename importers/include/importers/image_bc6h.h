#pragma once
// BC6H block decoding: high dynamic range RGB compressed in 16-byte blocks of
// 4 x 4 texels, unsigned (DXGI BC6H_UF16) or signed (BC6H_SF16). The engine
// has no BC6H texture format, so the DDS reader decodes such surfaces into
// RGBA16_Float texels at load time.
//
// A block (128 bits, little-endian, bit 0 the lowest bit of byte 0) holds a
// mode (2 or 5 bits; 14 modes and 4 reserved numbers), the endpoints of one
// or two regions (two regions: a 5-bit partition number selects one of 32
// shapes), and one index per texel (3 bits with two regions, 4 with one; the
// first texel of each region's anchor has one bit less). Every mode and index
// lies inside the 128 bits, so any 16 bytes decode to something: a reserved
// mode decodes to (0, 0, 0, 1). Decoding is bit-exact: the signed form can
// give -infinity (the half 0xFC00) for its most negative endpoints, as a GPU
// decoder does; no block gives NaN or +infinity, and the unsigned form never
// gives a negative value.
#include "core/types.h"

constexpr u32 kBc6hBlockBytes = 16;

// Decodes one block into its 16 texels, row by row (x fastest), as IEEE half
// floats red, green, blue, alpha (alpha always 1.0, 0x3C00). False for a block
// in a reserved mode (its texels are then (0, 0, 0, 1)).
bool bc6h_decode_block(const u8* block, bool isSigned, u16 (&texels)[16][4]);

// Bytes of the blocks of a w x h surface: 16 per block, max(1, (w + 3) / 4)
// blocks across (0 for a side of 0), likewise down.
u64 bc6h_surface_bytes(u32 width, u32 height);

// Decodes a w x h surface (its blocks row by row) into w x h texels of 8 bytes
// (RGBA half floats), rows tightly packed, first row first. `blocks` holds
// bc6h_surface_bytes(w, h) bytes and `out` w x h x 8; the texels of the edge
// blocks outside the surface are dropped. Large surfaces are decoded by
// several threads.
void bc6h_decode_surface(const u8* blocks, u32 width, u32 height, bool isSigned, u8* out);
