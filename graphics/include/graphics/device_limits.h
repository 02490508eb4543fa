#pragma once
// The sizes a device allows, for code that chooses the size of what it makes
// before making it (environment maps, the splat arrays) or refuses an asset
// that no texture of the device could hold (colour look-up tables). Beyond them a
// resource is either refused or only partly reachable by shaders.
#include "core/types.h"
#include "graphics/graphics_types.h"

struct DeviceLimits {
    u64 maxStorageBufferRange = 0;  // bytes one storage-buffer binding reaches
    u32 maxImageDimension2D = 0;    // texels per side of a 2D texture
    u32 maxImageDimensionCube = 0;  // texels per side of a cube face
    u32 maxImageDimension3D = 0;    // texels per side of a 3D texture
};

namespace gfx {

// The device's limits; for a null device, the least every Vulkan device
// offers (2^27 bytes, 4096 texels, 256 for 3D textures).
DeviceLimits device_limits(Device* device);

}  // namespace gfx
