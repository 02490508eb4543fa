// Fuzzes the SPZ importer. The first byte chooses the path: even, the rest is
// decompressed SPZ data handed to the decoder as the importer would after
// inflating it; odd, the rest is a whole SPZ file (gzip stream and all). Any
// input decodes or is refused without a crash, an overrun or an assertion
// line; a decoded field has one splat per point with valid values.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "importers/gaussian_splats.h"

namespace {

bool finite(float v) { return std::isfinite(v); }

void check(const GaussianField& field, u32 points) {
    if (field.splats.size() != points) __builtin_trap();
    for (const GaussianSplat& s : field.splats) {
        const quaternion& q = s.rotation;
        if (!finite(q.x) || !finite(q.y) || !finite(q.z) || !finite(q.w)) __builtin_trap();
        if (std::fabs(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w - 1.0f) > 1e-4f) __builtin_trap();
        if (!(s.scale.x > 0.0f) || !(s.scale.y > 0.0f) || !(s.scale.z > 0.0f)) __builtin_trap();
        if (!(s.opacity >= 0.0f && s.opacity <= 1.0f) || s.reserved != 0) __builtin_trap();
        if (!finite(s.position.x) || !finite(s.position.y) || !finite(s.position.z)) __builtin_trap();
    }
}

u32 points_of(const u8* data) { return u32(data[8]) | u32(data[9]) << 8 | u32(data[10]) << 16 | u32(data[11]) << 24; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_start_engine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0xFFFFFFFFu) return 0;
    const u8 mode = data[0];
    const u8* body = data + 1;
    const u32 length = u32(size - 1);
    {
        GaussianField field(memory_globals::default_allocator());
        if ((mode & 1) == 0) {
            if (decode_spz_data(body, length, field))
                check(field, points_of(body));
            else if (field.splats.size() != 0)
                __builtin_trap();
        } else {
            Vector<u8> inflated(memory_globals::default_allocator());
            const bool inflates = gzip_decompress(body, length, inflated);
            if (import_spz_gaussian_splats(body, length, field)) {
                if (!inflates || inflated.size() < 16) __builtin_trap();
                check(field, points_of(inflated.data()));
            } else if (field.splats.size() != 0) {
                __builtin_trap();
            }
        }
    }
    fuzz_after_input();
    return 0;
}
