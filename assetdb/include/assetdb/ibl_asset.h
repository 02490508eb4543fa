#pragma once
// Environment-map (image-based lighting) assets: an environment image becomes,
// through four stages, everything the renderer lights a scene with:
//
//   "read_ibl"     the file's bytes
//   "load_ibl"     the decoded image (8-bit images as sRGB; HDR and EXR as they
//                  are; DDS formats the processor lacks converted, see
//                  texture_convert.h; BC6H DDS files arrive in RGBA16_Float,
//                  decoded by the DDS reader)
//   "convert_ibl"  an IblAsset with two texture assets, "ibl_rad:<id>" and
//                  "ibl_pre:<id>" (<id> the ibl asset's own id in 16 upper-case
//                  hexadecimal digits); the radiance map is built on the GPU
//   "process_ibl"  the importance-sampling table (cdf), the prefiltered map and
//                  the diffuse spherical harmonics (sh)
//
// The asset's flags carry the image's layout (EEnvMapLayout): 0, a lat-long
// image (its top row straight up, +Y; its middle column facing +X, u =
// (atan2(z, x) + pi) / 2 pi), and 1, six square faces stacked vertically in
// the cube's layer order (+X, -X, +Y, -Y, +Z, -Z), are understood; any other
// layout fails the asset. The two textures are dependencies of the ibl
// asset: they live exactly as long as it does.
//
// Both textures, once processed, are square RGBA16_Float maps of s x s texels
// (s the width of a lat-long image or the face width of a column image, at
// least kIblMinRadianceSize and at most what the device allows, see
// radiance_map_size in texture_processor.h) with kIblMipCount levels
// of max(1, s >> i) texels per side stored one after another. A texel stands for a direction through the
// equal-area octahedral mapping of env_map_direction (texture_processor.h and
// shaders/include/env_map.glsl): every texel covers the same solid angle.
// Level i of the prefiltered map holds the radiance convolved with the GGX lobe
// of perceptual roughness i / (kIblMipCount - 1); its level 0 is the radiance
// map's level 0.
#include "assetdb/asset_id.h"
#include "assetdb/asset_record.h"
#include "core/allocator.h"
#include "core/types.h"
#include "core/vector.h"

// Levels of the radiance and prefiltered maps.
constexpr u32 kIblMipCount = 7;
// Bytes of the importance-sampling table (layout in env_map.glsl) and of the
// nine diffuse spherical-harmonic coefficients (RGB halves, see below).
constexpr u32 kIblCdfBytes = 34960;
constexpr u32 kIblShBytes = 54;
// Narrowest radiance map: seven levels need 64 texels per side; smaller
// images are resampled to this size.
constexpr u32 kIblMinRadianceSize = 64;

struct IblAsset {
    Allocator* owner;        // the asset database's allocator
    AssetId radiance = 0;    // texture asset "ibl_rad:<id>"
    AssetId prefiltered = 0; // texture asset "ibl_pre:<id>"
    // The importance-sampling table, kIblCdfBytes after "process_ibl".
    Vector<u8> cdf;
    // Nine coefficients of the real spherical-harmonic basis, band-major (l = 0;
    // l = 1: m = -1, 0, 1; l = 2: m = -2 .. 2), each three IEEE halves (red,
    // green, blue): the projection of the radiance (not yet convolved with the
    // cosine lobe), kIblShBytes after "process_ibl".
    Vector<u8> sh;

    explicit IblAsset(Allocator* allocator) : owner(allocator), cdf(allocator), sh(allocator) {}
    IblAsset(const IblAsset&) = delete;
    IblAsset& operator=(const IblAsset&) = delete;

    // A new record from the allocator; null when it has no room.
    static IblAsset* create(Allocator* allocator) { return allocator_new<IblAsset>(allocator, allocator); }
    // Frees sh and cdf and gives the record back to its owner; the two
    // textures are released with the ibl asset (they are its dependencies).
    void destroy() {
        sh.release();
        cdf.release();
        allocator_delete(owner, this);
    }
};

// Registers type ibl: the four stages in order and the release callback.
void register_ibl_loader();

EAssetResult read_ibl(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
EAssetResult load_ibl(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
EAssetResult convert_ibl(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
EAssetResult process_ibl(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
// Destroys the payload of a Ready or Complete ibl asset and empties the buffer.
EAssetResult release_ibl_asset(const char* uri, AssetRecord* record);
