#pragma once
// The sizes a device allows, for code that chooses the size of what it makes
// before making it (environment maps, the splat arrays, the windows a program
// binds a large buffer in) or refuses an asset or a frame size that no
// resource of the device could hold (colour look-up tables, the renderer's
// largest frame). Beyond them a resource is either refused or only partly
// reachable by shaders.
#include "core/types.h"
#include "graphics/graphics_types.h"
#include "graphics/texture_format.h"

struct DeviceLimits {
    u64 maxStorageBufferRange = 0;            // bytes one storage-buffer binding reaches
    u64 minStorageBufferOffsetAlignment = 0;  // a storage binding's offset is a multiple of this
    u64 maxBufferBytes = 0;                   // bytes one buffer (and its memory) may hold
    u32 maxImageDimension2D = 0;              // texels per side of a 2D texture
    u32 maxImageDimensionCube = 0;            // texels per side of a cube face
    u32 maxImageDimension3D = 0;              // texels per side of a 3D texture
    u32 maxComputeWorkGroupCountX = 0;        // workgroups of one dispatch along x
    u32 maxBindlessDescriptors = 0;           // textures (or samplers) one bindless array of a pipeline holds
};

namespace gfx {

// The device's limits; for a null device, the least every Vulkan device
// offers (2^27 bytes of binding range at offsets of 256 bytes, buffers of
// 2^30 bytes, 4096 texels, 256 for 3D textures, 65535 workgroups, 512
// bindless descriptors).
DeviceLimits device_limits(Device* device);

// The sample counts with which the device makes 2D render textures of a
// format (create_render_texture; storage-writable with `unorderedAccess`),
// one bit per count as Vulkan has them: 1 (one sample), 2, 4, 8, ... Just 1
// for a null device; 0 for a format the device does not draw into.
u32 render_texture_sample_counts(Device* device, ETextureFormat format, u8 unorderedAccess = 0);

// The ways the device resolves a multisampled depth target
// (cmdb_resolve_render_texture), one bit per EResolveMode: bit 1 << Min for
// the smallest sample, and so on. Sample zero is always offered; just that
// for a null device.
u32 depth_resolve_modes(Device* device);

}  // namespace gfx
