#pragma once
// Gaussian splat importers: PLY files in the 3D-gaussian-splatting layout and
// gzip-compressed SPZ files (versions 2 and 3), read from memory into the
// splats of a GaussianField (assetdb/gaussian_field.h). The bytes stay the
// caller's; the field arrives empty and is left empty on failure, after one
// WARNING line under "PLY Importer" or "SPZ Importer".
#include "assetdb/gaussian_field.h"
#include "core/math.h"
#include "core/types.h"
#include "core/vector.h"

// PLY: element "vertex" with the float properties x, y, z, rot_0..3,
// scale_0..2, f_dc_0..2, opacity and, when present, 9, 24 or 45 of
// f_rest_0, f_rest_1 ... (degree 1, 2 or 3; more are ignored); properties of
// other numeric types are converted. Positions, rotations, scales and the
// view-dependent colour (the higher-order coefficients) go from the file's
// Z-up axes to Y-up; scales are exponentiated, opacities passed through the
// sigmoid.
bool import_ply_gaussian_splats(const u8* data, u32 size, GaussianField& field);

// SPZ: one gzip member holding a 16-byte header and planar columns. The stream
// is inflated only as far as the header's point count needs: a header that
// claims more than the compressed bytes can hold, or a stream that runs on
// past what it claims, is refused with one line.
bool import_spz_gaussian_splats(const u8* data, u32 size, GaussianField& field);

// Inflates one gzip stream (a gzip wrapper is required) into out, appending
// to its current size in 1 MiB steps; only the first member is read. False,
// with out back at its former size, when the stream is corrupt or cut short,
// or the output cannot grow (no memory, or 4 GiB). Logs nothing.
bool gzip_decompress(const u8* data, u32 size, Vector<u8>& out);

// One gzip stream inflated on demand, so that a reader can stop once it has
// what it needs (the bytes stay the caller's and must outlive the stream).
class GzipStream {
public:
    enum class Result {
        More,   // out reached the size asked for; the stream goes on
        End,    // the stream ended (out holds all of it)
        Error,  // corrupt, cut short, or out cannot grow
    };
    GzipStream(const u8* data, u32 size);
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;
    // Appends to out, in steps of at most 1 MiB, until out holds `size` bytes
    // or the stream ends or fails; after End or Error it returns that again.
    Result inflate_until(Vector<u8>& out, u64 size);

private:
    struct State;
    State* mState;
    bool mFinished = false;
    Result mLast = Result::Error;
};

// The most that `compressedSize` bytes of deflate data can inflate to.
u64 gzip_max_inflated_size(u32 compressedSize);

// Inflated SPZ data may run this far past the columns its header needs (the
// extra bytes are ignored); a stream that goes on beyond it is refused.
constexpr u64 kSpzTrailingBytesLimit = 1u << 20;

constexpr u32 kSpzMagic = 0x5053474E;  // "NGSP"

// The header at the start of decompressed SPZ data, little-endian.
struct SpzHeader {
    u32 magic;
    u32 version;    // 2 or 3
    u32 numPoints;
    u8 shDegree;        // 0 to 3
    u8 fractionalBits;  // 0 to 23
    u8 flags;           // not read
    u8 reserved;        // not read
};
static_assert(sizeof(SpzHeader) == 16);

// SH bytes per point for a degree (0, 9, 24, 45).
u32 spz_sh_bytes(u32 shDegree);

// The planar columns of N points, each holding all points before the next:
// positions (9 bytes a point), alphas (1), colours (3), scales (3), rotations
// (3 for version 2, 4 for version 3), SH (spz_sh_bytes).
struct SpzColumns {
    const u8* positions;
    const u8* alphas;
    const u8* colors;
    const u8* scales;
    const u8* rotations;
    const u8* sh;
    u32 version;
    u32 shBytes;
    float positionScale;  // 1 / 2^fractionalBits
};

// Checks decompressed SPZ data (header fields, then the columns' size) and
// decodes its points into the field; the checks log as the importer does.
bool decode_spz_data(const u8* data, u64 size, GaussianField& field);
// Decodes points [0, count) into splats (one parallel loop).
void decode_spz_points(const SpzColumns& columns, u32 count, GaussianSplat* splats);
// The version-3 rotation of one point: one little-endian 32-bit word, the
// index of the largest component in its top two bits and the other three as
// 9-bit magnitudes with a sign bit, from index 3 down to 0.
quaternion decode_spz_rotation_v3(const u8* rotations, u32 point);
