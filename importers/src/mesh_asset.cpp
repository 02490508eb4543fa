/*
 * Packs vertex colours and HDR triples into 32-bit words and unpacks them, checks that a mesh's
 * index stream and sub-mesh ranges agree, and removes triangles that touch unusable positions.
 * Every float-to-byte conversion goes through low_byte_of_integer_part, so even NaN or huge inputs
 * give a defined byte. Sub-mesh ranges count triangles, not indices. Dropping triangles compacts
 * the index stream in place and rewrites each range, so a consistent mesh stays consistent.
 */
#include "importers/mesh_asset.h"

#include <cmath>
#include <cstring>

// Truncates toward zero and keeps the low byte, so out-of-range values wrap instead of clamping:
// 300.0 gives 44, -1.0 gives 255, NaN gives 0.
u32 low_byte_of_integer_part(float x) {
    // Floats of magnitude 2^31 and more are whole multiples of 256, so their
    // low byte is 0; below that the conversion is exact and defined.
    if (!(std::fabs(x) < 2147483648.0f)) return 0;
    return u32(i32(x)) & 0xFFu;
}

float4 RenderVertex::get_color() const { return unpack_rgba8_unorm(color); }

void RenderVertex::set_color(const float4& c) {
    // Unlike pack_rgba8_unorm, this adds no 0.5 before truncating, so 0.5 stores 127 here but 128
    // there.
    color = low_byte_of_integer_part(c.x * 255.0f) | low_byte_of_integer_part(c.y * 255.0f) << 8 |
            low_byte_of_integer_part(c.z * 255.0f) << 16 | low_byte_of_integer_part(c.w * 255.0f) << 24;
}

// With packed set, indices must come in whole meshlets, and each range must start at and span
// multiples of kMeshletMaxTriangles.
bool mesh_asset_is_consistent(const MeshAsset& mesh, bool packed) {
    const u32 indexCount = mesh.indices.size();
    const u32 unit = packed ? kMeshletIndexCount : 3u;
    if (indexCount % unit != 0) return false;
    if (mesh.materials.size() != mesh.submeshes.size()) return false;
    const u32 vertexCount = mesh.vertices.size();
    for (u32 i = 0; i < indexCount; ++i)
        if (mesh.indices.data()[i] >= vertexCount) return false;
    u64 next = 0;
    // Ranges must tile the triangles in order, with no gap or overlap.
    for (const SubMesh& s : mesh.submeshes) {
        if (s.first != next || s.end < s.first || s.count != s.end - s.first) return false;
        if (packed && (s.first % kMeshletMaxTriangles != 0 || s.count % kMeshletMaxTriangles != 0)) return false;
        next = s.end;
    }
    // The last range must end at the triangle count; for example, 12 indices need a last range
    // ending at 4.
    return next == indexCount / 3;
}

namespace {

bool usable_coordinate(float x) { return std::fabs(x) <= kMaxMeshCoordinate; }  // false for NaN

bool usable_position(const float3& p) {
    return usable_coordinate(p.x) && usable_coordinate(p.y) && usable_coordinate(p.z);
}

}  // namespace

// Returns how many triangles were dropped. An index past the vertex array does not make its
// triangle unusable here.
u32 MeshAsset::drop_triangles_with_unusable_positions() {
    const u32 vertexCount = vertices.size();
    const u32 triangleCount = indices.size() / 3;
    const RenderVertex* v = vertices.data();
    u32* idx = indices.data();
    auto unusable = [&](u32 t) {
        for (u32 c = 0; c < 3; ++c) {
            const u32 i = idx[3 * u64(t) + c];
            if (i < vertexCount && !usable_position(v[i].position)) return true;
        }
        return false;
    };
    u32 dropped = 0;
    for (u32 t = 0; t < triangleCount; ++t) dropped += unusable(t) ? 1u : 0u;
    // When nothing is dropped, the indices and ranges stay untouched.
    if (dropped == 0) return 0;

    // Compacted in place, sub-mesh by sub-mesh; triangles outside every
    // sub-mesh range (which a consistent mesh does not have) follow the last.
    u32 write = 0;
    u32 read = 0;
    // read and write persist across calls, so each range resumes where the previous one stopped. A
    // range [0,4) that loses triangle 1 becomes [0,3), and the next range starts at 3.
    auto keep_range = [&](u32 end) {
        for (; read < end && read < triangleCount; ++read) {
            if (unusable(read)) continue;
            if (write != read) std::memmove(idx + 3 * u64(write), idx + 3 * u64(read), 3 * sizeof(u32));
            ++write;
        }
    };
    for (SubMesh& s : submeshes) {
        // Kept triangles lying between ranges end up just before this range's new first.
        keep_range(s.first);
        const u32 first = write;
        keep_range(s.end);
        s.first = first;
        s.end = write;
        s.count = write - first;
    }
    keep_range(triangleCount);
    // write never exceeds the original triangle count, so this resize only shrinks.
    indices.resize(3 * write);
    return dropped;
}

u32 pack_rgba8_unorm(const float4& c) {
    return low_byte_of_integer_part(c.x * 255.0f + 0.5f) | low_byte_of_integer_part(c.y * 255.0f + 0.5f) << 8 |
           low_byte_of_integer_part(c.z * 255.0f + 0.5f) << 16 | low_byte_of_integer_part(c.w * 255.0f + 0.5f) << 24;
}

float4 unpack_rgba8_unorm(u32 packed) {
    constexpr float k = 1.0f / 255.0f;
    return float4(float(packed & 0xFFu) * k, float((packed >> 8) & 0xFFu) * k, float((packed >> 16) & 0xFFu) * k,
                  float(packed >> 24) * k);
}

// Alpha packs as 0 and is masked off, so the top byte is always 0.
u32 pack_rgb8_unorm(const float3& c) { return pack_rgba8_unorm(float4(c, 0.0f)) & 0x00FFFFFFu; }

float3 unpack_rgb8_unorm(u32 packed) {
    const float4 c = unpack_rgba8_unorm(packed);
    return float3(c.x, c.y, c.z);
}

namespace {
// max(v, 0) with NaN -> 0.
float non_negative(float v) { return v > 0.0f ? v : 0.0f; }
}  // namespace

// Each channel is a non-negative half float truncated toward zero. Red and green keep 5 exponent
// bits and 6 mantissa bits; blue keeps 5 exponent bits and 5 mantissa bits.
u32 pack_r11g11b10_float(const float3& v) {
    const u32 r = (u32(float_to_half(non_negative(v.x))) >> 4) & 0x7FFu;
    const u32 g = (u32(float_to_half(non_negative(v.y))) >> 4) & 0x7FFu;
    const u32 b = u32(float_to_half(non_negative(v.z))) >> 5;
    return r | g << 11 | b << 22;
}

// Shifting back restores the half layout with the dropped mantissa bits as zeros.
float3 unpack_r11g11b10_float(u32 packed) {
    return float3(half_to_float(u16((packed & 0x7FFu) << 4)), half_to_float(u16(((packed >> 11) & 0x7FFu) << 4)),
                  half_to_float(u16((packed >> 22) << 5)));
}

namespace {
float clamp_to_unit(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }  // NaN: 0
}  // namespace

float4 clamp_color_to_unit(const float4& c) {
    return float4(clamp_to_unit(c.x), clamp_to_unit(c.y), clamp_to_unit(c.z), clamp_to_unit(c.w));
}

// A NaN in either argument never compares nearly equal.
bool nearly_equal(float a, float b, float epsilon) { return std::fabs(a - b) <= epsilon; }
bool nearly_equal(const float2& a, const float2& b, float epsilon) {
    return nearly_equal(a.x, b.x, epsilon) && nearly_equal(a.y, b.y, epsilon);
}
bool nearly_equal(const float3& a, const float3& b, float epsilon) {
    return nearly_equal(a.x, b.x, epsilon) && nearly_equal(a.y, b.y, epsilon) && nearly_equal(a.z, b.z, epsilon);
}
bool nearly_equal(const float4& a, const float4& b, float epsilon) {
    return nearly_equal(a.x, b.x, epsilon) && nearly_equal(a.y, b.y, epsilon) && nearly_equal(a.z, b.z, epsilon) &&
           nearly_equal(a.w, b.w, epsilon);
}
