#pragma once
// Dear ImGui and its window-system and Vulkan backends, for the overlay files
// only, with what differs between the library versions this build supports.
//
// The font texture of the Vulkan backend:
// - 1.86 to 1.89 (Debian 12 ships 1.86): left to the application, which records
//   its upload into a command buffer of its own and then has the backend free
//   the upload objects;
// - 1.90 and 1.91 (Debian 13 ships 1.90.1): uploaded by the backend with a
//   command buffer of its own on the queue of the initialisation record, when
//   asked to or else on its first frame; failures of the latter go unreported;
// - 1.92 onwards: the backend creates and updates its textures itself.
//
// Where the Vulkan backend takes the render pass changed within the 1.90 series
// (after 1.90.1) and again in 1.92.4; init_vulkan_backend (vk_overlay.cpp) tells
// the forms apart by the fields of the initialisation record.
#include <GLFW/glfw3.h>

#include "imgui.h"
#include "imgui_impl_glfw.h"
#include "imgui_impl_vulkan.h"

#if IMGUI_VERSION_NUM < 19000
#define KIV_IMGUI_FONTS_UPLOADED_BY_US 1
#define KIV_IMGUI_FONTS_UPLOADED_BY_BACKEND 0
#elif IMGUI_VERSION_NUM < 19200
#define KIV_IMGUI_FONTS_UPLOADED_BY_US 0
#define KIV_IMGUI_FONTS_UPLOADED_BY_BACKEND 1
#else
#define KIV_IMGUI_FONTS_UPLOADED_BY_US 0
#define KIV_IMGUI_FONTS_UPLOADED_BY_BACKEND 0
#endif
