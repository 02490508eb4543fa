#pragma once
// Hooks for the denoiser's tests. Nothing in the renderer calls these.

namespace denoiser_library_testing {

// Makes DenoiserLibrary::get return the table of the library at `path` instead
// of the process-wide one; a null path, a file that does not open or a library
// without every entry point gives no table ("the library cannot be loaded").
// Returns whether a table is in use.
bool use_library(const char* path);
// Returns to the process-wide library.
void use_default_library();

}  // namespace denoiser_library_testing
