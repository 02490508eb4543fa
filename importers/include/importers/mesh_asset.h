#pragma once
// MeshAsset processing helpers: the consistency check and the colour and
// vector packing helpers shared by the importers, the mesh processing and the
// texture pixel access. The record itself (MeshAsset, RenderVertex, SubMesh)
// is the asset system's (assetdb/mesh_asset.h); its processing members are
// defined in this library.
#include "assetdb/mesh_asset.h"
#include "core/math.h"
#include "core/types.h"

// The invariants of assetdb/mesh_asset.h, for the plain (packed = false) or
// the packed form. Logs nothing; for callers that hand a mesh to code that
// trusts it.
bool mesh_asset_is_consistent(const MeshAsset& mesh, bool packed);

// Packing. None clamps its input (values wrap to their low bits), none
// allocates; non-finite inputs pack as 0 in their field.
//
// Each channel: integer part of c x 255 + 0.5 (toward zero), low 8 bits;
// R bits 0-7, G 8-15, B 16-23, A 24-31.
u32 pack_rgba8_unorm(const float4& c);
float4 unpack_rgba8_unorm(u32 packed);
// As pack_rgba8_unorm for R, G, B; bits 24-31 are 0.
u32 pack_rgb8_unorm(const float3& c);
float3 unpack_rgb8_unorm(u32 packed);
// Each component raised to at least 0 (NaN -> 0), converted to a half float h;
// R = (h(x) >> 4) & 0x7FF in bits 0-10, G = (h(y) >> 4) & 0x7FF in 11-21,
// B = h(z) >> 5 in 22-31: the five exponent bits and the top mantissa bits,
// truncated.
u32 pack_r11g11b10_float(const float3& v);
float3 unpack_r11g11b10_float(u32 packed);

// Each channel clamped to [0, 1], NaN to 0: colours read from files pass
// through it before they are packed, so that no value wraps.
float4 clamp_color_to_unit(const float4& c);

// True when |a - b| <= epsilon in every component (inclusive bound).
bool nearly_equal(float a, float b, float epsilon);
bool nearly_equal(const float2& a, const float2& b, float epsilon);
bool nearly_equal(const float3& a, const float3& b, float epsilon);
bool nearly_equal(const float4& a, const float4& b, float epsilon);

// The low 8 bits of the integer part (toward zero) of x; 0 for values whose
// integer part is a multiple of 256 beyond 2^31 in magnitude, and for
// non-finite x.
u32 low_byte_of_integer_part(float x);
