#pragma once
// Hooks for the CUDA layer's tests. Nothing in the renderer calls these.

#include "core/types.h"
#include "renderer_python/cuda_types.h"

namespace cuda_driver_testing {

// Makes the layer use the driver entry points of a library the test opened itself
// (a stand-in driver built with the tests). False when the library lacks an entry
// point; the layer then behaves as with such a driver: every call fails.
bool use_driver_library(void* library);
// Returns to the process-wide table (the CUDA driver or the host-memory device).
void use_default_driver();

// State of the host-memory device.
void host_device_set_initialised(bool initialised);
// The next `count` calls of entry point `entry` (its index in resolution order) fail
// with `result` without doing anything.
void host_device_fail_next(u32 entry, CUresult result, u32 count = 1);
void host_device_clear_failures();
// The calling thread's context stack.
u32 host_device_context_depth();
CUcontext host_device_current_context();
// Reference count of device 0's primary context.
u32 host_device_primary_refcount();
// Live device allocations, imports and mapped buffers.
u32 host_device_allocation_count();
u32 host_device_import_count();
u32 host_device_mapping_count();
// Identities of exported memory currently registered (cuda_host_registry.h).
u32 host_device_registration_count();
// The UUID the host-memory device reports for device 0.
CUuuid host_device_uuid();

}  // namespace cuda_driver_testing
