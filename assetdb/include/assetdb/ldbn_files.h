#pragma once
// The blue-noise sample table files of the resources directory ("/noise/...")
// as the renderer's tables and the texture processor's prefiltering read them.
// The layouts are described in rendering/ldbn.h.
#include "core/types.h"

// Reads resourcesPath + fileName into destination (size bytes): the file's
// first bytes, zeros where the file is shorter or missing. A file that cannot
// be opened logs "Failed to load ldbn data."; one of another size "LDBN: buffer
// had the wrong size %s." (both assertion lines). True when the file was read
// and had exactly the size.
bool load_ldbn_file(const char* resourcesPath, const char* fileName, void* destination, u32 size);

// The lattice values must lie in [0, 1): anything else (a corrupt file) would
// put NaNs or values outside the unit interval into every sample. Such a table
// is cleared to zeros with one line naming the file; false then.
bool check_ldbn_rank1_values(f32* values, u32 count, const char* fileName);

// The tile offsets that decorrelate the dimension pairs: count / 2 (x, y) pairs
// in [0, tileSize) (a power of two) drawn from a Mersenne twister seeded with seed.
void make_ldbn_offsets(u32* offsets, u32 count, u32 tileSize, u32 seed);
