#pragma once
// Storage buffers larger than one binding reaches. A device binds at most
// maxStorageBufferRange bytes of a storage buffer at once, at offsets that are
// multiples of its minStorageBufferOffsetAlignment (graphics/device_limits.h);
// a program that must reach all of a larger buffer runs once per window of it,
// each window bound on its own, window k at offset k x the window's size.
#include "core/types.h"
#include "graphics/graphics_types.h"

// The bytes of one window: the largest multiple of both `unit` (what the
// program writes as a whole, e.g. the three words of four packed pixels) and
// `alignment` that is at most `reach` bytes. 0 when not even one such step fits.
u64 storage_window_bytes(u64 reach, u64 unit, u64 alignment);

namespace gfx {

// Binds bytes [offset, offset + size) of a buffer to a compute shader's storage
// binding `name`. A range that leaves the buffer, an offset that is not a
// multiple of the device's alignment, or more bytes than its range, is refused
// with a warning and binds nothing.
void cmdb_set_compute_shader_buffer_range(CommandBuffer* cmd, ComputeShader* shader, const char* name,
                                          GraphicsBuffer* buffer, u64 offset, u64 size);

}  // namespace gfx
