#pragma once
// The physical devices as other APIs name them: by the UUID of
// VkPhysicalDeviceIDProperties::deviceUUID, which CUDA reports for the same GPU
// (cuDeviceGetUuid). Memory is shared only within one GPU, so a renderer that
// shares memory with another API renders on that API's GPU.
#include "core/types.h"
#include "graphics/graphics_types.h"

struct PhysicalDeviceIdentity {
    char name[256] = {};  // VkPhysicalDeviceProperties::deviceName
    u8 uuid[16] = {};     // all zero when the device reports none
};

// How many of the physical devices the Vulkan loader offers are looked
// through for the one with a given UUID: the first this many, in enumeration
// order, by physical_device_identities and create_device_with_uuid alike.
constexpr u32 kMaxPhysicalDevices = 64;

namespace gfx {

// Creates the device, as create_device does, on the physical device whose UUID
// is `uuid`, among the first kMaxPhysicalDevices. Null when none of them has it
// (nothing is logged: the caller knows what it asked for). Needs the Vulkan
// backend set.
Device* create_device_with_uuid(const u8 uuid[16]);

// The physical devices the Vulkan loader offers, in enumeration order: the
// first kMaxPhysicalDevices of them, at most `capacity`, into `out`. Returns how
// many entries it filled; `offered`, when given, receives how many devices
// there are in all. 0 (and 0 offered) when no instance can be made. Makes and
// destroys an instance of its own; needs no backend.
u32 physical_device_identities(PhysicalDeviceIdentity* out, u32 capacity, u32* offered = nullptr);

}  // namespace gfx
