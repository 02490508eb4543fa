// Gaussian splats from SPZ files: a gzip member holding a header and planar
// columns of quantised point data.
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "core/memory_globals.h"
#include "importers/gaussian_splats.h"

namespace {

constexpr const char* kTag = "SPZ Importer";

// Assembles the four bytes low byte first, so the result does not depend on the host's byte order:
// bytes 01 02 03 04 give 0x04030201.
u32 read_u32_le(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// A 24-bit two's-complement little-endian integer.
i32 read_i24_le(const u8* p) {
    const u32 bits = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16;
    // Flipping bit 23 and then subtracting 2^23 sign-extends the 24-bit value. For example,
    // 0xFFFFFF becomes 0x7FFFFF - 0x800000 = -1, and 0x000001 becomes 0x800001 - 0x800000 = 1.
    return i32(bits ^ 0x800000u) - 0x800000;
}

// Each byte maps linearly onto -1..1 (0 gives -1, 255 gives 1). w is rebuilt as the non-negative
// remainder of a unit quaternion, and it is clamped to 0 when x, y and z together already exceed
// unit length.
quaternion decode_rotation_v2(const u8* b) {
    const float x = float(b[0]) / 127.5f - 1.0f;
    const float y = float(b[1]) / 127.5f - 1.0f;
    const float z = float(b[2]) / 127.5f - 1.0f;
    const float w = std::sqrt(std::fmax(0.0f, 1.0f - x * x - y * y - z * z));
    return quaternion_normalize(quaternion(x, y, z, w));
}

// Reads point i from each planar column and writes every field of splats[i] and nothing else.
// Because of that, decode_spz_points can run points in any order or in parallel.
void decode_point(const SpzColumns& c, u32 i, GaussianSplat& splat) {
    const u8* p = c.positions + 9ull * i;
    splat.position = float3(float(read_i24_le(p)) * c.positionScale, float(read_i24_le(p + 3)) * c.positionScale,
                            float(read_i24_le(p + 6)) * c.positionScale);
    splat.opacity = float(c.alphas[i]) / 255.0f;
    const u8* color = c.colors + 3ull * i;
    // The colour byte becomes the first spherical-harmonic coefficient, stored as a half in
    // sh[0..2]. Byte 255 gives (1 - 0.5) / 0.15 ≈ 3.33, and byte 128 gives about 0.013.
    for (u32 ch = 0; ch < 3; ++ch) splat.sh[ch] = float_to_half((float(color[ch]) / 255.0f - 0.5f) / 0.15f);
    const u8* scale = c.scales + 3ull * i;
    // The byte is a logarithm in steps of 1/16 starting at -10: byte 160 gives exp(0) = 1 and byte
    // 0 gives exp(-10).
    splat.scale = float3(std::fabs(std::exp(float(scale[0]) / 16.0f - 10.0f)),
                         std::fabs(std::exp(float(scale[1]) / 16.0f - 10.0f)),
                         std::fabs(std::exp(float(scale[2]) / 16.0f - 10.0f)));
    // Version 3 packs each rotation in 4 bytes as three components plus the index of the largest
    // one. Version 2 stores x, y and z in 3 bytes.
    splat.rotation = c.version == 3 ? decode_spz_rotation_v3(c.rotations, i) : decode_rotation_v2(c.rotations + 3ull * i);

    const u32 perChannel = c.shBytes / 3;  // 0, 3, 8 or 15
    const u8* sh = c.sh + u64(c.shBytes) * i;
    // In the file, coefficient k of channel ch sits at byte 3k+ch, and it lands after the three DC
    // values. Coefficients beyond the file's degree are zeroed. Byte 128 decodes to 0 and byte 0
    // decodes to -1.
    for (u32 k = 0; k < kSplatShCoefficients - 1; ++k)
        for (u32 ch = 0; ch < 3; ++ch)
            splat.sh[3 * (k + 1) + ch] =
                k < perChannel ? float_to_half((float(sh[3 * k + ch]) - 128.0f) / 128.0f) : u16(0);
    splat.reserved = 0;
}

}  // namespace

// Three channels times the non-DC coefficients of the degree: degree 1 has 3 × 3 = 9 bytes, degree
// 2 has 8 × 3 = 24 and degree 3 has 15 × 3 = 45. Any other degree has none.
u32 spz_sh_bytes(u32 shDegree) {
    switch (shDegree) {
        case 1: return 9;
        case 2: return 24;
        case 3: return 45;
        default: return 0;
    }
}

// The top two bits name the largest component, which is rebuilt as positive. The other three are
// taken as 10-bit fields from the low bits upward (9 bits magnitude, 1 bit sign) and assigned from
// index 3 down to 0. For example, with w largest, bits 0–9 give z, bits 10–19 give y and bits
// 20–29 give x.
quaternion decode_spz_rotation_v3(const u8* rotations, u32 point) {
    const u32 word = read_u32_le(rotations + 4ull * point);
    const u32 largest = word >> 30;
    // A component that is not the largest cannot exceed sqrt(1/2) in a unit quaternion, so
    // magnitude 511 maps to 0.7071.
    constexpr float kScale = 0.70710677f / 511.0f;
    float q[4] = {};
    float sum = 0.0f;
    u32 bits = word;
    for (i32 index = 3; index >= 0; --index) {
        if (u32(index) == largest) continue;
        const u32 magnitude = bits & 0x1FFu;
        const bool negative = (bits >> 9) & 1u;
        bits >>= 10;
        const float value = float(magnitude) * kScale;
        q[index] = negative ? -value : value;
        sum += value * value;
    }
    // Three magnitudes of up to sqrt(1/2) can square to more than 1 in a
    // corrupt file; the largest component is then 0, never a NaN.
    q[largest] = std::sqrt(std::fmax(0.0f, 1.0f - sum));
    return quaternion_normalize(quaternion(q[0], q[1], q[2], q[3]));
}

void decode_spz_points(const SpzColumns& columns, u32 count, GaussianSplat* splats) {
    const i64 n = i64(count);
    // Small clouds decode on the calling thread: starting the team costs more.
#pragma omp parallel for schedule(static) if (n >= 4096)
    for (i64 i = 0; i < n; ++i) decode_point(columns, u32(i), splats[i]);
}

namespace {

// Fields sit at fixed offsets in the first 16 bytes, in little-endian order. The caller must have
// checked that that much data is present.
SpzHeader read_spz_header(const u8* data) {
    SpzHeader header;
    header.magic = read_u32_le(data);
    header.version = read_u32_le(data + 4);
    header.numPoints = read_u32_le(data + 8);
    header.shDegree = data[12];
    header.fractionalBits = data[13];
    header.flags = data[14];
    header.reserved = data[15];
    return header;
}

// The same acceptance rules as decode_spz_data, but without logging. The importer uses this to
// decide whether the rest of the stream is worth inflating.
bool spz_header_is_valid(const SpzHeader& header) {
    return header.magic == kSpzMagic && (header.version == 2 || header.version == 3) && header.shDegree <= 3 &&
           header.fractionalBits <= 23;
}

// Each point takes 9 position bytes + 1 alpha + 3 colour + 3 scale = 16, plus its rotation and SH
// bytes. For example, version 3 at degree 3 with 1000 points needs 16 + 1000 × 65 = 65016 bytes.
u64 spz_data_size(const SpzHeader& header) {
    const u32 rotationBytes = header.version == 2 ? 3 : 4;
    // At most 16 + (2^32 - 1) x 65: no overflow in 64 bits.
    return 16 + u64(header.numPoints) * (16 + rotationBytes + spz_sh_bytes(header.shDegree));
}

}  // namespace

bool decode_spz_data(const u8* data, u64 size, GaussianField& field) {
    if (!data || size < sizeof(SpzHeader)) {
        KIV_LOG_WARNING(kTag, "Decompressed data too small for header.");
        return false;
    }
    const SpzHeader header = read_spz_header(data);
    if (header.magic != kSpzMagic) {
        KIV_LOG_WARNING(kTag, "Invalid SPZ magic number.");
        return false;
    }
    if (header.version != 2 && header.version != 3) {
        KIV_LOG_WARNING(kTag, "Unsupported SPZ version: %u", header.version);
        return false;
    }
    if (header.shDegree > 3) {
        KIV_LOG_WARNING(kTag, "The importer only supports up to 3 bands of spherical harmonics: %u.",
                        u32(header.shDegree));
        return false;
    }
    if (header.fractionalBits > 23) {
        KIV_LOG_WARNING(kTag, "Invalid fractional bits: %u", u32(header.fractionalBits));
        return false;
    }
    const u64 n = header.numPoints;
    const u32 rotationBytes = header.version == 2 ? 3 : 4;
    const u32 shBytes = spz_sh_bytes(header.shDegree);
    const u64 expected = spz_data_size(header);
    // Only too little data is refused; bytes beyond the expected size are ignored here.
    if (size < expected) {
        KIV_LOG_WARNING(kTag, "Decompressed data too small: expected %zu bytes, got %zu.", size_t(expected),
                        size_t(size));
        return false;
    }
    if (!field.splats.resize(header.numPoints)) {
        KIV_LOG_WARNING(kTag, "Not enough memory for %u splats.", header.numPoints);
        return false;
    }
    // The columns are planar, so each field is stored for all points before the next field begins.
    // With n = 2, alphas start at body+18, colours at 20, scales at 26, rotations at 32 and SH at
    // 32 + 2 × rotationBytes.
    const u8* body = data + 16;
    SpzColumns columns;
    columns.positions = body;
    columns.alphas = body + 9 * n;
    columns.colors = body + 10 * n;
    columns.scales = body + 13 * n;
    columns.rotations = body + 16 * n;
    columns.sh = body + (16 + rotationBytes) * n;
    columns.version = header.version;
    columns.shBytes = shBytes;
    // A raw value is scaled by 2^-fractionalBits: with 12 bits, raw 4096 decodes to 1.0. The
    // earlier check against 23 keeps the shift in range.
    columns.positionScale = 1.0f / float(1u << header.fractionalBits);
    decode_spz_points(columns, header.numPoints, field.splats.data());
    return true;
}

// The splats are cleared first, so every failure path leaves the field empty.
bool import_spz_gaussian_splats(const u8* data, u32 size, GaussianField& field) {
    field.splats.clear();
    Vector<u8> bytes(memory_globals::default_allocator());
    // The header first; the rest of the stream only as far as it needs (a small
    // file can inflate to gigabytes).
    GzipStream stream(data, size);
    GzipStream::Result inflated = stream.inflate_until(bytes, sizeof(SpzHeader));
    // A short or invalid header falls through to decode_spz_data, which logs the specific reason.
    if (inflated != GzipStream::Result::Error && bytes.size() >= sizeof(SpzHeader)) {
        const SpzHeader header = read_spz_header(bytes.data());
        if (spz_header_is_valid(header)) {
            const u64 needed = spz_data_size(header);
            // Rejects a header whose point count the compressed size could never produce, before
            // inflating anything more.
            if (needed > gzip_max_inflated_size(size)) {
                KIV_LOG_WARNING(kTag, "The header's %u splats need %llu bytes, more than %u compressed bytes can hold.",
                                header.numPoints, static_cast<unsigned long long>(needed), size);
                return false;
            }
            const u64 limit = needed + kSpzTrailingBytesLimit;
            // Asking for one byte past the limit is how a stream that runs too long is detected:
            // it then reports More.
            inflated = stream.inflate_until(bytes, limit + 1);
            if (inflated == GzipStream::Result::More) {
                KIV_LOG_WARNING(kTag, "Decompressed data runs past the %llu bytes that %u splats need by more than %llu.",
                                static_cast<unsigned long long>(needed), header.numPoints,
                                static_cast<unsigned long long>(kSpzTrailingBytesLimit));
                return false;
            }
        }
        // A header that the decoder refuses needs no more of the stream.
    }
    // This one check covers a failure from either inflate call.
    if (inflated == GzipStream::Result::Error) {
        KIV_LOG_WARNING(kTag, "Failed to decompress gzip data.");
        return false;
    }
    const bool ok = decode_spz_data(bytes.data(), bytes.size(), field);
    if (!ok) field.splats.release();
    return ok;
}
