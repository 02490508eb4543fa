#pragma once
// Dear ImGui and its window-system and Vulkan backends, for the overlay files
// only, with what differs between the library versions this build supports:
// - the 1.86 to 1.89 series (Debian 12 ships 1.86): the Vulkan backend takes the
//   render pass as a second argument of its initialisation and leaves the font
//   texture to the application, which records its upload into a command buffer;
// - the 1.92 series: the render pass is part of the initialisation record, the
//   backend creates and updates its textures itself.
#include <GLFW/glfw3.h>

#include "imgui.h"
#include "imgui_impl_glfw.h"
#include "imgui_impl_vulkan.h"

#if IMGUI_VERSION_NUM < 19000
#define KIV_IMGUI_FONTS_UPLOADED_BY_US 1
#elif IMGUI_VERSION_NUM >= 19200
#define KIV_IMGUI_FONTS_UPLOADED_BY_US 0
#else
#error "The overlay supports Dear ImGui 1.86 to 1.89 and 1.92 onwards."
#endif
