#pragma once
// Per-asset flag bits of the asset types. The database only stores them (in
// the record and as per-type load flags); each type gives them their meaning.
#include "core/types.h"

// Mesh assets: from the asset's own flags and the mesh type's load flags.
namespace MeshLoadFlags {
constexpr u32 Smooth = 1;            // weld vertices and recompute the normals
constexpr u32 ConvertAxis = 2;       // convert a Z-up source to Y-up (not glTF)
constexpr u32 ForceConvertAxis = 4;  // convert whatever the format (type flags only)
}  // namespace MeshLoadFlags

// Texture assets.
namespace TextureFlags {
constexpr u32 GenerateMips = 1;
constexpr u32 NoMips = 2;
constexpr u32 Srgb = 4;          // colour data stored in sRGB
constexpr u32 FromMemory = 8;    // the bytes were given in memory under a plain name
constexpr u32 ArmReference = 16; // an ARM combination of other textures
constexpr u32 Empty = 32;
}  // namespace TextureFlags
