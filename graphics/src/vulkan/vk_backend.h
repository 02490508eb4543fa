#pragma once
// Installation of the Vulkan backend into the graphics function table.
#include "graphics/graphics_api.h"

namespace vk_backend {

// Stores a Vulkan implementation in every slot of the table.
void fill_function_table(GraphicsAPI& api);

// Name of a slot's operation ("create_device"); "" for a number past the table.
const char* slot_name(u32 slot);

}  // namespace vk_backend
