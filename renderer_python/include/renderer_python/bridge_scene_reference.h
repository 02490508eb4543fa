#pragma once
// SceneReference: one node of a loaded scene, named by the UUID of its asset and
// the string-cache id of its name. It names the node that a Python-driven slot
// moves and the node that a ray or pixel query hit.
#include <type_traits>

#include "core/types.h"

struct SceneReference {
    // UUID of the referenced asset; all ones means no target.
    u64 targetUUID = 0xFFFFFFFFFFFFFFFFull;
    // String-cache id of the node's name; 0 means no name.
    u64 nodeName = 0;
};

// The empty reference (no target, no name) is what a new one holds.
static_assert(sizeof(SceneReference) == 16 && alignof(SceneReference) == 8, "16-byte scene reference");
static_assert(std::is_trivially_copyable_v<SceneReference>, "scene references are copied bytewise");
