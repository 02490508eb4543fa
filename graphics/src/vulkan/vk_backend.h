#pragma once
// Installation of the Vulkan backend into the graphics function table.
#include "graphics/graphics_api.h"

namespace vk_backend {

// Stores a Vulkan implementation in every slot of the table.
void fill_function_table(GraphicsAPI& api);

}  // namespace vk_backend
