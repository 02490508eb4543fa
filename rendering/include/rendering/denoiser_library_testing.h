#pragma once
// Hooks for the denoiser's tests. Nothing in the renderer calls these.

#include "graphics/graphics_enums.h"

namespace denoiser_library_testing {

// Makes DenoiserLibrary::get return the table of the library at `path` instead
// of the process-wide one; a null path, a file that does not open or a library
// without every entry point gives no table ("the library cannot be loaded").
// Returns whether a table is in use.
bool use_library(const char* path);
// Returns to the process-wide library.
void use_default_library();

// Makes the denoiser treat every device as one of this vendor (its choice of
// the library's device and of how the data buffer is shared follows the
// vendor), so that the GPU paths run against the stand-in library on any
// device, until use_reported_vendor.
void treat_device_as(EGPUVendor vendor);
void use_reported_vendor();

}  // namespace denoiser_library_testing
