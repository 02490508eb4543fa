#pragma once
// GaussianField: the payload of a gaussian_field asset, a cloud of anisotropic
// 3D gaussians ("splats"). The asset system allocates and releases it; the
// splat importers (importers/gaussian_splats.h) fill it; the rendering scene
// uploads the splats unchanged, so GaussianSplat's layout is a GPU format.
#include <cstddef>
#include <type_traits>

#include "core/allocator.h"
#include "core/math.h"
#include "core/types.h"
#include "core/vector.h"

// Spherical-harmonic coefficients per colour channel, the DC term included
// (degree 3).
constexpr u32 kSplatShCoefficients = 16;

// One splat, 144 bytes. A new splat is all zeros except rotation.w = 1 (the
// identity rotation).
struct GaussianSplat {
    float3 position;      // centre in scene space (Y up)
    quaternion rotation;  // x, y, z, w (w the scalar part), unit length
    float3 scale;         // standard deviations along the local axes, linear
    // 16 RGB triplets of IEEE half floats: triplet 0 the DC term, 1-3 degree 1,
    // 4-8 degree 2, 9-15 degree 3; coefficients a file does not carry are 0.
    u16 sh[kSplatShCoefficients * 3];
    float opacity;  // activated, 0 to 1
    u32 reserved;   // 0; the rendering scene's GPU copy stores its light-field index here
};
static_assert(sizeof(GaussianSplat) == 144, "GaussianSplat is a 144-byte GPU format");
static_assert(offsetof(GaussianSplat, position) == 0);
static_assert(offsetof(GaussianSplat, rotation) == 12);
static_assert(offsetof(GaussianSplat, scale) == 28);
static_assert(offsetof(GaussianSplat, sh) == 40);
static_assert(offsetof(GaussianSplat, opacity) == 136);
static_assert(offsetof(GaussianSplat, reserved) == 140);
static_assert(std::is_trivially_copyable_v<GaussianSplat>);

struct GaussianField {
    Allocator* owner;               // gives the record back when it is destroyed
    Vector<GaussianSplat> splats;   // in file order, on the owner allocator

    explicit GaussianField(Allocator* allocator) : owner(allocator), splats(allocator) {}
    GaussianField(const GaussianField&) = delete;
    GaussianField& operator=(const GaussianField&) = delete;
};

// An empty field allocated from and owned by `owner`; null when it has no room.
GaussianField* create_gaussian_field(Allocator* owner);
// Frees the splat array, then returns the record to its owner. Null is ignored.
void destroy_gaussian_field(GaussianField* field);
