#pragma once
// Hooks for tests that need a device with smaller limits than the one they
// run on. Nothing in the renderer calls these.
#include "core/types.h"

namespace device_limits_testing {

// Makes every device behave as if one storage-buffer binding reached at most
// `bytes` (0: the device's own range): gfx::device_limits reports it, and a
// binding of more is cut to it as the device would cut one past its own.
void lower_storage_buffer_range(u64 bytes);
// Makes gfx::device_limits report at most `bytes` as the largest buffer (0:
// the device's own).
void lower_buffer_bytes(u64 bytes);
// Makes gfx::device_limits report at most `count` bindless descriptors (0:
// the device's own); the pipelines' arrays keep the device's size.
void lower_bindless_descriptors(u32 count);
// Back to the devices' own limits.
void use_device_limits();

}  // namespace device_limits_testing
