#pragma once
// Hooks for tests of what a glTF import works out. Nothing in the renderer
// calls these.
#include "core/types.h"

namespace gltf_import_testing {

// The triangle lists that glTF imports have made in this process: one for
// each set of positions, indices and mode that a file's primitives draw,
// however many primitives and node instances share it.
u64 triangle_lists_made();

}  // namespace gltf_import_testing
